// The toolbar, the tool menu with the hands' panels, the wrist menu and its
// channel panel, and the tool-menu actions of the menu machine, with a fake
// tool chain.
#include "MenuTestSupport.h"

#include "gui/CheckBox.h"
#include "gui/Label.h"

#include "render/FBO.h"
#include "render/Material.h"
#include "render/RenderTestSupport.h"
#include "render/TextEngine.h"

#include <gtest/gtest.h>

using LumivoxTest::FakeToolchain;
using LumivoxTest::GUIEventRecorder;
using LumivoxTest::MenuMachineTest;
using Lines = std::vector<std::string>;

namespace {

// Drives the menu machine's tool surfaces with direct calls and with events sent to one surface's
// mask, then compares the element trees with what the fake tool chain and its handlers have
// recorded. A test that needs the toolbar or tool menu hands over a tool chain first, as neither
// is there without one. Where a click has to land, the views are shown and the machine updated
// before an element's centre is read. The wrist menu is built by a call of its own and needs no
// chain.
std::vector<std::string> ToolNames(int count)
{
    std::vector<std::string> names;
    // Starting at 100 gives three-digit numbers for up to 900 tools, so text order and numeric
    // order agree: a count of 3 gives Tool100, Tool101 and Tool102, and 0 gives an empty list.
    for (int i = 0; i < count; ++i)
        names.push_back("Tool" + std::to_string(100 + i));
    return names;
}

class MenuToolsTest : public MenuMachineTest {
protected:
    // A tool chain of `count` tools; Tool100 and RoiTool bring panels.
    FakeToolchain& UseTools(int count)
    {
        std::vector<std::string> names = ToolNames(count);
        // The ROI tool comes on top of `count`, so the chain holds count + 1 tools and RoiTool is
        // the last of them.
        names.push_back("RoiTool");
        m_tools = std::make_shared<FakeToolchain>(names, std::vector<std::string>{"Tool100", "RoiTool"});
        m_machine->SetToolchain(m_tools);
        return *m_tools;
    }
    // Needs UseTools first: without a tool chain GetToolbar returns null and there is nothing to
    // search.
    GUIElement& ToolList() { return *m_machine->GetToolbar()->FindElement("ToolList"); }
    GUIElement& Content(bool right) { return *m_machine->GetToolMenu()->FindElement(right ? "UserContentRight" : "UserContentLeft"); }

    // Held here as well as handed to the machine, so it outlives TearDown, where the core goes.
    // The panels count their deletion in a member of their handler, so the handlers must still
    // exist when the last panels are deleted.
    std::shared_ptr<FakeToolchain> m_tools;
};

} // namespace

TEST_F(MenuToolsTest, WithoutAToolChainThereIsNoToolbar)
{
    m_machine->PushState<LumivoxTest::TestMenuState>();
    m_machine->Update(0.0f);
    EXPECT_EQ(m_machine->GetToolbar(), nullptr);
    EXPECT_EQ(m_machine->GetToolMenu(), nullptr);
    // No expectation follows: the test passes if choosing a tool returns normally with no chain to
    // look the name up in.
    m_machine->SetHandTool(true, "RoiTool");
}

TEST_F(MenuToolsTest, ToolbarHasRowsOfElevenInTheChainsOrder)
{
    FakeToolchain& tools = UseTools(22); // 22 and the ROI tool: 23
    // No Update has run at this point, so setting the chain has to be enough to get a filled
    // toolbar.
    ASSERT_NE(m_machine->GetToolbar(), nullptr);
    GUIElement& list = ToolList();
    ASSERT_EQ(list.GetChildCount(), 23u);
    EXPECT_EQ(m_machine->GetToolbar()->FindElement("ToolButtomTemplate"), nullptr);
    ASSERT_NE(m_machine->GetMirroredToolbar(), nullptr);
    EXPECT_EQ(m_machine->GetMirroredToolbar()->FindElement("ToolList")->GetChildCount(), 23u);

    // The spacing is measured on the first button, as the sum of its first and last anchor values,
    // and the places below are multiples of it. The test therefore doesn't depend on the layout's
    // actual button size.
    const std::vector<LayoutAnchor>& first = list.GetChild(0)->GetLayoutAnchors();
    const float step = first.front().value + first.back().value;
    // Column (fourth anchor) and row offset (third anchor) of some buttons.
    const std::pair<size_t, glm::vec2> places[] = {{0, {0, 0}},   {10, {10, 0}}, {11, {0, 1}},
                                                   {21, {10, 1}}, {22, {0, 2}}};
    for (const auto& [index, place] : places) {
        SCOPED_TRACE(index);
        const std::vector<LayoutAnchor>& anchors = list.GetChild(index)->GetLayoutAnchors();
        // Eleven to a row: index 21 is column 21 % 11 = 10 in row 21 / 11 = 1, so it stands 10
        // steps across and 1.2 steps down. Index 22, the ROI tool, begins the third row alone.
        EXPECT_FLOAT_EQ(anchors[3].value, place.x * step);
        EXPECT_FLOAT_EQ(anchors[2].value, place.y * step * 1.2f);
    }
    // Index 11 is Tool111 because the numbers start at 100. The element's name and label carry the
    // display name, while the argument carries the chain's own name, which is what a click passes
    // on to SetLeftTool or SetRightTool.
    auto& twelfth = dynamic_cast<Button&>(*list.GetChild(11));
    EXPECT_EQ(twelfth.GetName(), "Display Tool111");
    EXPECT_EQ(twelfth.GetAction(), "toolbuttom_action");
    EXPECT_EQ(twelfth.GetArgument(), "Tool111");
    EXPECT_EQ(dynamic_cast<Label&>(*twelfth.FindElement("ToolButtomLabel")).m_text, "Display Tool111");
    // Each button draws its tool's icon with a material of its own.
    EXPECT_NE(twelfth.GetRenderProxy().GetMaterial(), list.GetChild(0)->GetRenderProxy().GetMaterial());
    EXPECT_EQ(twelfth.GetRenderProxy().GetMaterial()->GetTextures().size(), 1u);
    // One call for the whole build, not one for each of the 23 buttons or for each of the two
    // toolbars.
    EXPECT_EQ(tools.disabledUpdates, 1);
}

TEST_F(MenuToolsTest, ToolButtonsChooseTheHandByThePointer)
{
    FakeToolchain& tools = UseTools(3);
    ShowAllViews();
    m_machine->PushState<LumivoxTest::TestMenuState>();
    m_machine->Update(0.0f);
    const glm::vec2 second = ToolList().GetChild(1)->GetCentre();
    const glm::vec2 third = ToolList().GetChild(2)->GetCentre();

    // Cursor 1 chooses for the left hand and cursor 0 for the right. The right name must still be
    // empty here, which shows that a click changes one hand alone.
    Click(second, 1, MenuStateMachine::kToolbarMask);
    EXPECT_EQ(tools.left, "Tool101");
    EXPECT_EQ(tools.right, "");
    Click(third, 0, MenuStateMachine::kToolbarMask);
    EXPECT_EQ(tools.right, "Tool102");

    // The next update marks and colours the hands' tools.
    tools.disabled = {"Display Tool100"};
    // The disabled entry is a display name, the same text as the button's element name, and not
    // the chain's name Tool100.
    m_machine->Update(0.0f);
    GUIElement& list = ToolList();
    EXPECT_TRUE(list.GetChild(1)->FindElement("LeftToolLabel")->IsVisible());
    EXPECT_FALSE(list.GetChild(1)->FindElement("RightToolLabel")->IsVisible());
    EXPECT_TRUE(list.GetChild(2)->FindElement("RightToolLabel")->IsVisible());
    GUILoader& loader = GUILoader::GetInstance();
    const auto colour = [](GUIElement* e) { return e->GetRenderProxy().GetColor(); };
    // The expected colours pass through a render proxy too, so both sides have had the same
    // conversion and can be compared exactly.
    SB::RenderProxy expected;
    expected.SetColor(loader.GetColorVariable("AccentBrightSolid"));
    EXPECT_EQ(colour(list.GetChild(2)), expected.GetColor());
    expected.SetColor(loader.GetColorVariable("AccentDarkerSolid"));
    EXPECT_EQ(colour(list.GetChild(0)), expected.GetColor());
}

TEST_F(MenuToolsTest, HandToolPanelsAreSwappedAndTheOldOnesDeletedNextUpdate)
{
    FakeToolchain& tools = UseTools(2);
    ShowAllViews();
    m_machine->PushState<LumivoxTest::TestMenuState>();
    LumivoxTest::FakeMenuHandler& first = *tools.Right("Tool100").handler;
    LumivoxTest::FakeMenuHandler& roi = *tools.Right("RoiTool").handler;
    // Set before the tool is chosen, so the answer is ready whenever the machine asks the handler.
    roi.wantsWrist = true;
    GUIEventRecorder wrist(*m_core->GetEventManager(), MenuStateMachine::kWristMask);

    m_machine->SetHandTool(true, "Tool100");
    // The new panel is in place as soon as SetHandTool returns; it is the deletion of a replaced
    // panel that waits for an update.
    ASSERT_EQ(Content(true).GetChildCount(), 1u);
    EXPECT_EQ(tools.right, "Tool100");
    EXPECT_EQ(dynamic_cast<Label&>(*m_machine->GetToolMenu()->FindElement("ToolNameRight")).m_text,
              "Display Tool100");
    // The panel's button talks to its handler with the right panel's mask;
    // pressing it switches the hand to the ROI tool from inside its action.
    first.onAction = [this](const SB::BasicEvents::GUIAction& action) {
        // This runs while the button's own click is still being delivered. If the switch deleted
        // the old panel at once, the button would be destroyed in the middle of its own event.
        if (action.action == "panel_action")
            m_machine->SetHandTool(true, "RoiTool");
    };
    m_machine->Update(0.0f);
    const glm::vec2 centre = Content(true).GetChild(0)->FindElement("panelButton")->GetCentre();
    Click(centre, 0, MenuStateMachine::kRightPanelMask);
    // One click reaches the handler both as a press event and as an action, and the fake keeps
    // them in separate lists.
    EXPECT_EQ(first.presses, (Lines{"panel_action"}));
    EXPECT_EQ(first.actions, (Lines{"panel_action"}));
    EXPECT_EQ(tools.right, "RoiTool");
    EXPECT_EQ(first.panelsDeleted, 0) << "the old panel lives until the next update";
    EXPECT_TRUE(first.IsPaused());
    EXPECT_FALSE(roi.IsPaused());
    EXPECT_EQ(tools.Right("RoiTool").radialActivations, std::vector<bool>{true});
    m_machine->Update(0.0f);
    EXPECT_EQ(first.panelsDeleted, 1);

    // The ROI handler asked for wrist actions; the paused one hears nothing.
    SB::BasicEvents::GUIAction action;
    action.action = "wrist_probe";
    m_core->GetEventManager()->Send(action, MenuStateMachine::kWristMask);
    EXPECT_EQ(roi.actions, (Lines{"wrist_probe"}));
    // The single entry is the panel_action from the click above, so the probe has not been added.
    EXPECT_EQ(first.actions.size(), 1u);

    // A tool without a panel shows its description in the large style.
    m_machine->SetHandTool(false, "Tool101");
    ASSERT_EQ(Content(false).GetChildCount(), 1u);
    auto& description = dynamic_cast<Label&>(*Content(false).GetChild(0));
    EXPECT_EQ(description.m_text, "About Tool101");
    EXPECT_EQ(description.m_style, TextEngine::GetInstance().GetStyleId("Large"));
    EXPECT_EQ(description.m_alignment, Label::kBottom | Label::kLeft);

    // Opening projects resets the panels and shows the hands' tools again.
    m_machine->RefreshToolMenus(1);
    // The first panel was made when the hand switched to the ROI tool; showing the tool again
    // calls CreateMenu a second time.
    EXPECT_EQ(roi.resets, 1);
    EXPECT_EQ(roi.menusMade, 2);
}

TEST_F(MenuToolsTest, WristMenuKeepsABoxPerChannelOnlyForOneVolume)
{
    ShowAllViews();
    struct Case {
        const char* name;
        int channels;
        bool attached;
        int boxes; // -1: no wrist menu
    };
    const Case cases[] = {{"one channel", 1, false, -1},
                          {"a pair of projects", 3, true, -1},
                          {"three channels", 3, false, 3},
                          {"two channels", 2, false, 2},
                          {"four channels", 4, false, 4}};
    // The cases share one machine, so each build has to replace the one before: a Checkbox2 left
    // from three channels would fail the two-channel case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->BuildWristMenu(c.channels, c.attached);
        GUIElement* wrist = m_machine->GetWristMenu();
        // The channel panel has to follow every rebuild, also to null, or it would keep pointing
        // at a menu that has been replaced.
        EXPECT_EQ(m_machine->GetChannelTogglePanel()->GetWristMenu(), wrist);
        if (c.boxes < 0) {
            EXPECT_EQ(wrist, nullptr);
            EXPECT_FALSE(m_display->IsViewVisible(3));
            continue;
        }
        ASSERT_NE(wrist, nullptr);
        EXPECT_TRUE(m_display->IsViewVisible(3));
        // Each channel adds a quarter of the width: two give 0.5, three 0.75 and four the full
        // 1.0.
        EXPECT_FLOAT_EQ(m_display->GetWristWidthFactor(), c.channels * 0.25f);
        EXPECT_EQ(wrist->FindElement("CheckboxList_1"), nullptr);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(wrist->FindElement("Checkbox" + std::to_string(n)) != nullptr, n < c.boxes) << n;
            EXPECT_EQ(wrist->FindElement("Label" + std::to_string(n)) != nullptr, n < c.boxes) << n;
        }
    }
}

TEST_F(MenuToolsTest, ChannelEchoOnlySetsTheBoxAndBadNumbersAreRefused)
{
    ShowAllViews();
    m_machine->BuildWristMenu(3, false);
    auto& box = dynamic_cast<CheckBox&>(*m_machine->GetWristMenu()->FindElement("Checkbox1"));
    EXPECT_TRUE(box.IsChecked());
    GUIEventRecorder wrist(*m_core->GetEventManager(), MenuStateMachine::kWristMask);

    SB::BasicEvents::GUIAction echo;
    echo.action = "ToggleChn";
    echo.argument = "1";
    echo.checked = false;
    echo.value = SB::BasicEvents::GUIActionNoValue;
    m_core->GetEventManager()->Send(echo, MenuStateMachine::kWristMask);
    EXPECT_FALSE(box.IsChecked());
    // The recorder listens on the mask the echo is sent with, so it counts the echo too; an action
    // sent in answer would make two.
    EXPECT_EQ(wrist.actions.size(), 1u) << "only the echo itself";

    // Without a volume a click changes nothing in a render and sends nothing.
    for (const char* argument : {"x", "", "1z", "99999999999"}) {
        // The arguments stand for no digits at all, an empty text, a number with a letter behind
        // it, and a number too large for 32 bits.
        SCOPED_TRACE(argument);
        echo.argument = argument;
        m_core->GetEventManager()->Send(echo, MenuStateMachine::kWristMask);
    }
    // The first echo and the four refused ones make five, so none of them was answered with
    // another action.
    EXPECT_EQ(wrist.actions.size(), 5u);
    EXPECT_FALSE(box.IsChecked());
}

TEST_F(MenuToolsTest, MinMaxSwitchesTheDisplayOnlyAtRest)
{
    UseTools(1);
    auto& text = dynamic_cast<Label&>(*m_machine->GetToolMenu()->FindElement("MinimizeMaximize"));
    SB::BasicEvents::GUIAction minmax;
    minmax.action = "minmax";
    const auto send = [&] { m_core->GetEventManager()->Send(minmax, MenuStateMachine::kToolMenuMask); };

    send();
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToDedicated);
    EXPECT_EQ(text.m_text, "<c#4C97BDFF>Maximize Menu</c>");
    // A marker text: if the request during the transition rewrote the label, even with the same
    // words as before, the marker would be gone.
    text.m_text = "unchanged";
    send();
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToDedicated);
    EXPECT_EQ(text.m_text, "unchanged");

    // One second is enough to end the transition, and at rest the next request is taken again, now
    // in the other direction.
    m_display->Update(1.0f);
    ASSERT_EQ(m_display->GetTransitionState(), VirtualDisplay::kDedicated);
    send();
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToNormal);
    EXPECT_EQ(text.m_text, "<c#4C97BDFF>Minimize Menu</c>");
    send();
    EXPECT_EQ(m_display->GetTransitionState(), VirtualDisplay::kToNormal);
}

TEST_F(MenuToolsTest, AllSurfacesAreRenderedIntoTheirFramebuffers)
{
    UseTools(2);
    ShowAllViews();
    // Two channels, because one would give no wrist menu and leave view 3 hidden.
    m_machine->BuildWristMenu(2, false);
    LumivoxTest::TestMenuState* menu = m_machine->PushState<LumivoxTest::TestMenuState>();
    menu->LoadLayout(LumivoxTest::Layout(R"(<element class="Static"><proxy shader="Sprite" color="0,255,0,255"/>
        <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)"));
    m_machine->Update(0.0f);
    m_machine->RenderDisplaySlots();
    // The centre of views 0 to 3 is covered: the menu, the toolbar's panel,
    // the tool menu's panels and the wrist menu's panel.
    for (int view = 0; view < 4; ++view) {
        SCOPED_TRACE(view);
        SB::FBO& surface = *m_display->GetFrameBuffer(view);
        int width = 0, height = 0;
        surface.GetSize(width, height);
        surface.BindForReading();
        const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(width, height);
        // Index 3 is alpha, so anything drawn at the centre passes. View 0 is also checked for
        // green, the colour of the menu's sprite.
        EXPECT_GT(LumivoxTest::PixelAt(pixels, width, width / 2, height / 2)[3], 0);
        if (view == 0) {
            EXPECT_GT(LumivoxTest::PixelAt(pixels, width, width / 2, height / 2)[1], 200);
        }
    }
}
