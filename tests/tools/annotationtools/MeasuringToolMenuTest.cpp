// The measuring tool's hand menu: its check boxes from the settings and the
// manager's mode, its actions on the project's measurements and settings,
// and the refresh of the other hand's menu.
#include "MeasuringToolTestSupport.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace LumivoxTest {
namespace {

// Sends the measuring menu handler the GUI actions its panel would send and checks the effect on
// the project's manager, the tool's scene and the saved settings. SetUp builds one panel for the
// right hand; Act delivers an action to that hand's handler unless another is given, and Checked
// reads a box back from the panel. Settings and the manager's mode live outside the panel, so a
// test that changes them directly must rebuild or refresh the panel before reading its boxes. The
// last test adds a second handler in the left hand and follows the refresh flags between the two.
class MeasuringToolMenuTest : public MeasuringToolTest {
protected:
    void SetUp() override
    {
        MeasuringToolTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check
        // Menu() would go looking for a tool that may not be there.
        if (HasFatalFailure())
            return;
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    // Null both when no element has this name and when the element is not a check box.
    static CheckBox* Box(GUIElement* panel, const char* name) { return dynamic_cast<CheckBox*>(panel->FindElement(name)); }
    // A missing box is recorded as a failure here and then reads as unchecked, so a test expecting
    // false cannot pass by its absence.
    bool Checked(const char* name)
    {
        const CheckBox* box = Box(m_panel.get(), name);
        EXPECT_NE(box, nullptr) << name;
        return box && box->IsChecked();
    }
    void Act(MeasuringToolMenuHandler& menu, const std::string& action, bool checked = false)
    {
        menu.EventReceiver_OnEvent(MakeGUIAction(action, "", 0.0f, checked));
    }
    void Act(const std::string& action, bool checked = false) { Act(*Menu(), action, checked); }
    // Two points on the x axis with their running lengths: AddDistance(2) stores points at x = 0
    // and x = 2, and the second one reads back totalLength 2.
    void AddDistance(float length) { Manager().AddMeasurement({{0, 0, 0}, {length, 0, 0}}, {0.0f, length}); }
    void ShowDistances(float local, float total)
    {
        Scene()->SetLocalDistance(local);
        Scene()->SetTotalDistance(total);
    }

    std::unique_ptr<GUIElement> m_panel;
};

TEST_F(MeasuringToolMenuTest, PanelShowsTheSettingsAndTheMode)
{
    // Each column holds both values, so a box stuck in one state fails in at least one row.
    const struct {
        bool lineSegments, withinCutplanes, angleMode;
    } rows[] = {{false, false, false}, {true, false, true}, {false, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.lineSegments << row.withinCutplanes << row.angleMode);
        ConfigManager::SetBoolVariable("measureLineSegments", row.lineSegments);
        ConfigManager::SetBoolVariable("measureWithinCutplanes", row.withinCutplanes);
        Manager().SetAngleMode(row.angleMode);
        // Hidden measurements and non-zero distances are set before the panel is built, so the
        // checks below show that CreateMenu itself turns the measurements on and zeroes the total.
        Manager().SetShowMeasurements(false);
        ShowDistances(1.0f, 2.0f);
        m_panel = Menu()->CreateMenu();
        EXPECT_EQ(Checked(MeasuringToolMenuHandler::kLineSegmentsBox), row.lineSegments);
        EXPECT_EQ(Checked(MeasuringToolMenuHandler::kWithinCutplanesBox), row.withinCutplanes);
        EXPECT_EQ(Checked(MeasuringToolMenuHandler::kAngleBox), row.angleMode);
        EXPECT_EQ(Scene()->GetAngleMode(), row.angleMode);
        EXPECT_EQ(Scene()->GetTotalDistance(), 0.0f);
        EXPECT_TRUE(Manager().GetShowMeasurements());
    }
    // The panel's own actions name the three boxes.
    for (const auto& [box, action] : {std::pair{MeasuringToolMenuHandler::kAngleBox, "angle_tool"},
                                      std::pair{MeasuringToolMenuHandler::kLineSegmentsBox, "measure_line_segments"},
                                      std::pair{MeasuringToolMenuHandler::kWithinCutplanesBox,
                                                "measure_within_cutplanes"}})
        EXPECT_EQ(Box(m_panel.get(), box)->GetAction(), action);
    for (const char* action : {"measuring_undo", "measuring_clear", "angle_undo", "angle_clear"}) {
        const auto* button = dynamic_cast<Button*>(m_panel->FindElement(action));
        ASSERT_NE(button, nullptr) << action;
        EXPECT_EQ(button->GetAction(), action);
    }
}

TEST_F(MeasuringToolMenuTest, UndoAndClearWorkOnTheirOwnKind)
{
    // Undoing nothing changes nothing, but the screen's distances go.
    ShowDistances(1.0f, 2.0f);
    Act("measuring_undo");
    EXPECT_TRUE(Manager().GetMeasurements().empty());
    EXPECT_EQ(Scene()->GetLocalDistance(), 0.0f);
    EXPECT_EQ(Scene()->GetTotalDistance(), 0.0f);

    AddDistance(1.0f);
    AddDistance(2.0f);
    AddDistance(3.0f);
    // The second argument is the vertex, so these three are 90, 180 and 45 degrees.
    Manager().AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    Manager().AddAngle({1, 0, 0}, {0, 0, 0}, {-1, 0, 0});
    Manager().AddAngle({1, 0, 0}, {0, 0, 0}, {1, 1, 0});

    Act("measuring_undo");
    ASSERT_EQ(Manager().GetMeasurements().size(), 2u);
    // Lengths 1, 2 and 3 went in; with 3 undone, the last entry is the one of length 2, read at
    // its second point.
    EXPECT_EQ(Manager().GetMeasurements()[1][1].totalLength, 2.0f) << "the newest went";
    EXPECT_EQ(Manager().GetAngles().size(), 3u);

    Act("angle_undo");
    ASSERT_EQ(Manager().GetAngles().size(), 2u);
    // The 45 degree angle was added last and is gone, which leaves 180 at the end.
    EXPECT_NEAR(Manager().GetAngles()[1].angle, 180.0f, 0.01f);

    // The undo above belongs to the distances, so they are set again to give both clears something
    // to keep or to zero.
    ShowDistances(1.0f, 2.0f);
    Act("angle_clear");
    EXPECT_TRUE(Manager().GetAngles().empty());
    EXPECT_EQ(Manager().GetMeasurements().size(), 2u);
    EXPECT_EQ(Scene()->GetTotalDistance(), 2.0f) << "angles leave the distances shown";

    Act("measuring_clear");
    EXPECT_TRUE(Manager().GetMeasurements().empty());
    EXPECT_EQ(Scene()->GetTotalDistance(), 0.0f);
}

TEST_F(MeasuringToolMenuTest, AngleToolSwitchesTheModeButNotTheRadialEntry)
{
    Act("angle_tool", true);
    EXPECT_TRUE(Manager().GetAngleMode());
    EXPECT_TRUE(Scene()->GetAngleMode());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Angle Mode");
    Act("angle_tool", false);
    EXPECT_FALSE(Manager().GetAngleMode());
    EXPECT_FALSE(Scene()->GetAngleMode());

    // The wrist menu brings the panel back to the manager's mode.
    Manager().SetAngleMode(true);
    // The mode was set on the manager directly, past the menu. The panel from SetUp is not
    // rebuilt, so this action has to update its box in place.
    Act("wrist_selection_action");
    EXPECT_TRUE(Checked(MeasuringToolMenuHandler::kAngleBox));
    EXPECT_TRUE(Scene()->GetAngleMode());
    EXPECT_TRUE(Menu()->ListensToWristMenu());
}

TEST_F(MeasuringToolMenuTest, SettingsAreSavedAtOnce)
{
    for (const auto& [action, setting] : {std::pair{"measure_line_segments", "measureLineSegments"},
                                          std::pair{"measure_within_cutplanes", "measureWithinCutplanes"}}) {
        SCOPED_TRACE(action);
        // The fixture starts both settings off; the second pass shows that unchecking is written
        // and saved too. The save count is taken anew for each action, which must add exactly one.
        for (bool checked : {true, false}) {
            const int saves = ConfigManager::GetSaveCount();
            Act(action, checked);
            EXPECT_EQ(ConfigManager::GetBoolVariable(setting), checked);
            EXPECT_EQ(ConfigManager::GetSaveCount(), saves + 1);
        }
    }
}

TEST_F(MeasuringToolMenuTest, WithoutAProjectOnlyTheWristMenuIsHeard)
{
    m_app.GetCore()->SetProject(nullptr);
    const int saves = ConfigManager::GetSaveCount();
    ShowDistances(1.0f, 2.0f);
    // All are sent as checked, because the settings and the mode start off and a handled action
    // would show. The total staying at 2 shows that undo and clear leave the screen alone as well.
    for (const char* action : {"measuring_undo", "measuring_clear", "angle_tool", "measure_line_segments",
                               "measure_within_cutplanes", "wrist_selection_action"})
        Act(action, true);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("measureLineSegments"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("measureWithinCutplanes"));
    EXPECT_EQ(ConfigManager::GetSaveCount(), saves);
    EXPECT_EQ(Scene()->GetTotalDistance(), 2.0f);
    EXPECT_FALSE(Scene()->GetAngleMode());
}

TEST_F(MeasuringToolMenuTest, AChangeOnOneHandsPanelShowsOnTheOtherHandsPanel)
{
    Chain()->SetLeftTool("MeasuringTool");
    Frames(1);
    Tool* left = Chain()->GetActiveTool(m_vr->Left()).get();
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<MeasuringToolMenuHandler*>(left->GetComponent<ToolMenuHandler>());
    // With one handler for both hands the flag checks below would prove nothing.
    ASSERT_NE(leftMenu, Menu());
    ASSERT_NE(leftMenu, nullptr);
    std::unique_ptr<GUIElement> leftPanel = leftMenu->CreateMenu();
    ASSERT_FALSE(Box(leftPanel.get(), MeasuringToolMenuHandler::kLineSegmentsBox)->IsChecked());
    // Cleared so that the flags read next come from the one action alone.
    Manager().SetMenuRefreshFlags(0);

    Act("measure_line_segments", true);
    EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0x0100) << "the left hand's byte only";
    // The right hand's update must neither refresh its own panel nor use up the flag meant for the
    // left.
    Menu()->Update(0.0f);
    EXPECT_FALSE(Checked(MeasuringToolMenuHandler::kLineSegmentsBox)) << "the right panel is not refreshed";
    EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0x0100);
    leftMenu->Update(0.0f);
    EXPECT_TRUE(Box(leftPanel.get(), MeasuringToolMenuHandler::kLineSegmentsBox)->IsChecked());
    EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0);

    // And back from the left hand.
    Act(*leftMenu, "measure_within_cutplanes", true);
    // The low byte is the right hand's: an action on one hand raises the other hand's byte.
    EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0x0001);
    Menu()->Update(0.0f);
    EXPECT_TRUE(Checked(MeasuringToolMenuHandler::kWithinCutplanesBox));
    // This box was still unchecked after the first change; the refresh rereads the other setting
    // too, not only the one just changed.
    EXPECT_TRUE(Checked(MeasuringToolMenuHandler::kLineSegmentsBox));
    EXPECT_EQ(Manager().GetMenuRefreshFlags(), 0);
}

} // namespace
} // namespace LumivoxTest
