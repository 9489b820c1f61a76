// Automatic counting end to end: a 128^3 phantom of twelve separated balls
// written as a project, opened into a volume project with its blocks on the
// GPU, counted over the whole volume in each mode; frames are stepped until
// the project reports the climbers done. Also the log lines and progress of
// an asynchronous run, a run over no voxels, and a counter dropped while its
// steps wait.
#include "ProjectPassTestSupport.h"
#include "VoxelProjectTestSupport.h"
#include "support/LogCapture.h"

#include "volumerender/OctreeTestSupport.h"

#include "analysis/AutoCounter.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"
#include "projectstore/ProjectIO.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace LumivoxTest;

namespace {

constexpr int kBallBlock = 32;
constexpr int kBallHeight = 2;
constexpr float kBallRadius = 6.0f;

// The balls' centres in finest voxels: the middles of twelve 32-voxel
// blocks, so that no ball is cut by a tile.
std::vector<glm::vec3> BallCentres()
{
    std::vector<glm::vec3> centres;
    for (int i = 0; i < 12; ++i) {
        const glm::ivec3 block((i * 5) % 4, (i * 3 + 1) % 4, i / 4 + (i % 2));
        centres.push_back(glm::vec3(block * kBallBlock) + 16.0f);
    }
    return centres;
}

class CountingProject : public TestVoxelProject {
public:
    using TestVoxelProject::TestVoxelProject;
};

class AutoCountingTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetIntVariable("autoCountChn", 0);
        ConfigManager::SetFloatVariable("autoCountKernel", 5.0f);
        ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
    }

    // A project's working database is named after it in the user's data
    // folder, and one that a live process holds cannot be created again:
    // tests run side by side, each in a process of its own, name theirs
    // apart.
    static std::string ProjectName() { return "balls-" + std::to_string(getpid()); }

    // Writes the phantom as a project (UINT8, 32-voxel blocks, two levels
    // under the root); a voxel of a coarser level is bright when the finest
    // voxel at its centre is.
    std::string WritePhantom()
    {
        const std::vector<glm::vec3> balls = BallCentres();
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path(), ProjectName());
            project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(kBallBlock), 1, kBallHeight);
            const int nodes = 1 + 8 + 64;
            for (int node = 0; node < nodes; ++node) {
                const int level = OctreeTest::LevelOf(8, node);
                const int step = 1 << (kBallHeight - level);
                const glm::ivec3 origin = OctreeTest::BlockCoordinate(8, level, node) * kBallBlock;
                Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBallBlock));
                for (int z = 0; z < kBallBlock; ++z)
                    for (int y = 0; y < kBallBlock; ++y)
                        for (int x = 0; x < kBallBlock; ++x) {
                            const glm::vec3 v = glm::vec3((origin + glm::ivec3(x, y, z)) * step) + 0.5f * step;
                            bool inside = false;
                            for (const glm::vec3& b : balls)
                                inside = inside || glm::distance(v, b) < kBallRadius;
                            block.GetScanLinePtr(y, z)[x] = inside ? 220 : 0;
                        }
                EXPECT_TRUE(project.AddBlock(block, 0, node, MemoryReservation(), false));
            }
            project.Wait();
            project.FinilizeConversion();
        }
        return (m_folder / ProjectName() / (ProjectName() + ".vxg")).string();
    }

    // The opened phantom with every block on the GPU.
    CountingProject* OpenPhantom()
    {
        auto owned = std::make_unique<CountingProject>(m_core.get(), false);
        CountingProject* project = owned.get();
        project->Init();
        ProjectIO::Project file = ProjectIO::OpenProject(WritePhantom());
        EXPECT_EQ(file.GetStatus(), ProjectIO::PS_VALID);
        project->Bind(file, m_core.get());
        // The data box, centred on the origin, as opening a project sets it.
        const glm::vec3 half = file.GetProjectDimensions() * 0.5f;
        project->GetTransformation()->SetBox(Box{-half, half});
        project->MakeMeshSet();
        OctreeDriver& driver = *project->GetOctree();
        for (int node = 0; node < driver.GetNodeCount(); ++node)
            driver.GetBlockSlot(node)->Upload(file.GetBlockSynchronous(0, node, MemoryReservation(), false));
        RenderSchemes::Render& render = *project->GetRenderSchemes()->GetCurrentRender();
        render.FindVec2Parameter("Threshold")->value = glm::vec2(StatisticsResults::SliderValueOfBin(90), 0.0f);
        m_core->SetProject(std::move(owned));
        return project;
    }

    // Steps frames (the project's pool) until the climbers are done.
    static bool StepUntilDone(CountingProject& project)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!project.AreClimbersDone()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            project.GetTaskManager().ProcessMainThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(AutoCountingTest, BothModesCountThePhantomsBalls)
{
    CountingProject& project = *OpenPhantom();
    ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxelSize = file.GetVoxelSize();
    const glm::vec3 half = file.GetProjectDimensions() * 0.5f;
    ASSERT_EQ(project.GetROIManager()->GetMin(), glm::vec3(0.0f));
    ASSERT_EQ(project.GetROIManager()->GetMax(), glm::vec3(0.0f));

    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        CountingPointManager& points = *project.GetCountingPointManager();
        points.ClearTempPoints(false);
        points.SetDrawTempPoints(false);
        project.ResetAutoCounter();
        project.TiledConvolution(asynchronous);
        ASSERT_TRUE(project.GetAutoCounter());
        ASSERT_TRUE(StepUntilDone(project));
        EXPECT_EQ(project.GetAutoCounter()->GetProgress(), 1.0f);

        const std::vector<glm::vec3>& found = points.GetTempPoints();
        EXPECT_EQ(found.size(), 12u);
        for (const glm::vec3& ball : BallCentres()) {
            const glm::vec3 expected = ball * voxelSize - half;
            float nearest = 1e9f;
            for (const glm::vec3& p : found)
                nearest = std::min(nearest, glm::length((p - expected) / voxelSize));
            EXPECT_LE(nearest, 1.5f) << ball.x << " " << ball.y << " " << ball.z;
        }
    }
}

TEST_F(AutoCountingTest, ATileWhoseBlockIsNotLoadedIsCountedFromItsParent)
{
    CountingProject& project = *OpenPhantom();
    ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxelSize = file.GetVoxelSize();
    const glm::vec3 half = file.GetProjectDimensions() * 0.5f;
    // The finest block of the first ball: child 3 (x and y upper halves) of
    // the root's child 0.
    const glm::vec3 ball = BallCentres()[0];
    ASSERT_EQ(ball, glm::vec3(16.0f, 48.0f, 16.0f));
    const int node = 1 * 8 + 1 + 2;
    ASSERT_EQ(OctreeTest::BlockCoordinate(8, 2, node), glm::ivec3(0, 1, 0));
    project.GetOctree()->GetBlockSlot(node)->Unload();
    project.GetROIManager()->SetRoiBB(glm::vec3(0, 32, 0) * voxelSize - half, glm::vec3(32, 64, 32) * voxelSize - half);
    project.TiledConvolution(false);
    ASSERT_TRUE(project.AreClimbersDone());
    const std::vector<glm::vec3>& found = project.GetCountingPointManager()->GetTempPoints();
    ASSERT_EQ(found.size(), 1u);
    // At half the resolution the middle is found to within a voxel of that
    // level.
    EXPECT_LE(glm::length((found[0] - (ball * voxelSize - half)) / voxelSize), 2.5f)
        << (found[0].x + half.x) / voxelSize.x << " " << (found[0].y + half.y) / voxelSize.y << " " << (found[0].z + half.z) / voxelSize.z;
}

TEST_F(AutoCountingTest, AnAsynchronousRunLogsOnceAndEndsAtOne)
{
    CountingProject& project = *OpenPhantom();
    ProjectIO::Project file = project.GetProjectFile();
    const glm::vec3 voxelSize = file.GetVoxelSize();
    const glm::vec3 half = file.GetProjectDimensions() * 0.5f;
    // Voxels [16, 112) along x lie in four 32-voxel blocks: four tiles.
    project.GetROIManager()->SetRoiBB(glm::vec3(16, 0, 0) * voxelSize - half,
                                      glm::vec3(112, 32, 32) * voxelSize - half);
    LogCapture log;
    project.TiledConvolution();
    const std::shared_ptr<AutoCounter> counter = project.GetAutoCounter();
    EXPECT_LT(counter->GetProgress(), 0.2f);
    ASSERT_TRUE(StepUntilDone(project));
    EXPECT_EQ(counter->GetProgress(), 1.0f);
    const std::string text = log.Text();
    for (const char* line : {" points before filtering", " points after filtering", "---------------------- time = "}) {
        const size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(AutoCountingTest, ARunOverNoVoxelsFinishesAtOnceAndADroppedCounterStops)
{
    CountingProject& project = *OpenPhantom();
    // A region of interest flat along x holds no voxel: no tile in either
    // mode, and the run is over at once.
    for (const bool asynchronous : {true, false}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        project.GetROIManager()->SetRoiBB(glm::vec3(3.0f, -10.0f, -10.0f), glm::vec3(3.0f, 10.0f, 10.0f), false);
        project.GetCountingPointManager()->SetDrawTempPoints(false);
        project.ResetAutoCounter();
        project.TiledConvolution(asynchronous);
        EXPECT_TRUE(project.AreClimbersDone());
        EXPECT_EQ(project.GetAutoCounter()->GetProgress(), 1.0f);
        EXPECT_EQ(project.GetCountingPointManager()->GetTempPointCount(), 0);
    }

    // Dropped before its steps ran: they do nothing.
    project.GetROIManager()->SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
    project.GetCountingPointManager()->SetDrawTempPoints(false);
    project.ResetAutoCounter();
    project.TiledConvolution(true);
    project.ResetAutoCounter();
    for (int frame = 0; frame < 80; ++frame)
        project.GetTaskManager().ProcessMainThreadTasks();
    project.GetTaskManager().WaitUntilIdle();
    project.GetTaskManager().ProcessMainThreadTasks();
    EXPECT_FALSE(project.GetCountingPointManager()->GetDrawTempPoints());
    EXPECT_EQ(project.GetCountingPointManager()->GetTempPointCount(), 0);
}

} // namespace
