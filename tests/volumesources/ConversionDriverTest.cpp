#include "volumesources/ConversionDriver.h"
#include "volumesources/ConversionTasks.h"
#include "volumesources/EmptyReader.h"
#include "volumesources/OpeningFunctions.h"
#include "volumesources/TIFFReader.h"

#include "projectstore/ProjectIO.h"

#include "ConversionTestSupport.h"
#include "ReaderTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace ConversionTestSupport;
using namespace std::chrono_literals;

namespace {

constexpr auto kRunBound = 120s;

class ConversionDriverTest : public ::testing::Test {
protected:
    std::string Dir() const { return m_dir.Path().string(); }
    std::string ProjectPath(const std::string& name) const { return (m_dir / name).string(); }

    // Converts reader into a new project `name` on the driver's own thread,
    // waiting a bounded time; returns the driver (which still holds the project).
    ConversionDriver Convert(IReaderPtr reader, const std::string& name)
    {
        ConversionDriver driver;
        driver.SetInput(DataProvider(std::move(reader)));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), name));
        driver.StartAsynchronous();
        EXPECT_TRUE(driver.WaitUntilFinished(kRunBound)) << name << " did not end";
        return driver;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
};

// Polls cond every millisecond for at most timeout.
template <typename Cond>
bool Eventually(Cond cond, std::chrono::milliseconds timeout = 30000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// --- The plan ---------------------------------------------------------------------------

TEST(ConversionPlanTest, SourcesArePlannedIntoBlocksOfAtMostTheLargestBlock)
{
    struct Row {
        glm::ivec3 source, block, covered;
        int levels, nodes, work;
    };
    const Row rows[] = {
        {{2048, 2048, 1000}, {512, 512, 252}, {2048, 2048, 1008}, 2, 73, 137},
        {{513, 513, 513}, {260, 260, 260}, {520, 520, 520}, 1, 9, 17},
        {{100, 100, 1}, {100, 100, 4}, {100, 100, 4}, 0, 1, 2},
        {{256, 256, 256}, {256, 256, 256}, {256, 256, 256}, 0, 1, 2},
        {{300, 200, 10}, {300, 200, 12}, {300, 200, 12}, 0, 1, 2},
        {{1031, 1029, 65}, {516, 516, 36}, {1032, 1032, 72}, 1, 9, 17},
    };
    for (const Row& row : rows) {
        const ConversionPlan plan = ConversionDriver::MakePlan(row.source);
        SCOPED_TRACE(row.source.x);
        EXPECT_EQ(plan.blockSize, row.block);
        EXPECT_EQ(plan.coveredSize, row.covered);
        EXPECT_EQ(plan.levels, row.levels);
        EXPECT_EQ(plan.blockCountPerFrame, row.nodes);
        EXPECT_EQ(plan.workPerFrame, row.work);
    }
}

// Sizes a file may state (INT32_MAX on every axis) are planned without
// overflowing; what no project holds is marked for Start to refuse.
TEST(ConversionPlanTest, SourcesBeyondAnyProjectArePlannedWithoutOverflow)
{
    const glm::ivec3 huge[] = {{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, 1, 1}, {1 << 30, 1 << 30, 1 << 30}};
    for (const glm::ivec3& size : huge) {
        SCOPED_TRACE(size.x);
        const ConversionPlan plan = ConversionDriver::MakePlan(size);
        EXPECT_TRUE(plan.blockCountPerFrame == 0 || plan.coveredSize == glm::ivec3(0));
    }
    // Halved (truncating) until one block holds it: 255^3 voxels.
    EXPECT_EQ(ConversionDriver::GetMinimalNeededRAM(glm::ivec3(INT32_MAX), 4), 4u * 255 * 255 * 255 * 3 * 8);
    // A side that large beside an empty one: no rounding past INT32_MAX.
    EXPECT_LE(ConversionDriver::MakePlan({INT32_MAX, 0, 0}).blockSize.x, INT32_MAX);
}

TEST(ConversionPlanTest, MemoryFiguresFollowTheInput)
{
    ConversionDriver driver;
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 0u);
    EXPECT_EQ(driver.GetRAMLimit(), 0u);
    EXPECT_EQ(driver.GetMaxBlockSize(), 67108864u);

    driver.SetInput(OpenEmptyReader(glm::ivec3(1000, 1000, 300), ProjectIO::SingleChannel, ProjectIO::UINT8));
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 900000000u);
    EXPECT_EQ(driver.GetMaxBlockSize(), 67108864u);
    driver.SetInput(OpenEmptyReader(glm::ivec3(256), ProjectIO::SingleChannel, ProjectIO::UINT8));
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 50331648u);
    driver.SetInput(OpenEmptyReader(glm::ivec3(256), ProjectIO::ThreeChannels, ProjectIO::UINT16));
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 6u * 50331648u);

    // With an input the limit goes to the project (bounded by the machine's memory).
    driver.SetRAMLimit(12345678);
    EXPECT_EQ(driver.GetRAMLimit(), 12345678u);

    driver.SetFreeMemoryFunc([] { return uint64_t(4242); });
    EXPECT_EQ(driver.GetFreeRAM(), 4242u);
    driver.SetFreeMemoryFunc({});
    EXPECT_GT(driver.GetFreeRAM(), 0u);
}

// --- Whole conversions ------------------------------------------------------------------

// The smallest sources with a down-sampled level hold over 2^26 voxels. A
// 1031 x 1029 x 65 source has odd overhangs on every axis (1, 3 and 7 voxels
// past the source in the upper leaves), and three time points show that
// every depth waits for the one below it. Converted twice and compared voxel
// by voxel with the reference, such a source takes the test about 6 s on
// two quiet cores, and no smaller source shows the same.
TEST_F(ConversionDriverTest, ThreeTimePointsConvertLikeTheReferenceByBoxesAndBySlabs)
{
    const glm::ivec3 size(1031, 1029, 65);
    const int frames = 3;
    AssertionLog assertions;
    LumivoxTest::LogCapture log;

    auto boxReader = std::make_shared<PatternReader>(size, frames, ProjectIO::UINT8, true);
    ConversionDriver boxDriver = Convert(boxReader, "boxes");
    EXPECT_EQ(boxDriver.GetState(), ConversionState::Finished) << boxDriver.GetErrorMessage();
    EXPECT_EQ(boxDriver.GetPercentage(), 100.0f);
    EXPECT_EQ(boxDriver.GetBorderEntry(8), glm::ivec3(1, 3, 7));
    EXPECT_EQ(boxDriver.GetBorderEntry(1), glm::ivec3(0));
    EXPECT_EQ(boxDriver.GetBorderEntry(0), glm::ivec3(0, 1, 3));
    // One box per leaf and time point.
    EXPECT_EQ(boxReader->Reads().size(), size_t(8 * frames));
    EXPECT_TRUE(log.Contains("Passing level barrier with path of 0."));

    // Plane slabs, with the free memory set so that each slab is half the
    // covered height: every plane is read twice, cropped to its half.
    const ConversionPlan plan = ConversionDriver::MakePlan(size);
    const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(size, 1);
    auto planeReader = std::make_shared<PatternReader>(size, frames, ProjectIO::UINT8, false);
    ConversionDriver planeDriver;
    planeDriver.SetFreeMemoryFunc([minimal] { return minimal + 45000000; });
    planeDriver.SetInput(DataProvider(planeReader));
    planeDriver.SetOutput(ProjectIO::CreateProject(Dir(), "planes"));
    planeDriver.StartAsynchronous();
    ASSERT_TRUE(planeDriver.WaitUntilFinished(kRunBound));
    EXPECT_EQ(planeDriver.GetState(), ConversionState::Finished) << planeDriver.GetErrorMessage();
    EXPECT_EQ(planeDriver.GetBorderEntry(8), glm::ivec3(1, 3, 7));
    EXPECT_EQ(planeDriver.GetBorderEntry(0), glm::ivec3(0, 1, 3));
    std::map<std::pair<int, int>, int> planeReads;
    for (const auto& read : planeReader->Reads()) {
        EXPECT_EQ(read.offset, glm::ivec3(0, 0, read.offset.z));
        EXPECT_EQ(read.size, glm::ivec3(size.x, size.y, 1));
        ++planeReads[{read.frame, read.offset.z}];
    }
    EXPECT_EQ(planeReads.size(), size_t(frames * size.z)); // planes 65 to 71 are cleared, not read
    for (const auto& [plane, count] : planeReads)
        EXPECT_EQ(count, 2) << "time point " << plane.first << ", plane " << plane.second;

    // The same slabs from a reader of row bands: each slab reads only its
    // own rows, so every row is read once.
    auto bandReader = std::make_shared<PatternReader>(size, frames, ProjectIO::UINT8, false);
    bandReader->rowBands = true;
    {
        ConversionDriver bandDriver;
        bandDriver.SetFreeMemoryFunc([minimal] { return minimal + 45000000; });
        bandDriver.SetInput(DataProvider(bandReader));
        bandDriver.SetOutput(ProjectIO::CreateProject(Dir(), "bands"));
        bandDriver.Start();
        EXPECT_EQ(bandDriver.GetState(), ConversionState::Finished) << bandDriver.GetErrorMessage();
    }
    std::map<std::pair<int, int>, std::vector<int>> rowReads;
    for (const auto& read : bandReader->Reads()) {
        EXPECT_EQ(read.offset.x, 0);
        EXPECT_EQ(read.size, glm::ivec3(size.x, read.size.y, 1));
        std::vector<int>& rows = rowReads[{read.frame, read.offset.z}];
        rows.resize(size_t(size.y), 0);
        for (int y = read.offset.y; y < read.offset.y + read.size.y; ++y)
            ++rows[size_t(y)];
    }
    EXPECT_EQ(rowReads.size(), size_t(frames * size.z));
    for (const auto& [plane, rows] : rowReads)
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 1), size.y)
            << "time point " << plane.first << ", plane " << plane.second;

    EXPECT_FALSE(assertions.Saw("Out of order processing"));
    EXPECT_EQ(assertions.Count(), 0u);

    // Let go of the projects, reopen them, compare with the reference and
    // with each other.
    boxDriver = ConversionDriver();
    planeDriver = ConversionDriver();
    std::vector<ReferenceTree> trees;
    for (int frame = 0; frame < frames; ++frame)
        trees.emplace_back(plan, ProjectIO::UINT8, frame);
    ProjectIO::Project boxes = ProjectIO::OpenProject(ProjectPath("boxes"));
    ProjectIO::Project planes = ProjectIO::OpenProject(ProjectPath("planes"));
    EXPECT_EQ(boxes.GetBlockSize(), plan.blockSize);
    EXPECT_EQ(boxes.GetPyramidHeight(), 1);
    ExpectProjectMatches("boxes", boxes, trees, plan.blockCountPerFrame);
    ExpectProjectMatches("planes", planes, trees, plan.blockCountPerFrame);
    ExpectProjectMatches("bands", ProjectIO::OpenProject(ProjectPath("bands")), trees, plan.blockCountPerFrame);
    for (int frame = 0; frame < frames; ++frame)
        for (int path = 0; path < plan.blockCountPerFrame; ++path)
            EXPECT_TRUE(SameVoxels(boxes.GetBlockSynchronous(frame, path, MemoryReservation(), false),
                                   planes.GetBlockSynchronous(frame, path, MemoryReservation(), false)))
                << "time point " << frame << ", block " << path;
}

// A source a few planes deep is padded to a block four planes deep, whose
// reservation is larger than the budget computed from the source: the
// driver raises the budget so that both paths still convert.
TEST_F(ConversionDriverTest, ThinSourcesConvertOnBothPaths)
{
    for (bool boxes : {true, false}) {
        SCOPED_TRACE(boxes ? "boxes" : "planes");
        const std::string name = boxes ? "thin-boxes" : "thin-planes";
        const glm::ivec3 size(100, 100, 1);
        {
            ConversionDriver driver = Convert(std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, boxes), name);
            EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
            EXPECT_EQ(driver.GetPlan().blockSize, glm::ivec3(100, 100, 4));
        }
        const ConversionPlan plan = ConversionDriver::MakePlan(size);
        std::vector<ReferenceTree> trees;
        trees.emplace_back(plan, ProjectIO::UINT8, 0);
        ExpectProjectMatches(name, ProjectIO::OpenProject(ProjectPath(name)), trees, 1);
    }
}

// A flat picture of more than one block's voxels: its one or three planes
// lie in the lower leaves of 4100 x 4100 x 4 voxels, and the upper four
// leaves hold nothing of it. Those are neither read nor built: they and the
// blocks above them that hold only zeros are stored as zero blocks, and the
// root takes them as zeros. The project still matches the reference voxel
// for voxel (the 1-plane picture read plane by plane as a slide scan is,
// the 3-plane one in boxes, and both in bands of rows as a TIFF of strips
// is, or in bands read in order down each plane as a JPEG is).
TEST_F(ConversionDriverTest, FlatPicturesConvertLikeTheReferenceWithoutBuildingEmptyLeaves)
{
    struct Case {
        int planes;
        bool boxes;
        bool bands;
        bool inOrder;
    };
    const Case cases[] = {{1, false, false, false}, {3, true, false, false}, {1, false, true, false},
                          {3, false, true, false},  {3, false, true, true},  {1, false, true, true}};
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + (c.boxes   ? " planes in boxes"
                                                 : c.inOrder ? " planes in bands in order"
                                                 : c.bands   ? " planes in bands"
                                                             : " planes by planes"));
        const glm::ivec3 size(8200, 8200, c.planes);
        const std::string name = "flat" + std::to_string(c.planes);
        const ConversionPlan plan = ConversionDriver::MakePlan(size);
        ASSERT_EQ(plan.blockSize, glm::ivec3(4100, 4100, 4));
        ASSERT_EQ(plan.levels, 1);
        auto reader = std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, c.boxes);
        reader->rowBands = c.bands;
        reader->bandsInOrder = c.inOrder;
        {
            ConversionDriver driver;
            // Read plane by plane, the picture's layer of leaves is cut into
            // two slabs, each about as large as the picture: its plane is
            // held for both and read once.
            const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(size, 1);
            if (!c.boxes)
                driver.SetFreeMemoryFunc([minimal] { return minimal + (uint64_t(300) << 20); });
            driver.SetInput(DataProvider(reader));
            driver.SetOutput(ProjectIO::CreateProject(Dir(), name));
            driver.Start();
            ASSERT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
            EXPECT_EQ(driver.GetStatistics().blocksStored, 9u);
            // The upper leaves (children 5 to 8) keep their overhang.
            EXPECT_EQ(driver.GetBorderEntry(5), glm::ivec3(0, 0, 8 - c.planes));
            EXPECT_EQ(driver.GetBorderEntry(0), glm::ivec3(0, 0, (8 - c.planes) / 2));
        }
        if (c.bands) {
            // Every row of every plane read once, in bands of whole rows
            // smaller than the plane.
            std::vector<int> timesRead(size_t(size.y) * c.planes, 0);
            std::vector<int> nextRow(size_t(c.planes), 0);
            for (const PatternReader::Read& read : reader->Reads()) {
                if (c.inOrder) {
                    EXPECT_EQ(read.offset.y, nextRow[size_t(read.offset.z)]) << "plane " << read.offset.z;
                    nextRow[size_t(read.offset.z)] = read.offset.y + read.size.y;
                }
                ASSERT_LT(read.offset.z, c.planes);
                EXPECT_EQ(read.offset.x, 0);
                EXPECT_EQ(read.size.x, size.x);
                EXPECT_LT(read.size.y, size.y);
                for (int y = read.offset.y; y < read.offset.y + read.size.y; ++y)
                    ++timesRead[size_t(read.offset.z) * size.y + y];
            }
            EXPECT_EQ(std::count(timesRead.begin(), timesRead.end(), 1), std::ptrdiff_t(timesRead.size()));
        } else {
            std::set<int> leavesOrPlanesRead;
            for (const PatternReader::Read& read : reader->Reads()) {
                EXPECT_LT(read.offset.z, c.planes);
                leavesOrPlanesRead.insert(c.boxes ? read.offset.x / 4100 + 2 * (read.offset.y / 4100) : read.offset.z);
            }
            EXPECT_EQ(reader->Reads().size(), size_t(c.boxes ? 4 : c.planes));
            EXPECT_EQ(leavesOrPlanesRead.size(), size_t(c.boxes ? 4 : c.planes));
        }

        std::vector<ReferenceTree> trees;
        trees.emplace_back(plan, ProjectIO::UINT8, 0);
        ExpectProjectMatches(name, ProjectIO::OpenProject(ProjectPath(name)), trees, plan.blockCountPerFrame);
    }
}

// A flat picture two levels deep, with edges in x and y: read in bands of
// rows, its parents are made from the leaves in memory and the root from
// the parents. Read in boxes, every node is made from its children read
// back. Both give the same blocks and borders, whether the bands' rows are
// copied into the leaves or read into them in place, and whether the bands
// are read side by side or in order down the picture as a JPEG is (one
// decode going on from slab to slab). (The reference tree would hold every
// block of this tree, about 10 GB.)
TEST_F(ConversionDriverTest, AFlatPictureTwoLevelsDeepBuildsItsUpperLevelsLikeTheBoxesPath)
{
    const glm::ivec3 size(16401, 16397, 1);
    const ConversionPlan plan = ConversionDriver::MakePlan(size);
    ASSERT_EQ(plan.levels, 2);
    ASSERT_EQ(plan.blockSize, glm::ivec3(4104, 4100, 4));
    std::vector<glm::ivec3> borders;
    {
        ConversionDriver boxes =
            Convert(std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, true), "boxes-two-levels");
        ASSERT_EQ(boxes.GetState(), ConversionState::Finished) << boxes.GetErrorMessage();
        for (int path = 0; path < plan.blockCountPerFrame; ++path)
            borders.push_back(boxes.GetBorderEntry(path));
    }
    ProjectIO::Project fromBoxes = ProjectIO::OpenProject(ProjectPath("boxes-two-levels"));
    // Bands read into a buffer and copied into the leaves, or read straight
    // into them (the last column of leaves holds fewer voxels of a row than
    // the others, and the rows below the picture none).
    for (const bool inOrder : {false, true})
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(inPlace ? "rows read in place" : "rows read in bands") +
                     (inOrder ? ", in order" : ""));
        const std::string name = std::string(inPlace ? "flat-two-levels-in-place" : "flat-two-levels") +
                                 (inOrder ? "-in-order" : "");
        auto bands = std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, false);
        bands->rowBands = true;
        bands->bandsInOrder = inOrder;
        bands->cheapRereads = inPlace && !inOrder;
        bands->inPlace = inPlace;
        ConversionDriver flat = Convert(bands, name);
        ASSERT_EQ(flat.GetState(), ConversionState::Finished) << flat.GetErrorMessage();
        EXPECT_EQ(bands->inPlaceReads > 0, inPlace);
        EXPECT_EQ(flat.GetBorderEntry(0), glm::ivec3(3, 0, 3));
        for (int path = 0; path < plan.blockCountPerFrame; ++path)
            EXPECT_EQ(flat.GetBorderEntry(path), borders[size_t(path)]) << "block " << path;
        flat = ConversionDriver();

        // The root and the eight nodes below it (four hold the picture).
        ProjectIO::Project fromBands = ProjectIO::OpenProject(ProjectPath(name));
        for (int path = 0; path <= 8; ++path)
            EXPECT_TRUE(SameVoxels(fromBands.GetBlockSynchronous(0, path, MemoryReservation(), false),
                                   fromBoxes.GetBlockSynchronous(0, path, MemoryReservation(), false)))
                << "block " << path;
    }
}

// A stack two levels deep read in bands of rows, its slabs one block row
// high: the nodes above the leaves are made from the leaves in memory, slab
// by slab in Z order of (layer, slab), each node begun with the first slab
// under it and handed over with its last. It gives the blocks and borders
// that reading every leaf as a box and down-sampling the stored children
// gives. From a reader whose rows are cheap to read again, the slabs are
// two block rows high and half the columns wide instead, every row read
// twice, and each parent's two layers come before the next columns.
TEST_F(ConversionDriverTest, AStackTwoLevelsDeepBuildsItsUpperLevelsFromTheLeavesLikeTheBoxesPath)
{
    const glm::ivec3 size(1031, 1029, 508);
    const ConversionPlan plan = ConversionDriver::MakePlan(size);
    ASSERT_EQ(plan.levels, 2);
    ASSERT_EQ(plan.blockSize, glm::ivec3(260, 260, 128));
    ConversionDriver boxes =
        Convert(std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, true), "stack-boxes");
    ASSERT_EQ(boxes.GetState(), ConversionState::Finished) << boxes.GetErrorMessage();
    for (const bool cheapRereads : {false, true}) {
        SCOPED_TRACE(cheapRereads ? "rows read twice" : "rows read once");
        const std::string name = cheapRereads ? "stack-bands-twice" : "stack-bands";
        auto bands = std::make_shared<PatternReader>(size, 1, ProjectIO::UINT8, false);
        bands->rowBands = true;
        bands->cheapRereads = cheapRereads;
        ConversionDriver fromBands;
        // Too little free memory for more than one block row per slab.
        const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(size, 1);
        fromBands.SetFreeMemoryFunc([minimal] { return minimal + (uint64_t(30) << 20); });
        fromBands.SetInput(DataProvider(bands));
        fromBands.SetOutput(ProjectIO::CreateProject(Dir(), name));
        fromBands.Start();
        ASSERT_EQ(fromBands.GetState(), ConversionState::Finished) << fromBands.GetErrorMessage();
        for (int path = 0; path < plan.blockCountPerFrame; ++path)
            EXPECT_EQ(fromBands.GetBorderEntry(path), boxes.GetBorderEntry(path)) << "block " << path;

        // Every row read once: the first layer's second block row is read
        // before the second layer's first one, so the lower halves of the
        // nodes above the first rows are complete before their upper halves
        // begin. Read twice: the second layer's first rows come before the
        // first layer's are read again for the next columns, and those
        // before the first layer's third block row.
        const int readsPerRow = cheapRereads ? 2 : 1;
        const int nextRow = cheapRereads ? 2 * plan.blockSize.y : plan.blockSize.y;
        std::map<int, std::vector<int>> rowReads;
        size_t secondLayer = SIZE_MAX, secondRow = SIZE_MAX, firstRowsAgain = SIZE_MAX;
        const std::vector<PatternReader::Read> reads = bands->Reads();
        for (size_t i = 0; i < reads.size(); ++i) {
            const PatternReader::Read& read = reads[i];
            std::vector<int>& rows = rowReads[read.offset.z];
            rows.resize(size_t(size.y), 0);
            if (read.offset.z == 0 && read.offset.y == 0 && rows[0] == 1)
                firstRowsAgain = std::min(firstRowsAgain, i);
            for (int y = read.offset.y; y < read.offset.y + read.size.y; ++y)
                ++rows[size_t(y)];
            if (read.offset.z >= plan.blockSize.z && read.offset.y < plan.blockSize.y)
                secondLayer = std::min(secondLayer, i);
            if (read.offset.z < plan.blockSize.z && read.offset.y >= nextRow)
                secondRow = std::min(secondRow, i);
        }
        EXPECT_EQ(rowReads.size(), size_t(size.z));
        for (const auto& [plane, rows] : rowReads)
            EXPECT_EQ(std::count(rows.begin(), rows.end(), readsPerRow), size.y) << "plane " << plane;
        if (cheapRereads) {
            EXPECT_LT(secondLayer, firstRowsAgain);
            EXPECT_LT(firstRowsAgain, secondRow);
        } else {
            EXPECT_LT(secondRow, secondLayer);
        }
        fromBands = ConversionDriver();

        ProjectIO::Project a = ProjectIO::OpenProject(ProjectPath(name));
        ProjectIO::Project b = ProjectIO::OpenProject(ProjectPath("stack-boxes"));
        for (int path = 0; path < plan.blockCountPerFrame; ++path)
            EXPECT_TRUE(SameVoxels(a.GetBlockSynchronous(0, path, MemoryReservation(), false),
                                   b.GetBlockSynchronous(0, path, MemoryReservation(), false)))
                << "block " << path;
    }
}

TEST_F(ConversionDriverTest, SixteenBitSourcesKeepTheirValues)
{
    const glm::ivec3 size(70, 33, 9);
    {
        ConversionDriver driver = Convert(std::make_shared<PatternReader>(size, 2, ProjectIO::UINT16, true), "u16");
        EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
    }
    const ConversionPlan plan = ConversionDriver::MakePlan(size);
    std::vector<ReferenceTree> trees;
    trees.emplace_back(plan, ProjectIO::UINT16, 0);
    trees.emplace_back(plan, ProjectIO::UINT16, 1);
    ProjectIO::Project project = ProjectIO::OpenProject(ProjectPath("u16"));
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    ExpectProjectMatches("u16", project, trees, 1);
}

namespace {

// A reader of every voxel type the conversion stores: Value scaled into the
// type (floats as fractions), planes or boxes, reads outside the source zero.
class TypedPatternReader : public IReader {
public:
    TypedPatternReader(const glm::ivec3& size, ProjectIO::DataType type, bool arbitraryReads)
        : m_size(size), m_type(type), m_arbitrary(arbitraryReads)
    {
    }

    static void Store(ProjectIO::DataType type, uint8_t* at, uint32_t v)
    {
        switch (type) {
        case ProjectIO::UINT8: *at = static_cast<uint8_t>(v); break;
        case ProjectIO::UINT16: { const uint16_t w = static_cast<uint16_t>(v * 257u); std::memcpy(at, &w, 2); } break;
        case ProjectIO::UINT32: { const uint32_t w = v * 16843009u; std::memcpy(at, &w, 4); } break;
        default: { const float f = static_cast<float>(v) / 256.0f; std::memcpy(at, &f, 4); } break;
        }
    }

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override
    {
        Raster block = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_type,
                                                                                        ProjectIO::SingleChannel),
                                              size);
        const uint32_t bpv = block.GetBytesPerVoxel();
        for (int z = std::max(offset.z, 0); z < std::min(offset.z + size.z, m_size.z); ++z)
            for (int y = std::max(offset.y, 0); y < std::min(offset.y + size.y, m_size.y); ++y)
                for (int x = std::max(offset.x, 0); x < std::min(offset.x + size.x, m_size.x); ++x)
                    Store(m_type, block.GetScanLinePtr(y - offset.y, z - offset.z) + bpv * (x - offset.x),
                          Value(x, y, z, frame));
        return block;
    }
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override { return m_size; }
    int32_t GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_type; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
    glm::ivec3 m_size;
    ProjectIO::DataType m_type;
    bool m_arbitrary;
};

} // namespace

// Blocks are filled without being cleared first, so every voxel past the
// source (columns, rows and planes of the padded block) must be written as
// zero. Decoded through the reopened project's index, each block holds the
// source voxel for voxel, by boxes and by planes alike, for every type. The
// conversions run twice so that the second reuses memory the first left
// dirty.
TEST_F(ConversionDriverTest, EveryVoxelTypeConvertsToTheSourceVoxelForVoxelOnBothPaths)
{
    const glm::ivec3 size(37, 21, 6); // a block of 40 x 24 x 8
    for (const ProjectIO::DataType type : {ProjectIO::UINT8, ProjectIO::UINT16, ProjectIO::UINT32, ProjectIO::FLOAT}) {
        for (int round = 0; round < 2; ++round) {
            for (bool boxes : {true, false}) {
                const std::string name = "type" + std::to_string(type) + (boxes ? "-boxes-" : "-planes-") +
                                         std::to_string(round);
                SCOPED_TRACE(name);
                auto reader = std::make_shared<TypedPatternReader>(size, type, boxes);
                {
                    ConversionDriver driver = Convert(reader, name);
                    ASSERT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
                }
                ProjectIO::Project project = ProjectIO::OpenProject(ProjectPath(name));
                ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
                const glm::ivec3 block = project.GetBlockSize();
                ASSERT_EQ(block, glm::ivec3(40, 24, 8));
                // The source's own size, which the padded block no longer
                // tells.
                EXPECT_EQ(project.GetSourceSize(), size);
                const Raster stored = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
                const Raster expected = reader->ReadBlock(glm::ivec3(0), block, 0);
                ASSERT_TRUE(stored.Valid());
                ASSERT_EQ(stored.GetDataSize(), expected.GetDataSize());
                EXPECT_EQ(std::memcmp(stored.GetData(), expected.GetData(), stored.GetDataSize()), 0);
            }
        }
    }
}

// --- Progress and time --------------------------------------------------------------------

TEST(ConversionProgressTest, PercentageIsWorkDoneTimes98OverTheTotal)
{
    ConversionDriver::State state;
    state.workTotal = 2;
    ConversionTasks::AddWork(state, 1);
    EXPECT_EQ(state.percentage.load(), 49.0f);

    // Per time point the leaves and inner nodes give one unit fewer than the
    // total, so the percentage stays under 98 until the run ends.
    state.workDone = 0;
    state.workTotal = 137;
    ConversionTasks::AddWork(state, 64);
    ConversionTasks::AddWork(state, 8 * 8);
    ConversionTasks::AddWork(state, 8);
    EXPECT_EQ(state.workDone.load(), 136);
    EXPECT_LT(state.percentage.load(), 98.0f);
    EXPECT_EQ(state.percentage.load(), 136.0f * 98.0f / 137.0f);
}

TEST_F(ConversionDriverTest, ProgressAndRemainingTimeWhileRunning)
{
    // Two time points of 256^3, one block each (work total 4): the read of
    // the second is held until the first's progress has been looked at.
    auto reader = std::make_shared<PatternReader>(glm::ivec3(256), 2, ProjectIO::UINT8, true);
    Gate gate;
    reader->beforeRead = [&gate](const glm::ivec3&, const glm::ivec3&, int32_t frame) {
        if (frame == 1)
            gate.Wait(60s);
    };
    ConversionDriver driver;
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(ProjectIO::CreateProject(Dir(), "progress"));
    driver.StartAsynchronous();
    EXPECT_EQ(driver.GetState(), ConversionState::Running);
    ASSERT_TRUE(Eventually([&] { return reader->Reads().size() == 2; }));

    EXPECT_EQ(driver.GetPercentage(), 24.5f);
    const float before = driver.GetElapsedTime();
    const float remaining = driver.GetRemainingTime();
    const float after = driver.GetElapsedTime();
    const auto formula = [](float e) { return e / (24.5f * 0.01f + 0.000001f) - e; };
    EXPECT_GE(remaining, formula(before) * 0.999f);
    EXPECT_LE(remaining, formula(after) * 1.001f + 0.001f);
    EXPECT_FALSE(driver.WaitUntilFinished(1ms));

    gate.Open();
    ASSERT_TRUE(driver.WaitUntilFinished(kRunBound));
    EXPECT_EQ(driver.GetState(), ConversionState::Finished);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(driver.GetRemainingTime(), 0.0f);
    const ConversionStatistics statistics = driver.GetStatistics();
    EXPECT_EQ(statistics.blocksStored, 2u);
    EXPECT_EQ(statistics.bytesRead, 2u * 256u * 256u * 256u);
}

TEST(ConversionProgressTest, RemainingTimeAtZeroPercentIsFiniteAndHuge)
{
    ConversionDriver driver;
    const float elapsed = driver.GetElapsedTime();
    const float remaining = driver.GetRemainingTime();
    EXPECT_EQ(driver.GetPercentage(), 0.0f);
    if (elapsed > 0.0f) {
        EXPECT_NEAR(remaining / (elapsed * 1e6f - elapsed), 1.0f, 1e-3f);
    }
}

TEST_F(ConversionDriverTest, ASecondAsynchronousStartWaitsForTheFirstRun)
{
    auto reader = std::make_shared<PatternReader>(glm::ivec3(64, 64, 16), 1, ProjectIO::UINT8, true);
    Gate gate;
    reader->beforeRead = [&gate](const glm::ivec3&, const glm::ivec3&, int32_t) { gate.Wait(60s); };
    ConversionDriver driver;
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(ProjectIO::CreateProject(Dir(), "twice"));
    driver.StartAsynchronous();
    ASSERT_TRUE(Eventually([&] { return reader->Reads().size() == 1; }));

    ConversionDriver copy = driver; // copies drive the same conversion
    auto second = std::async(std::launch::async, [&copy] { copy.StartAsynchronous(); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    gate.Open();
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(driver.WaitUntilFinished(kRunBound));
    EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
    EXPECT_EQ(reader->Reads().size(), 2u);
    EXPECT_EQ(copy.GetPercentage(), 100.0f);
}

// --- The error channel ----------------------------------------------------------------------

namespace {

// A reader of one 32 x 32 x 8 block whose reads fail in the given way.
class FailingReader : public IReader {
public:
    enum Mode { Throws, ThrowsTIFF, NoData, WrongSize };
    FailingReader(Mode mode, bool arbitrary) : m_mode(mode), m_arbitrary(arbitrary) {}

    Raster ReadBlock(const glm::ivec3&, const glm::ivec3& size, int32_t) override
    {
        switch (m_mode) {
        case Throws: throw std::runtime_error("series file 7 cannot be opened");
        case ThrowsTIFF: TIFFReader::TIFFException<4>().Raise("Unsupported page in series file 7");
        case NoData: return Raster();
        case WrongSize: return Raster::ConstructEmpty(Raster::R8, size + glm::ivec3(1, 0, 0));
        }
        return Raster();
    }
    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override { return {32, 32, 8}; }
    int32_t GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
    Mode m_mode;
    bool m_arbitrary;
};

} // namespace

TEST_F(ConversionDriverTest, AFailedReadEndsTheRunFailedAndTheProjectInterrupted)
{
    struct Row {
        FailingReader::Mode mode;
        const char* message;
    };
    const Row rows[] = {
        {FailingReader::Throws, "series file 7 cannot be opened"},
        {FailingReader::ThrowsTIFF, "Unsupported page in series file 7"},
        {FailingReader::NoData, "The source delivered no data"},
        {FailingReader::WrongSize, "The source delivered 33 x 32"},
    };
    AssertionLog assertions;
    int index = 0;
    for (const Row& row : rows) {
        for (bool arbitrary : {true, false}) {
            const std::string name = "failed" + std::to_string(index++);
            SCOPED_TRACE(name);
            {
                ConversionDriver driver = Convert(std::make_shared<FailingReader>(row.mode, arbitrary), name);
                EXPECT_EQ(driver.GetState(), ConversionState::Failed);
                EXPECT_TRUE(driver.HasFailed());
                EXPECT_NE(driver.GetErrorMessage().find(row.message), std::string::npos) << driver.GetErrorMessage();
                EXPECT_LT(driver.GetPercentage(), 100.0f);
            }
            EXPECT_EQ(ProjectIO::OpenProject(ProjectPath(name)).GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
        }
    }
}

TEST_F(ConversionDriverTest, AFailedWriteEndsTheRunFailed)
{
    // Blocks that do not compress, written while the process may not make
    // files larger than a megabyte: the disk is "full" for the block file.
    Raster noise = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 256, 64));
    std::mt19937 random(7);
    for (uint64_t i = 0; i < noise.GetDataSize(); ++i)
        noise.GetData()[i] = static_cast<uint8_t>(random());
    auto reader = ReaderTestSupport::MakeReader(noise);

    AssertionLog assertions;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    {
        ConversionDriver driver = Convert(reader, "full");
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("could not be written"), std::string::npos) << driver.GetErrorMessage();
        EXPECT_LT(driver.GetPercentage(), 100.0f);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_NE(ProjectIO::OpenProject(ProjectPath("full")).GetStatus(), ProjectIO::PS_VALID);
}

TEST_F(ConversionDriverTest, CancelEndsTheRunFailed)
{
    auto reader = std::make_shared<PatternReader>(glm::ivec3(64, 64, 16), 1, ProjectIO::UINT8, true);
    Gate gate;
    reader->beforeRead = [&gate](const glm::ivec3&, const glm::ivec3&, int32_t) { gate.Wait(60s); };
    AssertionLog assertions;
    {
        ConversionDriver driver;
        driver.Cancel(); // idle: nothing happens
        EXPECT_EQ(driver.GetState(), ConversionState::Idle);
        driver.SetInput(DataProvider(reader));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "cancelled"));
        driver.StartAsynchronous();
        ASSERT_TRUE(Eventually([&] { return reader->Reads().size() == 1; }));
        driver.Cancel();
        gate.Open();
        ASSERT_TRUE(driver.WaitUntilFinished(kRunBound));
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_EQ(driver.GetErrorMessage(), "Conversion cancelled");
    }
    EXPECT_EQ(ProjectIO::OpenProject(ProjectPath("cancelled")).GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
}

// A source is judged from its stated size and type before anything is
// created: one past what a project holds, or whose leaf block (or plane, read
// plane by plane) the budget of the given free memory cannot hold, is
// refused with the reason.
TEST(ConversionSourceCheckTest, SourcesThatCannotBeConvertedAreRefusedFromTheirSizeAlone)
{
    struct Case {
        const char* what;
        glm::ivec3 size;
        bool boxes;
        uint64_t freeMemory;
        const char* refusal; // "" when the source converts
    };
    const uint64_t gib = uint64_t(1) << 30;
    const Case cases[] = {
        {"a small stack", {64, 64, 16}, true, gib, ""},
        {"a slide scan with room for its planes", {20000, 20000, 1}, false, 8 * gib, ""},
        {"no voxels", {64, 0, 16}, true, gib, "the source has no voxels"},
        {"past any project", {1 << 30, 1 << 30, 1 << 30}, true, 64 * gib, "larger than a project holds"},
        // A plane of 400 MB and its decoded picture against 80 % of 800 MB.
        {"a slide scan's plane beyond the budget", {20000, 20000, 1}, false, 800u << 20,
         "more than the memory budget"},
        // A leaf of 64 MB (twice that reserved) against 80 % of 100 MB.
        {"a leaf beyond the budget", {4096, 4096, 4}, true, 100u << 20, "more than the memory budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataProvider source(std::make_shared<PatternReader>(c.size, 1, ProjectIO::UINT8, c.boxes));
        const std::string refusal = ConversionDriver::CheckSource(source, c.freeMemory);
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    EXPECT_EQ(ConversionDriver::CheckSource(DataProvider(), 1 << 30), "no input was given");
}

namespace {

// A source that cannot even tell its size.
class ShapelessReader : public FailingReader {
public:
    ShapelessReader() : FailingReader(Throws, true) {}
    glm::ivec3 GetSize() const override { throw std::runtime_error("the series lost its first file"); }
};

} // namespace

TEST_F(ConversionDriverTest, RunsThatCannotBeginFailWithAMessage)
{
    AssertionLog assertions;
    {
        // Outside any task, on the driver's own thread.
        ConversionDriver driver = Convert(std::make_shared<ShapelessReader>(), "shapeless");
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_EQ(driver.GetErrorMessage(), "the series lost its first file");
    }
    {
        ConversionDriver driver;
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "noinput"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("no input"), std::string::npos);
    }
    {
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader());
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "empty"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("no voxels"), std::string::npos);
    }
    {
        // A size from a file's header that no project's tree holds.
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader(glm::ivec3(INT32_MAX, 20000, 20000), ProjectIO::SingleChannel, ProjectIO::UINT8));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "huge"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("larger than a project holds"), std::string::npos)
            << driver.GetErrorMessage();
    }
    {
        // A project handle without files (an impossible name).
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader(glm::ivec3(8), ProjectIO::SingleChannel, ProjectIO::UINT8));
        driver.SetOutput(ProjectIO::CreateProject(Dir(), "a/b"));
        driver.Start();
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_NE(driver.GetErrorMessage().find("could not be prepared"), std::string::npos);
    }
}

// --- Appending time points -------------------------------------------------------------------

// The project's tree may use blocks far smaller than a conversion would
// choose; appending follows the project's own plan.
TEST_F(ConversionDriverTest, AddTimepointAppendsLikeTheReferenceOnBothPaths)
{
    struct Row {
        const char* name;
        bool boxes;
        glm::ivec3 source, block;
        int levels;
        bool forceSlabs;
        int readsPerPlane; // 2^halvings on the plane path
    };
    // With two levels the division goes two halvings deep (see SlabPlanTest).
    const Row rows[] = {
        {"boxes1", true, {30, 27, 13}, {16, 16, 8}, 1, false, 0},
        {"planes1", false, {30, 27, 13}, {16, 16, 8}, 1, false, 1},
        {"slabs1", false, {30, 27, 13}, {16, 16, 8}, 1, true, 2},
        {"boxes2", true, {29, 30, 13}, {8, 8, 4}, 2, false, 0},
        {"slabs2", false, {29, 30, 13}, {8, 8, 4}, 2, true, 4},
    };
    AssertionLog assertions;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ConversionPlan plan = SmallPlan(row.source, row.block, row.levels);
        WriteReferenceProject(Dir(), row.name, plan, ProjectIO::UINT16, 1);
        auto reader = std::make_shared<PatternReader>(row.source, 1, ProjectIO::UINT16, row.boxes);
        reader->frameOffset = 1;
        {
            ConversionDriver driver;
            if (row.forceSlabs) {
                // A limit of about 3/4 of a covered layer: slabs of half its height.
                const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(row.source, 2);
                const uint64_t layer = 2ull * plan.coveredSize.x * plan.coveredSize.y * plan.blockSize.z;
                driver.SetFreeMemoryFunc([=] { return minimal + layer * 9 / 8; });
            }
            driver.SetInput(DataProvider(reader));
            driver.SetOutput(ProjectIO::OpenProject(ProjectPath(row.name)));
            driver.AddTimepoint();
            EXPECT_EQ(driver.GetState(), ConversionState::Finished) << driver.GetErrorMessage();
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
        }
        if (!row.boxes) {
            std::map<int, int> reads;
            for (const auto& read : reader->Reads()) {
                EXPECT_EQ(read.frame, 0);
                ++reads[read.offset.z];
            }
            EXPECT_EQ(reads.size(), size_t(row.source.z));
            for (const auto& [plane, count] : reads)
                EXPECT_EQ(count, row.readsPerPlane) << "plane " << plane;
        }
        std::vector<ReferenceTree> trees;
        trees.emplace_back(plan, ProjectIO::UINT16, 0);
        trees.emplace_back(plan, ProjectIO::UINT16, 1);
        ExpectProjectMatches(row.name, ProjectIO::OpenProject(ProjectPath(row.name)), trees, plan.blockCountPerFrame);
    }
    EXPECT_FALSE(assertions.Saw("Out of order processing"));
}

TEST_F(ConversionDriverTest, AddTimepointRefusesATimePointThatDoesNotFit)
{
    const ConversionPlan plan = SmallPlan({30, 27, 13}, {16, 16, 8}, 1);
    WriteReferenceProject(Dir(), "small", plan, ProjectIO::UINT8, 1);
    const struct {
        glm::ivec3 size;
        ProjectIO::DataType type;
    } rows[] = {{{33, 27, 13}, ProjectIO::UINT8}, {{30, 27, 13}, ProjectIO::UINT16}};
    for (const auto& row : rows) {
        ConversionDriver driver;
        driver.SetInput(DataProvider(std::make_shared<PatternReader>(row.size, 1, row.type, true)));
        driver.SetOutput(ProjectIO::OpenProject(ProjectPath("small")));
        driver.AddTimepoint();
        EXPECT_EQ(driver.GetState(), ConversionState::Failed);
        EXPECT_FALSE(driver.GetErrorMessage().empty());
    }
    ProjectIO::Project project = ProjectIO::OpenProject(ProjectPath("small"));
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), 1);
}
