// What every menu state shares: the action table and its unknown-action
// message, a handler that pops its own state, a state without its layout,
// the push by identifier, and the bottom state's menu button.
#include "MenuTestSupport.h"
#include "support/LogCapture.h"

#include "app/core/InputManager.h"
#include "app/menus/DefaultMenuState.h"

#include <gtest/gtest.h>

using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using LumivoxTest::TestMenuStateOf;
using Lines = std::vector<std::string>;

namespace {

// A menu in the shape of the application's: a layout, a GUI-action receiver
// subscribed in Init and an action table.
class TableMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    using MenuState::MenuState;

    void Init() override
    {
        m_guiRoot = GUILoader::GetInstance().LoadDOC(layoutFile.c_str());
        SubscribeReceiver<SB::BasicEvents::GUIAction>(this);
        AddAction("close", [this](const SB::BasicEvents::GUIAction&) {
            GetMachine()->PopState();
            // Still alive: a popped state is deleted in the machine's next update.
            calls.push_back("closed " + name);
        });
        AddAction("note", [this](const SB::BasicEvents::GUIAction& action) { calls.push_back("note " + action.argument); });
        AddAction("notes", [this](const SB::BasicEvents::GUIAction&) { calls.push_back("notes"); });
        AddAction("hide title", [this](const SB::BasicEvents::GUIAction&) {
            // A layout that could not be read leaves nothing to find.
            if (GUIElement* title = FindElement("title"))
                title->SetVisible(false);
            calls.push_back(FindElement("title") ? "title hidden" : "no title");
        });
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { RunAction(action); }
    uint8_t GetStateId() override { return kMainMenu; }
    bool IsMenuOpen() override { return true; }

    inline static std::string layoutFile = "Missing.xml";
    std::string name = "table";
    Lines calls;
};

class MenuStatePatternTest : public MenuMachineTest {
protected:
    void SendAction(const std::string& name, const std::string& argument = "", uint8_t mask = 1)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        m_core->GetEventManager()->Send(action, mask);
    }
    InputManager& Input() { return *m_core->GetInputManager(); }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        MenuMachineTest::TearDown();
    }
};

} // namespace

TEST_F(MenuStatePatternTest, ActionTableRunsTheNamedHandlerAndLogsAnUnknownOneOnce)
{
    m_machine->PushState<DefaultMenuState>();
    auto* menu = m_machine->PushState<TableMenuState>();
    // Ordered as byte strings: a prefix before its longer key.
    Lines keys;
    for (const auto& entry : menu->GetActionTable())
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (Lines{"close", "hide title", "note", "notes"}));

    SendAction("note", "first");
    SendAction("notes");
    EXPECT_EQ(menu->calls, (Lines{"note first", "notes"}));

    LogCapture log;
    for (const char* unknown : {"Note", "not", "notes "}) {
        SCOPED_TRACE(unknown);
        log.Clear();
        SendAction(unknown);
        const std::string text = log.Text();
        // A warning, followed by the location of the state's own dispatch.
        const std::string message = std::string("W: Unknown event: ") + unknown;
        const size_t at = text.find(message);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(message, at + 1), std::string::npos) << "logged once";
        EXPECT_NE(text.find("MenuStatePatternTest.cpp\nline:", at), std::string::npos) << text;
    }
    EXPECT_EQ(menu->calls.size(), 2u) << "an unknown action runs nothing";
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);
}

TEST_F(MenuStatePatternTest, HandlerThatPopsItsOwnStateKeepsItsMembersUntilTheNextUpdate)
{
    m_machine->PushState<DefaultMenuState>();
    auto* menu = m_machine->PushState<TableMenuState>();
    menu->name = "library";
    SendAction("close");
    EXPECT_EQ(menu->calls, (Lines{"closed library"}));
    EXPECT_TRUE(m_machine->IsAtBaseState());
    EXPECT_EQ(m_machine->GetPendingDeletionCount(), 1u);

    // Cut off at the pop: its receiver no longer hears actions.
    SendAction("note", "late");
    EXPECT_EQ(menu->calls, (Lines{"closed library"}));
    m_machine->Update(0.0f);
    EXPECT_EQ(m_machine->GetPendingDeletionCount(), 0u);
}

TEST_F(MenuStatePatternTest, StateWhoseLayoutCannotBeReadRunsWithoutGUI)
{
    LogCapture log;
    m_machine->PushState<DefaultMenuState>();
    auto* menu = m_machine->PushState<TableMenuState>();
    EXPECT_EQ(menu->GetGUIRoot(), nullptr);
    EXPECT_TRUE(log.Contains("Missing file: Missing.xml"));
    SendAction("hide title");
    EXPECT_EQ(menu->calls, (Lines{"no title"}));
    m_machine->Update(0.016f);
    EXPECT_FALSE(m_display->IsEnabled()) << "nothing to show";
}

TEST_F(MenuStatePatternTest, PushByIdentifierUsesTheFactoryTableAndRunsThePushSteps)
{
    m_machine->PushState<DefaultMenuState>();
    {
        // An identifier whose entry is empty.
        m_machine->SetMirrorStateFactory(MenuState::kHelp, nullptr);
        LogCapture log;
        EXPECT_EQ(m_machine->PushStateById(MenuState::kHelp), nullptr);
        EXPECT_TRUE(log.Contains("no menu state with identifier 6"));
        EXPECT_TRUE(m_machine->IsAtBaseState());
    }
    Lines& log = m_log;
    m_machine->SetMirrorStateFactory(MenuState::kHelp, [&log](MenuStateMachine* machine) {
        auto state = std::make_unique<TestMenuStateOf<MenuState::kHelp, true>>(machine);
        state->name = "help";
        state->log = &log;
        state->init = [&log](TestMenuState&) { log.push_back("init help"); };
        return state;
    });
    MenuState* bottom = m_machine->GetTopState();
    MenuState* help = m_machine->PushStateById(MenuState::kHelp);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(m_machine->GetTopState(), help);
    EXPECT_TRUE(bottom->IsHidden());
    EXPECT_FALSE(help->IsHidden());
    EXPECT_EQ(log, (Lines{"init help"}));
}

TEST_F(MenuStatePatternTest, BottomStateMenuButtonOpensTheMainMenuInFrontUnlessInDemoMode)
{
    Lines& log = m_log;
    m_machine->SetMirrorStateFactory(MenuState::kMainMenu, [&log](MenuStateMachine* machine) {
        auto state = std::make_unique<TestMenuStateOf<MenuState::kMainMenu, true>>(machine);
        state->name = "main";
        state->log = &log;
        return state;
    });
    auto* bottom = m_machine->PushState<DefaultMenuState>();
    EXPECT_EQ(bottom->GetStateId(), 0);
    EXPECT_FALSE(bottom->IsMenuOpen());
    EXPECT_FALSE(bottom->WantsNonGUIDraw());
    EXPECT_EQ(bottom->GetGUIRoot(), nullptr);

    // The controller's button in demo mode: nothing, not even the display.
    ConfigManager::SetBoolVariable("demoMode", true);
    m_display->SetIsLocationLocked(true);
    EXPECT_FALSE(m_display->ResetPosition()) << "a locked display stays where it is";
    m_display->SetIsLocationLocked(false);
    m_machine->OnMenuButton();
    EXPECT_TRUE(m_machine->IsAtBaseState());
    EXPECT_FALSE(m_display->IsResetPending());

    // Control released: the main menu opens in front; demo mode stays on.
    Input().Dispatch(MenuStateMachine::kLeftControlKey, KeyBinding::kRelease);
    ASSERT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_EQ(m_machine->GetTopState()->GetStateId(), MenuState::kMainMenu);
    EXPECT_TRUE(m_machine->IsMenuOpen());
    EXPECT_TRUE(m_display->IsResetPending());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_TRUE(bottom->IsHidden());

    // Out of demo mode with the location locked: the menu opens where the
    // display is.
    m_machine->PopState();
    ConfigManager::SetBoolVariable("demoMode", false);
    m_display->SetIsLocationLocked(true);
    m_machine->OnMenuButton();
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_FALSE(m_display->IsResetPending());
}
