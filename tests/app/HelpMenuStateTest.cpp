// The help menu: its tutorial list, its actions, its mirror, and the host
// opening it over other menus.
#include "ApplicationTestSupport.h"
#include "MenuTestSupport.h"
#include "support/LogCapture.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/HelpMenuState.h"

#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "libraries/PresentationFile.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using Lines = std::vector<std::string>;

namespace {

// The list as users know it, title and presentation, top to bottom.
const struct {
    const char* title;
    const char* path;
} kExpectedRows[] = {
    {"Intro to Controls", "training/OculusControlTutorial.vxp"},
    {"Transformation Tool", "training/Transformation.vxp"},
    {"Cutting Plane Tool", "training/CutplaneTool.vxp"},
    {"Visualization Settings", "training/VisualizationSetting.vxp"},
    {"Watching Narrations", "training/ResumePlayback.vxp"},
    {"Measuring Tool", "training/MeasureTool.vxp"},
    {"Decorate Data Tool", "training/DecorateDataTool.vxp"},
    {"Studio Tool", "training/StudioTool.vxp"},
    {"Camera Tool", "training/CameraTool.vxp"},
    {"Label Tool", "training/LabelTool.vxp"},
    {"Narration Tool", "training/NarrationTool.vxp"},
    {"Raycaster Tool", "training/RayCasterTool.vxp"},
};

class HelpMenuStateTest : public MenuMachineTest {
protected:
    // The bottom state and, over it, the help menu the core's table builds.
    HelpMenuState* PushHelp()
    {
        if (m_machine->GetStackDepth() == 0)
            m_machine->PushState<DefaultMenuState>();
        return dynamic_cast<HelpMenuState*>(m_machine->PushStateById(MenuState::kHelp));
    }
    static ScrollWindow* List(MenuState& menu)
    {
        return dynamic_cast<ScrollWindow*>(menu.GetGUIRoot()->FindElement("ScrollList"));
    }
    static Button* ButtonOf(MenuState& menu, const std::string& name)
    {
        return dynamic_cast<Button*>(menu.GetGUIRoot()->FindElement(name));
    }
    // What the element sends when it is clicked, sent from the menu display.
    void Press(const Button& button)
    {
        SB::BasicEvents::GUIAction action;
        action.action = button.GetAction();
        action.argument = button.GetArgument();
        m_core->GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);
    }
    void SendAction(const std::string& name)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        m_core->GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);
    }
    PresentationManager& Presentations() { return *m_core->GetPresentationManager(); }
};

// A presentation of one narration with an empty recording, written as `path`.
void WriteOneNarrationPresentation(const std::filesystem::path& path)
{
    PresentationFile::Narration narration;
    narration.narrationName = "intro";
    PresentationFile record = PresentationFile::MakeNew("tutorial", "", "", 0, {}, {}, {narration});
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(PresentationFile::Save(record, path, SB::Location::WorkingDir));
}

} // namespace

TEST_F(HelpMenuStateTest, ListHoldsTheTwelveTutorialsOneRowOf85PointsEach)
{
    HelpMenuState* help = PushHelp();
    ASSERT_NE(help, nullptr) << "the core's table builds the help menu for identifier 6";
    EXPECT_EQ(help->GetStateId(), MenuState::kHelp);
    EXPECT_TRUE(help->IsMenuOpen());
    EXPECT_FALSE(help->WantsNonGUIDraw());
    ASSERT_NE(help->GetGUIRoot(), nullptr);
    ScrollWindow* list = List(*help);
    ASSERT_NE(list, nullptr);
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 1020.0f);
    EXPECT_FLOAT_EQ(list->GetSnapInterval(), 85.0f);

    ASSERT_EQ(list->GetChildCount(), std::size(kExpectedRows));
    for (size_t i = 0; i < std::size(kExpectedRows); ++i) {
        SCOPED_TRACE(kExpectedRows[i].title);
        GUIElement* row = list->GetChild(i);
        const std::vector<LayoutAnchor>& anchors = row->GetLayoutAnchors();
        ASSERT_EQ(anchors.size(), 3u);
        EXPECT_EQ(anchors[0].type, kAnchorLeft);
        EXPECT_EQ(anchors[0].unit, kUnitAbs);
        EXPECT_EQ(anchors[0].value, 0.0f);
        EXPECT_EQ(anchors[1].type, kAnchorTop);
        EXPECT_EQ(anchors[1].unit, kUnitPt);
        EXPECT_FLOAT_EQ(anchors[1].value, 85.0f * static_cast<float>(i));
        EXPECT_EQ(anchors[2].type, kAnchorRight);
        EXPECT_EQ(anchors[2].unit, kUnitAbs);
        EXPECT_EQ(anchors[2].value, 0.0f);

        auto* button = dynamic_cast<Button*>(row->FindElement(kExpectedRows[i].title));
        ASSERT_NE(button, nullptr) << "the row's button is named after the tutorial";
        EXPECT_EQ(button->GetAction(), "help_menu_action");
        EXPECT_EQ(button->GetArgument(), kExpectedRows[i].path);
        auto* label = dynamic_cast<Label*>(row->FindElement("ButtonLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_text, kExpectedRows[i].title);
        EXPECT_EQ(label->m_style, HelpMenuState::kTitleStyle);
    }

    // Laid out at one point per pixel on 1000 pixels two units high, the
    // buttons stand 85 points (0.17 units) apart, the first highest.
    help->GetGUIRoot()->Update(GUIViewport{1.0f, 1.0f, 1000, 1000, 1.0f, 1.0f}, 0.0f, true);
    for (size_t i = 0; i + 1 < std::size(kExpectedRows); ++i) {
        const float upper = ButtonOf(*help, kExpectedRows[i].title)->GetCentre().y;
        const float lower = ButtonOf(*help, kExpectedRows[i + 1].title)->GetCentre().y;
        EXPECT_NEAR(upper - lower, 0.17f, 1e-4f) << kExpectedRows[i].title;
    }
}

// Choosing a tutorial hands its path to the presentation manager, which
// refuses one the resources lack (the menu stays open) and plays one they
// hold.
TEST_F(HelpMenuStateTest, ChoosingATutorialPlaysItsPresentationAndKeepsTheMenuOpen)
{
    HelpMenuState* help = PushHelp();
    ASSERT_NE(help, nullptr);
    Button* narrations = ButtonOf(*help, "Watching Narrations");
    ASSERT_NE(narrations, nullptr);
    {
        LogCapture log;
        Press(*narrations);
        EXPECT_TRUE(log.Contains("training/ResumePlayback.vxp")) << log.Text();
    }
    EXPECT_EQ(Presentations().GetState(), 0) << "not among the resources";
    EXPECT_TRUE(Presentations().GetCurrentPresentationFilePath().empty());
    EXPECT_EQ(m_machine->GetTopState(), help);

    LumivoxTest::TempDir resources;
    WriteOneNarrationPresentation(resources / "training" / "StudioTool.vxp");
    SB::FileSystem::AddResourcesSearchPath(resources.Path());
    Press(*ButtonOf(*help, "Studio Tool"));
    EXPECT_EQ(Presentations().GetState(), 1);
    EXPECT_EQ(Presentations().GetCurrentPresentationFilePath(), SB::Path("training/StudioTool.vxp"));
    EXPECT_EQ(m_core->GetNarrationPlayer()->GetPlayingNarrationName(), "intro");
    m_core->GetNarrationPlayer()->StopPlaying();
    Presentations().StopPlaying();
    EXPECT_EQ(Presentations().GetState(), 0);
}

TEST_F(HelpMenuStateTest, ExitButtonAndMenuButtonCloseItAndAnUnknownActionChangesNothing)
{
    HelpMenuState* help = PushHelp();
    ASSERT_NE(help, nullptr);
    Button* exit = ButtonOf(*help, "ExitButton");
    ASSERT_NE(exit, nullptr);
    Press(*exit);
    EXPECT_TRUE(m_machine->IsAtBaseState());

    ASSERT_NE(PushHelp(), nullptr);
    m_machine->OnMenuButton();
    EXPECT_TRUE(m_machine->IsAtBaseState());

    help = PushHelp();
    LogCapture log;
    SendAction("mm_help");
    EXPECT_TRUE(log.Contains("Unknown event: mm_help")) << log.Text();
    EXPECT_EQ(m_machine->GetTopState(), help);
    EXPECT_TRUE(Presentations().GetCurrentPresentationFilePath().empty());
}

// Another user's help menu is built from the same table, hidden: its list
// is there, and it plays nothing for this user.
TEST_F(HelpMenuStateTest, MirroredHelpMenuIsBuiltHiddenAndDeaf)
{
    m_machine->PushState<DefaultMenuState>();
    m_machine->SetSyncedState(static_cast<uint16_t>(3 * 256 + MenuState::kHelp));
    auto* mirror = dynamic_cast<HelpMenuState*>(m_machine->GetMirroredState());
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->IsHidden());
    ASSERT_NE(List(*mirror), nullptr);
    EXPECT_EQ(List(*mirror)->GetChildCount(), 12u);
    Press(*ButtonOf(*mirror, "Studio Tool"));
    EXPECT_TRUE(Presentations().GetCurrentPresentationFilePath().empty());
    EXPECT_TRUE(m_machine->IsAtBaseState());
}

namespace {

class HelpMenuHostTest : public LumivoxTest::InitialisedApplicationTest {};

} // namespace

// The host closes every open menu (the main menu, a settings menu over it)
// down to the first state that is none, then opens the help menu.
TEST_F(HelpMenuHostTest, OpenHelpMenuPopsTheOpenMenusFirst)
{
    MenuStateMachine& menus = *m_app.GetCore()->GetMenuStateMachine();
    // Static: the states record into it until the application goes.
    static Lines log;
    log.clear();
    const auto menu = [](uint8_t id, const char* name) {
        return [id, name](MenuStateMachine* machine) {
            auto state = std::make_unique<TestMenuState>(machine);
            state->id = id;
            state->menuOpen = true;
            state->name = name;
            state->log = &log;
            return state;
        };
    };
    menus.SetMirrorStateFactory(MenuState::kMainMenu, menu(MenuState::kMainMenu, "main"));
    menus.SetMirrorStateFactory(MenuState::kSettings, menu(MenuState::kSettings, "settings"));
    ASSERT_TRUE(menus.IsAtBaseState());

    for (bool withSettings : {false, true}) {
        SCOPED_TRACE(withSettings ? "main menu and settings" : "main menu");
        log.clear();
        menus.PushStateById(MenuState::kMainMenu);
        if (withSettings)
            menus.PushStateById(MenuState::kSettings);
        m_app.OpenHelpMenu();
        ASSERT_EQ(menus.GetStackDepth(), 2u);
        EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetState(0)), nullptr);
        EXPECT_NE(dynamic_cast<HelpMenuState*>(menus.GetTopState()), nullptr);
        EXPECT_EQ(log, withSettings ? (Lines{"exit settings", "exit main"}) : (Lines{"exit main"}));

        // Over the help menu itself, the host replaces it.
        HelpMenuState* first = dynamic_cast<HelpMenuState*>(menus.GetTopState());
        m_app.OpenHelpMenu();
        ASSERT_EQ(menus.GetStackDepth(), 2u);
        EXPECT_NE(menus.GetTopState(), first);
        menus.PopState();
        m_app.Update(0.016f);
    }
}

// In the desktop window, a click on a row's button plays that tutorial:
// the row is laid out where it is drawn and is not cut off by the list.
TEST_F(HelpMenuHostTest, ClickingARowInTheWindowPlaysItsTutorial)
{
    Core& core = *m_app.GetCore();
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    constexpr int kWidth = 640, kHeight = 480;
    m_app.SetScreenViewportSize({kWidth, kHeight, kWidth, kHeight});
    m_app.OpenHelpMenu();
    auto* help = dynamic_cast<HelpMenuState*>(menus.GetTopState());
    ASSERT_NE(help, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        m_app.DrawAll();
        m_app.Update(0.016f);
    }

    auto* row = dynamic_cast<Button*>(help->GetGUIRoot()->FindElement("Transformation Tool"));
    ASSERT_NE(row, nullptr);
    // Layout units span -1 to 1 from bottom to top, -aspect to aspect across.
    const float aspect = static_cast<float>(kWidth) / kHeight;
    const glm::vec2 centre = row->GetCentre();
    const float x = (centre.x / aspect + 1.0f) * 0.5f * kWidth;
    const float y = (1.0f - centre.y) * 0.5f * kHeight;
    ASSERT_GT(y, 0.0f);
    ASSERT_LT(y, static_cast<float>(kHeight));
    m_app.OnMouseMove({x, y, kWidth, kHeight});
    m_app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_PRESS});
    LogCapture log;
    m_app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_RELEASE});
    EXPECT_TRUE(log.Contains("training/Transformation.vxp")) << log.Text();
    EXPECT_EQ(menus.GetTopState(), help);
}
