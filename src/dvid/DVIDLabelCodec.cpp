#include "dvid/DVIDLabelCodec.h"

#include "dvid/DVIDErrors.h"
#include "dvid/PayloadCodecs.h"

#include <cstring>
#include <vector>

namespace libdvid {

namespace {

constexpr size_t kGrid = 8;
constexpr size_t kSubBlocks = kGrid * kGrid * kGrid;    // 512
constexpr size_t kSubBlockVoxels = 512;                  // 8³
constexpr size_t kBlockVoxels = kSubBlocks * kSubBlockVoxels;

// Reads little-endian values front to back; every read first checks that the
// bytes are there.
class LabelBlockReader {
public:
    LabelBlockReader(const char* begin, size_t length)
        : m_position(reinterpret_cast<const uint8_t*>(begin)), m_end(m_position + length)
    {
    }

    uint32_t ReadUInt32()
    {
        if (Remaining() < 4)
            throw ErrMsg("Can't decode int: Buffer exhausted");
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | m_position[i];
        m_position += 4;
        return value;
    }

    // Checks that `count` values of `size` bytes follow and returns their start.
    const uint8_t* TakeRun(uint64_t count, size_t size)
    {
        if (count > Remaining() / size)
            throw ErrMsg("Can't decode vector: Buffer exhausted");
        const uint8_t* run = m_position;
        m_position += count * size;
        return run;
    }

    size_t Remaining() const { return static_cast<size_t>(m_end - m_position); }

private:
    const uint8_t* m_position;
    const uint8_t* m_end;
};

uint64_t LittleUInt64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

uint32_t LittleUInt32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The smallest b with 2^b >= count.
unsigned IndexBits(uint32_t count)
{
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < count)
        ++bits;
    return bits;
}

void RequireLabelWidth(size_t blockWidth)
{
    if (blockWidth != kLabelBlockWidth)
        throw ErrMsg("Invalid label block width: " + std::to_string(blockWidth) + " (label blocks are 64 wide)");
}

} // namespace

BinaryDataHandle decode_label_block(const char* encoded, size_t length)
{
    LabelBlockReader reader(encoded, length);
    const uint32_t gx = reader.ReadUInt32();
    const uint32_t gy = reader.ReadUInt32();
    const uint32_t gz = reader.ReadUInt32();
    if (gx != kGrid || gy != kGrid || gz != kGrid)
        throw ErrMsg("Invalid grid dimensions: (" + std::to_string(gx) + ", " + std::to_string(gy) + ", " +
                     std::to_string(gz) + ")");

    const uint32_t labelCount = reader.ReadUInt32();
    if (labelCount == 0)
        throw ErrMsg("Invalid label block: empty label list");
    const uint8_t* labelBytes = reader.TakeRun(labelCount, 8);
    std::vector<uint64_t> labels(labelCount);
    for (uint32_t i = 0; i < labelCount; ++i)
        labels[i] = LittleUInt64(labelBytes + 8 * size_t(i));

    if (labelCount == 1) {
        std::string solid(kBlockVoxels * sizeof(uint64_t), '\0');
        auto* out = reinterpret_cast<uint64_t*>(solid.data());
        std::fill(out, out + kBlockVoxels, labels[0]);
        return BinaryData::create_binary_data(std::move(solid));
    }

    const uint8_t* countBytes = reader.TakeRun(kSubBlocks, 2);
    uint32_t subBlockCounts[kSubBlocks];
    for (size_t i = 0; i < kSubBlocks; ++i) {
        subBlockCounts[i] = uint32_t(countBytes[2 * i]) | uint32_t(countBytes[2 * i + 1]) << 8;
        if (subBlockCounts[i] == 0 || subBlockCounts[i] > kSubBlockVoxels)
            throw ErrMsg("Invalid label block: sub-block label count " + std::to_string(subBlockCounts[i]));
    }

    // First pass: each sub-block's index table, every entry checked against
    // the label list.
    const uint8_t* tables[kSubBlocks];
    for (size_t i = 0; i < kSubBlocks; ++i) {
        tables[i] = reader.TakeRun(subBlockCounts[i], 4);
        for (uint32_t k = 0; k < subBlockCounts[i]; ++k)
            if (LittleUInt32(tables[i] + 4 * size_t(k)) >= labelCount)
                throw ErrMsg("Invalid label block: table entry < number of labels");
    }

    // Every sub-block's indices must be there before the output is
    // allocated: 512 indices of b bits fill exactly 64·b bytes.
    uint64_t indexBytes = 0;
    for (size_t i = 0; i < kSubBlocks; ++i)
        indexBytes += 64 * uint64_t(IndexBits(subBlockCounts[i]));
    if (indexBytes > reader.Remaining())
        throw ErrMsg("Can't decode vector: Buffer exhausted");

    std::string output(kBlockVoxels * sizeof(uint64_t), '\0');
    auto* out = reinterpret_cast<uint64_t*>(output.data());
    // The second pass (a sub-block's 512 labels) and the third (placing them
    // in the block) alternate sub-block by sub-block, so that a sub-block's
    // table and labels stay in the cache.
    uint64_t table[kSubBlockVoxels];
    uint64_t subBlock[kSubBlockVoxels];
    for (size_t i = 0; i < kSubBlocks; ++i) {
        const uint32_t count = subBlockCounts[i];
        for (uint32_t k = 0; k < count; ++k)
            table[k] = labels[LittleUInt32(tables[i] + 4 * size_t(k))];
        const unsigned bits = IndexBits(count);
        if (bits == 0) {
            std::fill(subBlock, subBlock + kSubBlockVoxels, table[0]);
        } else {
            // Index j takes bits [j·b, j·b + b) of the run, most significant
            // bit first; a window of two bytes holds it (b + shift <= 16).
            const uint8_t* indices = reader.TakeRun(kSubBlockVoxels / 8, bits);
            const size_t runBytes = 64 * size_t(bits);
            const uint32_t mask = (1u << bits) - 1;
            for (size_t j = 0; j < kSubBlockVoxels; ++j) {
                const size_t bit = j * bits;
                const size_t byte = bit >> 3;
                const uint32_t window = uint32_t(indices[byte]) << 8 | (byte + 1 < runBytes ? indices[byte + 1] : 0u);
                const uint32_t index = (window >> (16 - bits - (bit & 7))) & mask;
                if (index >= count)
                    throw ErrMsg("Invalid label block: index < label count");
                subBlock[j] = table[index];
            }
        }
        // Sub-block i = 64·Z + 8·Y + X, voxel j = 64·w + 8·v + u is block
        // voxel (8·X + u, 8·Y + v, 8·Z + w).
        const size_t X = i % kGrid, Y = (i / kGrid) % kGrid, Z = i / (kGrid * kGrid);
        for (size_t w = 0; w < 8; ++w)
            for (size_t v = 0; v < 8; ++v)
                std::memcpy(out + (8 * Z + w) * 4096 + (8 * Y + v) * 64 + 8 * X, subBlock + 64 * w + 8 * v,
                            8 * sizeof(uint64_t));
    }
    return BinaryData::create_binary_data(std::move(output));
}

BinaryDataHandle decompress_label_block(const BinaryDataHandle& data, size_t block_width)
{
    RequireLabelWidth(block_width);
    return decode_label_block(data->get_data().data(), data->length());
}

BinaryDataHandle decompress_lz4_label_block(const BinaryDataHandle& data, size_t block_width)
{
    RequireLabelWidth(block_width);
    std::string buffer(kMaxEncodedLabelBlockBytes, '\0');
    const BinaryDataHandle encoded = decompress_lz4(data, buffer.size(), buffer.data(), buffer.size());
    return decode_label_block(encoded->get_data().data(), encoded->length());
}

BinaryDataHandle decompress_gzip_label_block(const BinaryDataHandle& data, size_t block_width)
{
    RequireLabelWidth(block_width);
    // One byte more than the longest encoding tells a stream that is too
    // long from one that fills the bound exactly.
    BinaryDataHandle encoded;
    try {
        encoded = decompress_gzip(data, kMaxEncodedLabelBlockBytes + 1);
    } catch (const ErrMsg& error) {
        throw ErrMsg(std::string(error.what()) + " (a label block inflates to at most " +
                     std::to_string(kMaxEncodedLabelBlockBytes) + " bytes)");
    }
    if (encoded->length() > kMaxEncodedLabelBlockBytes)
        throw ErrMsg("Invalid label block: it inflates to more than " + std::to_string(kMaxEncodedLabelBlockBytes) +
                     " bytes");
    return decode_label_block(encoded->get_data().data(), encoded->length());
}

} // namespace libdvid
