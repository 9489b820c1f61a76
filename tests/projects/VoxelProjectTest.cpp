/*
 * Runs a voxel project through its life, from construction and Init through key presses and frame
 * loading to destruction, and checks what it leaves in the objects around it. The core outlives
 * each project, so its recording client, input manager, event manager and scene can be inspected
 * after the project has gone. Probes subscribed to GUI actions show what was sent and, for the
 * closing tests, when. Those tests start slow background work, end the project's scope while it
 * runs, and read from the closing action whether the work was done by then. Order matters
 * throughout: a probe subscribes before the action it waits for, and recorded calls are cleared
 * just before the step under test.
 */
#include "VoxelProjectTestSupport.h"
#include "support/SharedWorldFields.h"
#include "support/RecordingMultiplayerClient.h"

#include "projects/Crosshair.h"

#include "volumerender/DataSliceRenderer.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "meshes/MeshSet.h"
#include "foundation/BasicEvents.h"
#include "foundation/ObjectScene.h"
#include "app/core/InputManager.h"
#include "app/menus/MenuStateMachine.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace LumivoxTest;

namespace {

// Records the GUI actions sent with a given mask.
class GUIActionProbe : public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    // Joins action and argument with an equals sign, so an action sent with an empty argument is
    // recorded as "histogramTab=".
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { m_actions.push_back(action.action + "=" + action.argument); }
    std::vector<std::string> m_actions;
};

} // namespace

using VoxelProjectTest = ProjectGLTest;

TEST_F(VoxelProjectTest, ConstructionAndInit)
{
    TestVoxelProject project(m_core.get(), false);
    EXPECT_EQ(project.GetType(), BaseProject::Type::Voxel);
    EXPECT_EQ(static_cast<int>(project.GetType()), 1);
    BaseProject* base = &project;
    EXPECT_EQ(BaseProject::ToVoxelProject(base), &project);
    // Before Init there are no render schemes and no transform, so callers must expect null from
    // both, while the multivariate map and the frame settings are filled by the constructor.
    EXPECT_EQ(project.GetRenderSchemes(), nullptr);
    EXPECT_EQ(project.GetTransformation(), nullptr);
    EXPECT_EQ(project.GetMultivariateDataMap().size(), 3u);
    EXPECT_EQ(project.GetFrameHzIndexEnd(), 9);
    EXPECT_EQ(project.GetCurrentFrameId(), -1);

    project.Init();
    RenderSchemes* schemes = project.GetRenderSchemes();
    ASSERT_NE(schemes, nullptr);
    EXPECT_EQ(project.GetRenderSchemes(), schemes);
    EXPECT_FALSE(project.GetDVR().expired());
    ASSERT_NE(project.GetDataSliceRenderer(), nullptr);
    EXPECT_NE(project.GetDataSliceRenderer()->GetShader(), nullptr);
    ASSERT_NE(project.GetCrosshair(), nullptr);
    EXPECT_FALSE(project.GetCrosshair()->GetVisible());
    ASSERT_NE(project.GetTransformation(), nullptr);
    const Box box = project.GetTransformation()->GetBox();
    EXPECT_EQ(box.min, glm::vec3(-1.0f));
    EXPECT_EQ(box.max, glm::vec3(1.0f));
    // Init alone loads no data: the load state is still 0 and the project counts as busy.
    EXPECT_TRUE(project.IsBusy());
    EXPECT_EQ(project.GetLoadState(), 0);

    // Picks index 5, which stands for 15 frames per second, and publishes the index and not the
    // rate. The shared field is a uint8_t.
    project.ResetFrameHz();
    EXPECT_EQ(project.GetFrameHzIndex(), 5);
    EXPECT_FLOAT_EQ(project.GetFrameHzValue(), 15.0f);
    EXPECT_EQ(m_core->Client().World().Get<uint8_t>(StateSync::GlobalBlock::FrameHz), 5);

    InputManager& input = *m_core->GetInputManager();
    EXPECT_EQ(input.GetBindingCount(VoxelProject::kKeyM), 1u);
    EXPECT_EQ(input.GetBindingCount(VoxelProject::kKeyF5), 1u);

    // The colour rule joins the base rule in grammar rule 2.
    RecordingVoiceCommandManager& voice = m_core->Voice();
    EXPECT_EQ(voice.GetAppliedRules().at(2), "((annotation|room)|(red|green|blue|white))");
    EXPECT_EQ(voice.GetCommandPatterns().at(2), "(red|green|blue|white)");
    // The project once, its counting points and its review markers (colour
    // commands).
    EXPECT_EQ(m_core->GetEventManager()->GetChannel<VoiceCmd::VoiceCommandEvent>().GetReceiverCount(), 3u);

    // A second Init replaces the render schemes.
    project.Init();
    EXPECT_NE(project.GetRenderSchemes(), nullptr);
}

TEST_F(VoxelProjectTest, FoveationFollowsTheMKeyOnRelease)
{
    TestVoxelProject project(m_core.get(), false);
    project.Init();
    // Fixes the starting value, so the checks do not depend on the default for the display in use.
    // Press and repeat leave it true, the first release turns it false and the second turns it
    // true again.
    project.SetFoveated(true);
    InputManager& input = *m_core->GetInputManager();

    input.Dispatch(VoxelProject::kKeyM, KeyBinding::kPress);
    input.Dispatch(VoxelProject::kKeyM, KeyBinding::kRepeat);
    EXPECT_TRUE(project.GetIsFoveatedEnabled());
    input.Dispatch(VoxelProject::kKeyM, KeyBinding::kRelease);
    EXPECT_FALSE(project.GetIsFoveatedEnabled());
    input.Dispatch(VoxelProject::kKeyM, KeyBinding::kRelease);
    EXPECT_TRUE(project.GetIsFoveatedEnabled());

    // Without the desktop virtual display a new project starts unfoveated.
    m_core->SetUseVirtualDisplay(false);
    // Built after the display flag is cleared, because the starting value is settled during
    // construction or Init and the earlier project is not affected.
    TestVoxelProject headset(m_core.get(), false);
    headset.Init();
    EXPECT_FALSE(headset.GetIsFoveatedEnabled());
    m_core->SetUseVirtualDisplay(true);
}

TEST_F(VoxelProjectTest, F5SwitchesTheCurrentProjectOnlyWithTwoOpen)
{
    // F5 has no effect while the virtual display is on, as the last step of this test shows, so it
    // must be off before the first key press.
    m_core->SetUseVirtualDisplay(false);
    TestVoxelProject project(m_core.get(), true);
    project.Init();
    GUIActionProbe probe;
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&probe, 255);

    // Starts from not current, so the key has something to change. With no second project open it
    // can only turn the project on, and no GUI action goes out.
    project.SetIsCurrent(false);
    m_core->GetInputManager()->Dispatch(VoxelProject::kKeyF5, KeyBinding::kRelease);
    EXPECT_TRUE(project.GetIsCurrent()); // alone, it is always current
    EXPECT_TRUE(project.GetIsBoundingBoxFading());
    EXPECT_TRUE(probe.m_actions.empty());

    // With a second project open, each press flips this one.
    m_core->SetAttachedProject(std::make_unique<TestVoxelProject>(m_core.get(), true));
    m_core->GetInputManager()->Dispatch(VoxelProject::kKeyF5, KeyBinding::kRelease);
    EXPECT_FALSE(project.GetIsCurrent());
    EXPECT_FALSE(project.GetIsBoundingBoxEnabled());
    m_core->GetInputManager()->Dispatch(VoxelProject::kKeyF5, KeyBinding::kRelease);
    EXPECT_TRUE(project.GetIsCurrent());
    EXPECT_TRUE(project.GetIsBoundingBoxFading());
    // Two presses give two actions with the same argument, whether the project was being switched
    // off or on.
    EXPECT_EQ(probe.m_actions, (std::vector<std::string>{"wrist_selection_action=1", "wrist_selection_action=1"}));

    // On the desktop virtual display the key does nothing.
    m_core->SetUseVirtualDisplay(true);
    m_core->GetInputManager()->Dispatch(VoxelProject::kKeyF5, KeyBinding::kRelease);
    EXPECT_TRUE(project.GetIsCurrent());
    m_core->CloseProjects();
}

TEST_F(VoxelProjectTest, DestructionResetsTheSharedStateInOrder)
{
    RecordingMultiplayerClient& client = m_core->Client();
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    GUIActionProbe probe;
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&probe, 0x40);

    // Held by pointer so that the destructor can be run at a chosen point, with the recorded calls
    // cleared just before it.
    auto project = std::make_unique<TestVoxelProject>(m_core.get(), true);
    project->Init();
    const std::shared_ptr<MVD::Visualization> plot = project->GetMultivariateDataMap()[MVD::DataSource::Annotation];
    MVD::Dataset dataset("plot", {std::make_shared<MVD::FloatColumn>(), std::make_shared<MVD::FloatColumn>()});
    dataset.AddRow("0", {"1", "2"});
    plot->SetDataset(dataset);
    plot->Rebuild();
    ASSERT_EQ(plot->GetPoints().size(), 1u);
    // The test keeps its own reference to the point. The point therefore survives the project, and
    // its absence from the scene later must come from being removed, not from being freed.
    const std::shared_ptr<InteractiveObject> point = plot->GetPoints()[0].m_object;
    const auto inScene = [&] {
        const auto& objects = m_core->GetObjectScene()->GetObjects();
        return std::find(objects.begin(), objects.end(), point) != objects.end();
    };
    ASSERT_TRUE(inScene());
    const std::shared_ptr<MeshManager> meshes = project->ShareMeshManager();
    // A time other than 0, so that the 0 found after destruction shows a reset.
    m_core->GetKeyFrameManager()->SetTime(20000, false);
    client.ClearCalls();
    project.reset();
    // Menus holding the mesh manager rebuild their lists.
    EXPECT_EQ(meshes->GetAreMeshListsDirty(), std::make_pair(true, true));

    // The exact order in which the destructor publishes. This project is attached, so the list
    // opens with the attached transform; the main project opens with UpdateProjectTransform
    // instead, as checked further down.
    const std::vector<std::string> expected = {
        "UpdateAttachedProjectTransform", "UpdateCutplanes", "UpdateCountingPoints", "UpdateCountingPointColorMap",
        "UpdateMultiTrackingSeries", "UpdateMultiTrackingHash", "UpdateArrowDecorations", "UpdateBoxDecorations",
        "UpdateAngleMeasurements", "UpdateLengthMeasurements", "UpdateSurfaceTagOpacities",
        "UpdateRayCasterTransform", "UpdateIsRayCasterSaved", "UpdateMVDSource"};
    EXPECT_EQ(client.GetCalls(), expected);
    // The transform is reset to a matrix of zeros and not to the identity, so a receiver can tell
    // the two apart.
    EXPECT_EQ(client.World().Get<glm::mat4>(StateSync::GlobalBlock::AttachedProjectTransformation), glm::mat4(0.0f));
    EXPECT_EQ(SharedCutplanes(client.World()), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    EXPECT_EQ(client.World().Get<uint8_t>(StateSync::GlobalBlock::MVDSource), 0);
    EXPECT_EQ(m_core->GetInputManager()->GetBindingCount(VoxelProject::kKeyM), 0u);
    EXPECT_EQ(m_core->GetInputManager()->GetBindingCount(VoxelProject::kKeyF5), 0u);
    EXPECT_FALSE(inScene());
    EXPECT_TRUE(menus.IsToolbarDirty());
    EXPECT_EQ(probe.m_actions, std::vector<std::string>{"histogramTab="});
    EXPECT_EQ(m_core->GetKeyFrameManager()->GetTime(), 0) << "the user's key frames are dropped";

    // The main project resets its own transform; one never initialised has
    // no transform to delete and no bindings to remove.
    client.ClearCalls();
    {
        // Constructed and destroyed within the braces, so the calls read after them include those
        // of the destructor.
        TestVoxelProject uninitialised(m_core.get(), false);
    }
    ASSERT_FALSE(client.GetCalls().empty());
    EXPECT_EQ(client.GetCalls().front(), "UpdateProjectTransform");

    // While a narration restores the world state nothing is sent.
    client.ClearCalls();
    // Set before the project exists, so the empty list covers the constructor and Init as well as
    // the destructor.
    m_core->GetNarrationPlayer()->SetIsRestoringState(true);
    {
        TestVoxelProject restoring(m_core.get(), false);
        restoring.Init();
    }
    EXPECT_TRUE(client.GetCalls().empty());
    m_core->GetNarrationPlayer()->SetIsRestoringState(false);
}

TEST_F(VoxelProjectTest, IsBusyUntilAFrameHasLoaded)
{
    // Declared before the project and so destroyed after it: the folder is still there while the
    // project shuts down.
    TempDir folder;
    TestVoxelProject project(m_core.get(), false);
    EXPECT_TRUE(project.IsBusy());
    project.Init();
    project.BindProject(MakeGeneratedProject(3, 1, folder));
    EXPECT_TRUE(project.IsBusy());
    project.LoadFirstFrame();
    // Asking for the first frame moves the load state from 0 to 1 and sets the current frame to 0,
    // but the project stays busy, as the request alone does not finish the load.
    EXPECT_EQ(project.GetLoadState(), 1);
    EXPECT_TRUE(project.IsBusy());
    EXPECT_EQ(project.GetOctree()->GetCurrentFrame(), 0);
}

namespace {

// Notes whether the project's own worker job had finished when the closing
// project announced itself (after it deleted its transform).
class ClosingProbe : public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    explicit ClosingProbe(std::shared_ptr<std::atomic<bool>> done) : m_done(std::move(done)) {}
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override
    {
        // This is the action a closing project sends, so the flag is sampled at that moment.
        // Reading it after the scope ends would not show whether the work finished early enough.
        if (action.action == "histogramTab")
            m_doneWhenClosed = m_done->load();
    }
    std::shared_ptr<std::atomic<bool>> m_done;
    // Stays false if the closing action never arrives, so a project that closes without sending it
    // fails the test too.
    bool m_doneWhenClosed = false;
};

} // namespace

TEST_F(VoxelProjectTest, OwnWorkFinishesBeforeTheTransformGoes)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    ClosingProbe probe(done);
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&probe, 0x40);
    {
        TestVoxelProject project(m_core.get(), false);
        project.Init();
        // The job copies both shared pointers, so the flags stay valid however long it runs. The
        // 100 ms sleep keeps it busy while the destructor begins.
        project.GetTaskManager().AddTask([done, started](std::function<void()>&) {
            started->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done->store(true);
        });
        // Waits until the job is really running. Otherwise the scope could end while it was still
        // queued, and the test would not cover work in progress.
        while (!started->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(probe.m_doneWhenClosed);
}

namespace {

// A skeleton build slower than a frame.
class SlowSkeletons : public SWCManager {
public:
    // Raises m_started on entry and m_done after the sleep, which gives the test a window in which
    // the build is known to be under way.
    void Update(GeometryRenderer*, const ISkeletonScene*, float) override
    {
        m_started->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_done->store(true);
    }
    std::shared_ptr<std::atomic<bool>> m_started = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_done = std::make_shared<std::atomic<bool>>(false);
};

class SkeletonSwapProject : public TestVoxelProject {
public:
    using TestVoxelProject::TestVoxelProject;
    // Assigns the inherited member directly, which takes a derived class. The test keeps its own
    // reference to the manager and so can read the flags after the project has gone.
    void ReplaceSWCManager(std::shared_ptr<SWCManager> manager) { m_swcManager = std::move(manager); }
};

} // namespace

TEST_F(VoxelProjectTest, SkeletonBuildFinishesBeforeTheTransformGoes)
{
    auto skeletons = std::make_shared<SlowSkeletons>();
    ClosingProbe probe(skeletons->m_done);
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&probe, 0x40);
    {
        SkeletonSwapProject project(m_core.get(), false);
        project.Init();
        project.ReplaceSWCManager(skeletons);
        // The qualified name skips virtual dispatch and runs the base class step alone, which
        // starts the skeleton build without the work a derived Update would add. It has to follow
        // the swap, or the original manager would be the one updated.
        project.BaseProject::Update(0.016f);
        while (!skeletons->m_started->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(probe.m_doneWhenClosed);
}
