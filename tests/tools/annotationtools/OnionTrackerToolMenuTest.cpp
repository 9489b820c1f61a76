// The onion tracker tool's hand menu: its controls from the settings, the
// logic and the scene, its actions and the dirty bytes of both hands.
#include "OnionTrackerTestSupport.h"

#include "support/LogCapture.h"

#include "annotations/AnnotationColors.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"
#include "render/TextEngine.h"

#include <gtest/gtest.h>

#include <string>

namespace LumivoxTest {
namespace {

// Checks that the hand menu and the state behind it agree in both directions. A panel takes its
// values when CreateMenu builds it, and actions sent to the handler write back to the settings,
// the logic and the scene. Settings changed later reach an existing panel through a pair of dirty
// bytes, the first for this right hand and the second for the left. The fixture owns the panel
// while the handler goes on updating it, so it has to stay alive while actions and frames run.
class OnionTrackerMenuTest : public OnionTrackerTest {
protected:
    void SetUp() override
    {
        OnionTrackerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the code below could go on with a null menu.
        if (HasFatalFailure())
            return;
        // The settings are reached through static calls and don't belong to the fixture, so each
        // test puts them to a known value, and does so before the panel reads them.
        ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
        ConfigManager::SetBoolVariable("showOnionTrails", false);
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    // Gives null both for an unknown name and for an element of another type. The pointer belongs
    // to m_panel and is no longer valid once that is replaced.
    template <class T>
    T* Element(const char* name)
    {
        return dynamic_cast<T*>(m_panel->FindElement(name));
    }
    // A missing check box is reported as a failure and then counts as unchecked, so the test goes
    // on without using a null pointer.
    bool Checked(const char* name)
    {
        const CheckBox* box = Element<CheckBox>(name);
        EXPECT_NE(box, nullptr) << name;
        return box && box->IsChecked();
    }
    // Hands the action straight to the handler, with no click on the panel. Here the value comes
    // before the argument, the reverse of MakeGUIAction.
    void Act(const std::string& action, float value = 0.0f, const std::string& argument = "", bool checked = false)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked));
    }

    std::unique_ptr<GUIElement> m_panel;
};

TEST_F(OnionTrackerMenuTest, PanelShowsTheSettingsTheModeTheSkipAndTheColour)
{
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", true);
    Logic()->SetColorSeriesMode(true);
    Scene()->SetFrameSkip(3);
    Scene()->SetColorIndex(5);
    // The panel from SetUp was built with the old values, so a new one is needed to show the state
    // set above. The trails setting stays false, which shows that each box reads its own setting.
    m_panel = Menu()->CreateMenu();
    EXPECT_TRUE(Checked("show_series_numbers_checkbox"));
    EXPECT_FALSE(Checked("onion_trails_checkbox"));
    EXPECT_TRUE(Checked("color_series_checkbox"));
    const Slider* skip = Element<Slider>("frame_skip_slider");
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->GetValue(), 3.0f);
    const Label* value = Element<Label>("frame_skip_value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->m_text, " 3 ");
    EXPECT_EQ(value->m_style, TextEngine::GetInstance().GetStyleId("Large"));
    const RadioButton* colours = Element<RadioButton>("onion_color_radio_button");
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->GetItemCount(), 8);
    EXPECT_EQ(colours->GetSelectedIndex(), 5);
    EXPECT_EQ(colours->GetAction(), "select_onion_color");
    const struct {
        const char* box;
        const char* action;
    } boxes[] = {{"show_series_numbers_checkbox", "onion_series_numbers"},
                 {"onion_trails_checkbox", "onion_trails"},
                 {"color_series_checkbox", "onion_color_series"}};
    for (const auto& row : boxes)
        EXPECT_EQ(Element<CheckBox>(row.box)->GetAction(), row.action);
    EXPECT_EQ(skip->GetAction(), "onion_frame_skip");
}

TEST_F(OnionTrackerMenuTest, ActionsSetTheSettingsTheModeTheSkipAndTheColour)
{
    Act("onion_series_numbers", 0.0f, "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    EXPECT_EQ(Onion().GetAreMenusDirty(), (std::pair<bool, bool>{false, true})) << "the left hand's menu";
    // The bytes are set the opposite way round to the expected result, so both must change: this
    // hand's from true to false, the left's from false to true.
    Onion().SetAreMenusDirty({true, false});
    Act("onion_trails", 0.0f, "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showOnionTrails"));
    EXPECT_EQ(Onion().GetAreMenusDirty(), (std::pair<bool, bool>{false, true})) << "this hand's byte cleared";

    Act("onion_color_series", 0.0f, "", true);
    EXPECT_TRUE(Logic()->GetColorSeriesMode());
    Act("onion_color_series", 0.0f, "", false);
    EXPECT_FALSE(Logic()->GetColorSeriesMode());

    // The fraction is cut off, not rounded: 4.7 gives a skip of 4, and the label of the open panel
    // follows at once.
    Act("onion_frame_skip", 4.7f);
    EXPECT_EQ(Scene()->GetFrameSkip(), 4);
    EXPECT_EQ(Element<Label>("frame_skip_value")->m_text, " 4 ");

    Act("select_onion_color", 0.0f, "3");
    EXPECT_EQ(Scene()->GetColorIndex(), 3);
    EXPECT_EQ(GetOnionColorName(Scene()->GetColorIndex()), "Green");

    // The colour arrives as text. The first argument has no digits, and the second is above
    // 2147483647, the largest 32-bit int. Both are logged and leave colour 3 in place.
    const struct {
        const char* argument;
        const char* message;
    } bad[] = {{"green", "invalid stoi argument"}, {"99999999999", "stoi argument out of range"}};
    for (const auto& row : bad) {
        // A capture for each row keeps the message of the first from satisfying the check of the
        // second.
        LogCapture log;
        Act("select_onion_color", 0.0f, row.argument);
        EXPECT_EQ(Scene()->GetColorIndex(), 3) << row.argument;
        EXPECT_TRUE(log.Contains(row.message)) << log.Text();
    }
}

TEST_F(OnionTrackerMenuTest, OnlyThisHandsDirtyByteRefreshesTheCheckBoxes)
{
    // The open panel was built with both settings false, so a checked box can only come from a
    // refresh.
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", true);
    ConfigManager::SetBoolVariable("showOnionTrails", true);
    Onion().SetAreMenusDirty({false, true});
    Frames(1);
    EXPECT_FALSE(Checked("show_series_numbers_checkbox")) << "the left hand's byte is not this menu's";
    EXPECT_EQ(Onion().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));
    // With both bytes set, a frame handles and clears just this hand's, and the left one stays for
    // the other menu.
    Onion().SetAreMenusDirty({true, true});
    Frames(1);
    EXPECT_TRUE(Checked("show_series_numbers_checkbox"));
    EXPECT_TRUE(Checked("onion_trails_checkbox"));
    EXPECT_EQ(Onion().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));
}

} // namespace
} // namespace LumivoxTest
