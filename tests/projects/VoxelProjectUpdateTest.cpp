// The per-frame update and drawing of a volume project: playback at the
// frame rate under a scripted clock, following shared playback, the load
// state, the voxel aspect, the room's lines and progress bar, the statistics
// for the tablet, the mask-statistics queue, the replicated cut-plane option,
// and a generated phantom drawn through OnNonUIRender into a framebuffer
// under the software renderer.
#include "ProjectPassTestSupport.h"
#include "TestAutoCounter.h"
#include "PhantomDrawTestSupport.h"
#include "VoxelProjectTestSupport.h"
#include "support/SharedWorldFields.h"
#include "support/RecordingMultiplayerClient.h"
#include "support/RecordingDVIDGrabber.h"
#include "support/RecordingProgressHost.h"

#include "volumerender/PhantomTestSupport.h"
#include "volumerender/SchemeTablesTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "meshes/MeshSet.h"
#include "annotations/HeadSlabManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/ROIManager.h"
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "render/FBO.h"
#include "render/TextureManager.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "projectstore/ProjectImplInterface.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// A volume project whose driver is bound to a project handle without
// opening a file, with the members the opening would set.
class UpdateTestProject : public TestVoxelProject {
public:
    using TestVoxelProject::TestVoxelProject;

    void SetAutoCounter(std::shared_ptr<AutoCounter> counter) { m_autoCounter = std::move(counter); }
    void SetExperiment(const std::string& experiment) { m_currentExperiment = experiment; }
    void SetPlayForward(bool forward) { m_playForward = forward; }
    bool GetRestoreMaskAfterStatistics() const { return m_restoreMaskAfterStatistics; }
    size_t GetMaskStatisticsQueueSize() const { return m_maskStatisticsQueue.size(); }

    // The analysis action the restored mask ends with.
    void CreateHistogram() override { ++createHistogramCalls; }
    int createHistogramCalls = 0;
};

class VoxelProjectUpdateTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        for (const char* name : {"forceIsotropicity", "cutMesh", "showCitation", "showBoundingBox"})
            ConfigManager::SetBoolVariable(name, false);
        ConfigManager::SetIntVariable("captureFrameRate", 30);
    }

    // A project over a generated time series; with `init`, its renderers and
    // schemes exist and its driver is bound.
    std::unique_ptr<UpdateTestProject> MakeProject(int frames, bool init, bool attached = false)
    {
        auto project = std::make_unique<UpdateTestProject>(m_core.get(), attached);
        ProjectIO::Project handle = MakeGeneratedProject(frames, 1, m_folder);
        if (init) {
            project->Init();
            project->Bind(handle, m_core.get());
        } else {
            project->BindProject(handle);
        }
        project->MakeMeshSet();
        return project;
    }

    RecordingMultiplayerClient& Client() { return m_core->Client(); }
};

// --- Playback -------------------------------------------------------------------

struct PlaybackCase {
    const char* name;
    bool looping;
    int rateIndex; // into 0.5, 1, 3, 5, 10, 15, 20, 30, 60 per second
    float dt;
    // Updates per frame switch: the first update whose accumulated time
    // exceeds the period switches and restarts the clock.
    int updatesPerSwitch;
    std::vector<int> frames; // the frame after each switch
};

const PlaybackCase kPlaybackCases[] = {
    {"LoopingAt3Hz", true, 2, 0.1f, 4, {1, 2, 3, 0, 1}},
    {"LoopingAt10Hz", true, 4, 0.04f, 3, {1, 2, 3, 0}},
    {"BackAndForth", false, 4, 0.04f, 3, {1, 2, 3, 2, 1, 0, 1}},
};

class PlaybackTest : public VoxelProjectUpdateTest, public ::testing::WithParamInterface<PlaybackCase> {};

TEST_P(PlaybackTest, StepsFramesAtTheFrameRate)
{
    const PlaybackCase& c = GetParam();
    auto project = MakeProject(4, false);
    project->SetLooping(c.looping);
    project->SetFrameHzIndex(c.rateIndex, false);
    project->LoadFirstFrame();
    project->SetPlayState(true, false);

    std::vector<int> seen;
    for (size_t step = 0; step < c.frames.size(); ++step) {
        for (int u = 1; u < c.updatesPerSwitch; ++u) {
            project->Update(c.dt);
            ASSERT_EQ(project->GetCurrentFrameId(), step == 0 ? 0 : seen.back())
                << "switched early, before update " << u << " of step " << step;
        }
        project->Update(c.dt);
        seen.push_back(project->GetCurrentFrameId());
    }
    EXPECT_EQ(seen, c.frames);
    EXPECT_FALSE(project->IsMovieStalling());
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackTest, ::testing::ValuesIn(kPlaybackCases),
                         [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

TEST_F(VoxelProjectUpdateTest, StoppedOrSingleFrameProjectsHoldTheirFrame)
{
    auto stopped = MakeProject(4, false);
    stopped->LoadFirstFrame();
    for (int i = 0; i < 20; ++i)
        stopped->Update(0.5f);
    EXPECT_EQ(stopped->GetCurrentFrameId(), 0);

    auto single = MakeProject(1, false);
    single->LoadFirstFrame();
    single->SetPlayState(true, false);
    for (int i = 0; i < 20; ++i)
        single->Update(0.5f);
    EXPECT_EQ(single->GetCurrentFrameId(), 0);
}

// While a video is recorded during a narration, the movie advances by the
// capture's frame period whatever the frame took.
TEST_F(VoxelProjectUpdateTest, CaptureAdvancesByTheCaptureFramePeriod)
{
    ConfigManager::SetIntVariable("captureFrameRate", 25); // 0.04 s per frame
    auto project = MakeProject(4, false);
    project->SetFrameHzIndex(4, false);                  // 10 per second: 0.1 s
    project->LoadFirstFrame();
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    m_core->GetNarrationPlayer()->SetState(2);
    // The narration drives the shared playback the project follows.
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(true));
    Client().World().Set(StateSync::GlobalBlock::FrameHz, uint8_t(4));

    for (int i = 0; i < 2; ++i)
        project->Update(5.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    project->Update(5.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 1);

    // Capturing without a playing narration runs on the frame time again.
    m_core->GetNarrationPlayer()->SetState(0);
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(false));
    project->SetPlayState(true, false);
    project->Update(0.2f);
    EXPECT_EQ(project->GetCurrentFrameId(), 2);

    // A capture rate that is not positive has no frame period: the frame
    // time counts instead of stopping (or overflowing) the clock.
    ConfigManager::SetIntVariable("captureFrameRate", 0);
    m_core->GetNarrationPlayer()->SetState(2);
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(true));
    project->Update(0.2f);
    EXPECT_EQ(project->GetCurrentFrameId(), 3);
}

// Blocks that have not arrived hold the frame and mark the movie stalling;
// the frame moves on once they are in.
TEST_F(VoxelProjectUpdateTest, HeadClippingIsOffWhileCapturingOrWhileTheScreenSaverRuns)
{
    struct Case {
        const char* name;
        bool capturing;
        bool screenSaver;
        bool clipping;
    };
    const Case cases[] = {
        {"neither", false, false, true},
        {"capturing", true, false, false},
        {"the screen saver", false, true, false},
        {"both", true, true, false},
    };
    auto project = MakeProject(1, false);
    for (const Case& c : cases) {
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_core->SetScreenSaverOn(c.screenSaver);
        project->Update(0.01f);
        EXPECT_EQ(project->GetOctree()->GetUseHeadClipping(), c.clipping) << c.name;
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_core->SetScreenSaverOn(false);
}

TEST_F(VoxelProjectUpdateTest, LoadStateReachesTwoOnlyWithoutFailedLoads)
{
    auto project = std::make_unique<UpdateTestProject>(m_core.get(), false);
    project->Init();
    std::shared_ptr<OctreeTest::FakeProject> fake;
    ProjectIO::Project handle = OctreeTest::MakeFakeProject(fake, 8, 1, glm::ivec3(8), 3);
    project->Bind(handle, m_core.get());
    EXPECT_EQ(project->GetLoadState(), 0);

    project->LoadFirstFrame();
    EXPECT_EQ(project->GetLoadState(), 1);
    project->SetFrameHzIndex(8, false); // 60 per second
    project->SetPlayState(true, false);

    // Nothing delivered: every update has failed loads.
    for (int i = 0; i < 3; ++i) {
        project->Update(0.05f);
        EXPECT_GT(project->GetOctree()->GetFailedLoads(), 0);
        EXPECT_EQ(project->GetLoadState(), 1);
        EXPECT_TRUE(project->IsBusy());
        EXPECT_EQ(project->GetCurrentFrameId(), 0);
    }
    EXPECT_TRUE(project->IsMovieStalling());

    // The store delivers; the first update without failed loads completes
    // the frame, and playback moves on in that same update.
    int updates = 0;
    while (project->GetCurrentFrameId() == 0 && updates < 10) {
        fake->Deliver();
        project->Update(0.05f);
        ++updates;
        if (project->GetOctree()->GetFailedLoads() > 0) {
            EXPECT_EQ(project->GetCurrentFrameId(), 0) << "moved on from an incomplete frame";
        }
    }
    EXPECT_EQ(project->GetCurrentFrameId(), 1);
    EXPECT_EQ(project->GetOctree()->GetFailedLoads(), 0);
    EXPECT_EQ(project->GetLoadState(), 1) << "frame 1 has just started loading";
    EXPECT_EQ(project->GetCompletedFrames(), 1) << "frame 0 did complete";

    // Stopping clears the stalling mark.
    project->SetPlayState(false, false);
    project->Update(0.05f);
    EXPECT_FALSE(project->IsMovieStalling());
    while (project->GetLoadState() == 1 && updates < 30) {
        fake->Deliver();
        project->Update(0.05f);
        ++updates;
    }
    EXPECT_EQ(project->GetLoadState(), 2);
    EXPECT_EQ(project->GetOctree()->GetFailedLoads(), 0);
    EXPECT_FALSE(project->IsBusy());
}

// --- Shared playback ------------------------------------------------------------

TEST_F(VoxelProjectUpdateTest, FollowsTheSharedPlaybackOfTheSession)
{
    auto project = MakeProject(5, false);
    project->LoadFirstFrame();
    Client().ClearCalls();

    // Not following: the session's values are left alone.
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(true));
    Client().World().Set(StateSync::GlobalBlock::FrameHz, uint8_t(7));
    project->Update(0.01f);
    EXPECT_FALSE(project->IsPlaying());
    EXPECT_EQ(project->GetFrameHzIndex(), 5);
    EXPECT_FALSE(project->AreMovieControlsDirty());

    Client().SetState(2);
    project->Update(0.01f);
    EXPECT_TRUE(project->IsPlaying());
    EXPECT_EQ(project->GetFrameHzIndex(), 7);
    EXPECT_TRUE(project->AreMovieControlsDirty());
    // Following publishes nothing back.
    EXPECT_TRUE(Client().GetCalls().empty());

    // While playing the shared time point is not taken over.
    project->SetAreMovieControlsDirty(false);
    Client().World().Set(StateSync::GlobalBlock::TimepointID, uint32_t(3));
    project->Update(0.0f);
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    EXPECT_FALSE(project->AreMovieControlsDirty());

    // Stopped: everybody shows the shared frame.
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(false));
    project->Update(0.0f);
    EXPECT_FALSE(project->IsPlaying());
    EXPECT_EQ(project->GetCurrentFrameId(), 3);
    EXPECT_TRUE(project->AreMovieControlsDirty());
    EXPECT_TRUE(Client().GetCalls().empty());

    // Values that name no rate or no frame are not taken over.
    project->SetAreMovieControlsDirty(false);
    Client().World().Set(StateSync::GlobalBlock::FrameHz, uint8_t(9));
    Client().World().Set(StateSync::GlobalBlock::TimepointID, uint32_t(5));
    project->Update(0.0f);
    EXPECT_EQ(project->GetFrameHzIndex(), 7);
    EXPECT_EQ(project->GetCurrentFrameId(), 3);
    EXPECT_FALSE(project->AreMovieControlsDirty());
}

TEST_F(VoxelProjectUpdateTest, AttachedProjectFollowsTheAttachedTwinsDuringANarration)
{
    auto project = MakeProject(5, false, true);
    project->LoadFirstFrame();
    m_core->GetNarrationPlayer()->SetState(2);
    Client().World().Set(StateSync::GlobalBlock::IsMoviePlaying, bool(true));
    Client().World().Set(StateSync::GlobalBlock::FrameHz, uint8_t(1));
    Client().World().Set(StateSync::GlobalBlock::TimepointID, uint32_t(4));
    Client().World().Set(StateSync::GlobalBlock::AttachedFrameHz, uint8_t(2));
    Client().World().Set(StateSync::GlobalBlock::AttachedTimepointID, uint32_t(2));
    project->Update(0.0f);
    EXPECT_FALSE(project->IsPlaying());
    EXPECT_EQ(project->GetFrameHzIndex(), 2);
    EXPECT_EQ(project->GetCurrentFrameId(), 2);

    Client().World().Set(StateSync::GlobalBlock::IsAttachedMoviePlaying, bool(true));
    project->Update(0.0f);
    EXPECT_TRUE(project->IsPlaying());
}

// --- Voxel aspect ---------------------------------------------------------------

struct AspectCase {
    const char* name;
    bool force;
    glm::vec3 voxelSize;
    glm::vec3 scale;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const AspectCase kAspectCases[] = {
    {"Cubic", true, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    {"DeepZ", true, {1.0f, 1.0f, 4.0f}, {1.2060454f, 1.2060454f, 0.3015113f}},
    {"Off", false, {1.0f, 1.0f, 4.0f}, {1.0f, 1.0f, 1.0f}},
    {"ZeroSize", true, {0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    {"NegativeSize", true, {1.0f, -2.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    {"InfiniteSize", true, {1.0f, 1.0f, kInf}, {1.0f, 1.0f, 1.0f}},
    {"NaNSize", true, {kNaN, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
};

class AspectTest : public VoxelProjectUpdateTest, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectTest, VoxelScale)
{
    const AspectCase& c = GetParam();
    ConfigManager::SetBoolVariable("forceIsotropicity", c.force);
    auto project = MakeProject(1, true);
    project->GetProjectFile().SetVoxelSize(c.voxelSize);
    project->GetTransformation()->SetVoxelScale(glm::vec3(7.0f));
    project->Update(0.01f);
    const glm::vec3 scale = project->GetTransformation()->GetVoxelScale();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(scale[i], c.scale[i], 1e-5f) << "axis " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AspectTest, ::testing::ValuesIn(kAspectCases),
                         [](const ::testing::TestParamInfo<AspectCase>& info) { return info.param.name; });

// --- Room, progress, tablet and the neighbours' per-frame steps -----------------

TEST_F(VoxelProjectUpdateTest, PushesTheRoomLinesInOrderEveryFrame)
{
    auto project = MakeProject(3, true);
    project->SetProjectName("Cells");
    project->SetExperiment("Day 2");
    project->LoadFrame(1, false);
    RoomManager& room = m_core->Room();
    room.ClearTextlines();
    project->Update(0.01f);

    const RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    ASSERT_FALSE(render->GetName().empty());
    const std::vector<std::string> expected = {
        "Project name: <c#a0a010ff>Cells</c>",
        "Current experiment: <c#dd733cff>Day 2</c>",
        "Frame: <c#a0a010ff>2</c>",
        "Total number of frames: <c#a0a010ff>3</c>",
        "Current shader: <c#a0a010ff>" + render->GetName() + "</c>",
    };
    EXPECT_EQ(room.GetTextlines(), expected);

    // The room keeps what the frame pushed; the next frame pushes again.
    room.ClearTextlines();
    project->Update(0.01f);
    EXPECT_EQ(room.GetTextlines().size(), expected.size());
}

TEST_F(VoxelProjectUpdateTest, AutomaticCountingShowsItsProgress)
{
    auto project = MakeProject(1, false);
    RoomManager& room = m_core->Room();
    RecordingProgressHost host(room);
    project->Update(0.01f);
    EXPECT_FALSE(room.HasProgressBar()) << "no count runs";

    auto counter = std::make_shared<TestAutoCounter>(project.get(), &project->GetTaskManager(), 0.5f, false);
    project->SetAutoCounter(counter);
    counter->SetProgress(0.25f);
    project->Update(0.01f);
    EXPECT_TRUE(room.HasProgressBar());
    EXPECT_EQ(room.GetProgressTitle(), "Auto Counting");
    EXPECT_FLOAT_EQ(room.GetProgress(), 0.25f);

    counter->SetProgress(0.75f);
    project->Update(0.01f);
    EXPECT_FLOAT_EQ(room.GetProgress(), 0.75f);

    counter->SetProgress(1.0f);
    project->Update(0.01f);
    EXPECT_FALSE(room.HasProgressBar());
    // A finished count opens no new bar.
    project->Update(0.01f);
    EXPECT_FALSE(room.HasProgressBar());
    EXPECT_EQ(host.GetCalls(), (std::vector<std::string>{"open Auto Counting", "update 25", "update 75", "close"}));
}

// Without a host to show it, the room opens no bar: the count runs unseen.
TEST_F(VoxelProjectUpdateTest, AutomaticCountingWithoutAProgressHostOpensNoBar)
{
    auto project = MakeProject(1, false);
    auto counter = std::make_shared<TestAutoCounter>(project.get(), &project->GetTaskManager(), 0.5f, false);
    project->SetAutoCounter(counter);
    counter->SetProgress(0.25f);
    project->Update(0.01f);
    EXPECT_FALSE(m_core->Room().HasProgressBar());
    counter->SetProgress(1.0f);
    project->Update(0.01f);
    EXPECT_FALSE(m_core->Room().HasProgressBar());
}

TEST_F(VoxelProjectUpdateTest, ShowsReadyStatisticsOnTheTabletOnce)
{
    // The tablet's pages, from the shipped layout.
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    GUILoader::GetInstance().SetGUIFolder("Menus/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    Tablet& tablet = *m_core->GetTablet();
    tablet.Init(glm::ivec2(Tablet::kScreenWidth, Tablet::kScreenHeight), glm::ivec2(Tablet::kDPI));
    ASSERT_NE(tablet.GetRoot(), nullptr);
    auto text = [&](const char* name) { return dynamic_cast<Label&>(*tablet.GetRoot()->FindElement(name)).m_text; };
    auto& histogram = dynamic_cast<Histogram&>(*tablet.GetRoot()->FindElement("HistogramContent"));
    const std::vector<glm::vec4> blank = histogram.GetHistogram();

    auto project = MakeProject(1, false);
    OctreeDriver& driver = *project->GetOctree();
    // The statistics of queued mask passes wait for the queue.
    driver.SetStatsReady(true);
    project->QueueMaskStatistics(4);
    project->Update(0.01f);
    EXPECT_EQ(text("PorosityText"), "");
    EXPECT_EQ(histogram.GetHistogram(), blank);
    EXPECT_TRUE(driver.GetStatsReady());

    SB::Camera camera;
    project->OnNonUIRender(0, false, &camera); // takes the queued id
    project->Update(0.01f);
    EXPECT_EQ(histogram.GetHistogram(), driver.GetHistogram());
    EXPECT_EQ(histogram.GetColorMatrix(), project->GetColorMatrix());
    EXPECT_EQ(text("PorosityText").rfind("<b><c#3C3C3C46>POROSITY </c></b> ", 0), 0u) << text("PorosityText");
    EXPECT_FALSE(driver.GetStatsReady());

    EXPECT_EQ(text("coloc_result_1"), "");
    driver.SetColocReady(true);
    project->Update(0.01f);
    EXPECT_NE(text("coloc_result_1"), "");
    dynamic_cast<Label&>(*tablet.GetRoot()->FindElement("coloc_result_1")).m_text.clear();
    project->Update(0.01f);
    EXPECT_EQ(text("coloc_result_1"), "") << "shown once";
    EXPECT_FALSE(driver.GetColocReady());
}

TEST_F(VoxelProjectUpdateTest, StepsTheNeighboursEveryFrame)
{
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
    auto project = MakeProject(1, true);
    MeshSet& meshes = *project->GetMeshSetPtr();
    const auto headInModel = [&] {
        return project->GetTransformation()->WorldToModel(m_core->GetVRWorldTransform()->GetWorldHeadPosition());
    };
    // The mesh set follows the head in every frame: it sees where the head
    // has moved to since the frame before.
    const glm::vec3 head(0.2f, 0.3f, 3.0f);
    m_core->GetVRWorldTransform()->SetHeadPosition(head);
    Client().World().Set(StateSync::GlobalBlock::MVDSource, uint8_t(2));
    // A plot's frame consumes its dataset's changed flag: only the current
    // source's plot is updated.
    auto& plots = project->GetMultivariateDataMap();
    for (auto& [source, plot] : plots)
        plot->GetDataset().SetChanged(true);
    project->Update(0.5f);
    EXPECT_EQ(meshes.GetLastHeadModel(), headInModel());
    m_core->GetVRWorldTransform()->SetHeadPosition(head + glm::vec3(0.1f, 0.0f, -0.5f));
    const glm::vec3 before = meshes.GetLastHeadModel();
    project->Update(0.25f);
    EXPECT_NE(meshes.GetLastHeadModel(), before);
    EXPECT_EQ(meshes.GetLastHeadModel(), headInModel());
    // The head slab is off: the project's slab is left alone.
    EXPECT_FALSE(project->GetIsSlabSet());
    EXPECT_FALSE(plots.at(MVD::DataSource::MaskStatistics)->GetDataset().IsChanged());
    EXPECT_TRUE(plots.at(MVD::DataSource::Annotation)->GetDataset().IsChanged());
    EXPECT_TRUE(plots.at(MVD::DataSource::None)->GetDataset().IsChanged());
    // The renderer's clock is the base project's millisecond clock.
    EXPECT_FLOAT_EQ(project->GetDVR().lock()->GetTime(), 0.75f);

    // Sources without a plot are ignored.
    Client().World().Set(StateSync::GlobalBlock::MVDSource, uint8_t(7));
    plots.at(MVD::DataSource::MaskStatistics)->GetDataset().SetChanged(true);
    project->Update(0.0f);
    EXPECT_TRUE(plots.at(MVD::DataSource::MaskStatistics)->GetDataset().IsChanged());
}

// The shared display settings are applied in the frames in which the world
// state reports a change, before the blocks are scheduled.
TEST_F(VoxelProjectUpdateTest, AppliesSharedSettingsWhenTheWorldStateChanged)
{
    auto project = MakeProject(1, true);
    ASSERT_GT(project->GetRenderSchemes()->GetRenderCount(), 1);
    ASSERT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 0);
    Client().ResetSharedDisplayState();
    Client().World().Set(StateSync::GlobalBlock::ShaderRenderID, int32_t(1));
    project->Update(0.01f);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 0) << "nothing changed";

    Client().SetHasChanged(true);
    project->Update(0.01f);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 1);
}

struct MeshClipCase {
    const char* name;
    bool setting;
    bool following;
    bool shared;
    int expectedCount;
};

const MeshClipCase kMeshClipCases[] = {
    {"SettingOn", true, false, false, 3},
    {"SettingOff", false, false, true, 0},
    {"SharedOnWhileFollowing", false, true, true, 3},
    {"SharedOffWhileFollowing", true, true, false, 0},
};

class MeshClipTest : public VoxelProjectUpdateTest, public ::testing::WithParamInterface<MeshClipCase> {};

TEST_P(MeshClipTest, MeshesClipWithTheDriversPlanes)
{
    const MeshClipCase& c = GetParam();
    ConfigManager::SetBoolVariable("cutMesh", c.setting);
    auto project = MakeProject(1, false);
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    planes[0] = planes[1] = planes[2] = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    project->GetOctree()->SetCutPlanes(planes, 3);
    Client().SetState(c.following ? 2 : 0);
    Client().World().Set(StateSync::GlobalBlock::CutMeshes, bool(c.shared));
    project->GetMeshSetPtr()->SetCutPlaneCount(-1);
    project->Update(0.01f);
    EXPECT_EQ(project->GetMeshSetPtr()->GetCutPlaneCount(), c.expectedCount);
}

INSTANTIATE_TEST_SUITE_P(Sources, MeshClipTest, ::testing::ValuesIn(kMeshClipCases),
                         [](const ::testing::TestParamInfo<MeshClipCase>& info) { return info.param.name; });

// --- Replicated cut-plane option ------------------------------------------------

TEST_F(VoxelProjectUpdateTest, CutPlanesSwitchTheOptionOnAndShareTheVariantOnce)
{
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "main");
        auto project = MakeProject(1, true, attached);
        RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        if (render->IsOptionEnabled("CUT_PLANE"))
            render->EnableOption("CUT_PLANE", false, false);
        ASSERT_FALSE(render->IsOptionEnabled("CUT_PLANE"));

        // Without planes the option stays off.
        Client().ClearCalls();
        project->Update(0.01f);
        EXPECT_FALSE(render->IsOptionEnabled("CUT_PLANE"));

        std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
        planes[0] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        project->GetOctree()->SetCutPlanes(planes, 1);
        project->Update(0.01f);
        project->Update(0.01f);
        EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
        const char* expected = attached ? "UpdateAttachedShaderVariant" : "UpdateShaderVariant";
        EXPECT_EQ(Client().GetCalls(), std::vector<std::string>{expected});
        EXPECT_EQ(attached ? Client().World().Get<int32_t>(StateSync::GlobalBlock::AttachedShaderVariant)
                           : Client().World().Get<int32_t>(StateSync::GlobalBlock::ShaderVariant),
                  render->GetActiveVariant());
    }
}

// --- Drawing --------------------------------------------------------------------

// Three queued mask ids start one pass each on three frames, last queued
// first; the fourth frame gives the ROI manager's mask back and asks for the
// histogram of the user's own mask.
TEST_F(VoxelProjectUpdateTest, MaskStatisticsQueueRunsOnePassPerFrame)
{
    auto project = MakeProject(1, false);
    project->GetROIManager()->SetMaskID(12);
    for (uint16_t id : {3, 5, 9})
        project->QueueMaskStatistics(id);
    OctreeDriver& driver = *project->GetOctree();
    SB::Camera camera;

    const uint16_t expected[] = {9, 5, 3};
    for (int frame = 0; frame < 3; ++frame) {
        project->OnNonUIRender(0, false, &camera);
        EXPECT_EQ(driver.GetMaskID(), expected[frame]) << "frame " << frame;
        EXPECT_EQ(project->GetMaskStatisticsQueueSize(), static_cast<size_t>(2 - frame));
        EXPECT_TRUE(project->GetRestoreMaskAfterStatistics());
        EXPECT_TRUE(driver.GetStatsRequested());
        EXPECT_EQ(project->createHistogramCalls, 0);
    }
    project->OnNonUIRender(0, false, &camera);
    EXPECT_EQ(driver.GetMaskID(), 12);
    EXPECT_EQ(project->createHistogramCalls, 1);
    EXPECT_FALSE(project->GetRestoreMaskAfterStatistics());

    // Nothing queued: the draw leaves the mask alone.
    driver.SetMaskID(2);
    project->OnNonUIRender(0, false, &camera);
    EXPECT_EQ(driver.GetMaskID(), 2);
    EXPECT_EQ(project->createHistogramCalls, 1);

    // Every draw draws the meshes and the DVID view too.
    EXPECT_EQ(project->GetMeshSetPtr()->GetRenderCount(), 5);
    EXPECT_EQ(RecordingDVIDGrabber::Of(project->GetDVIDGrabber()).GetRenderCount(), 5);
}

// A generated phantom, streamed by the project's own update and drawn by
// its own draw: a bright cube in the middle of the picture, dark corners.
TEST_F(VoxelProjectUpdateTest, DrawsAPhantomIntoAFramebuffer)
{
    constexpr int kSize = PhantomScreen::kSize;
    PhantomScreen screen(*m_core);
    ASSERT_TRUE(screen.Valid());
    auto project = std::make_unique<UpdateTestProject>(m_core.get(), false);
    // A cube over the middle third of a 24³ block.
    screen.Bind(*project, m_core.get(), Phantom{glm::ivec3(8), glm::ivec3(16)});
    const std::vector<uint8_t> pixels = screen.DrawWhileBusy(*project, 5);
    ASSERT_FALSE(project->IsBusy()) << "the phantom's block did not load";

    const auto alpha = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * kSize + x) * 4 + 3]; };
    EXPECT_GE(alpha(kSize / 2, kSize / 2), 128) << "the cube is not drawn in the middle";
    for (int corner = 0; corner < 4; ++corner) {
        const int x = (corner & 1) ? kSize - 2 : 1;
        const int y = (corner & 2) ? kSize - 2 : 1;
        EXPECT_LE(alpha(x, y), 2) << "corner " << corner;
    }
    // The cube spans the middle third of the volume's [-1, 1] box: its near
    // face at z = 1/3 projects to about ±0.118 of the half-height; outside
    // its outline (the far face at -1/3 gives less) the picture is dark.
    int lit = 0, strayLit = 0;
    const float t = std::tan(glm::radians(30.0f));
    const float halfNear = (1.0f / 3.0f) / ((3.2f - 1.0f / 3.0f) * t) * kSize / 2.0f;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float dx = std::fabs(x + 0.5f - kSize / 2.0f), dy = std::fabs(y + 0.5f - kSize / 2.0f);
            if (alpha(x, y) > 2) {
                ++lit;
                if (dx > halfNear + 2.0f || dy > halfNear + 2.0f)
                    ++strayLit;
            }
        }
    EXPECT_GT(lit, 16);
    EXPECT_EQ(strayLit, 0);
}

// --- Onion series in a session ----------------------------------------------------

TEST_F(VoxelProjectUpdateTest, OnionSeriesArePublishedAndAPeersSeriesTakenOverAtTheUpdate)
{
    auto project = MakeProject(4, true);
    OnionTrackingManager& onion = *project->GetOnionTrackingManager();
    onion.CreatePointSeries(0, {1, 2, 3}, {240, 0, 15});
    OnionSeriesMap published;
    ASSERT_TRUE(Annotations::DecodeOnionSeriesMap(
        Client().World().Dynamic().SlotBytes(StateSync::DynamicState::MultiTrackingSeries), "test",
        published));
    ASSERT_EQ(published.count(1), 1u);
    EXPECT_EQ(published.at(1).m_framePositions.at(0), glm::vec3(1, 2, 3));
    EXPECT_EQ(SharedMultiTrackingHash(Client().World()), onion.GetHash());
    EXPECT_EQ(onion.GetHash().size(), 64u);

    // A peer's series, with a hash longer than the global block keeps.
    OnionSeriesMap peer;
    peer[4] = OnionPointSeries(1, {5, 5, 5}, {0, 0, 255}, nullptr);
    Client().UpdateMultiTrackingSeries(peer);
    Client().UpdateMultiTrackingHash(std::string(70, 'b'));
    EXPECT_EQ(SharedMultiTrackingHash(Client().World()), std::string(64, 'b'));
    Client().SetHasChanged(true);
    project->Update(0.01f);
    ASSERT_EQ(onion.GetSeries().size(), 1u);
    ASSERT_EQ(onion.GetSeries().count(4), 1u);
    EXPECT_EQ(onion.GetHash(), std::string(64, 'b'));
    ASSERT_TRUE(onion.GetSeries().at(4).m_grabHandle);
    EXPECT_EQ(onion.GetSeries().at(4).m_grabHandle->GetPosition(), glm::vec3(5, 5, 5));
}

} // namespace
