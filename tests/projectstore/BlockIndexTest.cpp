// The block index: its stored form, its sizing and its slot accessors.
#include "projectstore/BlockFileTestSupport.h"

#include "projectstore/BlockIndex.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

// The writer is compared with bytes built by hand, and the reader is fed those same bytes rather
// than the writer's output, so a mistake made alike on both sides cannot cancel out.
TEST(BlockIndex, StoredByteForByte)
{
    BlockIndex index;
    ASSERT_TRUE(index.Reserve(8, 5, 0)); // five single-node time points: 8 slots
    EXPECT_EQ(index.size, 8);
    EXPECT_EQ(index.nodesPerFrame, 1);
    index.SetOffset(0, 0, 36);
    // Slot 4 gets a value wider than 32 bits, so an offset cut to four bytes anywhere on the way
    // would show.
    index.SetOffset(4, 0, 0x123456789AULL);
    index.indexOffset = 4096;

    SB::FileHandle file = MemoryStream();
    SB::WriteToFile(file, index);

    Bytes expected;
    // Three int32 values lead: the slot count, the nodes per time point and the number of offsets
    // that follow. The first and third agree here but are separate fields; a later test stores 8
    // and 2.
    AppendI32(expected, 8);
    AppendI32(expected, 1);
    AppendI32(expected, 8);
    for (uint64_t offset : {36ULL, 0ULL, 0ULL, 0ULL, 0x123456789AULL, 0ULL, 0ULL, 0ULL})
        AppendU64(expected, offset);
    AppendU64(expected, 4096);
    AppendBytes(expected, {'I', 'N', 'D', 'X'});
    EXPECT_EQ(Contents(file), expected);

    BlockIndex read;
    // Zeroed so that the check below can pass only if the reader fills the field from the stream.
    read.index_magicword = 0;
    SB::ReadFromFile(MemoryStream(expected), read);
    EXPECT_EQ(read.size, 8);
    EXPECT_EQ(read.nodesPerFrame, 1);
    EXPECT_EQ(read.offsets, index.offsets);
    EXPECT_EQ(read.indexOffset, 4096u);
    EXPECT_EQ(read.index_magicword, IO_INDEX_TABLE_DONE);
    EXPECT_TRUE(read.blocks.empty()); // the cache is never stored
}

TEST(BlockIndex, ReserveGrowsToPowersOfTwoAndKeepsSlots)
{
    LogCapture log;
    BlockIndex index;
    // A height of 2 with eight children per node gives 1 + 8 + 64 = 73 nodes. One time point needs
    // 73 slots, which rounds up to 128.
    ASSERT_TRUE(index.Reserve(8, 1, 2)); // 73 nodes
    EXPECT_EQ(index.nodesPerFrame, 73);
    EXPECT_EQ(index.size, 128);
    EXPECT_TRUE(log.Contains("Creating index table sized for 128 blocks."));
    EXPECT_EQ(index.offsets.size(), 128u);
    EXPECT_EQ(index.blocks.size(), 128u);
    EXPECT_EQ(index.states, std::vector<uint64_t>(128, BlockIndex::kNotCached));

    // Node 72 is the last of the first time point. Its offset, state and block are all set, so
    // growing has to carry over each of the three vectors.
    index.SetOffset(0, 72, 1000);
    index.SetState(0, 72, 17);
    index.SetBlock(0, 72, Raster::ConstructEmpty(Raster::R8, {4, 4, 4}));

    // A second time point: 146 slots, 256 after rounding; slot 72 stays slot 72.
    ASSERT_TRUE(index.Reserve(8, 2, 2));
    EXPECT_EQ(index.size, 256);
    EXPECT_EQ(index.GetSlot(1, 0), 73u);
    EXPECT_EQ(index.GetOffset(0, 72), 1000u);
    EXPECT_EQ(index.GetState(0, 72), 17u);
    EXPECT_TRUE(index.GetBlock(0, 72).Valid());
    // Slot 200 lies beyond the former 128, so it shows what growth puts in new slots: no cached
    // state and a zero offset.
    EXPECT_EQ(index.GetStateAt(200), BlockIndex::kNotCached);
    EXPECT_EQ(index.offsets[200], 0u);

    // Never shrinks.
    log.Clear();
    ASSERT_TRUE(index.Reserve(8, 1, 2));
    EXPECT_EQ(index.size, 256);
    EXPECT_FALSE(log.Contains("Creating index table"));

    // No time point at all still makes one slot.
    BlockIndex empty;
    ASSERT_TRUE(empty.Reserve(8, 0, 0));
    EXPECT_EQ(empty.size, 1);
}

TEST(BlockIndex, TooBigAnIndexIsRefusedAndLeavesTheIndexAlone)
{
    BlockIndex index;
    ASSERT_TRUE(index.Reserve(8, 3, 1));
    index.SetOffset(2, 3, 555);
    const BlockIndex before = index;

    // With 1, 9, 4681 and 1227133513 nodes at heights 0, 1, 4 and 10, the rows ask for 2^29 + 1
    // slots, which round up to 2^30, then 2^27 * 9 = 1207959552, and so on. Each must be refused
    // before any field changes.
    struct Row {
        int frames;
        int height;
    };
    // 2^30 slots exactly; more frames than slots; a frame count whose
    // product overflows 32 bits; a height whose nodes alone exceed 2^30; a
    // height with no 64-bit count.
    for (Row row : {Row{(1 << 29) + 1, 0}, Row{1 << 27, 1}, Row{0x7FFFFFFF, 4}, Row{1, 10}, Row{1, 30}}) {
        // Both captures are made anew for each row, so a message from one row cannot satisfy the
        // check of the next.
        LogCapture log;
        AssertCapture asserts;
        EXPECT_FALSE(index.Reserve(8, row.frames, row.height)) << row.frames << " " << row.height;
        // The shape may come from a file: logged, never asserted.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains("E: The block index is too big for " + std::to_string(row.frames) +
                                 " time points of a tree of height " + std::to_string(row.height)))
            << log.Text();
        EXPECT_EQ(index.size, before.size);
        EXPECT_EQ(index.nodesPerFrame, before.nodesPerFrame);
        EXPECT_EQ(index.offsets, before.offsets);
    }
    EXPECT_EQ(index.GetOffset(2, 3), 555u);
}

TEST(BlockIndex, SlotsAndTheirAccessors)
{
    BlockIndex index;
    ASSERT_TRUE(index.Reserve(8, 3, 1)); // 9 nodes per frame, 27 -> 32 slots
    EXPECT_EQ(index.GetSlot(0, 0), 0u);
    EXPECT_EQ(index.GetSlot(0, 8), 8u);
    // A slot is the time point times the nodes per frame plus the node: 2 * 9 + 4 = 22.
    EXPECT_EQ(index.GetSlot(2, 4), 22u);

    LogCapture log;
    index.SetOffset(2, 4, 777);
    EXPECT_TRUE(log.Contains("Offset for block 22 set to 777."));
    EXPECT_EQ(index.offsets[22], 777u);
    EXPECT_EQ(index.GetOffsetAt(22), 777u);

    index.SetStateAt(22, 5);
    EXPECT_EQ(index.GetState(2, 4), 5u);
    Raster block = Raster::ConstructEmpty(Raster::R16, {2, 2, 2});
    index.SetBlock(2, 4, block);
    // Equal data pointers mean that a change made through one handle is seen through the other.
    EXPECT_EQ(index.GetBlockAt(22).GetData(), block.GetData()); // shared, not copied

    // An empty slot is read as offset 0 and logged.
    log.Clear();
    // Slot 1 * 9 + 3 = 12 was never set. Zero doubles as the mark of an unset offset, and the
    // message names the path 3, not the slot 12.
    EXPECT_EQ(index.GetOffset(1, 3), 0u);
    EXPECT_TRUE(log.Contains("Out of order block processing: tried to get offset of block at path 3, but it was zero."))
        << log.Text();
    EXPECT_TRUE(log.Contains("File:"));

    index.ResetCache();
    EXPECT_FALSE(index.GetBlock(2, 4).Valid());
    EXPECT_EQ(index.GetState(2, 4), BlockIndex::kNotCached);
    EXPECT_EQ(index.GetOffset(2, 4), 777u); // offsets are not cache
}

TEST(BlockIndex, SlotsOutsideTheIndexTouchNothing)
{
    BlockIndex index;
    ASSERT_TRUE(index.Reserve(8, 1, 1)); // 16 slots
    const BlockIndex before = index;

    struct Row {
        int timepoint;
        int path;
    };
    // {1, 7} has a valid node number but gives 1 * 9 + 7 = 16, the first slot past the end. The
    // negative rows must not wrap into range, and the last row's product does not fit 32 bits.
    for (Row row : {Row{1, 7}, Row{0, 16}, Row{-1, 0}, Row{0, -1}, Row{0x7FFFFFFF, 0x7FFFFFFF}}) {
        AssertCapture asserts;
        EXPECT_EQ(index.GetSlot(row.timepoint, row.path), BlockIndex::kNoSlot);
        EXPECT_EQ(index.GetOffset(row.timepoint, row.path), 0u);
        EXPECT_FALSE(index.GetBlock(row.timepoint, row.path).Valid());
        // No read can be queued for a block that cannot exist.
        EXPECT_EQ(index.GetState(row.timepoint, row.path), BlockIndex::kBeingLoaded);
        index.SetOffset(row.timepoint, row.path, 99);
        index.SetState(row.timepoint, row.path, 1);
        index.SetBlock(row.timepoint, row.path, Raster::ConstructEmpty(Raster::R8, {1, 1, 1}));
        // Seven accessors are called per row and each asserts exactly once, so an accessor that
        // reported both itself and a helper would fail here.
        EXPECT_EQ(asserts.Count(), 7u) << row.timepoint << " " << row.path;
        EXPECT_TRUE(asserts.Contains("Out of index.")) << asserts.All();
        EXPECT_TRUE(asserts.Contains("i < size"));
    }
    EXPECT_EQ(index.offsets, before.offsets);
    EXPECT_EQ(index.states, before.states);
    EXPECT_EQ(index.blocks.size(), before.blocks.size());
}

TEST(BlockIndex, AnIndexReadWithFewerOffsetsThanSlotsIsStillBounded)
{
    // The reader takes N as stored; accessors never pass the vectors' ends.
    Bytes bytes;
    AppendI32(bytes, 8);
    AppendI32(bytes, 1);
    AppendI32(bytes, 2);
    AppendU64(bytes, 40);
    AppendU64(bytes, 80);
    AppendU64(bytes, 1234);
    AppendBytes(bytes, {'I', 'N', 'D', 'X'});
    BlockIndex index;
    SB::ReadFromFile(MemoryStream(bytes), index);
    ASSERT_EQ(index.offsets.size(), 2u);
    AssertCapture asserts;
    EXPECT_EQ(index.GetOffset(1, 0), 80u);
    // Slot 5 is below the stored slot count of 8 but past the two offsets, so a check against size
    // alone would read beyond the vector.
    EXPECT_EQ(index.GetOffset(5, 0), 0u);
    EXPECT_TRUE(asserts.Contains("Out of index."));
}

} // namespace
