// The octree driver: topology, Init, the voxel sampler and the per-frame
// block scheduling, on in-memory projects whose background reads the tests
// deliver by hand, with injected video memory and an explicit viewer.
#include "OctreeTestSupport.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace OctreeTest;

namespace {

// ---- Topology without GL ---------------------------------------------------------

struct NodeCountCase {
    int k;
    int height;
    int nodes;
};
constexpr NodeCountCase kNodeCounts[] = {{8, 0, 1}, {8, 1, 9}, {8, 2, 73}, {4, 0, 1}, {4, 2, 21}, {8, 4, 4681}};

TEST(OctreeTopology, NodeCountIsTheSumOfTheLevels)
{
    for (const NodeCountCase& c : kNodeCounts)
        EXPECT_EQ(OctreeDriver::NodeCount(c.k, c.height), c.nodes) << "k " << c.k << " height " << c.height;
}

TEST(OctreeTopology, ChildBoxHalvesXAndYForAQuadtreeAndEveryAxisForAnOctree)
{
    const Box box{glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(2.0f, 4.0f, 8.0f)};
    // Child 3 of a quadtree: upper x, upper y, the whole z.
    const Box quad = OctreeDriver::ChildBox(box, 3, 4);
    EXPECT_EQ(quad.min, glm::vec3(1.0f, 2.0f, 0.0f));
    EXPECT_EQ(quad.max, glm::vec3(2.0f, 4.0f, 8.0f));
    // Child 5 of an octree: upper x, lower y, upper z.
    const Box oct = OctreeDriver::ChildBox(box, 5, 8);
    EXPECT_EQ(oct.min, glm::vec3(1.0f, 0.0f, 4.0f));
    EXPECT_EQ(oct.max, glm::vec3(2.0f, 2.0f, 8.0f));
    // Every child of an octree together covers the box once.
    float volume = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 s = OctreeDriver::ChildBox(box, i, 8).max - OctreeDriver::ChildBox(box, i, 8).min;
        volume += s.x * s.y * s.z;
    }
    EXPECT_FLOAT_EQ(volume, 64.0f);
}

TEST(OctreeTopology, ChildBoxReportsABadChildOrArity)
{
    std::vector<std::string> reports;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        reports.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
    const Box box{glm::vec3(0.0f), glm::vec3(2.0f)};
    const Box bad = OctreeDriver::ChildBox(box, 3, 5);
    EXPECT_EQ(bad.min, glm::vec3(0.0f));
    EXPECT_EQ(bad.max, glm::vec3(0.0f));
    OctreeDriver::ChildBox(box, 4, 4);
    SB::SetMessageBoxHandler({});
    EXPECT_EQ(reports.size(), 2u);
}

TEST(OctreeTopology, BoxClippingAndRoiOverlap)
{
    const Box box{glm::vec3(0.0f), glm::vec3(1.0f)};
    // x >= 2 removes the whole box; x >= 0.5 keeps half of it.
    EXPECT_TRUE(OctreeDriver::IsBoxClipped(box, glm::vec4(1.0f, 0.0f, 0.0f, -2.0f)));
    EXPECT_FALSE(OctreeDriver::IsBoxClipped(box, glm::vec4(1.0f, 0.0f, 0.0f, -0.5f)));
    // Touching the plane is not clipped.
    EXPECT_FALSE(OctreeDriver::IsBoxClipped(box, glm::vec4(1.0f, 0.0f, 0.0f, -1.0f)));
    // A negative normal looks at the low corner.
    EXPECT_TRUE(OctreeDriver::IsBoxClipped(box, glm::vec4(-1.0f, 0.0f, 0.0f, -0.5f)));
}

TEST(OctreeFrustum, PlanesAndCornersOfAnOrthographicBox)
{
    // An orthographic clip matrix of the box [-1, 1]^3 itself.
    const Frustum f = Frustum::FromMatrix(glm::mat4(1.0f));
    EXPECT_EQ(f.planes[0], glm::vec4(-1.0f, 0.0f, 0.0f, 1.0f)); // right: x <= 1
    EXPECT_EQ(f.planes[1], glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));  // left
    EXPECT_EQ(f.planes[5], glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));  // near
    EXPECT_EQ(f.corners[0], glm::vec3(-1.0f, -1.0f, 1.0f)); // left, bottom, far
    EXPECT_EQ(f.corners[7], glm::vec3(-1.0f, 1.0f, -1.0f)); // left, top, near
    EXPECT_EQ(Frustum::IntersectPlanes(f.planes[0], f.planes[1], f.planes[2]), glm::vec3(0.0f)); // parallel
    EXPECT_TRUE(f.IntersectsBox(Box{glm::vec3(0.5f), glm::vec3(3.0f)}));
    EXPECT_FALSE(f.IntersectsBox(Box{glm::vec3(1.5f, -0.5f, -0.5f), glm::vec3(3.0f, 0.5f, 0.5f)}));
}

// ---- The driver on a GL context ---------------------------------------------------

class OctreeDriverTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        ConfigManager::SetBoolVariable("interpolateVoxels", true);
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20); // 2 GiB
    }

    // Binds a driver to a new fake project and aims the culling camera at the
    // unit box from 3 units in front of it.
    std::unique_ptr<OctreeDriver> MakeDriver(int k, int height, glm::ivec3 blockSize = glm::ivec3(8),
                                             int frames = 1)
    {
        m_project = MakeFakeProject(m_fake, k, height, blockSize, frames);
        return BindDriver();
    }

    std::unique_ptr<OctreeDriver> BindDriver()
    {
        auto driver = std::make_unique<OctreeDriver>();
        driver->Init(m_project, &m_transformation, nullptr, nullptr, &m_core, false);
        driver->SetUseViewerPosition(true);
        driver->SetViewerPosition(glm::vec3(0.0f, -3.0f, 0.0f));
        driver->SetRenderViewerPositionModel(glm::vec3(0.0f, -3.0f, 0.0f));
        // A realistic projection scale: about a thousand pixels per radian.
        driver->SetLodFactor(1000.0f);
        return driver;
    }

    // Update, then let the store finish every queued read.
    void Frames(OctreeDriver& driver, int count)
    {
        for (int i = 0; i < count; ++i) {
            driver.Update();
            m_fake->Deliver();
        }
    }

    static int LoadedCount(const OctreeDriver& driver)
    {
        int n = 0;
        for (int node = 0; node < driver.GetNodeCount(); ++node)
            n += driver.GetSlot(node).loaded ? 1 : 0;
        return n;
    }

    TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3, identity model matrix
    std::shared_ptr<FakeProject> m_fake;
    ProjectIO::Project m_project;
};

TEST_F(OctreeDriverTest, InitSizesEverySlotAndStartsEmpty)
{
    auto driver = MakeDriver(8, 2);
    EXPECT_EQ(driver->GetNodeCount(), 73);
    EXPECT_EQ(driver->GetBlockBytes(), 8 * 8 * 8);
    for (int node = 0; node < 73; ++node) {
        EXPECT_FALSE(driver->GetSlot(node).loaded);
        EXPECT_FALSE(driver->GetSlot(node).texture.HasData()) << node;
        EXPECT_EQ(driver->GetLastUse(node), static_cast<uint64_t>(INT64_MAX));
    }
    EXPECT_EQ(driver->GetLoadedBlocks(), 0u);
    EXPECT_EQ(driver->GetMaxLevel(), 2);
    EXPECT_EQ(driver->GetFailedLoads(), 0);
    // The mask-volume table starts zeroed.
    EXPECT_TRUE(driver->GetUsedMaskIDs().empty());
    EXPECT_EQ(driver->GetMaskVolume(65535), 0.0f);
}

TEST_F(OctreeDriverTest, MaxLevelFollowsTheSettingAndTheHeight)
{
    struct Case {
        int setting;
        int expected;
    };
    constexpr Case kCases[] = {{0, 5}, {3, 2}, {1, 0}, {9, 5}};
    m_project = MakeFakeProject(m_fake, 4, 5, glm::ivec3(4, 4, 8));
    for (const Case& c : kCases) {
        ConfigManager::SetIntVariable("maxLevel", c.setting);
        OctreeDriver driver;
        driver.Init(m_project, &m_transformation, nullptr, nullptr, &m_core, false);
        EXPECT_EQ(driver.GetMaxLevel(), c.expected) << "maxLevel " << c.setting;
        EXPECT_EQ(driver.GetNodeCount(), 1365);
    }
}

TEST_F(OctreeDriverTest, InitialBudgetIsEightyPercentOfFreeMemoryButAtLeast27Blocks)
{
    m_core.probe.SetInjectedTotalKB(1000);
    auto driver = MakeDriver(8, 1, glm::ivec3(8));
    EXPECT_EQ(driver->GetFreeVramKB(), 1000);
    EXPECT_EQ(driver->GetInitialBudget(), 1000u * 8192 / 10);
    EXPECT_EQ(driver->GetMaxBlocks(), static_cast<int>(1000u * 8192 / 10 / 512));

    m_core.probe.SetInjectedTotalKB(1);
    auto small = MakeDriver(8, 1, glm::ivec3(8));
    EXPECT_EQ(small->GetInitialBudget(), 27u * 512);
    EXPECT_EQ(small->GetMaxBlocks(), 27);
}

TEST_F(OctreeDriverTest, GetVoxelValueSamplesTheFinestLevel)
{
    struct Case {
        int k;
        glm::ivec3 blockSize;
    };
    constexpr Case kCases[] = {{8, glm::ivec3(8, 8, 8)}, {4, glm::ivec3(8, 4, 6)}};
    for (const Case& c : kCases) {
        auto driver = MakeDriver(c.k, 2, c.blockSize);
        // The finest level is 4 blocks wide in x and y, and 4 (octree) or 1
        // (quadtree) in z.
        const glm::ivec3 volume = c.blockSize * glm::ivec3(4, 4, c.k == 8 ? 4 : 1);
        const glm::vec3 half = glm::vec3(volume) * 0.5f;
        const glm::ivec3 samples[] = {{0, 0, 0}, {volume.x - 1, volume.y - 1, volume.z - 1}, {9, 3, 5},
                                      {17, 14, volume.z - 2}, {31, 0, 1}};
        for (const glm::ivec3& v : samples) {
            EXPECT_EQ(driver->GetVoxelValue(0, 0, glm::vec3(v) - half + 0.25f), VolumeValue(v.x, v.y, v.z))
                << "k " << c.k << " voxel " << v.x << "," << v.y << "," << v.z;
        }
        // Outside the volume: below the lower corner and on the far face.
        EXPECT_EQ(driver->GetVoxelValue(0, 0, -half - glm::vec3(0.5f, 0.0f, 0.0f)), 0);
        EXPECT_EQ(driver->GetVoxelValue(0, 0, half), 0);
        EXPECT_EQ(driver->GetVoxelValue(0, 1, glm::vec3(0.0f)), 0); // no second channel
    }
}

TEST_F(OctreeDriverTest, GetVoxelValueInABlockTheProjectLacksEndsWithZero)
{
    auto driver = MakeDriver(8, 1);
    m_fake->SetAbsent(1); // the block of the lowest corner
    EXPECT_EQ(driver->GetVoxelValue(0, 0, glm::vec3(-7.5f)), 0);
    EXPECT_EQ(m_fake->SynchronousReads(), 1);
    // A cached block is taken from the cache without a read.
    m_fake->GetBlock(0, 2, true, {});
    m_fake->Deliver();
    EXPECT_EQ(driver->GetVoxelValue(0, 0, glm::vec3(0.5f, -7.5f, -7.5f)), VolumeValue(8, 0, 0));
    EXPECT_EQ(m_fake->SynchronousReads(), 1);
}

TEST_F(OctreeDriverTest, StreamsTheWholeTreeWhenTheViewerIsClose)
{
    auto driver = MakeDriver(8, 2);
    driver->SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    Frames(*driver, 6);
    EXPECT_EQ(LoadedCount(*driver), 73);
    EXPECT_EQ(driver->GetLoadedBlocks(), 73u);
    EXPECT_EQ(driver->GetFailedLoads(), 0);
    // The cut is the finest level: nothing more is asked for.
    EXPECT_TRUE(driver->GetCandidates().empty());
    EXPECT_FALSE(driver->IsLeaf(0));
    // The probe counts what the volume textures hold.
    EXPECT_EQ(m_core.probe.GetHeldBytes(), 73 * 512);
}

TEST_F(OctreeDriverTest, MaxLevelOneDrawsOnlyTheRoot)
{
    ConfigManager::SetIntVariable("maxLevel", 1);
    auto driver = MakeDriver(8, 2);
    Frames(*driver, 4);
    EXPECT_TRUE(driver->IsLeaf(0));
    EXPECT_TRUE(driver->GetCandidates().empty());
    EXPECT_EQ(LoadedCount(*driver), 1);
    EXPECT_EQ(m_fake->Requests(), std::vector<int>{0});
}

TEST_F(OctreeDriverTest, FarViewerStopsAtTheRootAndAViewerInsideRefines)
{
    auto driver = MakeDriver(8, 2);
    // Beyond the far plane and far too coarse to need more detail.
    driver->SetViewerPosition(glm::vec3(0.0f, -400.0f, 0.0f));
    Frames(*driver, 3);
    EXPECT_TRUE(driver->IsLeaf(0));
    EXPECT_EQ(LoadedCount(*driver), 1);
    const Box root = m_transformation.GetBox();
    EXPECT_GT(driver->ComputeLodMetric(root), 1000.0f);

    // From inside the box the metric is 0 whatever "blockStop" is.
    ConfigManager::SetFloatVariable("blockStop", 0.0f);
    driver->SetViewerPosition(glm::vec3(0.2f, 0.1f, -0.3f));
    driver->Update();
    EXPECT_EQ(driver->ComputeLodMetric(root), 0.0f);
    EXPECT_FALSE(driver->IsLeaf(0));
    EXPECT_EQ(driver->GetCandidates().size(), 8u);
}

TEST_F(OctreeDriverTest, AZeroCutPlaneEndsThePlaneScan)
{
    const glm::vec4 removesEverything(1.0f, 0.0f, 0.0f, -5.0f);
    struct Case {
        std::vector<glm::vec4> planes;
        bool rootRefined;
    };
    const Case kCases[] = {{{removesEverything}, false},
                           {{glm::vec4(0.0f), removesEverything}, true},
                           {{glm::vec4(1.0f, 0.0f, 0.0f, 5.0f), removesEverything}, false}};
    for (const Case& c : kCases) {
        auto driver = MakeDriver(8, 1);
        driver->SetCutPlanes(c.planes, static_cast<int>(c.planes.size()));
        Frames(*driver, 2);
        EXPECT_EQ(!driver->IsLeaf(0) || !driver->GetCandidates().empty(), c.rootRefined);
    }
}

TEST_F(OctreeDriverTest, ANodeWhoseChildrenAreAllAbsentIsDrawnWithoutCandidates)
{
    auto driver = MakeDriver(8, 1);
    for (int node = 1; node <= 8; ++node)
        m_fake->SetAbsent(node);
    Frames(*driver, 2); // the root arrives; its children are asked for and found missing
    for (int node = 1; node <= 8; ++node)
        EXPECT_TRUE(driver->IsAbsent(node)) << node;
    driver->Update();
    EXPECT_TRUE(driver->GetCandidates().empty());
    EXPECT_EQ(driver->GetFailedLoads(), 0);
    EXPECT_EQ(LoadedCount(*driver), 1);
}

TEST_F(OctreeDriverTest, CandidatesLoadNearestFirst)
{
    auto driver = MakeDriver(8, 1);
    // In front of the corner of child 4 (lower x, lower y, upper z).
    const glm::vec3 viewer(-1.5f, -1.6f, 1.5f);
    driver->SetViewerPosition(viewer);
    driver->SetRenderViewerPositionModel(viewer);
    driver->Update();
    const std::vector<BlockCandidate>& candidates = driver->GetCandidates();
    ASSERT_EQ(candidates.size(), 8u);
    for (size_t i = 1; i < candidates.size(); ++i)
        EXPECT_LE(candidates[i - 1].distance, candidates[i].distance);
    EXPECT_EQ(candidates.front().node, 1 + 4);
    // The root first, then its children nearest first.
    ASSERT_EQ(m_fake->Requests().size(), 9u);
    EXPECT_EQ(m_fake->Requests()[0], 0);
    EXPECT_EQ(m_fake->Requests()[1], 5);
    EXPECT_EQ(candidates.front().parentBox.max, m_transformation.GetBox().max);
}

TEST_F(OctreeDriverTest, UploadsStopOnceTheFrameCapIsPassed)
{
    m_core.probe.SetInjectedTotalKB(uint64_t(16) << 20); // 16 GiB
    m_project = MakeFakeProject(m_fake, 8, 1, glm::ivec3(8));
    // Every block counts as 32 MiB: the cap of 128 MiB lets 5 uploads through.
    m_fake->SetClaimedBlockSize(glm::ivec3(256, 256, 512));
    auto driver = BindDriver();
    ASSERT_EQ(driver->GetBlockBytes(), 32 << 20);
    driver->Update(); // asks for the root and its children
    m_fake->Deliver();
    driver->Update();
    EXPECT_EQ(driver->GetUploadsThisFrame(), 5u);
    EXPECT_EQ(driver->GetLoadedBlocks(), 5u);
    EXPECT_EQ(driver->GetFailedLoads(), 4);
}

// A header's block size whose byte count passes 2^31 (0x7e000002 x 2 x 1
// voxels: 4,227,858,436 bytes) is counted in 64 bits and held at the int
// limit, never wrapped into a small or negative size.
TEST_F(OctreeDriverTest, ABlockOfMoreThanTwoGigabytesCountsAtTheIntLimit)
{
    m_project = MakeFakeProject(m_fake, 8, 1, glm::ivec3(8));
    m_fake->SetClaimedBlockSize(glm::ivec3(0x7e000002, 2, 1));
    auto driver = BindDriver();
    EXPECT_EQ(driver->GetBlockBytes(), std::numeric_limits<int32_t>::max());
}

TEST_F(OctreeDriverTest, TooLittleFreeMemoryFailsEveryCandidateButStillStartsTheirReads)
{
    // Seven blocks of free memory: below the floor of eight.
    m_core.probe.SetInjectedTotalKB(3); // six blocks of 512 bytes
    auto driver = MakeDriver(8, 1);
    Frames(*driver, 2);
    EXPECT_EQ(LoadedCount(*driver), 1); // the root is uploaded without any check
    EXPECT_EQ(driver->GetFailedLoads(), 8);
    driver->Update();
    EXPECT_EQ(driver->GetFailedLoads(), 8);
    EXPECT_EQ(driver->GetUploadsThisFrame(), 0u);
    // Every child was read into the store's cache all the same.
    for (int node = 1; node <= 8; ++node)
        EXPECT_TRUE(m_fake->IsCached(0, node)) << node;
}

TEST_F(OctreeDriverTest, AWithdrawnRequestIsNotReadAndLowersTheFailures)
{
    auto driver = MakeDriver(8, 1);
    driver->Update(); // the root and its 8 children are requested
    EXPECT_EQ(driver->GetFailedLoads(), 9);
    // The viewer walks away before the loader gets to the requests; only the
    // root, still on its way, fails in this frame.
    driver->SetViewerPosition(glm::vec3(0.0f, -400.0f, 0.0f));
    driver->Update();
    EXPECT_EQ(driver->GetFailedLoads(), 1);
    m_fake->Deliver();
    EXPECT_EQ(m_fake->Withdrawn(), 8);
    EXPECT_EQ(m_fake->Reads(), 1);
    EXPECT_EQ(driver->GetFailedLoads(), 1 - 8);
    EXPECT_TRUE(m_fake->IsCached(0, 0));
    for (int node = 1; node <= 8; ++node)
        EXPECT_FALSE(m_fake->IsCached(0, node));
}

// A request is still wanted while its parent would still be refined: the
// children on the far side of a cut plane are read all the same, since the
// parent they refine is not cut away.
TEST_F(OctreeDriverTest, TheStillWantedTestAsksAboutTheParentsBox)
{
    auto driver = MakeDriver(8, 1);
    driver->Update(); // the root and its 8 children are requested
    // Keeps x >= 0.1: the children in x < 0 lie wholly on the cut side.
    driver->SetCutPlanes({glm::vec4(1.0f, 0.0f, 0.0f, -0.1f)}, 1);
    driver->Update();
    m_fake->Deliver();
    EXPECT_EQ(m_fake->Withdrawn(), 0);
    for (int node = 1; node <= 8; ++node)
        EXPECT_TRUE(m_fake->IsCached(0, node)) << node;

    // Cutting the whole root away withdraws them.
    auto second = MakeDriver(8, 1);
    second->Update();
    second->SetCutPlanes({glm::vec4(1.0f, 0.0f, 0.0f, -5.0f)}, 1);
    second->Update();
    m_fake->Deliver();
    EXPECT_EQ(m_fake->Withdrawn(), 8);
}

TEST_F(OctreeDriverTest, RequestsOutliveTheDriverSafely)
{
    {
        auto driver = MakeDriver(8, 1);
        driver->Update();
    }
    // The loader runs after the driver is gone: nothing is wanted any more.
    m_fake->Deliver();
    EXPECT_EQ(m_fake->Withdrawn(), 8);
    EXPECT_EQ(m_core.probe.GetHeldBytes(), 0);
}

TEST_F(OctreeDriverTest, EvictionTakesTheBlocksThatLeftTheViewFirst)
{
    auto driver = MakeDriver(8, 1, glm::ivec3(32)); // 32 KiB blocks
    Frames(*driver, 4);
    ASSERT_EQ(driver->GetLoadedBlocks(), 9u);
    // Only the root stays in the view.
    ConfigManager::SetIntVariable("maxLevel", 1);
    Frames(*driver, 1);
    EXPECT_EQ(driver->GetLoadedBlocks(), 9u);
    // Memory shrinks: 10 blocks in all, so 80 % of it holds 8 blocks.
    m_core.probe.SetInjectedTotalKB(9 * 32 + 32);
    driver->Update();
    EXPECT_EQ(driver->GetLoadedBlocks(), 8u);
    EXPECT_TRUE(driver->GetSlot(0).loaded);
    EXPECT_FALSE(driver->GetSlot(1).loaded); // stamped first among the children
    m_core.probe.SetInjectedTotalKB(8 * 32 + 2 * 32);
    driver->Update();
    EXPECT_EQ(driver->GetLoadedBlocks(), 8u);
    m_core.probe.SetInjectedTotalKB(8 * 32 - 32 + 2);
    driver->Update();
    EXPECT_TRUE(driver->GetSlot(0).loaded);
    EXPECT_LT(driver->GetLoadedBlocks(), 8u);
    EXPECT_EQ(static_cast<uint64_t>(LoadedCount(*driver)), driver->GetLoadedBlocks());
}

TEST_F(OctreeDriverTest, UnloadAllBlocksAndUnloadAllExcept)
{
    auto driver = MakeDriver(8, 1);
    driver->SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    Frames(*driver, 4);
    ASSERT_EQ(driver->GetLoadedBlocks(), 9u);
    driver->UnloadAllExcept({0, 3});
    EXPECT_EQ(driver->GetLoadedBlocks(), 2u);
    EXPECT_EQ(LoadedCount(*driver), 2);
    EXPECT_TRUE(driver->GetSlot(3).loaded);
    EXPECT_FALSE(driver->GetSlot(4).texture.HasData());
    driver->UnloadAllBlocks();
    EXPECT_EQ(driver->GetLoadedBlocks(), 0u);
    EXPECT_EQ(LoadedCount(*driver), 0);
    EXPECT_FALSE(driver->GetSlot(0).texture.HasData());
    EXPECT_EQ(m_core.probe.GetHeldBytes(), 0);
    // The next frames load what is needed again.
    Frames(*driver, 4);
    EXPECT_EQ(driver->GetLoadedBlocks(), 9u);
}

TEST_F(OctreeDriverTest, ANewFrameMakesEverySlotACandidateAgain)
{
    auto driver = MakeDriver(8, 1, glm::ivec3(8), 2);
    driver->SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    Frames(*driver, 4);
    ASSERT_EQ(driver->GetLoadedBlocks(), 9u);
    driver->SetCurrentFrame(1);
    Frames(*driver, 4);
    EXPECT_EQ(driver->GetLoadedBlocks(), 9u);
    for (int node = 0; node < 9; ++node)
        EXPECT_EQ(driver->GetSlot(node).frame, 1) << node;
}

TEST_F(OctreeDriverTest, AProjectWithoutFramesLoadsNothing)
{
    auto driver = MakeDriver(8, 1, glm::ivec3(8), 0);
    Frames(*driver, 3);
    EXPECT_TRUE(m_fake->Requests().empty());
    EXPECT_EQ(driver->GetLoadedBlocks(), 0u);
    EXPECT_EQ(driver->GetFailedLoads(), 0);
}

TEST_F(OctreeDriverTest, QuadtreeKeepsTheDepthOfEveryBox)
{
    auto driver = MakeDriver(4, 2, glm::ivec3(8, 8, 4));
    driver->SetViewerPosition(glm::vec3(0.0f, -1.2f, 0.0f));
    Frames(*driver, 6);
    EXPECT_EQ(driver->GetLoadedBlocks(), 21u);
    ConfigManager::SetBoolVariable("showSubBoundBoxs", true);
    driver->Update();
    // Every drawn box spans the whole depth of the volume.
    const std::vector<GlowVertex>& vertices = m_core.main.geometry.GetVertices();
    ASSERT_FALSE(vertices.empty());
    for (const GlowVertex& v : vertices)
        EXPECT_TRUE(v.z == -1.0f || v.z == 1.0f) << v.z;
}

TEST_F(OctreeDriverTest, DebugBoxesAreSolidThinAndColouredByLevel)
{
    ConfigManager::SetBoolVariable("showSubBoundBoxs", true);
    ConfigManager::SetIntVariable("maxLevel", 1);
    auto driver = MakeDriver(8, 1);
    Frames(*driver, 2);
    m_core.main.geometry.Clear(false);
    driver->Update();
    const std::vector<GlowVertex>& inner = m_core.main.geometry.GetVertices();
    ASSERT_FALSE(inner.empty());
    for (const GlowVertex& v : inner) {
        EXPECT_FLOAT_EQ(v.size, 0.0005f);
        EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(1, 10, 1, 255));
    }

    ConfigManager::SetIntVariable("maxLevel", 0);
    driver->SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    Frames(*driver, 3);
    m_core.main.geometry.Clear(false);
    driver->Update();
    const std::vector<GlowVertex>& finest = m_core.main.geometry.GetVertices();
    ASSERT_FALSE(finest.empty());
    for (const GlowVertex& v : finest)
        EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(10, 10, 1, 255));
}

TEST_F(OctreeDriverTest, FixedResolutionLoadsExactlyOneLevel)
{
    auto driver = MakeDriver(8, 2);
    driver->SetFixedResolutionMode(true);
    ConfigManager::SetIntVariable("maxLevel", 2); // level 1
    Frames(*driver, 3);
    for (int node = 0; node < 73; ++node)
        EXPECT_EQ(driver->GetSlot(node).loaded, node >= 1 && node <= 8) << node;
    EXPECT_EQ(driver->GetBudget(), driver->GetInitialBudget());

    // A deeper level with a locked, drawn ROI puts the ROI in the low corner.
    m_core.main.roi.drawn = true;
    m_core.main.roi.locked = true;
    m_core.main.transformation = &m_transformation;
    ConfigManager::SetIntVariable("maxLevel", 3);
    driver->Update();
    EXPECT_EQ(m_core.main.roi.calls, (std::vector<std::string>{"SelectRoiByID 0", "SetIsRoiDrawn", "SetRoiBB"}));
    EXPECT_EQ(m_core.main.roi.bbMin, glm::vec3(-1.0f));
    EXPECT_EQ(m_core.main.roi.bbMax, glm::vec3(-0.5f));
}

TEST_F(OctreeDriverTest, HighQualityRequestsTheFinestLevelInTraversalOrderWithoutCulling)
{
    auto driver = MakeDriver(8, 2);
    driver->SetHighQualityMode(true);
    // Far beyond the far plane: the capture ignores culling and detail.
    driver->SetViewerPosition(glm::vec3(0.0f, -400.0f, 0.0f));
    const glm::vec3 eye(0.9f, 0.9f, 0.9f); // beside child 7 (upper x, y, z)
    driver->SetRenderViewerPositionModel(eye);
    driver->Update();
    const std::vector<BlockCandidate>& candidates = driver->GetCandidates();
    ASSERT_EQ(candidates.size(), 64u);
    // The nearest level-1 node (8) is visited first; its children follow by
    // number, unsorted: the traversal order stays.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(candidates[i].node, 8 * 8 + 1 + i) << i;
    EXPECT_LT(candidates[7].distance, candidates[0].distance);
    // The level-1 nodes are entered, never requested.
    for (const BlockCandidate& c : candidates)
        EXPECT_GE(c.node, 9);
}

TEST_F(OctreeDriverTest, ShowingTheTabletAsksForStatisticsWhenTheRootArrives)
{
    m_core.tablet.shown = true;
    auto driver = MakeDriver(8, 1);
    Frames(*driver, 2);
    EXPECT_TRUE(driver->GetStatsRequested());
}

} // namespace
