// The viewing state of an open project: what its push makes and binds, the
// keyboard's frame steps and turns, its menu button, and the projects it
// closes when it goes.
#include "MenuTestSupport.h"
#include "support/LogCapture.h"
#include "volumerender/OctreeTestSupport.h"

#include "app/core/InputManager.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/vrscene/ScreenSaver.h"

#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "narration/KeyFrameManager.h"
#include "foundation/VRWorldTransform.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using LumivoxTest::TestMenuStateOf;
using Viewer = DenseVoxelViewerState;

namespace {

// The comma and period keys step frames and the keypad keys turn the project. The tests walk this
// list to check that a push binds all eight keys, or none of them.
constexpr int kViewKeys[] = {Viewer::kCommaKey, Viewer::kPeriodKey, Viewer::kKeypad1, Viewer::kKeypad2,
                             Viewer::kKeypad4,  Viewer::kKeypad6,   Viewer::kKeypad7, Viewer::kKeypad8};

// A volume project bound to an in-memory project of a few frames, as if its
// file had been opened.
class FramesProject : public VoxelProject {
public:
    FramesProject(IProjectCore* core, int frames) : VoxelProject(core, false)
    {
        auto implementation = std::make_shared<OctreeTest::FakeProject>(8, 1, glm::ivec3(8), frames);
        implementation->SetPointer(implementation);
        m_project = ProjectIO::Project(implementation);
    }
};

class DenseVoxelViewerStateTest : public MenuMachineTest {
protected:
    // Demo mode is set through a static call, not on an object the fixture owns, so it is put back
    // here to keep a test that turned it on from changing the next one.
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        MenuMachineTest::TearDown();
    }
    // The bottom state and a main menu, as the library leaves them.
    void PushLibrary()
    {
        // These two states take indices 0 and 1, so a viewer pushed next is the third state, at
        // index 2. That is the depth at which it makes a project.
        m_machine->PushState<DefaultMenuState>();
        m_machine->PushState<TestMenuStateOf<MenuState::kMainMenu, true>>();
    }
    // The machine owns the returned state. After a pop the pointer is good only until the next
    // Update, which deletes popped states.
    Viewer* PushViewer()
    {
        PushLibrary();
        return m_machine->PushState<Viewer>();
    }
    InputManager& Input() { return *m_core->GetInputManager(); }
    // The key frames' view reset with the virtual display places the world
    // anew: whether the world left a marked place since MarkView.
    void MarkView() { m_core->GetVRWorldTransform()->SetTranslation(glm::vec3(7.0f)); }
    // The exact comparison works because the marked value is stored and read back without
    // arithmetic. It is meaningful only if MarkView ran before the push under test.
    bool ViewWasReset() { return m_core->GetVRWorldTransform()->GetTranslation() != glm::vec3(7.0f); }
    ITransformation& Placement() { return *m_core->GetMainProjectTransformation(); }
    // Runs whole frames of 1/60 s between press and release, so 60 frames hold the key for one
    // second. The release comes after the last update and adds no turn of its own.
    void Hold(int key, int frames)
    {
        Input().Dispatch(key, KeyBinding::kPress);
        for (int frame = 0; frame < frames; ++frame)
            m_machine->Update(1.0f / 60.0f);
        Input().Dispatch(key, KeyBinding::kRelease);
    }
    // glm matrices are indexed column first. The tolerance absorbs the rounding that builds up
    // when one turn is made of 60 small ones.
    static void ExpectNear(const glm::mat4& actual, const glm::mat4& expected)
    {
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(actual[column][row], expected[column][row], 1e-4f) << column << "," << row;
    }
};

} // namespace

TEST_F(DenseVoxelViewerStateTest, PushedThirdItMakesTheProjectBindsItsKeysAndClosesTheProjectAfterThePop)
{
    MarkView();
    Viewer* viewer = PushViewer();
    EXPECT_EQ(viewer->GetStateId(), 0);
    EXPECT_FALSE(viewer->IsMenuOpen());
    EXPECT_TRUE(viewer->WantsNonGUIDraw());
    // Kept to compare with later: the same pointer must still be current after the pop, and gone
    // after the update that follows.
    VoxelProject* project = m_core->GetCurrentProject();
    ASSERT_NE(project, nullptr);
    EXPECT_FALSE(project->GetIsAttached());
    EXPECT_TRUE(ViewWasReset());
    EXPECT_EQ(m_core->Voice().GetGrammarRuleStack().GetRules(), (std::vector<int>{0, Viewer::kGrammarRule}));
    for (int key : kViewKeys) {
        SCOPED_TRACE(key);
        // A frame key acts on release alone and needs one binding. A keypad key needs two, a press
        // to set its bit and a release to clear it.
        const bool frameKey = key == Viewer::kCommaKey || key == Viewer::kPeriodKey;
        EXPECT_EQ(Input().GetBindingCount(key), frameKey ? 1u : 2u);
    }

    // Read after the push, so that the difference of one below counts only the rebuild made by the
    // pop.
    const int wristBuilds = m_machine->GetWristMenuBuildCount();
    m_machine->PopState();
    EXPECT_EQ(m_core->Voice().GetGrammarRuleStack().GetRules(), (std::vector<int>{0}));
    // The viewer's rule is already off the stack, so this extra pop meets only the bottom rule,
    // which has to stay.
    m_core->Voice().PopGrammarRule();
    EXPECT_EQ(m_core->Voice().GetGrammarRuleStack().GetRules(), (std::vector<int>{0})) << "never below the bottom rule";
    EXPECT_EQ(m_machine->GetWristMenuBuildCount(), wristBuilds + 1);
    EXPECT_EQ(m_machine->GetWristChannelCount(), 0);
    EXPECT_EQ(Input().GetBindingCount(Viewer::kKeypad4), 0u);
    EXPECT_EQ(m_core->GetCurrentProject(), project) << "closed with the state, at the next update";
    // The pop undoes bindings and grammar at once, but the state itself is deleted in this update,
    // and the project closes with it.
    m_machine->Update(0.016f);
    EXPECT_EQ(m_core->GetCurrentProject(), nullptr);
}

TEST_F(DenseVoxelViewerStateTest, PushedAtAnotherDepthItMakesNothingAndBindsNothing)
{
    // The number of states under the viewer: 1 makes it the second state and 3 the fourth, one
    // either side of the depth it works at.
    for (int below : {1, 3}) {
        SCOPED_TRACE(below);
        // Empties the stack left by the previous pass, or the viewer would land deeper than the
        // case says.
        m_machine->PopAllStates();
        m_machine->PushState<DefaultMenuState>();
        for (int i = 1; i < below; ++i)
            m_machine->PushState<TestMenuState>();
        MarkView();
        m_machine->PushState<Viewer>();
        EXPECT_EQ(m_core->GetCurrentProject(), nullptr);
        EXPECT_FALSE(ViewWasReset());
        EXPECT_EQ(m_core->Voice().GetGrammarRuleStack().GetRules(), (std::vector<int>{0}));
        for (int key : kViewKeys)
            EXPECT_EQ(Input().GetBindingCount(key), 0u) << key;
    }
}

TEST_F(DenseVoxelViewerStateTest, CameraIsNotResetWhileANarrationOrTheScreenSaverRuns)
{
    // One row per condition that could hold back the view reset. The restoring flag does so even
    // with narration state 0, while narration state 3 does not.
    struct Case {
        const char* name;
        bool screenSaver;
        int narration;
        bool restoring;
        bool reset;
    };
    const Case cases[] = {
        {"idle", false, 0, false, true},         {"screen saver on", true, 0, false, false},
        {"recording", false, 1, false, false},   {"playing", false, 2, false, false},
        {"restoring a state", false, 0, true, false}, {"narration state 3", false, 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        // The conditions have to be in place before the push, because the push is what decides
        // whether to reset the view.
        m_core->SetScreenSaverOn(c.screenSaver);
        m_core->GetNarrationPlayer()->SetState(c.narration);
        m_core->GetNarrationPlayer()->SetIsRestoringState(c.restoring);
        MarkView();
        PushViewer();
        EXPECT_EQ(ViewWasReset(), c.reset);
        // Only the reset is held back; a project is current in every case.
        EXPECT_NE(m_core->GetCurrentProject(), nullptr);
    }
    // Puts the core back to idle, since the last rows leave a narration state set.
    m_core->SetScreenSaverOn(false);
    m_core->GetNarrationPlayer()->SetState(0);
    m_core->GetNarrationPlayer()->SetIsRestoringState(false);
}

TEST_F(DenseVoxelViewerStateTest, HeldKeypadKeysTurnTheProjectAboutItsOwnAxesOneRadianPerSecond)
{
    struct Case {
        int key;
        glm::vec3 axis;
        float sign;
    };
    // Each pair of keys shares an axis, the first turning negatively and the second positively.
    const Case cases[] = {
        {Viewer::kKeypad4, {1, 0, 0}, -1.0f}, {Viewer::kKeypad6, {1, 0, 0}, 1.0f},
        {Viewer::kKeypad2, {0, 1, 0}, -1.0f}, {Viewer::kKeypad8, {0, 1, 0}, 1.0f},
        {Viewer::kKeypad1, {0, 0, 1}, -1.0f}, {Viewer::kKeypad7, {0, 0, 1}, 1.0f},
    };
    Viewer* viewer = PushViewer();
    // A placed project: the turn is about its own origin, not the world's.
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                             glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts each key from the same placement, so the turns of earlier keys do not add up.
        Placement().SetTransform(placed);
        Hold(c.key, 60);
        // 60 frames of 1/60 s at one radian per second make one radian. The rotation multiplies
        // from the right, so it acts in the project's own axes and leaves its origin at (1, 2, 3);
        // from the left it would swing the project about the world's origin.
        ExpectNear(Placement().GetTransform(), placed * glm::rotate(glm::mat4(1.0f), c.sign, c.axis));
        // The three masks are combined with OR, so the result is 0 only if no key of any axis is
        // still marked as held.
        EXPECT_EQ(viewer->GetXAxisKeys() | viewer->GetYAxisKeys() | viewer->GetZAxisKeys(), 0) << "released";
    }

    // Both keys of a pair cancel; with no key held the frames change nothing.
    Placement().SetTransform(placed);
    Input().Dispatch(Viewer::kKeypad4, KeyBinding::kPress);
    Input().Dispatch(Viewer::kKeypad6, KeyBinding::kPress);
    // Keypad 4 sets bit 1 and keypad 6 bit 2, so both together read 3, and releasing keypad 4
    // leaves 2.
    EXPECT_EQ(viewer->GetXAxisKeys(), 3);
    for (int frame = 0; frame < 60; ++frame)
        m_machine->Update(1.0f / 60.0f);
    ExpectNear(Placement().GetTransform(), placed);
    Input().Dispatch(Viewer::kKeypad4, KeyBinding::kRelease);
    EXPECT_EQ(viewer->GetXAxisKeys(), 2);
    // No update runs between the two releases; a frame with only keypad 6 held would turn the
    // project.
    Input().Dispatch(Viewer::kKeypad6, KeyBinding::kRelease);
    for (int frame = 0; frame < 10; ++frame)
        m_machine->Update(1.0f / 60.0f);
    ExpectNear(Placement().GetTransform(), placed);
}

TEST_F(DenseVoxelViewerStateTest, FrameKeysStepOnReleaseAndAllKeysAreDeafUnderAMenu)
{
    Viewer* viewer = PushViewer();
    // The caller opens the project into the viewer's project; here a
    // generated three-frame project stands in for the file.
    auto project = std::make_unique<FramesProject>(m_core.get(), 3);
    // Ownership moves to the core in SetProject, so a plain pointer is kept to read the frame id
    // afterwards.
    FramesProject* frames = project.get();
    frames->Init();
    // Replaces the project that the viewer's push made, so the frame keys now act on the
    // three-frame one.
    m_core->SetProject(std::move(project));
    frames->LoadFrame(0, false);
    ASSERT_EQ(frames->GetCurrentFrameId(), 0);

    Input().Dispatch(Viewer::kPeriodKey, KeyBinding::kPress);
    EXPECT_EQ(frames->GetCurrentFrameId(), 0) << "a press does nothing";
    Input().Dispatch(Viewer::kPeriodKey, KeyBinding::kRelease);
    EXPECT_EQ(frames->GetCurrentFrameId(), 1);
    Input().Dispatch(Viewer::kCommaKey, KeyBinding::kRelease);
    EXPECT_EQ(frames->GetCurrentFrameId(), 0);

    // A menu over the viewer: its bindings are off and it gets no update.
    m_machine->PushState<TestMenuStateOf<MenuState::kVolumeActions, true>>();
    const glm::mat4 before = Placement().GetTransform();
    Input().Dispatch(Viewer::kPeriodKey, KeyBinding::kRelease);
    Input().Dispatch(Viewer::kKeypad4, KeyBinding::kPress);
    // Half a second would turn the project by half a radian if the keypad press had got through to
    // the viewer.
    m_machine->Update(0.5f);
    EXPECT_EQ(frames->GetCurrentFrameId(), 0);
    EXPECT_EQ(viewer->GetXAxisKeys(), 0);
    ExpectNear(Placement().GetTransform(), before);

    m_machine->PopState();
    // The same release that was ignored under the menu now steps from frame 0 to 1, which shows
    // that the pop gave the bindings back.
    Input().Dispatch(Viewer::kPeriodKey, KeyBinding::kRelease);
    EXPECT_EQ(frames->GetCurrentFrameId(), 1);
}

TEST_F(DenseVoxelViewerStateTest, MenuButtonOpensTheVolumeMenuDoesNothingInDemoModeAndReturnsToTheLibraryInExhibitMode)
{
    PushViewer();
    // A reset made while the location is locked leaves none pending, so the pending reset seen
    // further down must come from the menu button.
    m_display->SetIsLocationLocked(true);
    m_display->ResetPosition();
    m_display->SetIsLocationLocked(false);

    ConfigManager::SetBoolVariable("demoMode", true);
    m_machine->OnMenuButton();
    // Still the bottom state, the main menu and the viewer: in demo mode the press neither opens a
    // menu nor leaves the project.
    EXPECT_EQ(m_machine->GetStackDepth(), 3u);
    EXPECT_FALSE(m_display->IsResetPending());
    ConfigManager::SetBoolVariable("demoMode", false);

    // The button opens the volume action menu over the viewer, and the
    // menu's own button closes it again.
    m_machine->OnMenuButton();
    ASSERT_EQ(m_machine->GetStackDepth(), 4u);
    EXPECT_TRUE(m_display->IsResetPending());
    EXPECT_EQ(m_machine->GetTopState()->GetStateId(), MenuState::kVolumeActions);
    // Index 2 is the viewer, which stays on the stack but hidden while the menu lies over it.
    EXPECT_TRUE(m_machine->GetState(2)->IsHidden());
    m_machine->OnMenuButton();
    ASSERT_EQ(m_machine->GetStackDepth(), 3u);
    EXPECT_FALSE(m_machine->GetTopState()->IsHidden());

    // Exhibit mode is on for this one press, which pops the viewer instead of opening the menu and
    // so uncovers the main menu.
    m_core->GetScreenSaver()->SetIsExhibitMode(true);
    m_machine->OnMenuButton();
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
    ASSERT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_EQ(m_machine->GetTopState()->GetStateId(), MenuState::kMainMenu);
    EXPECT_FALSE(m_machine->GetTopState()->IsHidden());
    // The popped viewer is not deleted yet, so its project is still current until the update
    // below.
    EXPECT_NE(m_core->GetCurrentProject(), nullptr);
    m_machine->Update(0.016f);
    EXPECT_EQ(m_core->GetCurrentProject(), nullptr);
}

TEST_F(DenseVoxelViewerStateTest, ProjectOpenedBeforeThePoppedViewerDiesStaysOpen)
{
    PushViewer();
    m_core->GetScreenSaver()->SetIsExhibitMode(true);
    m_machine->OnMenuButton();
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
    // The first viewer is off the stack but still alive, and its project has not been closed.
    ASSERT_EQ(m_machine->GetPendingDeletionCount(), 1u);

    // The library opens the next project in the same frame.
    m_machine->PushState<Viewer>();
    // Two states were left, so the new viewer is third again and makes its own project while the
    // old viewer still waits for deletion.
    VoxelProject* next = m_core->GetCurrentProject();
    ASSERT_NE(next, nullptr);
    m_machine->Update(0.016f);
    EXPECT_EQ(m_machine->GetPendingDeletionCount(), 0u);
    // Deleting the old viewer must not close whatever project is current by then. If it did, a
    // project opened in the same frame would vanish at the next update.
    EXPECT_EQ(m_core->GetCurrentProject(), next);
}
