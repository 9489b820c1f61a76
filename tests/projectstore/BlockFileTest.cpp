// The block file's headers, block records and payloads, byte for byte, and
// the octree numbering.
#include "projectstore/BlockFileTestSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockPacking.h"
#include "projectstore/BlockRecord.h"

#include "foundation/TaskManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace LumivoxTest;

namespace {

// ---- headers -----------------------------------------------------------------

TEST(BlockFileHeaders, WrittenByteForByte)
{
    SB::FileHandle file = MemoryStream();
    SB::WriteToFile(file, FirstHeader{});
    ProjectHeader header;
    header.blockSize = glm::ivec3(256, 128, 64);
    header.frameCount = 3;
    header.pyramidHeight = 2;
    header.channelCount = 4;
    header.dataType = 1;
    SB::WriteToFile(file, header);

    const Bytes expected = {
        0x76, 0x78, 0x70, 0x6A, 0x02, 0x00, 0x00, 0x00, // "vxpj", version 2
        0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, // block size
        0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // frames, height
        0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // channels, data type
    };
    EXPECT_EQ(Contents(file), expected);

    SB::FileHandle in = MemoryStream(expected);
    FirstHeader first{0, 0};
    ProjectHeader read;
    SB::ReadFromFile(in, first);
    SB::ReadFromFile(in, read);
    EXPECT_EQ(first.magicInt, IO_MAGIC_INT);
    EXPECT_EQ(first.version, 2u);
    EXPECT_EQ(read.blockSize, header.blockSize);
    EXPECT_EQ(read.frameCount, 3);
    EXPECT_EQ(read.pyramidHeight, 2);
    EXPECT_EQ(read.channelCount, 4);
    EXPECT_EQ(read.dataType, 1);
}

// ---- octree numbering ----------------------------------------------------------

TEST(BlockFileOctree, NodesPerFrameAndLevels)
{
    struct Row {
        int height;
        uint64_t nodes;
    };
    constexpr std::array<Row, 6> rows{{{0, 1}, {1, 9}, {2, 73}, {3, 585}, {4, 4681}, {9, 153391689}}};
    for (const Row& row : rows) {
        EXPECT_EQ(BlockFile::NodesPerFrame(8, row.height), row.nodes) << row.height;
        // Level H starts where the nodes above it end and holds 8^H nodes.
        EXPECT_EQ(BlockFile::FirstNodeOfLevel(row.height + 1), row.nodes) << row.height;
    }
    EXPECT_EQ(BlockFile::NodesPerFrame(2, 3), 15u);
    EXPECT_EQ(BlockFile::NodesPerFrame(1, 3), 0u);
    EXPECT_EQ(BlockFile::NodesPerFrame(8, -1), 0u);
    EXPECT_EQ(BlockFile::NodesPerFrame(8, 40), 0u); // does not fit in 63 bits

    EXPECT_EQ(BlockFile::FirstNodeOfLevel(0), 0u);
    EXPECT_EQ(BlockFile::FirstNodeOfLevel(1), 1u);
    EXPECT_EQ(BlockFile::FirstNodeOfLevel(2), 9u);
    EXPECT_EQ(BlockFile::LevelOfNode(0), 0);
    EXPECT_EQ(BlockFile::LevelOfNode(8), 1);
    EXPECT_EQ(BlockFile::LevelOfNode(9), 2);
    EXPECT_EQ(BlockFile::LevelOfNode(72), 2);
    EXPECT_EQ(BlockFile::LevelOfNode(73), 3);

    EXPECT_EQ(BlockFile::IndexSizeFor(0), 1u);
    EXPECT_EQ(BlockFile::IndexSizeFor(1), 1u);
    EXPECT_EQ(BlockFile::IndexSizeFor(5), 8u);
    EXPECT_EQ(BlockFile::IndexSizeFor(73), 128u);
    EXPECT_EQ(BlockFile::IndexSizeFor(128), 128u);
}

TEST(BlockFileOctree, ChildrenCoverOctantsOfTheirParent)
{
    // Children of a are 8a + 1 + i; bit 0 of i is x, bit 1 y, bit 2 z.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(BlockFile::ChildNode(0, i), 1u + i);
        EXPECT_EQ(BlockFile::ChildNode(1, i), 9u + i);
        EXPECT_EQ(BlockFile::ChildNode(3, i), 25u + i);
        EXPECT_EQ(BlockFile::ParentNode(25 + i), 3u);
        EXPECT_EQ(BlockFile::OctantOfNode(25 + i), i);
        EXPECT_EQ(BlockFile::BlockCoordinateOfNode(1 + i), glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    }
    // Node 9 + 8 * 7 + 7 = the upper corner of the upper corner: (3, 3, 3).
    EXPECT_EQ(BlockFile::BlockCoordinateOfNode(72), glm::ivec3(3, 3, 3));
    // Upper x half, then lower x half inside it: x = 2.
    EXPECT_EQ(BlockFile::BlockCoordinateOfNode(BlockFile::ChildNode(BlockFile::ChildNode(0, 1), 0)),
              glm::ivec3(2, 0, 0));

    // Every node of levels 0 to 3 is found again from its level and position.
    for (uint64_t node = 0; node < BlockFile::NodesPerFrame(8, 3); ++node) {
        int level = BlockFile::LevelOfNode(node);
        ASSERT_EQ(BlockFile::NodeAt(level, BlockFile::BlockCoordinateOfNode(node)), node) << node;
    }
}

// ---- block records ----------------------------------------------------------------

Bytes RecordBytes(const BlockRecord& record)
{
    SB::FileHandle file = MemoryStream();
    EXPECT_TRUE(record.Write(file));
    return Contents(file);
}

TEST(BlockRecordFormat, CompressedPayloadByteForByte)
{
    Raster raster = PatternRaster(Raster::R16, glm::ivec3(32, 16, 8), false);
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(raster, 3, 42, record));
    const int32_t raw = static_cast<int32_t>(raster.GetDataSize());
    const int32_t packed = record.header.size - 8;
    ASSERT_GT(packed, 0);
    ASSERT_LT(packed, raw);

    Bytes bytes = RecordBytes(record);
    Bytes expected;
    AppendBytes(expected, {'f', 'v', 'g', 'u'});
    AppendI32(expected, packed + 8);
    AppendI32(expected, 3);  // time point first
    AppendI32(expected, 42); // then the node
    AppendI32(expected, 0);
    AppendI32(expected, packed);
    AppendI32(expected, raw);
    expected.insert(expected.end(), record.payload->begin() + 8, record.payload->end());
    AppendBytes(expected, {'i', 'x', 'h', 'F'});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(record.header.size) + 24);

    // Read back from the file and decoded, the block is the one packed.
    SB::FileHandle in = MemoryStream(bytes);
    BlockRecord read;
    ASSERT_TRUE(read.header.Read(in));
    EXPECT_EQ(read.header.timepoint, 3);
    EXPECT_EQ(read.header.pyramidPath, 42);
    ASSERT_TRUE(read.ReadPayload(in));
    uint64_t rawLength = 0;
    ASSERT_TRUE(read.GetRawLength(rawLength));
    EXPECT_EQ(rawLength, raster.GetDataSize());
    EXPECT_TRUE(SameVoxels(read.Unpack(Raster::R16, raster.GetSize()), raster));
}

TEST(BlockRecordFormat, IncompressibleBlockIsStoredRaw)
{
    Raster raster = PatternRaster(Raster::RGBA8, glm::ivec3(16, 16, 4), true);
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(raster, 0, 7, record));
    const int32_t raw = static_cast<int32_t>(raster.GetDataSize());
    EXPECT_EQ(record.header.size, raw + 8);

    Bytes bytes = RecordBytes(record);
    Bytes expected;
    AppendBytes(expected, {'f', 'v', 'g', 'u'});
    AppendI32(expected, raw + 8);
    AppendI32(expected, 0);
    AppendI32(expected, 7);
    AppendI32(expected, 0);
    AppendI32(expected, -1);
    AppendI32(expected, raw);
    expected.insert(expected.end(), raster.GetData(), raster.GetData() + raw);
    AppendBytes(expected, {'i', 'x', 'h', 'F'});
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(SameVoxels(record.Unpack(Raster::RGBA8, raster.GetSize()), raster));
}

TEST(BlockRecordFormat, PaddedRowsRoundTripForEveryKindOfBlock)
{
    // Odd widths pad every row to 4 bytes; the padding travels with the block.
    struct Row {
        Raster::DataType type;
        glm::ivec3 size;
        bool noise;
    };
    const std::array<Row, 5> rows{{{Raster::R8, {7, 5, 3}, false},
                                   {Raster::RGB16, {5, 3, 2}, true},
                                   {Raster::RF, {4, 4, 4}, true},
                                   {Raster::RG8, {33, 9, 1}, false},
                                   {Raster::RGBAHF, {3, 3, 3}, false}}};
    for (const Row& row : rows) {
        Raster raster = PatternRaster(row.type, row.size, row.noise);
        BlockRecord record;
        ASSERT_TRUE(BlockRecord::Pack(raster, 1, 2, record));
        SB::FileHandle in = MemoryStream(RecordBytes(record));
        BlockRecord read;
        ASSERT_TRUE(read.header.Read(in) && read.ReadPayload(in));
        EXPECT_TRUE(SameVoxels(read.Unpack(row.type, row.size), raster)) << int(row.type);
    }
}

// A 16-bit block whose kPackPiece-byte pieces hold, in the order of layout:
// g = a gradient, r = random bytes, z = zeros; the last piece is cut short.
Raster PieceLayoutRaster(const char* layout)
{
    const uint64_t piece = BlockRecord::kPackPiece;
    const int pieces = static_cast<int>(std::strlen(layout));
    const glm::ivec3 size(1024, static_cast<int>(piece / 2048) * pieces - 7, 1);
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    uint8_t* bytes = raster.GetData();
    uint32_t noise = 12345;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
        switch (layout[i / piece]) {
        case 'g': bytes[i] = static_cast<uint8_t>((i / 2048 + (i % 2048) / 64) & 0xFF); break;
        case 'r': noise = noise * 1664525u + 1013904223u; bytes[i] = static_cast<uint8_t>(noise >> 24); break;
        default: bytes[i] = 0; break;
        }
    }
    return raster;
}

// A block of several pieces is packed piece by piece and joined into one LZ4
// block. Pieces that pack well, pieces LZ4 leaves as literals only (random
// bytes) and runs of literals carried across several pieces all decode back,
// with the plain decoder, to exactly the raw bytes; the thread count changes
// nothing in the payload, also where threads take several pieces each and
// append them as the pieces before them come in.
TEST(BlockRecordFormat, BlocksPackedInPiecesDecodeToTheirBytes)
{
    for (const char* layout : {"grzgr", "rrgzg", "zzzzr", "gggg", "gzrgzrgzrg"}) {
        SCOPED_TRACE(layout);
        const Raster raster = PieceLayoutRaster(layout);
        const glm::ivec3 size = raster.GetSize();
        const uint8_t* bytes = raster.GetData();
        BlockRecord one;
        ASSERT_TRUE(BlockRecord::Pack(raster, 0, 3, one, 1));
        for (int threads : {3, 4, 16}) {
            BlockRecord several;
            ASSERT_TRUE(BlockRecord::Pack(raster, 0, 3, several, threads));
            EXPECT_TRUE(*one.payload == *several.payload) << threads << " threads";
        }
        const int32_t packedLength = *reinterpret_cast<const int32_t*>(one.payload->data());
        ASSERT_GT(packedLength, 0) << "the block should pack";
        EXPECT_EQ(one.header.size, packedLength + 8);

        std::vector<uint8_t> decoded(raster.GetDataSize());
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(one.payload->data() + 8),
                                      reinterpret_cast<char*>(decoded.data()), packedLength,
                                      static_cast<int>(decoded.size())),
                  static_cast<int>(decoded.size()));
        EXPECT_EQ(std::memcmp(decoded.data(), bytes, decoded.size()), 0);
        const Raster back = one.Unpack(Raster::R16, size);
        ASSERT_TRUE(back.Valid());
        EXPECT_EQ(std::memcmp(back.GetData(), bytes, raster.GetDataSize()), 0);
    }
}

// The pieces of several blocks queued one block after the other on one
// first-in, first-out pool, as the project packs them: workers move on to
// the next block's pieces while others finish the last ones of a block, a
// small block is one piece, a block that does not shrink is stored raw, and
// every record is the one Pack gives on one thread.
TEST(BlockRecordFormat, PiecesOfSeveralBlocksSharedByOnePool)
{
    const std::vector<Raster> rasters = {PieceLayoutRaster("grzgr"), PieceLayoutRaster("g"),
                                         PieceLayoutRaster("rrr"), PieceLayoutRaster("gzrgzrgzrg")};
    std::vector<std::unique_ptr<BlockPacking>> packings;
    std::vector<BlockRecord> records(rasters.size());
    std::vector<int> finished(rasters.size(), 0);
    std::mutex finishedMutex;
    {
        TaskManager pool;
        pool.Start(3);
        for (size_t b = 0; b < rasters.size(); ++b) {
            packings.push_back(std::make_unique<BlockPacking>(rasters[b], 0, static_cast<int32_t>(b)));
            BlockPacking* packing = packings.back().get();
            for (size_t piece = 0; piece < packing->GetPieceCount(); ++piece) {
                pool.AddTask([&, packing, piece, b](std::function<void()>&) {
                    if (!packing->PackPiece(piece))
                        return;
                    std::lock_guard<std::mutex> lock(finishedMutex);
                    ++finished[b];
                    EXPECT_TRUE(packing->Finish(records[b]));
                });
            }
        }
        pool.WaitUntilIdle();
    }
    EXPECT_EQ(packings[1]->GetPieceCount(), 1u);
    EXPECT_EQ(packings[3]->GetPieceCount(), 10u);
    for (size_t b = 0; b < rasters.size(); ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(finished[b], 1) << "exactly one piece ends the block";
        BlockRecord alone;
        ASSERT_TRUE(BlockRecord::Pack(rasters[b], 0, static_cast<int32_t>(b), alone, 1));
        ASSERT_TRUE(records[b].payload);
        EXPECT_TRUE(*records[b].payload == *alone.payload);
        EXPECT_EQ(records[b].header.size, alone.header.size);
        EXPECT_EQ(records[b].header.pyramidPath, static_cast<int32_t>(b));
        EXPECT_GT(packings[b]->GetCpuMicros(), 0u);
    }
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(records[2].payload->data()), -1) << "random bytes are stored raw";
}

// Pieces packed before the piece ahead of them wait, with their packed
// bytes, for the thread that packs it, which joins them in; their own
// threads move on. Once sixteen wait, the next one waits on its thread for
// its turn. The record is the one Pack gives on one thread.
TEST(BlockRecordFormat, PiecesPackedAheadOfTheirTurnAreJoinedInByTheOneBeforeThem)
{
    const Raster raster = PieceLayoutRaster("gzrgzrgzrggzrgzrgzrg");
    BlockRecord alone;
    ASSERT_TRUE(BlockRecord::Pack(raster, 0, 5, alone, 1));
    BlockPacking packing(raster, 0, 5);
    ASSERT_EQ(packing.GetPieceCount(), 20u);

    std::atomic<int> ends{0};
    std::atomic<bool> sixteenLeft{false};
    std::thread ahead([&] {
        for (size_t piece = 1; piece <= 16; ++piece)
            ends += packing.PackPiece(piece) ? 1 : 0;
        sixteenLeft = true;
        ends += packing.PackPiece(17) ? 1 : 0; // waits for piece 0
    });
    while (!sixteenLeft)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ends += packing.PackPiece(0) ? 1 : 0;
    ahead.join();
    EXPECT_EQ(ends, 0) << "pieces 18 and 19 are still to come";
    ends += packing.PackPiece(18) ? 1 : 0;
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(packing.PackPiece(19)) << "the last piece ends the block";

    BlockRecord record;
    ASSERT_TRUE(packing.Finish(record));
    ASSERT_TRUE(record.payload);
    EXPECT_TRUE(*record.payload == *alone.payload);
}

// A block whose bytes from some point on are taken as zeros (its writer
// leaves them unwritten: here they hold noise) packs to the record of the
// same block with zeros there: from inside a piece, from a piece's start,
// from the first byte, and near the end of a block stored raw, whose stored
// bytes then end in zeros. A block packed whole declines.
TEST(BlockRecordFormat, TailTakenAsZerosPacksAsZeros)
{
    struct Row {
        const char* layout;
        int64_t zeroFrom; // from the end when negative
    };
    const uint64_t piece = BlockRecord::kPackPiece;
    const std::array<Row, 5> rows{{{"grgrg", static_cast<int64_t>(2 * piece + 1000)},
                                   {"gzrgg", static_cast<int64_t>(3 * piece)},
                                   {"rrgg", 0},
                                   {"rrr", -3},
                                   {"ggg", static_cast<int64_t>(piece + 7)}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        Raster written = PieceLayoutRaster(row.layout);
        const uint64_t length = written.GetDataSize();
        const uint64_t zeroFrom = row.zeroFrom < 0 ? length - static_cast<uint64_t>(-row.zeroFrom)
                                                   : static_cast<uint64_t>(row.zeroFrom);
        Raster zeros = PieceLayoutRaster(row.layout);
        std::memset(zeros.GetData() + zeroFrom, 0, length - zeroFrom);
        uint32_t noise = 777;
        for (uint64_t i = zeroFrom; i < length; ++i) {
            noise = noise * 1664525u + 1013904223u;
            written.GetData()[i] = static_cast<uint8_t>(noise >> 24) | 1;
        }
        BlockRecord expected;
        ASSERT_TRUE(BlockRecord::Pack(zeros, 0, 4, expected, 1));

        BlockPacking packing(written, 0, 4);
        ASSERT_TRUE(packing.TakeTailAsZeros(zeroFrom));
        bool ended = false;
        for (size_t i = 0; i < packing.GetPieceCount(); ++i)
            ended = packing.PackPiece(i);
        ASSERT_TRUE(ended);
        BlockRecord record;
        ASSERT_TRUE(packing.Finish(record));
        ASSERT_TRUE(record.payload);
        EXPECT_TRUE(*record.payload == *expected.payload);
        EXPECT_TRUE(SameVoxels(record.Unpack(Raster::R16, zeros.GetSize()), zeros));
    }
    BlockPacking whole(PieceLayoutRaster("g"), 0, 4);
    EXPECT_FALSE(whole.TakeTailAsZeros(100));
}

// The raw bytes a packing says it will not read again may change (their
// memory given back), and the payload past the block joined so far may be
// given back, between the first pieces and the rest: the record is the one
// Pack gives for the bytes as they were. While the pieces still to come
// could make the block no shorter than its bytes (stored raw, copied from
// them), it claims none.
TEST(BlockRecordFormat, BytesNoLongerReadMayChangeBeforeTheLastPieces)
{
    struct Row {
        const char* layout;
        size_t firstPieces; // packed before the bytes change
        bool released;      // some bytes are no longer read
    };
    const uint64_t piece = BlockRecord::kPackPiece;
    const std::array<Row, 5> rows{{{"gzgzgg", 3, true},
                                   {"gggrr", 3, true},
                                   {"rrrgg", 3, false},
                                   {"rrrrr", 2, false},
                                   {"ggrgg", 0, false}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        const Raster original = PieceLayoutRaster(row.layout);
        BlockRecord expected;
        ASSERT_TRUE(BlockRecord::Pack(original, 0, 7, expected, 1));

        Raster written = PieceLayoutRaster(row.layout);
        BlockPacking packing(written, 0, 7);
        ASSERT_GT(packing.GetPieceCount(), row.firstPieces);
        for (size_t i = 0; i < row.firstPieces; ++i)
            EXPECT_FALSE(packing.PackPiece(i));
        const uint64_t done = packing.GetRawBytesDone();
        EXPECT_EQ(done > 0, row.released) << done;
        EXPECT_LE(done, row.firstPieces * piece);
        uint32_t noise = 99;
        for (uint64_t i = 0; i < done; ++i) {
            noise = noise * 1664525u + 1013904223u;
            written.GetData()[i] = static_cast<uint8_t>(noise >> 24);
        }
        packing.ReleaseUnjoinedPayload();
        bool ended = false;
        for (size_t i = row.firstPieces; i < packing.GetPieceCount(); ++i)
            ended = packing.PackPiece(i);
        ASSERT_TRUE(ended);
        BlockRecord record;
        ASSERT_TRUE(packing.Finish(record));
        ASSERT_TRUE(record.payload);
        EXPECT_TRUE(*record.payload == *expected.payload);
    }
}

// The pieces of a tail taken as zeros pack in no time and hold no bytes of
// their own: however many of them come before the written pieces ahead of
// them, none waits on its thread (the written block's packers would all
// stall behind its slowest piece), and they are joined in after those.
TEST(BlockRecordFormat, ZeroPiecesAheadOfTheirTurnNeverWait)
{
    Raster written = PieceLayoutRaster("gr" "rrrrrrrrrr" "rrrrrrrrrr");
    const uint64_t zeroFrom = 2 * BlockRecord::kPackPiece;
    Raster zeros = Raster::ConstructEmpty(Raster::R16, written.GetSize());
    std::memcpy(zeros.GetData(), written.GetData(), zeroFrom);
    BlockRecord expected;
    ASSERT_TRUE(BlockRecord::Pack(zeros, 0, 6, expected, 1));

    BlockPacking packing(written, 0, 6);
    ASSERT_TRUE(packing.TakeTailAsZeros(zeroFrom));
    ASSERT_EQ(packing.GetPieceCount(), 22u);
    std::atomic<int> ends{0};
    std::atomic<bool> zerosDone{false};
    std::thread ahead([&] {
        // The last piece is short, so packed from a copy; the others are
        // whole zero pieces. Only piece 1 holds packed bytes when it waits.
        for (size_t piece = 21; piece >= 1; --piece)
            ends += packing.PackPiece(piece) ? 1 : 0;
        zerosDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!zerosDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(zerosDone) << "a piece ahead of its turn waited for piece 0";
    const bool last = packing.PackPiece(0); // also frees a waiting thread, should one wait
    ahead.join();
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(last) << "piece 0 joins every piece left waiting and ends the block";

    BlockRecord record;
    ASSERT_TRUE(packing.Finish(record));
    ASSERT_TRUE(record.payload);
    EXPECT_TRUE(*record.payload == *expected.payload);
    EXPECT_TRUE(SameVoxels(record.Unpack(Raster::R16, zeros.GetSize()), zeros));
}

// A prefix of a block decodes to the block's first bytes, from a packed
// record and from one stored raw, short or whole; a packed record too short
// for the prefix is damage.
TEST(BlockRecordFormat, PrefixOfABlockDecodesToItsFirstBytes)
{
    const uint64_t piece = BlockRecord::kPackPiece;
    for (const char* layout : {"grzg", "rrr"}) {
        SCOPED_TRACE(layout);
        const Raster raster = PieceLayoutRaster(layout);
        BlockRecord record;
        ASSERT_TRUE(BlockRecord::Pack(raster, 0, 6, record, 2));
        for (uint64_t prefix : {uint64_t(1), piece + 5, raster.GetDataSize(), raster.GetDataSize() + 9}) {
            const Raster back = record.UnpackPrefix(Raster::R16, raster.GetSize(), prefix);
            ASSERT_TRUE(back.Valid()) << prefix;
            const size_t compared = static_cast<size_t>(std::min(prefix, raster.GetDataSize()));
            EXPECT_EQ(std::memcmp(back.GetData(), raster.GetData(), compared), 0) << prefix;
        }
    }
    const Raster raster = PieceLayoutRaster("gg");
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(raster, 0, 6, record, 1));
    auto cut = std::make_shared<BlockRecord::Bytes>(record.payload->begin(), record.payload->begin() + 40);
    const int32_t cutLength = 32;
    std::memcpy(cut->data(), &cutLength, sizeof(cutLength));
    record.payload = cut;
    record.header.size = 40;
    LogCapture log;
    EXPECT_FALSE(record.UnpackPrefix(Raster::R16, raster.GetSize(), piece).Valid());
    EXPECT_TRUE(log.Contains("do not decode to its raw length")) << log.Text();
}

TEST(BlockRecordFormat, BlockOfAProjectWithoutVolume)
{
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(Raster(), 0, 0, record));
    EXPECT_EQ(record.header.size, 8);
    Bytes expected;
    AppendI32(expected, -1);
    AppendI32(expected, 0);
    EXPECT_EQ(Bytes(record.payload->begin(), record.payload->end()), expected);

    AssertCapture asserts;
    Raster block = record.Unpack(Raster::R8, glm::ivec3(0));
    EXPECT_FALSE(block.Valid());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST(BlockRecordFormat, HeaderReadRefusesDamagedHeaders)
{
    struct Row {
        const char* name;
        uint32_t marker;
        int32_t size;
        size_t cutTo; // 0: keep the whole header
        const char* message;
    };
    const std::array<Row, 6> rows{{
        {"wrong start marker", 0x6A707876, 16, 0,
         "Attempt to read header from file at position 4, but BlockStart marker not found."},
        {"size zero", IO_BLOCK_START, 0, 0, "Attempt to read header from file at position 20, but bad block size 0 found."},
        {"negative size", IO_BLOCK_START, -5, 0,
         "Attempt to read header from file at position 20, but bad block size -5 found."},
        {"size above 2^30", IO_BLOCK_START, (1 << 30) + 1, 0,
         "Attempt to read header from file at position 20, but bad block size 1073741825 found."},
        {"cut inside the header", IO_BLOCK_START, 16, 10, "the file ends inside it"},
        {"cut inside the marker", IO_BLOCK_START, 16, 2, "BlockStart marker not found"},
    }};
    for (const Row& row : rows) {
        Bytes bytes;
        AppendU32(bytes, row.marker);
        AppendI32(bytes, row.size);
        AppendI32(bytes, 1);
        AppendI32(bytes, 2);
        AppendI32(bytes, 0);
        if (row.cutTo)
            bytes.resize(row.cutTo);
        SB::FileHandle in = MemoryStream(bytes);
        LogCapture log;
        AssertCapture asserts;
        BlockRecordHeader header;
        header.size = 99;
        EXPECT_FALSE(header.Read(in)) << row.name;
        EXPECT_TRUE(log.Contains(row.message)) << row.name << "\n" << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << row.name;
        EXPECT_EQ(header.size, 99) << row.name; // a refused header is not taken over
    }

    // 2^30 itself is a size a record may have.
    Bytes bytes;
    AppendU32(bytes, IO_BLOCK_START);
    AppendI32(bytes, 1 << 30);
    AppendI32(bytes, 0);
    AppendI32(bytes, 0);
    AppendI32(bytes, 0);
    SB::FileHandle in = MemoryStream(bytes);
    BlockRecord record;
    ASSERT_TRUE(record.header.Read(in));
    // ...but this file cannot hold it: refused before 1 GiB is allocated.
    LogCapture log;
    EXPECT_FALSE(record.ReadPayload(in));
    EXPECT_FALSE(record.payload);
    EXPECT_TRUE(log.Contains("but the file ends at 20")) << log.Text();
}

TEST(BlockRecordFormat, PayloadReadRefusesWrongEndMarkerAndCutRecords)
{
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(PatternRaster(Raster::R8, {8, 8, 8}, false), 0, 0, record));
    const Bytes whole = RecordBytes(record);

    Bytes wrongEnd = whole;
    PutU32(wrongEnd, wrongEnd.size() - 4, 0x46687868);
    Bytes cutEnd(whole.begin(), whole.end() - 2);
    Bytes cutPayload(whole.begin(), whole.begin() + 22);
    for (const Bytes& bytes : {wrongEnd, cutEnd, cutPayload}) {
        // Read into a payload, or only checked: refused alike.
        for (bool check : {false, true}) {
            SB::FileHandle in = MemoryStream(bytes);
            BlockRecord read;
            ASSERT_TRUE(read.header.Read(in));
            LogCapture log;
            EXPECT_FALSE(check ? read.CheckPayload(in) : read.ReadPayload(in)) << check;
            EXPECT_FALSE(read.payload);
            EXPECT_FALSE(log.Text().empty());
        }
    }
}

TEST(BlockRecordFormat, PayloadCheckReadsALargeRecordWholeWithoutKeepingIt)
{
    // Noise is stored raw: a payload of about 3 MiB, read by the check in
    // several pieces, with a second record after it.
    BlockRecord large;
    ASSERT_TRUE(BlockRecord::Pack(PatternRaster(Raster::R8, {1024, 1024, 3}, true), 0, 0, large));
    ASSERT_GT(large.header.size, 3 << 20);
    BlockRecord small;
    ASSERT_TRUE(BlockRecord::Pack(PatternRaster(Raster::R8, {8, 8, 8}, false), 0, 5, small));
    Bytes bytes = RecordBytes(large);
    const Bytes after = RecordBytes(small);
    bytes.insert(bytes.end(), after.begin(), after.end());

    SB::FileHandle in = MemoryStream(bytes);
    BlockRecord checked;
    ASSERT_TRUE(checked.header.Read(in));
    EXPECT_TRUE(checked.CheckPayload(in));
    EXPECT_FALSE(checked.payload);
    // It stopped right after the record: the next one reads.
    BlockRecord next;
    ASSERT_TRUE(next.header.Read(in) && next.ReadPayload(in));
    EXPECT_EQ(next.header.pyramidPath, 5);
    EXPECT_EQ(*next.payload, *small.payload);

    // Its end marker is still checked after the last piece.
    Bytes wrongEnd = RecordBytes(large);
    PutU32(wrongEnd, wrongEnd.size() - 4, 0x46687868);
    SB::FileHandle damaged = MemoryStream(wrongEnd);
    BlockRecord read;
    ASSERT_TRUE(read.header.Read(damaged));
    LogCapture log;
    EXPECT_FALSE(read.CheckPayload(damaged));
    EXPECT_TRUE(log.Contains("BlockEnd marker not found")) << log.Text();
}

// A payload rewritten by `damage`, then unpacked as a block of `blockSize`.
struct DamageRow {
    const char* name;
    void (*damage)(Bytes& payload);
    glm::ivec3 blockSize;
};

TEST(BlockRecordFormat, DamagedPayloadsNeverBecomeBlocks)
{
    // A 64 x 64 x 1 R8 gradient: 4096 raw bytes that pack well.
    const Raster raster = PatternRaster(Raster::R8, {64, 64, 1}, false);
    BlockRecord packed;
    ASSERT_TRUE(BlockRecord::Pack(raster, 0, 5, packed));
    ASSERT_NE(*reinterpret_cast<const int32_t*>(packed.payload->data()), -1);
    BlockRecord stored;
    ASSERT_TRUE(BlockRecord::Pack(PatternRaster(Raster::R8, {64, 64, 1}, true), 0, 5, stored));
    ASSERT_EQ(*reinterpret_cast<const int32_t*>(stored.payload->data()), -1);

    const std::array<DamageRow, 7> rows{{
        // The LZ4 data end early: the decoder runs out of input.
        {"cut LZ4 data",
         [](Bytes& p) {
             p.resize(p.size() - 6);
             PutU32(p, 0, static_cast<uint32_t>(p.size() - 8));
         },
         {64, 64, 1}},
        // Whole LZ4 data that decode to 4096 bytes where 4160 are claimed.
        {"LZ4 data shorter than the raw length", [](Bytes& p) { PutU32(p, 4, 64 * 65); }, {64, 65, 1}},
        {"packed length beyond the payload", [](Bytes& p) { PutU32(p, 0, static_cast<uint32_t>(p.size())); },
         {64, 64, 1}},
        {"raw length of another block size", [](Bytes&) {}, {64, 32, 1}},
        {"negative raw length", [](Bytes& p) { PutU32(p, 4, 0xFFFFFFF0u); }, {64, 64, 1}},
        {"negative packed length", [](Bytes& p) { PutU32(p, 0, 0xFFFFFFFEu); }, {64, 64, 1}},
        {"payload without lengths", [](Bytes& p) { p.resize(6); }, {64, 64, 1}},
    }};
    for (const DamageRow& row : rows) {
        Bytes bytes(packed.payload->begin(), packed.payload->end());
        row.damage(bytes);
        BlockRecord damaged = packed;
        damaged.payload = std::make_shared<const BlockRecord::Bytes>(bytes.begin(), bytes.end());
        damaged.header.size = static_cast<int32_t>(bytes.size());
        LogCapture log;
        AssertCapture asserts;
        EXPECT_FALSE(damaged.Unpack(Raster::R8, row.blockSize).Valid()) << row.name;
        EXPECT_EQ(asserts.Count(), 0u) << row.name << "\n" << asserts.All();
        EXPECT_TRUE(log.Contains("E: Block of time point 0, node 5 is damaged")) << row.name;
    }

    // A stored payload whose raw bytes were cut short.
    Bytes bytes(stored.payload->begin(), stored.payload->end());
    bytes.resize(bytes.size() - 1);
    BlockRecord cut = stored;
    cut.payload = std::make_shared<const BlockRecord::Bytes>(bytes.begin(), bytes.end());
    LogCapture log;
    AssertCapture asserts;
    EXPECT_FALSE(cut.Unpack(Raster::R8, {64, 64, 1}).Valid());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_TRUE(log.Contains("E: Block of time point 0, node 5 is damaged")) << log.Text();
}

TEST(BlockRecordFormat, FailedWritesAreReported)
{
    BlockRecord record;
    ASSERT_TRUE(BlockRecord::Pack(PatternRaster(Raster::R8, {16, 16, 1}, true), 0, 1, record));
    const size_t whole = static_cast<size_t>(record.header.size) + 24;

    // A stream that takes only part of the record: the marker, part of the
    // header values, most of the payload, all but the end marker.
    for (size_t room : {size_t(2), size_t(10), whole - 30, whole - 1}) {
        SB::FileHandle file(new SB::MemoryFile(nullptr, room), SB::Path());
        AssertCapture asserts;
        LogCapture log;
        EXPECT_FALSE(record.Write(file)) << room;
        EXPECT_TRUE(log.Contains("Could not write the block record of time point 0, node 1")) << room;
    }
    SB::FileHandle exact(new SB::MemoryFile(nullptr, whole), SB::Path());
    EXPECT_TRUE(record.Write(exact));

    // A header whose size disagrees with its payload is never written.
    BlockRecord inconsistent = record;
    inconsistent.header.size += 1;
    SB::FileHandle file = MemoryStream();
    AssertCapture asserts;
    EXPECT_FALSE(inconsistent.Write(file));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_TRUE(asserts.Contains("BlockRecord::Write"));
}

} // namespace
