// The octree driver over a real project written through the project store
// (k = 8, height 2, 8^3 blocks): background reads on the store's own loader
// thread, and the voxel sampler on blocks the project has and lacks.
#include "OctreeTestSupport.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "projectstore/ProjectIO.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace OctreeTest;

namespace {

constexpr int kStorePyramidHeight = 2;
constexpr int kNodes = 73;
// Written without a block, to stand for one the project lacks.
constexpr int kMissingNode = 20;

class OctreeDriverStoreTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);

        // The blocks of the in-memory project, written through the store.
        FakeProject blocks(8, kStorePyramidHeight, glm::ivec3(8));
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "volume");
            project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, kStorePyramidHeight);
            for (int node = 0; node < kNodes; ++node) {
                if (node != kMissingNode) {
                    ASSERT_TRUE(project.AddBlock(blocks.MakeBlock(node, 0), 0, node, MemoryReservation(), false));
                }
            }
            project.Wait();
            project.FinilizeConversion();
        }
        m_project = ProjectIO::OpenProject(m_dir / "volume" / "volume.vxg");
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    }

    void TearDown() override
    {
        m_project = ProjectIO::Project();
        GLTest::TearDown();
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
    TestCore m_core;
    UserCoordinateFrameTransformation m_transformation;
    ProjectIO::Project m_project;
};

TEST_F(OctreeDriverStoreTest, StreamsEveryBlockThroughTheLoaderThread)
{
    OctreeDriver driver;
    driver.Init(m_project, &m_transformation, nullptr, nullptr, &m_core, false);
    driver.SetUseViewerPosition(true);
    driver.SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    driver.SetLodFactor(1000.0f);
    // The missing block never arrives: everything else does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (driver.GetLoadedBlocks() < kNodes - 1 && std::chrono::steady_clock::now() < deadline) {
        driver.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(driver.GetLoadedBlocks(), static_cast<uint64_t>(kNodes - 1));
    EXPECT_FALSE(driver.GetSlot(kMissingNode).loaded);
    for (int node = 0; node < kNodes; ++node) {
        if (node != kMissingNode) {
            EXPECT_TRUE(driver.GetSlot(node).texture.HasData()) << node;
        }
    }
}

TEST_F(OctreeDriverStoreTest, AViewerThatComesAndGoesWithdrawsReadsWithoutLosingBlocks)
{
    OctreeDriver driver;
    driver.Init(m_project, &m_transformation, nullptr, nullptr, &m_core, false);
    driver.SetUseViewerPosition(true);
    driver.SetLodFactor(1000.0f);
    // The loader thread tests requests while the viewer jumps between a view
    // that wants every block and one that wants none.
    for (int frame = 0; frame < 200; ++frame) {
        driver.SetViewerPosition(glm::vec3(0.0f, frame % 2 ? -400.0f : -1.5f, 0.0f));
        driver.Update();
    }
    driver.SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (driver.GetLoadedBlocks() < kNodes - 1 && std::chrono::steady_clock::now() < deadline) {
        driver.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(driver.GetLoadedBlocks(), static_cast<uint64_t>(kNodes - 1));
}

TEST_F(OctreeDriverStoreTest, GetVoxelValueReadsTheStoreAndEndsOnAMissingBlock)
{
    OctreeDriver driver;
    driver.Init(m_project, &m_transformation, nullptr, nullptr, &m_core, false);
    const glm::vec3 half(16.0f);
    const glm::ivec3 samples[] = {{0, 0, 0}, {31, 31, 31}, {9, 3, 5}, {17, 14, 30}};
    for (const glm::ivec3& v : samples)
        EXPECT_EQ(driver.GetVoxelValue(0, 0, glm::vec3(v) - half + 0.5f), VolumeValue(v.x, v.y, v.z));
    // Node 20 is block (3, 1, 0) of the finest level: voxels from (24, 8, 0).
    ASSERT_EQ(BlockCoordinate(8, 2, kMissingNode), glm::ivec3(3, 1, 0));
    EXPECT_EQ(driver.GetVoxelValue(0, 0, glm::vec3(25.0f, 9.0f, 1.0f) - half), 0);
    EXPECT_EQ(driver.GetVoxelValue(0, 0, glm::vec3(23.0f, 9.0f, 1.0f) - half), VolumeValue(23, 9, 1));
}

} // namespace
