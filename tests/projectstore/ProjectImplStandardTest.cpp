/*
 * Writes block projects to disk, closes them, opens them again and compares what comes back byte
 * for byte, then does the same with files that were cut, patched or left unfinished. Blocks pass
 * from AddBlock through background packing to an append at the end of the .vxg file, and an index
 * written on finishing or closing makes them findable. Tests therefore call Settle before they
 * look at counters, file bytes or stored blocks. Annotations take a second path: a working
 * database folder while the project is open, packed into the .vxm archive when it closes. Several
 * tests end a scope or reset the project on purpose, because closing is the step under test.
 */
#include "ProjectImplTestSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockRecord.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/FileSystem.h"
#include "foundation/Profiler.h"
#include "foundation/SystemInfo.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace LumivoxTest;
using ProjectIO::ProjectStatus;

namespace {

constexpr const char* kProjectName = "Brain";
// As R8 this is 16*16*16 = 4096 bytes, small enough to write whole trees quickly. The cache test
// further down relies on it being larger than 1000 bytes.
const glm::ivec3 kSmallBlock(16, 16, 16);

// Gives each block its own content, so that a block returned for the wrong node or time point
// fails the comparison. Time point 1, node 3 gives 1004. Seeds stay distinct as long as a time
// point has at most 1000 nodes; the small projects here have 9.
uint32_t Seed(int frame, uint64_t node)
{
    return static_cast<uint32_t>(frame * 1000 + node + 1);
}

// The node count of one time point with all its levels: 9 for height 1 (1+8) and 73 for height 2
// (1+8+64). Valid node numbers run from 0 to one less than this.
uint64_t Nodes(int height)
{
    return BlockFile::NodesPerFrame(BlockFile::kTreeArity, height);
}

// Reserves for the worst case of packing, since the packed size is not known before the block is
// packed. The reservation comes from the project's own reserver and is handed over with the block.
MemoryReservation PackBudget(ProjectTest::Impl& impl, const Raster& block)
{
    return impl.GetReserver().MakeReservation(BlockRecord::CompressBound(block.GetDataSize()) + 8);
}

} // namespace

class ProjectImplStandardTest : public ProjectTest {
protected:
    // A finished project of small R8 blocks: every node of every time point,
    // each block's bytes made from its seed.
    void WriteSmallProject(int frames = 1, int height = 1, const std::string& sub = "project")
    {
        auto impl = CreateNew(kProjectName, ProjectIO::UINT8, ProjectIO::SingleChannel, kSmallBlock, frames, height, sub);
        // ASSERT leaves only this helper, so after a failure here the calling test carries on with
        // a project that was not written.
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_CONVERTING);
        for (int t = 0; t < frames; ++t)
            for (uint64_t node = 0; node < Nodes(height); ++node) {
                Raster block = PatternBlock(Raster::R8, kSmallBlock, Seed(t, node));
                ASSERT_TRUE(impl->AddBlock(block, t, static_cast<int>(node), PackBudget(*impl, block), false));
            }
        // Lets the queued blocks reach the file before the conversion is finished, so that the
        // index covers them.
        Settle(*impl);
        impl->FinalizeConversion();
        // The project closes when the helper returns, which also packs the annotations. Callers
        // find both the .vxg and the .vxm file on disk.
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }

    // Rebuilds the expected block from its seed, so it works just as well on a project opened
    // again by another object. It covers time points 0 to frames-1 and reports a mismatch without
    // stopping.
    void ExpectSmallBlocks(Impl& impl, int frames, int height)
    {
        for (int t = 0; t < frames; ++t)
            for (uint64_t node = 0; node < Nodes(height); ++node) {
                Raster read = impl.GetBlockSynchronous(t, static_cast<int>(node), MemoryReservation(), false);
                EXPECT_TRUE(SameBytes(read, PatternBlock(Raster::R8, kSmallBlock, Seed(t, node))))
                    << "time point " << t << ", node " << node;
            }
    }

    // The subfolder lets several projects share the name Brain, which the tests on cut files and
    // on separate annotations depend on.
    SB::Path VxgPath(const std::string& sub = "project") const { return Folder(sub) / (std::string(kProjectName) + ".vxg"); }
    SB::Path VxmPath(const std::string& sub = "project") const { return Folder(sub) / (std::string(kProjectName) + ".vxm"); }
};

// A 256^3 volume in 64^3 blocks: three levels made by halving, written
// block by block, closed, reopened and read back.
TEST_F(ProjectImplStandardTest, ConvertedVolumeReadsBackByteEqualAtEveryLevel)
{
    const glm::ivec3 blockSize(64);
    const int height = 2;
    std::vector<Raster> levels(height + 1);
    levels[height] = Raster::ConstructEmpty(Raster::R16, glm::ivec3(256));
    ASSERT_TRUE(levels[height].Valid());
    for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y) {
            // Rows are reached through their scan line pointer, so the loop does not depend on how
            // the raster pads them.
            auto* row = reinterpret_cast<uint16_t*>(levels[height].GetScanLinePtr(y, z));
            for (int x = 0; x < 256; ++x)
                row[x] = static_cast<uint16_t>(x * 7 + y * 13 + z * 29 + ((x * y) >> 5) + (z % 5) * 1000);
        }
    // Has to run from fine to coarse, because each level is made from the next finer one: 256 to
    // 128 to 64 voxels per axis. Level 0 is then exactly one block.
    for (int level = height - 1; level >= 0; --level)
        levels[level] = levels[level + 1].DownSample2X();

    std::map<uint64_t, Raster> expected;
    {
        auto impl = CreateNew(kProjectName, ProjectIO::UINT16, ProjectIO::SingleChannel, blockSize, 1, height);
        for (int level = 0; level <= height; ++level) {
            const uint64_t first = BlockFile::FirstNodeOfLevel(level);
            // A level has 8 to the power of level nodes, here written as a shift: 1, 8 and 64. The
            // first nodes are 0, 1 and 9, so the three levels fill the numbers 0 to 72 without
            // gaps.
            for (uint64_t node = first; node < first + (uint64_t(1) << (3 * level)); ++node) {
                // The block coordinate counts blocks within its level, so multiplying by the block
                // size gives the voxel corner to crop from.
                Raster block = levels[level].Crop(BlockFile::BlockCoordinateOfNode(node) * blockSize, blockSize);
                ASSERT_TRUE(block.Valid());
                expected[node] = block;
                ASSERT_TRUE(impl->AddBlock(block, 0, static_cast<int>(node), PackBudget(*impl, block), false));
            }
        }
        Settle(*impl);
        EXPECT_EQ(impl->GetBlocksWritten(), 73u);
        impl->FinalizeConversion();
        EXPECT_EQ(impl->GetStatus(), ProjectIO::PS_CONVERSION_DONE);
        // Stored after the conversion is done but before the project closes. It must still reach
        // the archive, which the reopened project confirms.
        impl->GetDBAccessor().PutInt32("testAnnotation", 1234);

        std::ifstream log(Folder() / "log.txt");
        std::stringstream text;
        text << log.rdbuf();
        // Searching backwards from position 0 can match only at the very start, so this asks that
        // the log begins with the line and not merely contains it.
        EXPECT_EQ(text.str().rfind("Starting log.\n", 0), 0u);
        EXPECT_NE(text.str().find("Added block. Free ram: "), std::string::npos);
        EXPECT_FALSE(impl->GetDatabaseFolder().empty());
        EXPECT_TRUE(std::filesystem::is_directory(impl->GetDatabaseFolder()));
        EXPECT_EQ(impl->GetDatabaseFolder().parent_path().filename(), "Lumivox");
        EXPECT_EQ(impl->GetDatabaseFolder().filename(), ".Brain_meta");
    }

    // Closed: block file, archive, no working database.
    const ByteVector file = ReadAllBytes(VxgPath());
    // Makes sure the file is long enough before its first eight and last four bytes are compared
    // below.
    ASSERT_GT(file.size(), 64u);
    const ByteVector start{0x76, 0x78, 0x70, 0x6A, 0x02, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin()));
    // A properly closed file ends with this mark. Opening uses the end of the file to find the
    // index, and the tests on cut files check the same four bytes.
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "INDX");
    EXPECT_TRUE(std::filesystem::is_regular_file(VxmPath()));

    auto impl = OpenExisting(kProjectName);
    ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(impl->GetFrameCount(), 1);
    EXPECT_EQ(impl->GetPyramidHeight(), height);
    EXPECT_EQ(impl->GetBlockSize(), blockSize);
    EXPECT_EQ(impl->GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(impl->GetChannelCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(impl->GetDBAccessor().GetInt32("testAnnotation"), 1234);
    // The root block of 64 voxels is doubled once per level below it: 64*2*2 = 256 per axis, with
    // a voxel size of 1.
    EXPECT_EQ(impl->GetProjectDimensions(glm::vec3(1.0f)), glm::vec3(256.0f));

    for (const auto& [node, block] : expected) {
        Raster read = impl->GetBlockSynchronous(0, static_cast<int>(node), MemoryReservation(), false);
        EXPECT_TRUE(SameBytes(read, block)) << "node " << node;
    }
    // The same through the background road.
    for (const auto& entry : expected)
        impl->GetBlock(0, static_cast<int>(entry.first), true);
    // A request returns an invalid raster until its load has finished, so the blocks are polled.
    // Asking again with true while a load is under way is allowed.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& entry : expected)
            if (!impl->GetBlock(0, static_cast<int>(entry.first), true).Valid())
                return false;
        return true;
    }));
    // This pass does not queue anything, so the 73 blocks must still be cached together. At 524288
    // bytes each they need about 38 MB, far below the default limit.
    for (const auto& [node, block] : expected)
        EXPECT_TRUE(SameBytes(impl->GetBlock(0, static_cast<int>(node), false), block)) << "node " << node;
}

TEST_F(ProjectImplStandardTest, ClosingAnUnfinishedConversionWritesTheIndex)
{
    {
        auto impl = CreateNew(kProjectName, ProjectIO::UINT8, ProjectIO::SingleChannel, kSmallBlock, 1, 1);
        for (uint64_t node = 0; node < Nodes(1); ++node) {
            Raster block = PatternBlock(Raster::R8, kSmallBlock, Seed(0, node));
            ASSERT_TRUE(impl->AddBlock(block, 0, static_cast<int>(node), PackBudget(*impl, block), false));
        }
        Settle(*impl);
        // Destroyed without FinalizeConversion.
    }
    // The project object is gone by now, and its destructor is the only thing that can have
    // written the index.
    const ByteVector file = ReadAllBytes(VxgPath());
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "INDX");
    auto impl = OpenExisting(kProjectName);
    ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    ExpectSmallBlocks(*impl, 1, 1);
}

TEST_F(ProjectImplStandardTest, ClosingAFinishedOrOpenedProjectWritesNoSecondIndex)
{
    WriteSmallProject();
    const ByteVector finished = ReadAllBytes(VxgPath());
    {
        auto impl = OpenExisting(kProjectName);
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        ExpectSmallBlocks(*impl, 1, 1);
    }
    // Compares the whole file, so an index appended a second time would fail here even though the
    // project would still read correctly.
    EXPECT_EQ(ReadAllBytes(VxgPath()), finished);
}

TEST_F(ProjectImplStandardTest, TimePointsAppendedToAnOpenedProjectAreKept)
{
    WriteSmallProject(1, 1);
    {
        auto impl = OpenExisting(kProjectName);
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        // Time point 1 is one past the last stored one. Adding its blocks raises the frame count
        // from 1 to 2 without a separate call to announce it.
        for (uint64_t node = 0; node < Nodes(1); ++node) {
            Raster block = PatternBlock(Raster::R8, kSmallBlock, Seed(1, node));
            ASSERT_TRUE(impl->AddBlock(block, 1, static_cast<int>(node), PackBudget(*impl, block), false));
        }
        Settle(*impl);
        EXPECT_EQ(impl->GetFrameCount(), 2);
        // Old and new blocks are both read before closing, so the index in memory has to cover the
        // appended records while the file still lacks a new index.
        ExpectSmallBlocks(*impl, 2, 1);
    }
    auto impl = OpenExisting(kProjectName);
    ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(impl->GetFrameCount(), 2);
    ExpectSmallBlocks(*impl, 2, 1);
}

// The process dies while time points are appended: the file has its old
// index followed by appended records (the last possibly cut) and no new
// index. It must still open, with the old blocks and the whole new ones.
TEST_F(ProjectImplStandardTest, AProjectWhoseAppendWasCutShortStillOpens)
{
    WriteSmallProject(1, 1);
    const size_t finishedSize = ReadAllBytes(VxgPath()).size();
    ByteVector midAppend;
    {
        auto impl = OpenExisting(kProjectName);
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        for (uint64_t node = 0; node < Nodes(1); ++node) {
            Raster block = PatternBlock(Raster::R8, kSmallBlock, Seed(1, node));
            ASSERT_TRUE(impl->AddBlock(block, 1, static_cast<int>(node), PackBudget(*impl, block), false));
        }
        Settle(*impl);
        // The copy has to be taken after Settle, when the appended records are in the file, and
        // before Terminate. At this moment the file looks as it would after a sudden end of the
        // process.
        midAppend = ReadAllBytes(VxgPath());
        impl->Terminate();
    }
    ASSERT_GT(midAppend.size(), finishedSize);
    // Guards the setup: if appending had already left an index at the end, the cases below would
    // test an ordinary file.
    ASSERT_NE(std::string(midAppend.end() - 4, midAppend.end()), "INDX");

    struct Case {
        const char* name;
        size_t cut; // bytes cut off the end
        int wholeAppended;
    };
    // Cutting 7 bytes damages just the last record, so 8 of the 9 appended blocks remain whole.
    const Case cases[] = {
        {"every appended record whole", 0, 9},
        {"last record cut", 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = std::string("crash-") + std::to_string(c.cut);
        // The folder receives the block file and no archive, so the project also has to open
        // without stored annotations.
        std::filesystem::create_directories(Folder(sub));
        WriteAllBytes(VxgPath(sub), ByteVector(midAppend.begin(), midAppend.end() - c.cut));
        {
            auto impl = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, sub);
            ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
            // The frame count is 2 even when one record of time point 1 is lost: the whole records
            // are enough to make the time point known.
            EXPECT_EQ(impl->GetFrameCount(), 2);
            ExpectSmallBlocks(*impl, 1, 1);
            int whole = 0;
            // Counts the blocks that survive and does not say which one is missing, so the test
            // does not depend on which node's record came last in the file.
            for (uint64_t node = 0; node < Nodes(1); ++node) {
                Raster read = impl->GetBlockSynchronous(1, static_cast<int>(node), MemoryReservation(), false);
                if (read.Valid()) {
                    EXPECT_TRUE(SameBytes(read, PatternBlock(Raster::R8, kSmallBlock, Seed(1, node))));
                    ++whole;
                }
            }
            EXPECT_EQ(whole, c.wholeAppended);
        }
        // Closing the recovered project gave it a proper index again.
        const ByteVector closed = ReadAllBytes(VxgPath(sub));
        EXPECT_EQ(std::string(closed.end() - 4, closed.end()), "INDX");
        // The log is captured only from here on, after the recovery itself. The second opening
        // must find a normal index and say nothing about recovering.
        LogCapture log;
        auto impl = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, sub);
        EXPECT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        EXPECT_FALSE(log.Contains("recovered"));
    }
}

TEST_F(ProjectImplStandardTest, AFailedAppendIsReportedAndNotRecorded)
{
    WriteSmallProject(1, 1);
    const ByteVector before = ReadAllBytes(VxgPath());
    {
        ThreadSafeAssertCapture asserts;
        LogCapture log;
        // Read-only: every write fails.
        auto impl = OpenExisting(kProjectName, SB::IFile::FILE_READ);
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        Raster replacement = PatternBlock(Raster::R8, kSmallBlock, 999);
        // AddBlock still returns true, because the block fits the project and the write happens
        // later in the background. The failure becomes visible only after Settle.
        ASSERT_TRUE(impl->AddBlock(replacement, 0, 3, PackBudget(*impl, replacement), false));
        Settle(*impl);
        // An outside failure: logged, never asserted.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains("E: " + VxgPath().string() + ": failed to append the block of time point 0, node 3"))
            << log.Text();
        EXPECT_EQ(impl->GetBlocksWritten(), 0u);
        // Node 3 must still give its old content, made from seed 4 and not from 999. The index may
        // move to a new record only once that record has been written.
        ExpectSmallBlocks(*impl, 1, 1);
    }
    EXPECT_EQ(ReadAllBytes(VxgPath()), before);
    auto impl = OpenExisting(kProjectName);
    EXPECT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
}

// One way of changing a finished file, together with the status that opening must then report. The
// function works on a copy of the good bytes and may also change their length.
struct OpeningCase {
    const char* name;
    std::function<void(ByteVector&)> damage;
    ProjectStatus status;
};

TEST_F(ProjectImplStandardTest, OpeningReportsTheStateOfTheFile)
{
    WriteSmallProject(1, 1);
    const ByteVector good = ReadAllBytes(VxgPath());
    // The end of the file decides between two kinds of failure. If the closing mark is missing or
    // cut, the conversion counts as interrupted; if it is there but leads to something
    // inconsistent, the project is invalid. The last 12 bytes are an 8-byte index offset followed
    // by the 4-byte mark, which is why the offset is read at size-12. Versions 0 and 1 are
    // accepted beside the current one, and version 3 is refused.
    const OpeningCase cases[] = {
        {"untouched", [](ByteVector&) {}, ProjectIO::PS_VALID},
        {"version 0", [](ByteVector& f) { StoreU32(f, 4, 0); }, ProjectIO::PS_VALID},
        {"version 1", [](ByteVector& f) { StoreU32(f, 4, 1); }, ProjectIO::PS_VALID},
        {"version 3", [](ByteVector& f) { StoreU32(f, 4, 3); }, ProjectIO::PS_INVALID},
        {"not a project", [](ByteVector& f) { StoreU32(f, 0, 0x12345678); }, ProjectIO::PS_INVALID},
        {"cut before its index",
         [](ByteVector& f) { f.resize(LoadU64(f, f.size() - 12)); },
         ProjectIO::PS_CONVERSION_WAS_INTERRUPTED},
        {"cut inside its index", [](ByteVector& f) { f.resize(f.size() - 5); },
         ProjectIO::PS_CONVERSION_WAS_INTERRUPTED},
        {"empty", [](ByteVector& f) { f.clear(); }, ProjectIO::PS_CONVERSION_WAS_INTERRUPTED},
        {"index offset past the end",
         [](ByteVector& f) { StoreU32(f, f.size() - 12, static_cast<uint32_t>(f.size() + 100)); },
         ProjectIO::PS_INVALID},
        {"stored count differs from the slots",
         [](ByteVector& f) {
             // The stored count lies 8 bytes into the index. Lowering it by one leaves the slots
             // as they were, so the two no longer agree and the index is not believed.
             const uint64_t index = LoadU64(f, f.size() - 12);
             StoreU32(f, index + 8, LoadU32(f, index + 8) - 1);
         },
         ProjectIO::PS_INVALID},
        {"root record damaged",
         [](ByteVector& f) { StoreU32(f, StoredOffset(f, 0), 0); },
         ProjectIO::PS_INVALID},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSafeAssertCapture asserts;
        ByteVector bytes = good;
        // The damage is done to a fresh copy, so the cases do not add up, and the result replaces
        // the block file from the previous round.
        c.damage(bytes);
        WriteAllBytes(VxgPath(), bytes);
        {
            auto impl = OpenExisting(kProjectName);
            EXPECT_EQ(impl->GetStatus(), c.status);
            if (c.status == ProjectIO::PS_VALID)
                ExpectSmallBlocks(*impl, 1, 1);
            else
                EXPECT_FALSE(impl->GetBlock(0, 0, true).Valid());
        }
        // Closing a project that did not open touches no block file.
        if (c.status != ProjectIO::PS_VALID) {
            // Read after the inner scope, once the project has closed. A file that did not open
            // must stay exactly as it was found, without an index being added to it.
            EXPECT_EQ(ReadAllBytes(VxgPath()), bytes);
            EXPECT_TRUE(asserts.Contains("Project is not in correct state for getting block")) << asserts.All();
        }
    }
}

TEST_F(ProjectImplStandardTest, FinalizeConversionOfAnOpenedProjectWritesNothing)
{
    WriteSmallProject();
    const ByteVector before = ReadAllBytes(VxgPath());
    {
        ThreadSafeAssertCapture asserts;
        auto impl = OpenExisting(kProjectName);
        // The call is a misuse and raises an assertion, but it must leave the project usable: the
        // status stays PS_VALID and closing adds nothing to the file.
        impl->FinalizeConversion();
        EXPECT_TRUE(asserts.Contains("Project is not in conversion state, but 'FinalizeConversion' was called."));
        EXPECT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    }
    EXPECT_EQ(ReadAllBytes(VxgPath()), before);
}

// A block that must be turned down and part of the message expected for it. The raster is made by
// a function because each case needs a new one twice, for AddBlock and for BeginBlock.
struct RefusedBlock {
    const char* name;
    std::function<Raster()> make;
    int frame;
    int node;
    const char* message;
};

TEST_F(ProjectImplStandardTest, AddBlockRefusesBlocksThatDoNotFitTheProject)
{
    ThreadSafeAssertCapture asserts;
    auto impl = CreateNew(kProjectName, ProjectIO::UINT8, ProjectIO::SingleChannel, kSmallBlock, 1, 1);
    // A tree of height 1 has nodes 0 to 8, so 9 is the first one outside. Slots are numbered time
    // point * 9 + node, which puts time point 2, node 0 at slot 18, past the 16 slots of the
    // index.
    const RefusedBlock cases[] = {
        {"wrong size", [] { return PatternBlock(Raster::R8, glm::ivec3(16, 16, 8), 1); }, 0, 1, "Block size is wrong"},
        {"wrong type", [] { return PatternBlock(Raster::R16, kSmallBlock, 1); }, 0, 1, "Raster has wrong data type."},
        {"invalid", [] { return Raster(); }, 0, 1, "Got invalid raster block"},
        {"node outside the tree", [] { return PatternBlock(Raster::R8, kSmallBlock, 1); }, 0, 9, "outside the project"},
        {"negative node", [] { return PatternBlock(Raster::R8, kSmallBlock, 1); }, 0, -1, "outside the project"},
        // One time point of 9 nodes: an index of 16 slots.
        {"time point beyond the index", [] { return PatternBlock(Raster::R8, kSmallBlock, 1); }, 2, 0,
         "outside the project"},
    };
    for (const RefusedBlock& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so that a message left by the previous call or case cannot
        // satisfy the check.
        asserts.Clear();
        EXPECT_FALSE(impl->AddBlock(c.make(), c.frame, c.node, MemoryReservation(), true));
        EXPECT_TRUE(asserts.Contains(c.message)) << asserts.All();
        asserts.Clear();
        EXPECT_EQ(impl->BeginBlock(c.make(), c.frame, c.node, MemoryReservation(), true), nullptr);
        EXPECT_TRUE(asserts.Contains(c.message)) << asserts.All();
    }
    Settle(*impl);
    // Refused blocks must leave no trace: they are not counted, not written and not cached,
    // although some of them were aimed at valid nodes.
    EXPECT_EQ(impl->GetBlocksAdded(), 0u);
    EXPECT_EQ(impl->GetBlocksWritten(), 0u);
    EXPECT_FALSE(impl->GetBlock(0, 1, false).Valid());
}

// Zero blocks take one packed record, written again under each node: every
// zero record has the same length, the file reopens with each node's own
// record, and the slot checks are AddBlock's.
TEST_F(ProjectImplStandardTest, ZeroBlocksAreWrittenAsOneRecordUnderEachNode)
{
    {
        auto impl = CreateNew(kProjectName, ProjectIO::UINT16, ProjectIO::SingleChannel, kSmallBlock, 2, 1);
        const Raster pattern = PatternBlock(Raster::R16, kSmallBlock, 7);
        // One block with real content sits among the zero blocks. If the shared zero record were
        // stored under its node by mistake, the comparison at the end would show it.
        ASSERT_TRUE(impl->AddBlock(pattern, 0, 3, MemoryReservation(), false));
        for (int frame = 0; frame < 2; ++frame)
            for (int node = 0; node < 9; ++node) {
                if (frame != 0 || node != 3) {
                    ASSERT_TRUE(impl->AddZeroBlock(frame, node)) << frame << ", " << node;
                }
            }
        // Set up after the valid additions, so the captured messages belong to the two refused
        // calls. Time point 4, node 0 would be slot 4*9 = 36.
        ThreadSafeAssertCapture asserts;
        EXPECT_FALSE(impl->AddZeroBlock(0, 9));
        EXPECT_FALSE(impl->AddZeroBlock(4, 0)); // beyond the 32 slots of the index
        EXPECT_TRUE(asserts.Contains("outside the project")) << asserts.All();
        Settle(*impl);
        // The 17 zero blocks are counted like ordinary ones, together with the one pattern block,
        // and the two refused calls are not.
        EXPECT_EQ(impl->GetBlocksAdded(), 18u);
        EXPECT_EQ(impl->GetBlocksWritten(), 18u);
        impl->FinalizeConversion();
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    const ByteVector file = ReadAllBytes(VxgPath());
    // Packed here independently to learn the expected record size. Time point and node are
    // fixed-width header fields, so the values 0 and 0 do not affect the size.
    BlockRecord zeroRecord;
    ASSERT_TRUE(BlockRecord::Pack(Raster::ConstructEmpty(Raster::R16, kSmallBlock), 0, 0, zeroRecord));
    // Slot 12, for example, is time point 12/9 = 1 and node 12%9 = 3. Slot 3 holds the pattern
    // block, whose packed size differs.
    for (uint64_t slot = 0; slot < 18; ++slot) {
        if (slot == 3)
            continue;
        const uint64_t offset = StoredOffset(file, slot);
        // An offset of 0 means that the slot is empty. No record can start there, because the file
        // begins with its header.
        ASSERT_NE(offset, 0u) << slot;
        ASSERT_LT(offset + 8, file.size());
        // In a record the size is stored at byte 4, the time point at byte 8 and the node at byte
        // 12. The size is the same throughout, while the other two must be the slot's own.
        EXPECT_EQ(int32_t(LoadU32(file, offset + 4)), zeroRecord.header.size) << slot;
        EXPECT_EQ(int32_t(LoadU32(file, offset + 8)), int32_t(slot / 9)) << slot;
        EXPECT_EQ(int32_t(LoadU32(file, offset + 12)), int32_t(slot % 9)) << slot;
    }

    auto impl = OpenExisting(kProjectName);
    ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    const Raster zeros = Raster::ConstructEmpty(Raster::R16, kSmallBlock);
    for (int frame = 0; frame < 2; ++frame)
        for (int node = 0; node < 9; ++node) {
            const Raster read = impl->GetBlockSynchronous(frame, node, MemoryReservation(), false);
            const bool pattern = frame == 0 && node == 3;
            EXPECT_TRUE(SameBytes(read, pattern ? PatternBlock(Raster::R16, kSmallBlock, 7) : zeros))
                << "time point " << frame << ", node " << node;
        }
}

// A block handed over while it is still being filled: each piece is packed
// only once the bytes said to be final cover it (bytes past the mark are
// still wrong when the mark is given), the block is cached and counted only
// when whole, and one let go half-way is never written.
TEST_F(ProjectImplStandardTest, ABlockHandedOverInPiecesIsPackedFromItsFinalBytesOnly)
{
    // Four pieces of packing, the last one short.
    const glm::ivec3 blockSize(256, 256, 224);
    // The block has 14,680,064 bytes. These two checks hold it between three and four pieces, so a
    // change of the piece length stops the test here instead of quietly testing another split.
    ASSERT_GT(uint64_t(256 * 256 * 224), 3 * BlockRecord::kPackPiece);
    ASSERT_LT(uint64_t(256 * 256 * 224), 4 * BlockRecord::kPackPiece);
    const uint64_t plane = 256 * 256;
    {
        auto impl = CreateNew(kProjectName, ProjectIO::UINT8, ProjectIO::SingleChannel, blockSize, 1, 1);
        const Raster expected = PatternBlock(Raster::R8, blockSize, 5);
        Raster block = Raster::ConstructUninitialised(Raster::R8, blockSize);
        ASSERT_TRUE(block.Valid());
        // Fills the block with bytes that do not belong to it. A piece packed too early would
        // carry them into the file, and the comparison after reopening would fail.
        std::memset(block.GetData(), 0xAB, block.GetDataSize());
        auto incoming = impl->BeginBlock(block, 0, 0, PackBudget(*impl, block), true);
        ASSERT_NE(incoming, nullptr);
        // Filled plane by plane, marked every 9 planes (not a piece's length);
        // the bytes past the mark stay wrong until their planes are written.
        for (int32_t z = 0; z < blockSize.z; ++z) {
            // The same memory the project was given is filled here, after BeginBlock. A plane is
            // 256*256 = 65536 bytes, since the voxels take one byte each.
            std::memcpy(block.GetData() + z * plane, expected.GetData() + z * plane, plane);
            // Marks fall after planes 9, 18 and so on up to 216. The last 8 planes are left to the
            // final mark outside the loop, so the block cannot become whole inside it.
            if (z % 9 == 8 && z + 1 < blockSize.z) {
                ASSERT_TRUE(incoming->MarkWritten((z + 1) * plane));
                // Give the packers time to take any piece they wrongly may.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_EQ(impl->GetBlocksAdded(), 0u);
                EXPECT_FALSE(impl->GetBlock(0, 0, false).Valid());
            }
        }
        // The mark that reaches the full size completes the block. It is counted and cached by the
        // time the call returns, which is why no Settle stands before the next two checks.
        EXPECT_TRUE(incoming->MarkWritten(block.GetDataSize()));
        EXPECT_EQ(impl->GetBlocksAdded(), 1u);
        EXPECT_TRUE(SameBytes(impl->GetBlock(0, 0, false), expected));

        // Let go with two pieces final: nothing is written, nothing waits.
        Raster dropped = PatternBlock(Raster::R8, blockSize, 6);
        auto half = impl->BeginBlock(dropped, 0, 1, PackBudget(*impl, dropped), false);
        ASSERT_NE(half, nullptr);
        // Two of the four pieces may be packed by now, but the block is not whole. Dropping the
        // handle has to discard them and must not leave Settle waiting for the rest.
        EXPECT_TRUE(half->MarkWritten(2 * BlockRecord::kPackPiece));
        half.reset();
        incoming.reset();
        Settle(*impl);
        // Still 1, from the first block: the abandoned one is neither added nor written.
        EXPECT_EQ(impl->GetBlocksAdded(), 1u);
        EXPECT_EQ(impl->GetBlocksWritten(), 1u);
        impl->FinalizeConversion();
    }
    auto impl = OpenExisting(kProjectName);
    ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
    EXPECT_TRUE(SameBytes(impl->GetBlockSynchronous(0, 0, MemoryReservation(), false),
                          PatternBlock(Raster::R8, blockSize, 5)));
    // Node 1 has no record, so the read gives an invalid raster and not the two pieces that were
    // final.
    EXPECT_FALSE(impl->GetBlockSynchronous(0, 1, MemoryReservation(), false).Valid());
}

struct DamagedRecord {
    const char* name;
    // Byte position inside the record of node 1 and the value written there.
    size_t at;
    uint32_t value;
};

TEST_F(ProjectImplStandardTest, ADamagedRecordIsAnErrorNeverABlock)
{
    WriteSmallProject(1, 1);
    const ByteVector good = ReadAllBytes(VxgPath());
    // The fields used below, counted from the start of the record, are the start marker at 0, size
    // at 4, time point at 8, node at 12, packed length at 20 and raw length at 24. The size covers
    // the bytes from 20 up to the end marker, which is why that marker is at 20+size.
    const uint64_t record = StoredOffset(good, 1);
    const int32_t size = static_cast<int32_t>(LoadU32(good, record + 4));
    const uint32_t packed = LoadU32(good, record + 20);
    // The two large sizes test different limits. 2^30+1 is over the allowed maximum, while 2^29 is
    // allowed but reaches past the end of this small file. The last two rows leave a well-formed
    // record that names another block, so the reader has to compare the header with what it asked
    // for.
    const DamagedRecord cases[] = {
        {"start marker", 0, 0xDEADBEEF},
        {"size 0", 4, 0},
        {"size above 2^30", 4, (1u << 30) + 1},
        {"size past the file end", 4, 1u << 29},
        {"packed length", 20, packed - 1},
        {"raw length", 24, LoadU32(good, record + 24) + 1},
        {"end marker", 20 + static_cast<size_t>(size), 0},
        {"record of another node", 12, 2},
        {"record of another time point", 8, 1},
    };
    for (const DamagedRecord& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSafeAssertCapture asserts;
        ByteVector bytes = good;
        StoreU32(bytes, record + c.at, c.value);
        WriteAllBytes(VxgPath(), bytes);
        auto impl = OpenExisting(kProjectName);
        // Opening succeeds because the damage is in node 1. A damaged root record would already
        // have been refused while opening.
        ASSERT_EQ(impl->GetStatus(), ProjectIO::PS_VALID);
        LogCapture log;
        EXPECT_FALSE(impl->GetBlockSynchronous(0, 1, MemoryReservation(), true).Valid());
        // A damaged file is an error in the log, not an assertion.
        EXPECT_TRUE(log.Contains("E: ")) << log.Text();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        // The same block is asked for through the background road, which must end without a block
        // as well and must not leave Settle waiting.
        EXPECT_FALSE(impl->GetBlock(0, 1, true).Valid());
        Settle(*impl);
        EXPECT_FALSE(impl->GetBlock(0, 1, false).Valid());
        // The neighbours are unharmed.
        EXPECT_TRUE(SameBytes(impl->GetBlockSynchronous(0, 2, MemoryReservation(), false),
                              PatternBlock(Raster::R8, kSmallBlock, Seed(0, 2))));
    }
}

TEST_F(ProjectImplStandardTest, AFailedReadIsTriedAgainLater)
{
    WriteSmallProject(1, 1);
    ThreadSafeAssertCapture asserts;
    auto impl = OpenExisting(kProjectName);
    std::atomic<int> asked{0};
    // Counting the calls shows whether a request got as far as the loader, which the invalid
    // raster alone does not tell.
    auto predicate = [&asked] {
        ++asked;
        return true;
    };

    // A budget too small for any block: the read fails.
    impl->SetMaxCacheSize(1000);
    EXPECT_FALSE(impl->GetBlock(0, 1, true, predicate).Valid());
    Settle(*impl);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(impl->GetBlock(0, 1, true, predicate).Valid());
    Settle(*impl);
    // Not asked again at once: a renderer asking every frame does not
    // retry a failing block every frame.
    EXPECT_EQ(asked.load(), 1);

    // Once memory is there, a later request reads it: the failure did not
    // leave the block "being loaded".
    impl->SetMaxCacheSize(ProjectIO::ProjectImplStandard::kDefaultMaxCacheSize);
    const Raster expected = PatternBlock(Raster::R8, kSmallBlock, Seed(0, 1));
    // Polls because the project waits a while before it retries a failed block. The final count of
    // 2 shows that this polling caused one new read and not one per request.
    ASSERT_TRUE(WaitFor([&] { return impl->GetBlock(0, 1, true, predicate).Valid(); }));
    EXPECT_TRUE(SameBytes(impl->GetBlock(0, 1, false), expected));
    EXPECT_EQ(asked.load(), 2);
}

TEST_F(ProjectImplStandardTest, ClosingPacksTheDatabaseAndKeepsItWhenPackingFails)
{
    WriteSmallProject();
    {
        auto impl = OpenExisting(kProjectName);
        impl->GetDBAccessor().PutInt32("first", 1);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(VxmPath()));
    // Kept to show later that a failed packing leaves the earlier archive byte for byte as it was.
    const ByteVector archive = ReadAllBytes(VxmPath());

    SB::Path database;
    {
        ThreadSafeAssertCapture asserts;
        auto impl = OpenExisting(kProjectName);
        EXPECT_EQ(impl->GetDBAccessor().GetInt32("first"), 1);
        impl->GetDBAccessor().PutInt32("second", 2);
        database = impl->GetDatabaseFolder();
        // The archive cannot be written (as on a full disk).
        std::filesystem::create_directories(VxmPath().string() + ".partial");
        LogCapture log;
        // Closes the project while both captures are active, so they see what the closing reports.
        // A directory stands where the partial file should go, so packing fails before it touches
        // the real archive.
        impl.reset();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains("E: Could not create " + VxmPath().string() + ".partial")) << log.Text();
    }
    EXPECT_EQ(ReadAllBytes(VxmPath()), archive);
    // With packing failed, the folder is the only place that holds the newest value. Deleting it
    // here would lose the annotation.
    ASSERT_TRUE(std::filesystem::is_directory(database));
    {
        // Opens the leftover folder directly, without a project, to see that the database in it is
        // complete. The scope releases it before a project opens the same folder.
        ProjectIO::DBAccessor db;
        db.SetPath(database);
        ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForOpen()));
        EXPECT_EQ(db.GetInt32("second"), 2);
    }

    // Once packing works again the annotations reach the archive.
    std::filesystem::remove_all(VxmPath().string() + ".partial");
    {
        // The archive on disk does not hold this value, so reading 2 shows that the leftover
        // folder was preferred to it. Closing at the end of the scope packs it at last.
        auto impl = OpenExisting(kProjectName);
        EXPECT_EQ(impl->GetDBAccessor().GetInt32("second"), 2);
    }
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_FALSE(std::filesystem::exists(VxmPath().string() + ".partial"));
    auto impl = OpenExisting(kProjectName);
    EXPECT_EQ(impl->GetDBAccessor().GetInt32("first"), 1);
    EXPECT_EQ(impl->GetDBAccessor().GetInt32("second"), 2);
}

// A process that ends without destroying its projects (a crash) finishes
// their files first: the annotations reach the archive while the project
// object is still alive, and its end later writes nothing more.
TEST_F(ProjectImplStandardTest, FinishingTheFilesPacksTheDatabaseOnceWithTheProjectAlive)
{
    WriteSmallProject();
    ThreadSafeAssertCapture asserts;
    auto impl = OpenExisting(kProjectName);
    impl->GetDBAccessor().PutInt32("kept", 7);
    const SB::Path database = impl->GetDatabaseFolder();
    ASSERT_TRUE(std::filesystem::is_directory(database));
    // Packs the archive and removes the working folder although the object lives on. Annotations
    // have to be stored before this call.
    impl->FinishFiles();
    EXPECT_FALSE(std::filesystem::exists(database));
    ASSERT_TRUE(std::filesystem::is_regular_file(VxmPath()));
    const ByteVector archive = ReadAllBytes(VxmPath());
    // Neither a second call nor the destructor may pack again. The folder is already gone, and a
    // new archive made from nothing would replace the good one.
    impl->FinishFiles();
    impl.reset();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_EQ(ReadAllBytes(VxmPath()), archive);
    auto reopened = OpenExisting(kProjectName);
    EXPECT_EQ(reopened->GetDBAccessor().GetInt32("kept"), 7);
}

TEST_F(ProjectImplStandardTest, AnUnreadableDatabaseFileKeepsTheFolderAndTheOldArchive)
{
    WriteSmallProject();
    {
        auto impl = OpenExisting(kProjectName);
    }
    const ByteVector archive = ReadAllBytes(VxmPath());
    SB::Path database;
    {
        ThreadSafeAssertCapture asserts;
        auto impl = OpenExisting(kProjectName);
        database = impl->GetDatabaseFolder();
        // A link whose target does not exist is listed in the folder but cannot be opened, which
        // stands in for a database file that fails to read.
        std::filesystem::create_symlink(database / "missing-target", database / "dangling");
        LogCapture log;
        impl.reset();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains("E: Could not read " + (database / "dangling").string() + " to pack it")) << log.Text();
    }
    // An archive lacking one file would be worse than an old one, so the old archive stays, the
    // folder stays, and the started partial file is removed.
    EXPECT_EQ(ReadAllBytes(VxmPath()), archive);
    EXPECT_TRUE(std::filesystem::is_directory(database));
    EXPECT_FALSE(std::filesystem::exists(VxmPath().string() + ".partial"));
}

TEST_F(ProjectImplStandardTest, ProjectsOfTheSameNameKeepTheirAnnotationsApart)
{
    WriteSmallProject(1, 1, "a");
    WriteSmallProject(1, 1, "b");
    {
        // Both projects are open at the same time. Their working folders have the same last name,
        // so the paths have to differ further up, or the two databases would be one.
        auto a = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, "a");
        auto b = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, "b");
        EXPECT_EQ(a->GetDatabaseFolder().filename(), ".Brain_meta");
        EXPECT_NE(a->GetDatabaseFolder(), b->GetDatabaseFolder());
        a->GetDBAccessor().PutInt32("owner", 1);
        b->GetDBAccessor().PutInt32("owner", 2);

        // A new project created under the open one's name discards only its
        // own working folder.
        auto c = CreateNew(kProjectName, ProjectIO::UINT8, ProjectIO::SingleChannel, kSmallBlock, 1, 0, "c");
        EXPECT_NE(c->GetDatabaseFolder(), a->GetDatabaseFolder());
        EXPECT_NE(c->GetDatabaseFolder(), b->GetDatabaseFolder());
        EXPECT_EQ(a->GetDBAccessor().GetInt32("owner"), 1);
        EXPECT_EQ(b->GetDBAccessor().GetInt32("owner"), 2);
    }
    auto a = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, "a");
    EXPECT_EQ(a->GetDBAccessor().GetInt32("owner"), 1);
    auto b = OpenExisting(kProjectName, SB::IFile::FILE_READ_UPDATE, "b");
    EXPECT_EQ(b->GetDBAccessor().GetInt32("owner"), 2);
}

TEST_F(ProjectImplStandardTest, DescriptionAndInterfaceDefaults)
{
    {
        // Never given a self reference.
        Impl bare;
        EXPECT_EQ(bare.Lock(), nullptr);
        EXPECT_EQ(bare.GetStatus(), ProjectIO::PS_INVALID);
        EXPECT_EQ(bare.GetProjectHash(), std::string(256, '\0'));
        // The block index of a bare object is empty, yet the answer is true: without an override,
        // existence is assumed for whatever number is given.
        EXPECT_TRUE(bare.DoesBlockExist(12345));
        EXPECT_EQ(bare.GetTreeK(), 8);
        EXPECT_EQ(bare.GetSWCTransform(), glm::mat4(1.0f));
        EXPECT_EQ(bare.GetVoxelSize(), glm::vec3(1.0f));
        EXPECT_EQ(bare.GetMaxCacheSize(), uint64_t(1) << 40);
    }
    // Emptied first, so that what the groups hold below comes from this
    // project's workers.
    Profiler::GetInstance().RegisterThreads("LZ4 Compression", {});
    Profiler::GetInstance().RegisterThreads("Project IO", {});
    auto impl = CreateNew(kProjectName, ProjectIO::UINT16, ProjectIO::TwoChannels, glm::ivec3(64, 64, 32), 2, 3);
    EXPECT_EQ(impl->Lock(), impl);
    // Init gave packing one worker per usable CPU; both groups are
    // registered for the profiler display as their workers start (the
    // opening does not wait for them).
    const size_t packers = static_cast<size_t>(std::max(1, GetUsableCpuCount()));
    std::map<std::string, std::vector<uint32_t>> groups;
    // Workers register themselves as they start, so their number is polled for at most 1000*10 ms,
    // or 10 seconds, and then checked whatever the outcome.
    for (int wait = 0; wait < 1000; ++wait) {
        groups = Profiler::GetInstance().GetThreadGroups();
        if (groups["LZ4 Compression"].size() == packers && groups["Project IO"].size() == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(groups.count("LZ4 Compression"), 1u);
    ASSERT_EQ(groups.count("Project IO"), 1u);
    EXPECT_EQ(groups.at("LZ4 Compression").size(), packers);
    EXPECT_EQ(groups.at("Project IO").size(), 1u);
    EXPECT_EQ(impl->GetProjectName(), kProjectName);
    EXPECT_EQ(impl->GetPathToVxgFile(), Folder() / "Brain.vxg");
    EXPECT_EQ(impl->GetArchivePath(), Folder() / "Brain.vxm");
    // Height 3 doubles the block three times: 64*8 = 512 and 32*8 = 256. The next line scales this
    // by the voxel size, so z becomes 256*2 = 512.
    EXPECT_EQ(impl->GetProjectDimensions(glm::vec3(1.0f)), glm::vec3(512.0f, 512.0f, 256.0f));
    EXPECT_EQ(impl->GetProjectDimensions(glm::vec3(0.5f, 1.0f, 2.0f)), glm::vec3(256.0f, 512.0f, 512.0f));
    EXPECT_EQ(impl->GetFrameCount(), 2);
    EXPECT_EQ(impl->GetChannelCount(), ProjectIO::TwoChannels);
    // The voxel size lives in the annotation database under this key, and GetVoxelSize reads it
    // from there. The bare object above, which has no such entry, answers 1 on each axis.
    impl->GetDBAccessor().PutVec3("voxelSize", glm::vec3(0.25f, 0.5f, 2.0f));
    EXPECT_EQ(impl->GetVoxelSize(), glm::vec3(0.25f, 0.5f, 2.0f));
}
