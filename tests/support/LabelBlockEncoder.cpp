/*
 * Turns a 64³ label volume into a compressed block, noting where each part begins as it is
 * appended. Encode first regroups the voxels into 512 sub-blocks of 8³, then gathers a block-wide
 * label list and the distinct labels of each sub-block, and last writes header, list, counts,
 * tables and packed indices. Both public functions run this whole encoding and keep one half of
 * the result, so the offsets always match the bytes made from the same labels.
 */
#include "support/LabelBlockEncoder.h"

#include <map>

namespace LumivoxTest {

namespace {

void PutUInt32(std::string& out, uint32_t value)
{
    // Shifting writes the low byte first on any host: 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutUInt64(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct Encoded {
    std::string bytes;
    LabelBlockLayout layout;
};

Encoded Encode(const std::vector<uint64_t>& labels)
{
    // Sub-block i = 64·Z + 8·Y + X; voxel j = 64·w + 8·v + u.
    std::vector<std::vector<uint64_t>> subBlockVoxels(512, std::vector<uint64_t>(512));
    for (size_t i = 0; i < 512; ++i) {
        const size_t X = i % 8, Y = (i / 8) % 8, Z = i / 64;
        for (size_t j = 0; j < 512; ++j) {
            const size_t u = j % 8, v = (j / 8) % 8, w = j / 64;
            // Sub-block 1 (X = 1), voxel 8 (v = 1) reads labels[64 + 8], that is labels[72].
            subBlockVoxels[i][j] = labels[(8 * Z + w) * 4096 + (8 * Y + v) * 64 + 8 * X + u];
        }
    }
    std::vector<uint64_t> list;
    std::map<uint64_t, uint32_t> listIndex;
    std::vector<std::vector<uint64_t>> subBlockLabels(512);
    for (size_t i = 0; i < 512; ++i) {
        std::map<uint64_t, bool> seen;
        for (uint64_t label : subBlockVoxels[i]) {
            if (!seen.emplace(label, true).second)
                continue;
            subBlockLabels[i].push_back(label);
            // The list's size before the push is the position the new label will take; a label
            // already listed keeps its first position.
            if (listIndex.emplace(label, uint32_t(list.size())).second)
                list.push_back(label);
        }
    }

    Encoded encoded;
    std::string& out = encoded.bytes;
    PutUInt32(out, 8);
    PutUInt32(out, 8);
    PutUInt32(out, 8);
    PutUInt32(out, uint32_t(list.size()));
    for (uint64_t label : list)
        PutUInt64(out, label);
    // A block of a single label ends after its list, so the later offsets stay 0 and
    // subBlockIndexOffsets stays empty.
    if (list.size() == 1)
        return encoded;
    encoded.layout.countsOffset = out.size();
    for (size_t i = 0; i < 512; ++i) {
        const auto count = uint16_t(subBlockLabels[i].size());
        out.push_back(static_cast<char>(count & 0xFF));
        // A sub-block has at most 512 distinct labels, so two bytes hold the count.
        out.push_back(static_cast<char>(count >> 8));
    }
    encoded.layout.tablesOffset = out.size();
    for (size_t i = 0; i < 512; ++i)
        for (uint64_t label : subBlockLabels[i])
            PutUInt32(out, listIndex[label]);
    encoded.layout.indicesOffset = out.size();
    for (size_t i = 0; i < 512; ++i) {
        // Recorded before the skip below, so a sub-block without indices still has an entry, equal
        // to the next one's offset.
        encoded.layout.subBlockIndexOffsets.push_back(out.size());
        const size_t count = subBlockLabels[i].size();
        unsigned bits = 0;
        // Finds the smallest width that can number the labels: 1 label needs 0 bits, 2 need 1, 5
        // need 3.
        while ((size_t(1) << bits) < count)
            ++bits;
        if (bits == 0)
            continue;
        std::map<uint64_t, uint32_t> local;
        for (size_t k = 0; k < count; ++k)
            local[subBlockLabels[i][k]] = uint32_t(k);
        // 512 indices of this width fill exactly 64 · bits bytes, so each sub-block ends on a byte
        // boundary.
        std::vector<uint8_t> packed(64 * bits, 0);
        size_t bit = 0;
        for (uint64_t label : subBlockVoxels[i]) {
            const uint32_t index = local[label];
            // At width 3, a first index of 5 (binary 101) sets the top bits of the first byte,
            // giving 0xA0.
            for (int b = int(bits) - 1; b >= 0; --b, ++bit)
                if ((index >> b) & 1u)
                    packed[bit / 8] |= uint8_t(0x80u >> (bit % 8));
        }
        out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    }
    return encoded;
}

} // namespace

std::string EncodeLabelBlock(const std::vector<uint64_t>& labels)
{
    return Encode(labels).bytes;
}

LabelBlockLayout DescribeLabelBlock(const std::vector<uint64_t>& labels)
{
    return Encode(labels).layout;
}

} // namespace LumivoxTest
