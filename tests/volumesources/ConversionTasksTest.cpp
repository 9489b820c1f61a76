#include "volumesources/ConversionDriver.h"
#include "volumesources/ConversionTasks.h"
#include "volumesources/OpeningFunctions.h"

#include "projectstore/ProjectIO.h"

#include "ConversionTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace ConversionTestSupport;
using namespace std::chrono_literals;

namespace {

class ConversionTasksTest : public ::testing::Test {
protected:
    std::string Dir() const { return m_dir.Path().string(); }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
};

} // namespace

// --- The border table ----------------------------------------------------------------------

TEST_F(ConversionTasksTest, BorderEntriesTellHowFarBlocksReachPastTheSource)
{
    {
        // One block, depth padded from 10 to 12 planes.
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader(glm::ivec3(300, 200, 10), ProjectIO::SingleChannel, ProjectIO::UINT8));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "single"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
        EXPECT_EQ(driver.GetPlan().blockSize, glm::ivec3(300, 200, 12));
        EXPECT_EQ(driver.GetPlan().levels, 0);
        EXPECT_EQ(driver.GetBorderEntry(0), glm::ivec3(0, 0, 2));
    }
    {
        // 513^3: blocks of 260^3 cover 520^3; the upper leaves reach 7 past
        // the source, the root (in its own, halved voxels) 3.
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader(glm::ivec3(513), ProjectIO::SingleChannel, ProjectIO::UINT8));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "odd"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
        EXPECT_EQ(driver.GetPlan().coveredSize, glm::ivec3(520));
        EXPECT_EQ(driver.GetBorderEntry(8), glm::ivec3(7, 7, 7));
        EXPECT_EQ(driver.GetBorderEntry(2), glm::ivec3(7, 0, 0));
        EXPECT_EQ(driver.GetBorderEntry(5), glm::ivec3(0, 0, 7));
        EXPECT_EQ(driver.GetBorderEntry(1), glm::ivec3(0));
        EXPECT_EQ(driver.GetBorderEntry(0), glm::ivec3(3, 3, 3));
    }
}

// --- Slab division --------------------------------------------------------------------------

TEST(SlabPlanTest, TheCoveredHeightIsHalvedUntilASlabFitsTwoThirdsOfTheSpareMemory)
{
    const ConversionPlan one = ConversionDriver::MakePlan({1031, 1029, 65}); // covered 1032^2 x 72, L = 1
    const ConversionPlan two = ConversionDriver::MakePlan({2048, 2048, 1000}); // covered 2048^2 x 1008, L = 2
    const uint64_t layerOne = 1032ull * 1032 * 36;
    const uint64_t layerTwo = 2048ull * 2048 * 252;
    struct Row {
        const char* name;
        ConversionPlan plan;
        uint64_t free, minimal;
        int halvings, slabHeight, blocksPerSlab;
        bool clamped;
    };
    const Row rows[] = {
        {"plenty", one, 1ull << 40, 1000, 0, 1032, 2, false},
        // (free - minimal) x 2 / 3 is 0.75 of a layer: half a layer fits.
        {"half", one, 1000 + layerOne * 9 / 8, 1000, 1, 516, 1, false},
        // Less free memory than the minimal need: not divided.
        {"short", one, 999, 1000, 0, 1032, 2, false},
        // Not even one block row fits: one block row it is.
        {"tiny", one, 1000 + 3, 1000, 1, 516, 1, true},
        {"plenty of two", two, 1ull << 40, 0, 0, 2048, 4, false},
        // The first halving measures the whole layer again, so a division
        // goes at least two halvings deep once there are two levels.
        {"three quarters of two", two, layerTwo * 9 / 8, 0, 2, 512, 1, false},
        {"seven twentyfourths of two", two, layerTwo * 7 / 16, 0, 2, 512, 1, false},
        {"tiny of two", two, 3, 0, 2, 512, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ConversionTasks::SlabPlan slabs = ConversionTasks::PlanSlabs(row.plan, 1, row.free, row.minimal);
        EXPECT_EQ(slabs.halvings, row.halvings);
        EXPECT_EQ(slabs.slabHeight, row.slabHeight);
        EXPECT_EQ(slabs.blocksPerSlab, row.blocksPerSlab);
        EXPECT_EQ(slabs.clamped, row.clamped);
        EXPECT_EQ(slabs.slabBytes,
                  uint64_t(row.plan.coveredSize.x) * uint64_t(row.plan.blockSize.z) * uint64_t(row.slabHeight));
    }
}

// --- Plane-wise leaves -----------------------------------------------------------------------

TEST_F(ConversionTasksTest, PlanesAreReadOnceAndThePaddingIsZero)
{
    const glm::ivec3 size(40, 36, 10);
    auto reader = std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, false);
    {
        ConversionDriver driver;
        driver.SetInput(DataProvider(reader));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "planes"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
    }
    const auto reads = reader->Reads();
    ASSERT_EQ(reads.size(), size_t(size.z));
    std::vector<int> planes;
    for (const auto& read : reads) {
        EXPECT_EQ(read.size, glm::ivec3(40, 36, 1));
        planes.push_back(read.offset.z);
    }
    std::sort(planes.begin(), planes.end());
    for (int z = 0; z < size.z; ++z)
        EXPECT_EQ(planes[static_cast<size_t>(z)], z);

    std::vector<ReferenceTree> trees;
    trees.emplace_back(ConversionDriver::MakePlan(size), ProjectIO::UINT8, 0);
    ExpectProjectMatches("planes", ProjectIO::OpenProject(m_dir / "planes"), trees, 1);
}

TEST_F(ConversionTasksTest, ASingleBlockSourceIsReadAsOneBox)
{
    auto reader = std::make_shared<PatternReader>(glm::ivec3(50, 20, 3), 1, ProjectIO::UINT8, true);
    ConversionDriver driver;
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(ProjectIO::CreateProject(Dir(), "one"));
    driver.Start();
    EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
    const auto reads = reader->Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, glm::ivec3(0));
    EXPECT_EQ(reads[0].size, glm::ivec3(52, 20, 4));
}

// --- Down-sampling ----------------------------------------------------------------------------

TEST_F(ConversionTasksTest, DownSamplingBeforeTheChildrenAreStoredIsReported)
{
    AssertionLog assertions;
    LumivoxTest::LogCapture log;
    ConversionDriver::State state;
    state.output = ProjectIO::CreateProject(Dir(), "early");
    state.plan = SmallPlan({16, 16, 8}, {8, 8, 4}, 1);
    state.blockType = Raster::R8;
    state.bytesPerVoxel = 1;
    state.output.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, state.plan.blockSize, 1, 1);
    state.output.SetMaxCacheSize(1 << 20);

    ConversionTasks::EnqueueDownSample(state, 0, 0);
    ASSERT_TRUE(state.pool.WaitUntilIdle(30000ms));
    // Children that cannot be read back (never stored, or lost to the disk)
    // fail the run in the log, not with an assertion.
    EXPECT_TRUE(log.Contains("E: Conversion: Block 1 of time point 0 could not be read back from the project"))
        << log.Text();
    EXPECT_FALSE(assertions.Saw("Block 1"));
    EXPECT_TRUE(state.aborted.load());
    EXPECT_NE(state.errorMessage.find("could not be read back"), std::string::npos);
}

// The children of a big block are down-sampled on several threads, each into
// its own octant; the result equals the one-piece down-sampling of the
// assembled children, with the edge falling into one octant or across two.
TEST_F(ConversionTasksTest, ChildByChildDownSamplingEqualsTheAssembledOne)
{
    const glm::ivec3 block(132, 128, 64); // 1 MB: down-sampled on several threads
    const Raster::DataType type = Raster::R8;
    ConversionDriver::State state;
    state.output = ProjectIO::CreateProject(Dir(), "octants");
    state.output.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, block, 1, 1);
    state.output.SetMaxCacheSize(1ull << 30);
    Raster big = Raster::ConstructEmpty(type, block * 2);
    for (int z = 0; z < 2 * block.z; ++z)
        for (int y = 0; y < 2 * block.y; ++y)
            for (int x = 0; x < 2 * block.x; ++x)
                big.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>(Value(x, y, z, 0));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(state.output.AddBlock(big.Crop(Raster::GetMask(i) * block, block), 0, i + 1, MemoryReservation(),
                                          false));
    state.output.Wait();

    const glm::ivec3 edges[] = {glm::ivec3(0), glm::ivec3(5, 3, 1), glm::ivec3(70, 0, 40), glm::ivec3(132, 128, 64)};
    for (const glm::ivec3& edge : edges) {
        SCOPED_TRACE(edge.x);
        const uint64_t b = uint64_t(block.x) * uint64_t(block.y) * uint64_t(block.z);
        MemoryReservation reservation =
            state.output.GetReserver().MakeReservation(ConversionTasks::DownSampleReservation(b));
        ASSERT_TRUE(reservation.IsValid());
        const Raster result = ConversionTasks::DownSampleChildren(state, 0, 0, block, type, edge, reservation, 8);
        EXPECT_TRUE(SameVoxels(result, big.DownSample2X(edge)));
        EXPECT_FALSE(state.aborted.load());
    }
}

// The workers are shared by the nodes of a depth that hold source voxels:
// those past the source are stored as zeros without a task of their own.
TEST(InnerThreadsTest, TheNodesOfADepthHoldingTheSourceShareTheWorkers)
{
    struct Case {
        glm::ivec3 size;
        int32_t depth;
        int threads;
    };
    const Case cases[] = {
        {{20000, 20000, 1}, 0, 8},  // the root takes every worker
        {{20000, 20000, 1}, 1, 2},  // a flat picture: four of eight nodes
        {{40000000, 2, 1}, 1, 4},   // a line: two of eight
        {{1024, 1024, 1024}, 1, 1}, // a cube: all eight
        {{20000, 20000, 1}, 2, 1},  // more nodes than workers
        {{400, 400, 1}, 0, 1},      // one block under a megabyte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.x) + " x " + std::to_string(c.size.y) + " x " + std::to_string(c.size.z) +
                     ", depth " + std::to_string(c.depth));
        ConversionDriver::State state;
        state.workerCount = 8;
        state.plan = ConversionDriver::MakePlan(c.size);
        state.bytesPerVoxel = 1;
        ASSERT_LE(c.depth, state.plan.levels);
        EXPECT_EQ(ConversionTasks::InnerThreads(state, c.depth, ConversionTasks::BlockBytes(state)), c.threads);
    }
    // Without a source size (a fragment of an opened project) every node of
    // the depth counts.
    ConversionDriver::State fragment;
    fragment.workerCount = 8;
    fragment.plan.blockSize = glm::ivec3(256);
    fragment.plan.levels = 2;
    EXPECT_EQ(ConversionTasks::InnerThreads(fragment, 1, uint64_t(16) << 20), 1);
    EXPECT_EQ(ConversionTasks::InnerThreads(fragment, 0, uint64_t(16) << 20), 8);
}
