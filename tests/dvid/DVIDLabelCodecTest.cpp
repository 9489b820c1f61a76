/*
 * Checks the label block decoder by round trip: a 64 x 64 x 64 volume of labels is built, encoded
 * by the test encoder, decoded again and compared. DescribeLabelBlock gives the byte offsets of
 * the encoded parts, so that a case can alter one field and predict either the voxel that changes
 * or the error that is raised. The last case sends the same block through the raw, LZ4 and gzip
 * entry points.
 */
#include "dvid/DVIDErrors.h"
#include "dvid/DVIDLabelCodec.h"

#include "support/FakeDVIDServer.h"
#include "support/LabelBlockEncoder.h"

#include <gtest/gtest.h>

#include <cstring>

using libdvid::BinaryData;
using libdvid::BinaryDataHandle;
using libdvid::ErrMsg;
using LumivoxTest::EncodeLabelBlock;
using LumivoxTest::FakeDVIDServer;

namespace {

constexpr size_t kVoxels = 64 * 64 * 64;

// Labels of a block in which sub-block i holds counts[i % counts.size()]
// labels, spread over its voxels.
std::vector<uint64_t> BlockWithSubBlockCounts(const std::vector<unsigned>& counts)
{
    // `counts` must not be empty, and its values run from 1 to 512, the number of voxels in a
    // sub-block.
    std::vector<uint64_t> labels(kVoxels);
    for (size_t z = 0; z < 64; ++z)
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 0; x < 64; ++x) {
                // Both numbers count x fastest, then y, then z. Voxel (0, 8, 16) lies in sub-block
                // 64 * 2 + 8 * 1 + 0 = 136, as its voxel 0.
                const size_t sub = 64 * (z / 8) + 8 * (y / 8) + x / 8;
                const size_t voxel = 64 * (z % 8) + 8 * (y % 8) + x % 8;
                const unsigned count = counts[sub % counts.size()];
                // Since 37 is prime, voxel * 37 takes on `count` different remainders unless
                // `count` is a multiple of 37. Sub-block starts are 7 apart, so sub-blocks with
                // more than 7 labels share some with their neighbours, and the block's label list
                // is used by several tables.
                labels[4096 * z + 64 * y + x] = 5000 + sub * 7 + (voxel * 37) % count;
            }
    return labels;
}

std::vector<uint64_t> Decoded(const BinaryDataHandle& data)
{
    // Eight bytes per label, so the length must be a multiple of 8. The bytes are copied because
    // the raw pointer need not be aligned for uint64_t.
    std::vector<uint64_t> labels(data->length() / 8);
    std::memcpy(labels.data(), data->get_raw(), data->length());
    return labels;
}

std::string DecodeError(const std::string& encoded)
{
    // Only ErrMsg is turned into text; another exception type, such as a failed allocation,
    // escapes and fails the test.
    try {
        libdvid::decode_label_block(encoded.data(), encoded.size());
    } catch (const ErrMsg& error) {
        return error.what();
    }
    return "(nothing raised)";
}

void PutUInt16(std::string& bytes, size_t at, uint16_t value)
{
    // Low byte first whatever the host's byte order: 513 is stored as 1, 2.
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

} // namespace

TEST(DVIDLabelCodec, SolidBlockIsOneLabelWhateverFollows)
{
    std::string encoded = EncodeLabelBlock(std::vector<uint64_t>(kVoxels, 7));
    // Three 4-byte grid numbers, a 4-byte list length and a single 8-byte label make 24 bytes; a
    // solid block needs no counts, tables or indices.
    EXPECT_EQ(encoded.size(), 24u);
    encoded += "ignored trailing bytes";
    const std::vector<uint64_t> labels = Decoded(libdvid::decode_label_block(encoded.data(), encoded.size()));
    ASSERT_EQ(labels.size(), kVoxels);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 7u), std::ptrdiff_t(kVoxels));
}

TEST(DVIDLabelCodec, IndexBytesGrowWithTheSubBlockLabelCount)
{
    struct Row {
        unsigned labels;
        size_t indexBytes;
    };
    // An index takes the fewest bits that can number the labels, and 512 voxels at b bits fill 64
    // * b bytes. Three labels need 2 bits, so 128 bytes; 300 need 9 bits, so 576; a single label
    // needs none.
    const Row rows[] = {{1, 0}, {2, 64}, {3, 128}, {4, 128}, {5, 192}, {300, 576}, {512, 576}};
    for (const Row& row : rows) {
        // Sub-block 0 holds row.labels labels, every other sub-block two.
        std::vector<unsigned> counts(512, 2);
        counts[0] = row.labels;
        const std::vector<uint64_t> labels = BlockWithSubBlockCounts(counts);
        const std::string encoded = EncodeLabelBlock(labels);
        const LumivoxTest::LabelBlockLayout layout = LumivoxTest::DescribeLabelBlock(labels);
        // Index data is stored sub-block after sub-block, so the distance between the first two
        // offsets is the size of sub-block 0's part.
        EXPECT_EQ(layout.subBlockIndexOffsets[1] - layout.subBlockIndexOffsets[0], row.indexBytes) << row.labels;
        EXPECT_EQ(Decoded(libdvid::decode_label_block(encoded.data(), encoded.size())), labels) << row.labels;
    }
}

TEST(DVIDLabelCodec, VoxelsComeFromTheirSubBlockAndBitPosition)
{
    // Output position 9 is block voxel (9, 0, 0): sub-block 1, voxel 1.
    std::vector<uint64_t> labels(kVoxels, 3);
    labels[9] = 99;
    std::string encoded = EncodeLabelBlock(labels);
    std::vector<uint64_t> decoded = Decoded(libdvid::decode_label_block(encoded.data(), encoded.size()));
    EXPECT_EQ(decoded[9], 99u);
    // Exactly one hit shows that the label was not also written to a mirrored or neighbouring
    // position.
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 99u), 1);

    // With 9-bit indices (300 labels) the ninth index of a sub-block starts at
    // bit 0 of its tenth byte: rewrite it there and see voxel 8 (x = 0,
    // y = 1 of sub-block 0) change.
    std::vector<unsigned> counts(512, 1);
    counts[0] = 300;
    labels = BlockWithSubBlockCounts(counts);
    encoded = EncodeLabelBlock(labels);
    const size_t start = LumivoxTest::DescribeLabelBlock(labels).subBlockIndexOffsets[0];
    // Indices are packed from the highest bit down. The ninth starts at bit 8 * 9 = 72, so it
    // takes the whole of byte 9 and the top bit of byte 10; an index of 300 would be 0x96 there,
    // followed by a 0 bit.
    const uint32_t ninth = (uint32_t(uint8_t(encoded[start + 9])) << 1) | (uint8_t(encoded[start + 10]) >> 7);
    // Both 0 and 1 are valid in a table of 300 entries, so the altered block still decodes.
    const uint32_t other = ninth == 0 ? 1 : 0;
    encoded[start + 9] = static_cast<char>(other >> 1);
    // The lower seven bits of this byte belong to the tenth index and must be kept, or a second
    // voxel would change.
    encoded[start + 10] = static_cast<char>((uint8_t(encoded[start + 10]) & 0x7F) | ((other & 1) << 7));
    decoded = Decoded(libdvid::decode_label_block(encoded.data(), encoded.size()));
    EXPECT_NE(decoded[64], labels[64]) << "voxel 8 of sub-block 0 is block voxel (0, 1, 0)";
    // With the one altered voxel put back, the whole volume can be compared at once.
    decoded[64] = labels[64];
    EXPECT_EQ(decoded, labels) << "no other voxel moved";
}

TEST(DVIDLabelCodec, MalformedBlocksRaiseWithoutReadingPastTheBuffer)
{
    const std::vector<uint64_t> labels = BlockWithSubBlockCounts({1, 2, 3, 40, 300});
    const std::string good = EncodeLabelBlock(labels);
    const LumivoxTest::LabelBlockLayout layout = LumivoxTest::DescribeLabelBlock(labels);

    std::string grid = good;
    // Byte 8 is the low byte of the third grid number, so the grid reads 8, 8, 4.
    grid[8] = 4;
    std::string emptyList = good;
    std::memset(&emptyList[12], 0, 4);
    std::string zeroCount = good;
    PutUInt16(zeroCount, layout.countsOffset, 0);
    std::string bigCount = good;
    // One more than a sub-block has voxels.
    PutUInt16(bigCount, layout.countsOffset, 513);
    std::string badEntry = good;
    std::memset(&badEntry[layout.tablesOffset], 0xFF, 4);
    // Sub-block 2 holds three labels in two bits: index 3 is past its table.
    std::string badIndex = good;
    // Eight set bits are four indices of value 3, while the table of three labels ends at 2.
    badIndex[layout.subBlockIndexOffsets[2]] = char(0xFF);
    std::string hugeList = good;
    // A list of 4,294,967,295 labels would need about 34 GB. The expected error is the one for an
    // exhausted buffer, so the length has to be held against the bytes at hand, not simply
    // allocated.
    std::memset(&hugeList[12], 0xFF, 4);

    struct Row {
        const char* name;
        std::string data;
        const char* error;
    };
    const Row rows[] = {
        {"grid 8, 8, 4", grid, "Invalid grid dimensions: (8, 8, 4)"},
        {"empty label list", emptyList, "Invalid label block: empty label list"},
        {"sub-block count 0", zeroCount, "Invalid label block: sub-block label count 0"},
        {"sub-block count 513", bigCount, "Invalid label block: sub-block label count 513"},
        {"table entry past the list", badEntry, "Invalid label block: table entry < number of labels"},
        {"index past the table", badIndex, "Invalid label block: index < label count"},
        {"label list past the end", hugeList, "Can't decode vector: Buffer exhausted"},
        {"cut in the grid", good.substr(0, 6), "Can't decode int: Buffer exhausted"},
        {"cut in the counts", good.substr(0, layout.countsOffset + 100), "Can't decode vector: Buffer exhausted"},
        {"cut in the indices", good.substr(0, good.size() - 1), "Can't decode vector: Buffer exhausted"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecodeError(row.data), row.error) << row.name;

    // Cut at every 97th byte, each in a buffer of exactly its length (the
    // sanitizer build sees any read past it).
    for (size_t length = 0; length < good.size(); length += 97) {
        const std::unique_ptr<char[]> exact(new char[length + 1]);
        std::memcpy(exact.get(), good.data(), length);
        EXPECT_THROW(libdvid::decode_label_block(exact.get(), length), ErrMsg) << length;
    }
}

TEST(DVIDLabelCodec, CompressedLabelBlocksDecodeThroughTheirCodec)
{
    const std::vector<uint64_t> labels = BlockWithSubBlockCounts({1, 2, 7, 300});
    const std::string encoded = EncodeLabelBlock(labels);
    const auto Data = [](std::string bytes) { return BinaryData::create_binary_data(std::move(bytes)); };
    EXPECT_EQ(Decoded(libdvid::decompress_label_block(Data(encoded), 64)), labels);
    EXPECT_EQ(Decoded(libdvid::decompress_lz4_label_block(Data(FakeDVIDServer::Lz4(encoded)), 64)), labels);
    EXPECT_EQ(Decoded(libdvid::decompress_gzip_label_block(Data(FakeDVIDServer::Gzip(encoded)), 64)), labels);
    // The 64 or 32 is the edge length the caller expects, and a block of another size is refused.
    EXPECT_THROW(libdvid::decompress_gzip_label_block(Data(FakeDVIDServer::Gzip(encoded)), 32), ErrMsg);
    // A byte after the LZ4 data is an error, whereas bytes after a raw solid block are ignored.
    EXPECT_THROW(libdvid::decompress_lz4_label_block(Data(FakeDVIDServer::Lz4(encoded) + "x"), 64), ErrMsg);
}
