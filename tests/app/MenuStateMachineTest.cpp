// The menu states and their machine: hiding and showing, the stack with its
// deferred deletion, the menu button, the mirror of another user's menu,
// the session reports and the surfaces drawn for the top state.
#include "MenuTestSupport.h"

#include "app/core/InputManager.h"
#include "app/menus/ConfigMenuState.h"

#include "render/FBO.h"
#include "render/TextEngine.h"
#include "render/RenderTestSupport.h"

#include <gtest/gtest.h>

using LumivoxTest::GUIEventRecorder;
using LumivoxTest::Layout;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using Lines = std::vector<std::string>;

namespace {

// A state with nothing of its own: the base class's answers.
class BareState : public MenuState {
public:
    using MenuState::MenuState;
    void Init() override {}
};

// A panel over the whole surface in a solid colour, with a button over its
// middle half.
const std::string kPanelLayout = Layout(
    R"(<element name="panel" class="Static"><proxy shader="Sprite" color="255,0,0,255"/>
         <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>
       <element name="ok" class="Button" action="ok">
         <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/></element>)");

// The three bindings of the hidden-state test share this one code, so a single Dispatch shows
// which of them run and in what order.
constexpr int kKey = 50;

// Actions go out through the core's event manager and not to a state directly, so a test sees
// whether a state still receives them. The mask of SendAction defaults to 255, all eight bits, so
// that a state's own mask does not decide the outcome.
class MenuStateTest : public MenuMachineTest {
protected:
    // Counts by name because the recorder may also hold other actions sent during the test, such
    // as the probes of SendAction.
    static int OkClicks(const GUIEventRecorder& recorder)
    {
        int clicks = 0;
        for (const SB::BasicEvents::GUIAction& action : recorder.actions)
            clicks += action.action == "ok" ? 1 : 0;
        return clicks;
    }
    InputManager& Input() { return *m_core->GetInputManager(); }
    void SendAction(const std::string& name, uint8_t mask = 255)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        m_core->GetEventManager()->Send(action, mask);
    }
};

} // namespace

TEST_F(MenuStateTest, BaseAnswersNothingOpenAndIdentifierZero)
{
    BareState* state = m_machine->PushState<BareState>();
    EXPECT_FALSE(state->WantsNonGUIDraw());
    EXPECT_FALSE(state->IsMenuOpen());
    EXPECT_EQ(state->GetStateId(), 0);
    EXPECT_EQ(state->GetCore(), m_core.get());
    EXPECT_EQ(state->GetCurrentProject(), nullptr);
}

TEST_F(MenuStateTest, HiddenStateIsDeafAndGetsItsGUIAndBindingsBackInOrder)
{
    Lines& log = m_log;
    TestMenuState* lower = Push("lower", &log);
    lower->LoadLayout(kPanelLayout);
    lower->GetGUIRoot()->Attach(m_core->GetEventManager(), MenuStateMachine::kMainMenuMask);
    lower->RegisterKeyBinding(kKey, KeyBinding::kPress, [&log] { log.push_back("key first"); });
    // Registered at the input manager and not through the state, so it keeps firing while the
    // state is hidden. It sits between the state's two bindings: if these came back at the end of
    // the list on showing, the log would read other, first, second.
    Input().RegisterBinding(kKey, KeyBinding::kPress,
                            std::make_unique<KeyBinding>(KeyBinding::kPress, &log, [&log] { log.push_back("key other"); }));
    lower->RegisterKeyBinding(kKey, KeyBinding::kPress, [&log] { log.push_back("key second"); });
    GUIEventRecorder clicks(*m_core->GetEventManager(), MenuStateMachine::kMainMenuMask);

    TestMenuState* upper = Push("upper", &log);
    EXPECT_TRUE(lower->IsHidden());
    EXPECT_FALSE(upper->IsHidden()) << "a pushed state is not shown through Show, and is not hidden";
    // Drops whatever the pushes recorded, so that the exact comparison below sees only the probe,
    // the key and the click.
    log.clear();
    SendAction("probe");
    Input().Dispatch(kKey, KeyBinding::kPress);
    lower->GetGUIRoot()->Update(GUIViewport(), 0.0f, true);
    Click(glm::vec2(0.0f), 0, MenuStateMachine::kMainMenuMask);
    // Pushing upper took away both bindings of lower and its action receiver. The probe therefore
    // reaches upper alone, and of the three key bindings only the one registered outside the state
    // runs.
    EXPECT_EQ(log, (Lines{"action probe upper", "key other"}));
    EXPECT_EQ(OkClicks(clicks), 0) << "the hidden state's GUI is detached";

    m_machine->PopState();
    EXPECT_FALSE(lower->IsHidden());
    log.clear();
    SendAction("probe");
    Input().Dispatch(kKey, KeyBinding::kPress);
    // The order of registration is back: the state's two bindings surround the outside one as
    // before the hiding.
    EXPECT_EQ(log, (Lines{"action probe lower", "key first", "key other", "key second"}));
    // The same click as above now counts, which shows that position zero does hit the button in
    // the middle half. The earlier count of 0 thus came from the hiding and not from a click that
    // missed.
    Click(glm::vec2(0.0f), 0, MenuStateMachine::kMainMenuMask);
    EXPECT_EQ(OkClicks(clicks), 1);
}

TEST_F(MenuStateTest, PoppedStatesLiveUntilTheNextUpdateAndDieInReverseOrder)
{
    Lines& log = m_log;
    Push("bottom", &log);
    TestMenuState* middle = Push("middle", &log);
    TestMenuState* top = Push("top", &log);
    // The top closes itself and the one below from inside its own handler.
    top->onAction = [this](TestMenuState& self, const SB::BasicEvents::GUIAction&) {
        m_machine->PopState();
        // Touches the state after its own pop. This works because PopState only moves the state to
        // the pending deletions; freeing it there would destroy the object, and this very handler,
        // while it runs.
        self.Record("after pop");
        m_machine->PopState();
    };
    (void)middle;
    log.clear();
    SendAction("close");
    // The first pop uncovers middle while the action is still being sent, yet no "action close
    // middle" appears: a state shown during a send does not receive the action that uncovered it.
    EXPECT_EQ(log, (Lines{"action close top", "exit top", "after pop top", "exit middle"}));
    EXPECT_EQ(m_machine->GetPendingDeletionCount(), 2u);
    EXPECT_TRUE(m_machine->IsAtBaseState());

    // Cut off at once: the popped states hear nothing more.
    log.clear();
    SendAction("again");
    EXPECT_EQ(log, (Lines{"action again bottom"}));

    log.clear();
    m_machine->Update(0.0f);
    // The remaining state is updated first, then the pending ones are deleted, the last popped
    // first: top was popped before middle, so middle goes first.
    EXPECT_EQ(log, (Lines{"update bottom", "delete middle", "delete top"}));
    EXPECT_EQ(m_machine->GetPendingDeletionCount(), 0u);
}

TEST_F(MenuStateTest, StackQueriesAndNonGUIDrawReachOnlyTheViewingState)
{
    // Zero is also the identifier the base class answers, so an empty stack must not be mistaken
    // for one with such a state on top.
    EXPECT_FALSE(m_machine->IsTopState(0)) << "an empty stack has no top";
    EXPECT_FALSE(m_machine->IsMenuOpen());
    Lines& log = m_log;
    TestMenuState* bottom = Push("bottom", &log);
    bottom->wantsNonGUIDraw = true; // never asked
    EXPECT_TRUE(m_machine->IsAtBaseState());
    Push("main", &log, MenuState::kMainMenu)->menuOpen = true;
    Push("viewing", &log)->wantsNonGUIDraw = true;
    EXPECT_TRUE(m_machine->IsStackDepthThree());
    Push("actions", &log, MenuState::kVolumeActions)->menuOpen = true;
    EXPECT_TRUE(m_machine->IsStackDepthFour());
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kVolumeActions));
    EXPECT_FALSE(m_machine->IsTopState(MenuState::kMainMenu));
    EXPECT_TRUE(m_machine->IsMenuOpen());

    log.clear();
    // Both bottom and viewing want this draw and neither is on top. Only viewing, the third state
    // from the bottom, is asked, even with a fourth state open above it.
    m_machine->NonGUIDraw(m_core->GetCamera());
    EXPECT_EQ(log, (Lines{"nongui viewing"}));

    // PopAllStates deletes at once, top first.
    log.clear();
    m_machine->PopAllStates();
    EXPECT_EQ(log, (Lines{"exit actions", "delete actions", "exit viewing", "delete viewing", "exit main",
                          "delete main", "exit bottom", "delete bottom"}));
    EXPECT_EQ(m_machine->GetStackDepth(), 0u);
}

TEST_F(MenuStateTest, ControlKeysRunTheMenuButtonAlsoInDemoMode)
{
    Lines& log = m_log;
    TestMenuState* top = Push("top", &log);
    // Starts as true so that a handler which is not reached in the first round fails the check
    // below; in later rounds the log comparison catches that.
    bool demoDuringCall = true;
    top->onMenuButton = [&demoDuringCall](TestMenuState&) {
        demoDuringCall = ConfigManager::GetBoolVariable("demoMode");
    };
    // Four rounds, each key with demo mode on and off. The log is cleared after the mode is set,
    // and the action belongs to the release, so the press must leave the log empty.
    for (const bool demo : {true, false}) {
        for (const int key : {MenuStateMachine::kLeftControlKey, MenuStateMachine::kRightControlKey}) {
            SCOPED_TRACE(key);
            ConfigManager::SetBoolVariable("demoMode", demo);
            log.clear();
            Input().Dispatch(key, KeyBinding::kPress);
            EXPECT_TRUE(log.empty()) << "the press does nothing";
            Input().Dispatch(key, KeyBinding::kRelease);
            EXPECT_EQ(log, (Lines{"menubutton top"}));
            // With demo mode on, the flag reads false inside the handler and true again
            // afterwards: the machine switches it off for the length of the call and then restores
            // the earlier value.
            EXPECT_FALSE(demoDuringCall);
            EXPECT_EQ(ConfigManager::GetBoolVariable("demoMode"), demo);
        }
    }
    // The variable is reached through static calls and not through the fixture's core, so a value
    // left on here could reach later tests.
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(MenuStateTest, MirrorFollowsTheOwnersStateCode)
{
    Lines& log = m_log;
    int made = 0;
    // The running number in the name tells instances apart, so the log shows which mirror was
    // deleted. The layout gives the mirror a GUI; without one PreDrawGUI would replace it, as the
    // next test shows.
    m_machine->SetMirrorStateFactory(MenuState::kVolumeActions, [&](MenuStateMachine* machine) {
        auto state = std::make_unique<TestMenuState>(machine);
        state->name = "mirror" + std::to_string(++made);
        state->id = MenuState::kVolumeActions;
        state->log = &log;
        state->init = [](TestMenuState& self) { self.LoadLayout(kPanelLayout); };
        return state;
    });
    // The high byte of the code is the owner's user id and the low byte the state's identifier:
    // 0x0203 is user 2 with state 3, the volume actions.
    m_machine->SetSyncedState(0x0203);
    MenuState* mirrored = m_machine->GetMirroredState();
    ASSERT_NE(mirrored, nullptr);
    EXPECT_EQ(mirrored->GetStateId(), MenuState::kVolumeActions);
    EXPECT_TRUE(mirrored->IsHidden()) << "drawn but deaf";
    EXPECT_TRUE(m_machine->IsSynced());
    EXPECT_EQ(m_machine->GetMirrorOwner(), 2);
    EXPECT_EQ(m_machine->GetStackDepth(), 0u) << "the mirror is not on the stack";

    // An unchanged code keeps the same object, so repeating it does not rebuild the mirror or
    // reset its GUI.
    m_machine->SetSyncedState(0x0203);
    EXPECT_EQ(m_machine->GetMirroredState(), mirrored);
    // User 2 with identifier 0 means that no menu is open. The mirror is deleted within the call,
    // without waiting for an Update as popped states do.
    m_machine->SetSyncedState(0x0200);
    EXPECT_EQ(m_machine->GetMirroredState(), nullptr);
    EXPECT_FALSE(m_machine->IsSynced());
    EXPECT_EQ(log, (Lines{"delete mirror1"}));

    // The owner's tools, as PreDrawGUI reads them from the world state.
    LumivoxTest::RecordingMultiplayerClient& client = m_core->Client();
    // The lists hold one entry per user, indexed by user id. Only entry 2 is filled, so the names
    // read below must come from the owner's own entry.
    std::vector<std::string> rights(32), lefts(32);
    rights[2] = "RoiTool";
    lefts[2] = "transformTool";
    // The second tool is the right hand's and the first the left's: GetOwnerToolName(true) reads
    // back "RoiTool" from this slot.
    client.World().Dynamic().SetSlot(StateSync::DynamicState::SecondToolNames, rights);
    client.World().Dynamic().SetSlot(StateSync::DynamicState::FirstToolNames, lefts);
    m_machine->SetSyncedState(0x0203);
    m_machine->PreDrawGUI();
    EXPECT_EQ(m_machine->GetOwnerToolName(true), "RoiTool");
    EXPECT_EQ(m_machine->GetOwnerToolName(false), "transformTool");
    mirrored = m_machine->GetMirroredState();
    // User 3 takes over with the same state 3. The mirror object stays, as the identifier did not
    // change, but the tool names of user 2 are dropped at once and not only at the next
    // PreDrawGUI.
    m_machine->SetSyncedState(0x0303);
    EXPECT_EQ(m_machine->GetMirrorOwner(), 3);
    EXPECT_EQ(m_machine->GetOwnerToolName(true), "");
    EXPECT_EQ(m_machine->GetOwnerToolName(false), "");
    EXPECT_EQ(m_machine->GetMirroredState(), mirrored);

    // The settings menu is mirrored by its own state; unknown identifiers
    // mirror nothing.
    m_machine->SetSyncedState(0x0302);
    EXPECT_NE(dynamic_cast<ConfigMenuState*>(m_machine->GetMirroredState()), nullptr);
    m_machine->SetSyncedState(0x0307);
    EXPECT_EQ(m_machine->GetMirroredState(), nullptr);
}

TEST_F(MenuStateTest, MirroredStateWithoutGUIIsRecreatedOnce)
{
    Lines& log = m_log;
    int made = 0;
    m_machine->SetMirrorStateFactory(MenuState::kSettings, [&](MenuStateMachine* machine) {
        auto state = std::make_unique<TestMenuState>(machine);
        state->name = "settings" + std::to_string(++made);
        state->id = MenuState::kSettings;
        state->log = &log;
        return state;
    });
    // User 5 with state 2, the settings. The factory above loads no layout, so the mirror has no
    // GUI when PreDrawGUI looks at it.
    m_machine->SetSyncedState(0x0502);
    m_machine->PreDrawGUI();
    // The first state is deleted exactly once before its successor is made.
    ASSERT_NE(m_machine->GetMirroredState(), nullptr);
    EXPECT_EQ(log, (Lines{"delete settings1"}));
    // The successor settings2 has no GUI either, yet one PreDrawGUI makes just one replacement.
    // Retrying until a GUI appeared would never end here.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(m_machine->GetMirrorOwner(), 5);
}

TEST_F(MenuStateTest, SessionReportsFollowTheClientStateAndTheMenuOwner)
{
    LumivoxTest::RecordingMultiplayerClient& client = m_core->Client();
    client.SetUserId(4);
    // An owner of -1 writes 0 into the shared code. The calls are those expected from one push,
    // and published is the shared code after the outgoing update has been echoed back.
    struct Case {
        const char* name;
        int state;
        int owner;
        Lines calls;
        uint16_t published;
    };
    // In the codes, user 4 with the help state, identifier 6, gives 4 * 256 + 6 = 1030, while user
    // 7's 1792 must stay untouched. Only in state 3 does the push itself report the open menus
    // too; in state 2 that is left to Update, as checked after the loop.
    const Case cases[] = {
        {"no session", 0, -1, {}, 0},
        // Nobody writes the shared code: it stays the owner's.
        {"another user owns the menu", 2, 7, {}, 7 * 256},
        {"this user owns the menu", 2, 4, {"UpdateNarrationMenuState"}, 4 * 256 + MenuState::kHelp},
        {"recording", 3, -1, {"UpdateNarrationMenuState", "UpdateAreMenusOpen"}, MenuState::kHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.SetState(c.state);
        // The owner is the shared menu code's high byte.
        client.World().Set(StateSync::GlobalBlock::NarrationMenuState, uint16_t(c.owner < 0 ? 0 : c.owner * 256));
        // Cleared for each case, since a bit left set by an earlier one would make the menu look
        // reported already.
        client.World().Set(StateSync::GlobalBlock::AreMenusOpen, uint32_t(0));
        // Pushed before the calls are cleared, so that only the reports of the help state are
        // compared.
        Push("bottom");
        client.ClearCalls();
        m_machine->PushState<LumivoxTest::TestMenuStateOf<MenuState::kHelp, true>>();
        EXPECT_EQ(client.GetCalls(), c.calls);
        // The push only prepares an outgoing update; the world's values change when it comes back,
        // so the published code is read after the echo.
        client.EchoOutgoingUpdate();
        EXPECT_EQ(client.World().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), c.published);
        client.ClearCalls();
        m_machine->PopState();
        EXPECT_EQ(client.GetCalls().size(), c.calls.size()) << "the pop reports the same way";
        m_machine->PopAllStates();
        // Echoes what the pops have left outgoing, so that the next case does not start with the
        // remains of this one.
        client.EchoOutgoingUpdate();
    }
    // In a session the update reports a menu opened by other means once.
    client.SetState(2);
    // With user 7 owning the menu code, the push below reports nothing, which leaves the report of
    // Update as the only call.
    client.World().Set(StateSync::GlobalBlock::NarrationMenuState, uint16_t(7 * 256));
    m_machine->PushState<LumivoxTest::TestMenuStateOf<MenuState::kHelp, true>>();
    client.ClearCalls();
    m_machine->Update(0.0f);
    // The server's answer comes between the frames.
    client.EchoOutgoingUpdate();
    // Silent, because the echo has already set this user's bit in the world. Without the echo in
    // between, the second update would still find the bit missing.
    m_machine->Update(0.0f);
    EXPECT_EQ(client.GetCalls(), (Lines{"UpdateAreMenusOpen"}));
    client.EchoOutgoingUpdate();
    // One bit per user, at the position of the user id: user 4 gives 1 << 4 = 16.
    EXPECT_EQ(client.World().Get<uint32_t>(StateSync::GlobalBlock::AreMenusOpen), 1u << 4);
    client.SetState(0);
}

TEST_F(MenuStateTest, TopStateWithAGUIIsDrawnIntoViewZeroAndFadesInOnce)
{
    m_machine->SetViewport({64, 48, 64, 48});
    Push("bottom");
    m_machine->Update(0.0f);
    m_machine->RenderDisplaySlots();
    EXPECT_FALSE(m_display->IsEnabled());
    EXPECT_EQ(m_display->GetFadeOutCount(), 0);

    TestMenuState* menu = Push("menu");
    menu->LoadLayout(kPanelLayout);
    // Two frames with the same menu, to show that the fade is counted when the menu appears and
    // not again for each frame drawn.
    for (int frame = 0; frame < 2; ++frame) {
        m_machine->Update(0.0f);
        m_machine->RenderDisplaySlots();
    }
    EXPECT_TRUE(m_display->IsEnabled());
    EXPECT_EQ(m_display->GetFadeOutCount(), 1);
    SB::FBO& view = *m_display->GetFrameBuffer(0);
    int width = 0, height = 0;
    view.GetSize(width, height);
    EXPECT_EQ(width, 64) << "view 0 takes the window's size on the desktop";
    view.BindForReading();
    const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(width, height);
    // The button over the middle names no proxy of its own, so the centre shows the panel's red.
    // The loose limits below leave room for shading and rounding.
    const std::vector<uint8_t> centre = LumivoxTest::PixelAt(pixels, width, width / 2, height / 2);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 50);
    EXPECT_GT(centre[3], 200);
}

TEST_F(MenuStateTest, AHiddenRadialViewBeingReadiedIsDrawnForItsFramesOnly)
{
    Push("bottom");
    std::unique_ptr<GUIElement> radial = GUILoader::GetInstance().LoadFromText(kPanelLayout, "radial");
    ASSERT_TRUE(radial);
    // The machine gets a plain pointer while the tree stays owned by this test, so it must be
    // taken back before radial is destroyed.
    m_machine->SetRadialMenu(radial.get(), true);
    constexpr int kRightRadial = 5;
    SB::FBO& view = *m_display->GetFrameBuffer(kRightRadial);
    int width = 0, height = 0;
    view.GetSize(width, height);
    ASSERT_GT(width, 0);
    const auto clearView = [&view] {
        // The previous target is saved and restored, so that clearing a view from the test does
        // not change where the next drawing goes.
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        view.Bind();
        SB::FrameOps::ClearColourTo(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
        SB::FrameOps::RestoreTarget(saved);
    };
    // The centre pixel of the view's framebuffer: red once the tree was
    // drawn into it, else the blue it was cleared to.
    const auto centre = [&] {
        view.BindForReading();
        const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(width, height);
        SB::FrameOps::BindFramebuffer(0);
        return LumivoxTest::PixelAt(pixels, width, width / 2, height / 2);
    };
    const auto frame = [this] {
        m_machine->Update(0.0f);
        m_machine->RenderDisplaySlots();
    };

    clearView();
    frame();
    EXPECT_GT(centre()[2], 200) << "a hidden view is not drawn";

    // Readying: drawn in each of its frames, while the view stays hidden.
    m_display->PrepareView(kRightRadial, 2);
    for (int i = 0; i < 2; ++i) {
        // Asked before the frame, as the drawing uses up one of the requested frames. The view is
        // cleared in each round too, so the red found afterwards was drawn in this very frame.
        EXPECT_TRUE(m_display->IsViewPreparing(kRightRadial)) << "frame " << i;
        clearView();
        frame();
        const std::vector<uint8_t> pixel = centre();
        EXPECT_GT(pixel[0], 200) << "frame " << i;
        EXPECT_LT(pixel[2], 50) << "frame " << i;
        EXPECT_FALSE(m_display->IsViewVisible(kRightRadial)) << "frame " << i;
    }
    EXPECT_FALSE(m_display->IsViewPreparing(kRightRadial));
    clearView();
    frame();
    EXPECT_GT(centre()[2], 200) << "drawn no longer once its frames are over";

    // A shorter request does not cut a longer one; views without a
    // framebuffer of their own, and no frames, are not readied.
    m_display->PrepareView(kRightRadial, 3);
    m_display->PrepareView(kRightRadial, 1);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FALSE(m_display->IsViewPreparing(kRightRadial));
    // The first and last values lie just outside the view indices, so both calls must also cope
    // with an index that names no view.
    for (int bad : {-1, 6, 7, VirtualDisplay::kViewCount}) {
        m_display->PrepareView(bad, 2);
        EXPECT_FALSE(m_display->IsViewPreparing(bad)) << bad;
    }
    m_display->PrepareView(kRightRadial, 0);
    EXPECT_FALSE(m_display->IsViewPreparing(kRightRadial));
    // Ends the machine's use of the tree before the local owner frees it at the end of the test.
    m_machine->SetRadialMenu(nullptr, true);
}

// A view's framebuffer cleared to a colour nothing of the menus draws, and
// read back whole.
class ViewPixels {
public:
    ViewPixels(VirtualDisplay& display, int view) : m_view(*display.GetFrameBuffer(view))
    {
        // The size is read once, so an object has to be made after the view has its final size;
        // view 0, for one, follows the viewport. It also refers to the display's framebuffer and
        // must not outlive the display.
        m_view.GetSize(m_width, m_height);
    }
    void Clear()
    {
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        m_view.Bind();
        SB::FrameOps::ClearColourTo(kSentinel);
        SB::FrameOps::RestoreTarget(saved);
    }
    std::vector<uint8_t> Read()
    {
        m_view.BindForReading();
        std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(m_width, m_height);
        // Leaves framebuffer 0 bound, so that the view read does not stay bound into the next
        // frame.
        SB::FrameOps::BindFramebuffer(0);
        return pixels;
    }
    // Still the cleared colour everywhere: nothing bound and cleared the view.
    bool Untouched()
    {
        const std::vector<uint8_t> pixels = Read();
        // Steps through the pixels four bytes at a time, red, green, blue and alpha, and compares
        // exactly; a single differing pixel counts as drawn.
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != 0 || pixels[i + 1] != 255 || pixels[i + 2] != 0 || pixels[i + 3] != 255)
                return false;
        return true;
    }

private:
    // Opaque green reads back as exactly 0, 255, 0, 255, since 0 and 1 convert to bytes without
    // rounding. Untouched spells out these bytes, so the two have to change together.
    static constexpr glm::vec4 kSentinel{0.0f, 1.0f, 0.0f, 1.0f};
    SB::FBO& m_view;
    int m_width = 0;
    int m_height = 0;
};

// The text program set for the test's drawings, the earlier one again after.
class TextProgram {
public:
    // The earlier program is fetched in the initialiser, before the body replaces it. The text
    // engine is shared by the whole process, so without the restore in the destructor later tests
    // would draw with this one.
    TextProgram() : m_earlier(TextEngine::GetInstance().GetShader())
    {
        ShaderManager& programs = ShaderManager::GetInstance();
        TextEngine::GetInstance().SetShader(programs.GetShader("textShader.fs", "textShader.vs", ""));
    }
    ~TextProgram() { TextEngine::GetInstance().SetShader(m_earlier); }

private:
    SB::Shader* m_earlier;
};

TEST_F(MenuStateTest, ReadiedLayoutsAndMenuViewsAreDrawnInFramesWithoutAMenu)
{
    const TextProgram text;
    ShowAllViews();
    Push("bottom");
    m_machine->SetToolchain(std::make_shared<LumivoxTest::FakeToolchain>(std::vector<std::string>{"ToolA", "ToolB"}));
    const auto frame = [this] {
        m_machine->Update(0.0f);
        m_machine->RenderDisplaySlots();
    };
    ViewPixels menuView(*m_display, 0);
    ViewPixels toolbarView(*m_display, 1);
    menuView.Clear();
    toolbarView.Clear();
    // A frame before any request, which shows that neither view is touched by itself; the drawings
    // found later are then due to the readying.
    frame();
    EXPECT_TRUE(menuView.Untouched()) << "nothing to ready";
    EXPECT_TRUE(toolbarView.Untouched()) << "no menu shows the toolbar";

    const std::vector<std::string> layouts{"MainMenu.xml", "RadialMenu.xml", "WristMenu.xml"};
    m_machine->PrepareLayouts(layouts);
    m_display->PrepareView(1, 1);
    EXPECT_TRUE(m_machine->IsPreparingLayouts());
    // A menu shown keeps its views: the layouts wait, and the toolbar is
    // drawn as the menu's.
    LumivoxTest::PushRedButtonMenu(*m_machine, *m_core->GetEventManager());
    frame();
    EXPECT_EQ(m_machine->GetPreparedLayoutCount(), 0);
    m_machine->PopState();

    // The views are cleared again because the menu's frame has drawn over the sentinel colour.
    menuView.Clear();
    toolbarView.Clear();
    m_display->PrepareView(1, 1);
    frame();
    EXPECT_FALSE(menuView.Untouched());
    EXPECT_FALSE(toolbarView.Untouched()) << "readied without a menu";
    EXPECT_GE(m_machine->GetPreparedLayoutCount(), 1) << "at least one a frame";
    // One layout at least was readied in the frame above, so at most two of the three remain and
    // three more frames are enough even at one a frame.
    for (int i = 0; i < 3 && m_machine->IsPreparingLayouts(); ++i)
        frame();
    EXPECT_FALSE(m_machine->IsPreparingLayouts());
    EXPECT_EQ(m_machine->GetPreparedLayoutCount(), 3);
    menuView.Clear();
    toolbarView.Clear();
    frame();
    EXPECT_TRUE(menuView.Untouched()) << "each layout is drawn once";
    EXPECT_TRUE(toolbarView.Untouched()) << "its readying frame is over";
    EXPECT_FALSE(m_display->IsEnabled()) << "no menu was shown";
}

// Every layout of the GUI folder readied before the main menu first opens:
// its opening makes no program, and its picture is the one an unreadied
// machine draws, byte for byte.
TEST_F(MenuStateTest, TheMainMenuOpensWithoutNewProgramsAndLooksTheSameAfterReadying)
{
    const std::vector<std::string> layouts = GUILoader::GetInstance().ListLayouts();
    EXPECT_TRUE(std::is_sorted(layouts.begin(), layouts.end()));
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), "MainMenu.xml"), layouts.end());
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), "Toolmenu.xml"), layouts.end());
    EXPECT_EQ(std::find(layouts.begin(), layouts.end(), "_ColorVariables.xml"), layouts.end()) << "no layout";

    // With its text, whose atlas the readied layouts' text must leave alone.
    const TextProgram text;
    const int layoutCount = static_cast<int>(layouts.size());
    // Returns the pixels of view 0 after the main menu's first frame, then replaces the core, so
    // that each call starts with a fresh machine. This is also why the views, the viewport and the
    // bottom state are set up anew inside it.
    const auto mainMenuPicture = [this, layoutCount](bool readied) {
        ShowAllViews();
        m_machine->SetViewport({1280, 720, 1280, 720});
        Push("bottom");
        const auto frame = [this] {
            m_machine->Update(0.011f);
            m_machine->RenderDisplaySlots();
        };
        if (readied) {
            m_machine->PrepareLayouts();
            // The limit keeps a readying that does not finish from hanging the test; the check
            // after the loop then fails instead.
            for (int i = 0; i < 200 && m_machine->IsPreparingLayouts(); ++i)
                frame();
            EXPECT_FALSE(m_machine->IsPreparingLayouts());
            EXPECT_EQ(m_machine->GetPreparedLayoutCount(), layoutCount);
        }
        // Taken after the readying and before the push, so programs made while the state is built
        // or in its first frame would both raise the count.
        const size_t programs = ShaderManager::GetInstance().GetProgramCount();
        EXPECT_NE(m_machine->PushStateById(MenuState::kMainMenu), nullptr);
        frame();
        if (readied) {
            EXPECT_EQ(ShaderManager::GetInstance().GetProgramCount(), programs) << "the opening made a program";
        }
        // The pixels are copied out before the core is reset, and the temporary reader, which
        // refers to the old display, is gone by then.
        std::vector<uint8_t> picture = ViewPixels(*m_display, 0).Read();
        // A fresh machine, glyph atlas and texture cache for the next picture.
        m_core.reset();
        m_core = std::make_unique<LumivoxTest::RecordingCore>();
        m_core->InitGraphics();
        // Both pointers led into the old core and have to be fetched again before the next call
        // uses them.
        m_machine = m_core->GetMenuStateMachine();
        m_display = m_core->GetVirtualDisplay();
        return picture;
    };
    // The main menu stores its settings at its first opening: a first
    // machine opens it once, so that the two compared start from the same.
    mainMenuPicture(false);
    const std::vector<uint8_t> readied = mainMenuPicture(true);
    const std::vector<uint8_t> plain = mainMenuPicture(false);
    ASSERT_EQ(readied.size(), plain.size());
    // Two empty pictures would compare equal, so an empty one must fail here.
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(readied == plain) << "the readied machine's main menu differs";
}

TEST_F(MenuStateTest, RemoteHandsArePlainControllersOfTheirSide)
{
    const std::shared_ptr<VRController>& right = m_machine->GetRemoteController(true);
    const std::shared_ptr<VRController>& left = m_machine->GetRemoteController(false);
    ASSERT_TRUE(right && left);
    EXPECT_TRUE(right->GetIsRight());
    EXPECT_FALSE(left->GetIsRight());
    // Another user's pose arrives already smoothed and is taken as it is.
    right->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    // A smoothed controller would end somewhere between x = 1 and x = 2; reading exactly 2 shows
    // that the second pose replaced the first outright.
    right->SetPosition(glm::vec3(2.0f, 2.0f, 3.0f));
    EXPECT_EQ(right->GetPosition(), glm::vec3(2.0f, 2.0f, 3.0f));
    EXPECT_EQ(left->GetButtonStates(), std::vector<int32_t>(VRController::kButtonCount, 0));
}
