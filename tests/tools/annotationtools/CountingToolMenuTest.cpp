// The counting tool's hand menu: its controls from the settings and the
// project, the stride and region texts, the hold-to-confirm countdown and
// the dirty bytes of both hands.
#include "CountingToolTestSupport.h"

#include "annotations/ROIManager.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace LumivoxTest {
namespace {

// The fixture owns the open panel while the menu handler merely tracks it. Tests send events to
// the handler and read the result from the panel, so both must refer to the same one: whoever
// calls CreateMenu() again has to store the result in m_panel.
class CountingToolMenuTest : public CountingToolTest {
protected:
    void SetUp() override
    {
        CountingToolTest::SetUp();
        if (HasFatalFailure())
            return;
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    template <class T>
    T* Element(const char* name)
    {
        // Null both when no element has the name and when it has another type, since a
        // dynamic_cast of null is null. Callers that dereference the result directly rely on the
        // name being right.
        return dynamic_cast<T*>(m_panel->FindElement(name));
    }
    std::string Text(const char* name)
    {
        const Label* label = Element<Label>(name);
        // A missing label yields a text that no test expects, so the comparison fails with a
        // readable message instead of a crash.
        return label ? label->m_text : "<missing>";
    }
    // Reads the width from the bar's layout anchor, which is how the countdown shows its progress.
    // A missing bar or one without a width anchor gives -1, which cannot be mistaken for an empty
    // bar at 0.
    float BarWidth(const char* name)
    {
        const GUIElement* bar = m_panel->FindElement(name);
        if (!bar)
            return -1.0f;
        for (const LayoutAnchor& anchor : bar->GetLayoutAnchors())
            if (anchor.type == kAnchorWidth)
                return anchor.value;
        return -1.0f;
    }
    void Act(const std::string& action, float value = 0.0f, const std::string& argument = "", bool checked = false)
    {
        // Delivers the event straight to the handler, so its effects can be checked on the next
        // line without running a frame.
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked));
    }
    // A press is a different event from the action sent by Act(): for guarded buttons it starts
    // the countdown, and the cursor decides which hand's trigger is watched.
    void PressElement(const std::string& action, int cursor)
    {
        Menu()->EventReceiver_OnEvent(GUIPressEvent{action, "", cursor});
    }
    // Regions over a box with points spread through it.
    void BuildRegions()
    {
        std::vector<glm::vec3> positions;
        // The index's three digits become the x, y and z cells, and 0.5 centres the point in its
        // cell: i = 345 gives (5.5, 4.5, 3.5). The 1000 points fill the 10 x 10 x 10 box set
        // below, one per cell.
        for (int i = 0; i < 1000; ++i)
            positions.emplace_back(i % 10 + 0.5f, (i / 10) % 10 + 0.5f, i / 100 + 0.5f);
        // The bounds are set before the regions are built from the points.
        Proofreader().SetBounds(glm::vec3(0.0f), glm::vec3(10.0f));
        Proofreader().BuildRegions(positions);
    }

    std::unique_ptr<GUIElement> m_panel;
};

TEST_F(CountingToolMenuTest, PanelShowsTheSettingsAndTheProjectsChannels)
{
    ConfigManager::SetIntVariable("autoCountChn", 3);
    ConfigManager::SetBoolVariable("autoCountUseLowRes", true);
    ConfigManager::SetBoolVariable("autoCountVROff", true);
    Scene()->SetColour(5);
    // The panel from SetUp was built before these settings changed, so a new one is needed. The
    // new panel is created before the assignment deletes the old one; that deletion must not make
    // the handler let go of the new panel, because the tab checks below work through it.
    m_panel = Menu()->CreateMenu();
    const RadioButton* channels = Element<RadioButton>("auto_channel_radio_button");
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->GetItemCount(), 2) << "Ch. 1 and Ch. 2 of the two-channel project";
    for (int i = 0; i < 2; ++i) {
        // The items' labels share one name, so each is searched for inside its own item and not
        // from the panel's root.
        const auto* label = dynamic_cast<Label*>(channels->GetChild(static_cast<size_t>(i))->FindElement("CheckBoxLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_text, "Ch. " + std::to_string(i + 1));
    }
    EXPECT_EQ(channels->GetSelectedIndex(), 1) << "channel 3 is past the project's: the last one";
    EXPECT_EQ(Element<RadioButton>("auto_res_radio_button")->GetSelectedIndex(), 0) << "low resolution";
    EXPECT_TRUE(Element<CheckBox>("auto_count_vr_option")->IsChecked());
    const RadioButton* colours = Element<RadioButton>("count_color_radio_button");
    EXPECT_EQ(colours->GetItemCount(), 8);
    // The selected index is the colour number itself: colour 5 is item 5 of the eight.
    EXPECT_EQ(colours->GetSelectedIndex(), 5);

    // The first tab is current, the others' contents are hidden.
    EXPECT_EQ(Text("ManualLabel"), "<b><c#e89c38ff>Manual</c></b>");
    EXPECT_EQ(Text("AutomatedLabel"), "Automated");
    EXPECT_TRUE(m_panel->FindElement("manualTabContent")->IsVisible());
    EXPECT_FALSE(m_panel->FindElement("automatedTabContent")->IsVisible());
    Act("automatedTab");
    EXPECT_EQ(Menu()->GetTab(), 1);
    EXPECT_EQ(Text("AutomatedLabel"), "<b><c#e89c38ff>Automated</c></b>");
    EXPECT_EQ(Text("ManualLabel"), "Manual");
    EXPECT_FALSE(m_panel->FindElement("manualTabContent")->IsVisible());
    EXPECT_TRUE(m_panel->FindElement("automatedTabContent")->IsVisible());

    // Choices are settings, saved at once.
    Act("select_count_chn", 0.0f, "1");
    EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 1);
    // The argument is the index of the chosen item. Item 0 is low resolution, as checked above, so
    // "1" has to switch the setting off.
    Act("select_count_res", 0.0f, "1");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
    Act("select_count_color", 0.0f, "3");
    EXPECT_EQ(Scene()->GetColour(), 3);
    // The handler must not take the unreadable argument for 0, which would change the colour from
    // 3.
    Act("select_count_color", 0.0f, "x");
    EXPECT_EQ(Scene()->GetColour(), 3) << "an argument that is no number is ignored";
}

TEST_F(CountingToolMenuTest, KernelSizeIsKeptBetweenOneAndSixty)
{
    // Opening the tab brings a stored size into range, shows it and writes it back: 75 becomes 60,
    // 0 becomes 1 and 30 stays.
    const struct {
        int stored;
        int shown;
    } rows[] = {{75, 60}, {0, 1}, {30, 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        Points().SetKernelSize(row.stored);
        // From the second row on the tab is already open, so choosing it again has to refresh the
        // label and slider too.
        Act("automatedTab");
        EXPECT_EQ(Text("kernel_value"), std::to_string(row.shown));
        EXPECT_EQ(Element<Slider>("auto_count_kernel_slider")->GetValue(), static_cast<float>(row.shown));
        EXPECT_EQ(std::lround(Points().GetKernelSize()), row.shown) << "stored back";
    }
    Act("set_kernel_size", 12.0f);
    EXPECT_EQ(std::lround(Points().GetKernelSize()), 12);
    EXPECT_EQ(Text("kernel_value"), "12");
    // The same action is now sent with another tab open; the size has to stay at the 12 set just
    // before.
    Act("manualTab");
    Act("set_kernel_size", 40.0f);
    EXPECT_EQ(std::lround(Points().GetKernelSize()), 12) << "only on the Automated tab";
}

// The text is computed by a static function from its two arguments, so no fixture is needed.
TEST(CountingToolRegionText, VisitedOfAllRegions)
{
    // With a maximum of 5 there are six regions and the visited count is a whole-number division:
    // 6 / 2 = 3 and 6 / 5 = 1. Stride 7 would give 0 but is shown as 1, and stride 0, which cannot
    // divide, also gives 1. A maximum of 1 stands for a single region, not two.
    const struct {
        int stride, maxStride;
        const char* text;
    } rows[] = {{2, 5, "3 of 6 regions"}, {5, 5, "1 of 6 regions"}, {1, 5, "6 of 6 regions"},
                {7, 5, "1 of 6 regions"}, {1, 1, "1 of 1 regions"}, {0, 5, "1 of 6 regions"}};
    for (const auto& row : rows)
        EXPECT_EQ(CountingToolMenuHandler::RegionText(row.stride, row.maxStride), row.text)
            << row.stride << " of " << row.maxStride;
}

TEST_F(CountingToolMenuTest, StrideFollowsTheSliderExceptDuringASession)
{
    // The largest stride is read from the proofreader, so the regions have to exist first.
    BuildRegions();
    const int maxStride = Proofreader().GetMaxStride();
    ASSERT_GE(maxStride, 3);
    Act("proofreadTab");
    // The slider runs against the stride: stride = maxStride - value, so maxStride - 2 asks for
    // stride 2. Moving the slider up therefore visits more regions.
    Act("set_proofread_stride", static_cast<float>(maxStride - 2));
    EXPECT_EQ(Proofreader().GetStride(), 2);
    EXPECT_EQ(Text("region_count_Label"), CountingToolMenuHandler::RegionText(2, maxStride));
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%0.2f", Proofreader().GetVolumePercentForStride(2));
    EXPECT_EQ(Text("proofread_stride_value"), percent);

    Points().SetState(1);
    // Outside a session the value 0 would ask for stride maxStride. Here both the stride and the
    // slider have to stay where they were.
    Act("set_proofread_stride", 0.0f);
    EXPECT_EQ(Proofreader().GetStride(), 2) << "a running session keeps its stride";
    EXPECT_EQ(Element<Slider>("proofread_stride_slider")->GetValue(), static_cast<float>(maxStride - 2));

    // A value past the slider's range never asks for a stride the
    // proofreader has no share for.
    Points().SetState(0);
    Act("set_proofread_stride", -5.0f);
    EXPECT_EQ(Proofreader().GetStride(), maxStride + 5);
    EXPECT_EQ(Text("region_count_Label"), CountingToolMenuHandler::RegionText(maxStride + 5, maxStride));
}

// One row is a press, a hold of some tenths of a second and a release. The held triggers are given
// separately from the cursor, so a row can hold the hand that is not being watched.
struct CountdownRow {
    const char* name;
    int cursor;        // the press event's pointer
    bool rightHeld;    // which triggers stay down
    bool leftHeld;
    int tenths;        // how long, in updates of 0.1 s
    bool erased;
};

TEST_F(CountingToolMenuTest, DeleteAllRunsOnlyAfterTwoSecondsOfTheWatchedTrigger)
{
    // The hold has to pass 2 s. The rows use 21 steps, 2.1 s, instead of exactly 20, so that
    // rounding in the summed 0.1 s steps cannot decide the result.
    const CountdownRow rows[] = {
        {"released after 0.6 s", 0, true, false, 6, false},
        {"released after 1.5 s", 0, true, false, 15, false},
        {"held 2.1 s", 0, true, false, 21, true},
        {"second pointer: the left trigger is watched", 1, true, false, 21, false},
        {"second pointer, left trigger held 2.1 s", 1, false, true, 21, true},
    };
    for (const CountdownRow& row : rows) {
        SCOPED_TRACE(row.name);
        Points().EraseAllPoints();
        for (int i = 0; i < 3; ++i)
            Points().InsertPoint(glm::vec3(static_cast<float>(i)), 1);
        // Pulses pile up in the controllers' lists, so those of the previous row are dropped
        // before this row's are judged.
        m_vr->Right()->pulses.clear();
        m_vr->Left()->pulses.clear();
        m_vr->Right()->buttons[kTrigger] = row.rightHeld ? VRController::kPressed : 0;
        m_vr->Left()->buttons[kTrigger] = row.leftHeld ? VRController::kPressed : 0;
        PressElement("delete_all_points", row.cursor);
        // The countdown is pending right after the press, even when the watched trigger is not
        // down; it is the updates that notice this and cancel it.
        EXPECT_TRUE(Menu()->IsPending(CountingToolMenuHandler::kDeleteAll));
        for (int i = 0; i < row.tenths; ++i)
            Menu()->Update(0.1f);
        // The bar is checked in the rows where the watched trigger is held but not long enough. In
        // the row that holds the wrong hand the countdown is cancelled in the updates, so there is
        // no progress to compare.
        if (!row.erased && row.rightHeld == (row.cursor == 0)) {
            // Two seconds fill the bar to 100, which is 5 for each tenth: 30 after 0.6 s and 75
            // after 1.5 s.
            EXPECT_NEAR(BarWidth("delete_all_points_countdown"), 5.0f * static_cast<float>(row.tenths), 1e-3f);
        }
        m_vr->Right()->buttons[kTrigger] = 0;
        m_vr->Left()->buttons[kTrigger] = 0;
        // One more update is needed for the handler to see the release; it cancels what is still
        // pending and empties the bar.
        Menu()->Update(0.1f);
        EXPECT_EQ(Points().GetCountPointList().empty(), row.erased);
        EXPECT_FLOAT_EQ(BarWidth("delete_all_points_countdown"), 0.0f);
        EXPECT_FALSE(Menu()->IsPending(CountingToolMenuHandler::kDeleteAll));
        // The pulse belongs to the hand that pressed: cursor 0 is the right one, cursor 1 the
        // left. A cancelled countdown must leave that hand without a pulse.
        const auto& pulses = (row.cursor == 0 ? m_vr->Right() : m_vr->Left())->pulses;
        EXPECT_EQ(pulses.empty(), !row.erased);
        for (const auto& pulse : pulses)
            EXPECT_EQ(pulse, std::make_pair(1.0f, 0));
    }
}

TEST_F(CountingToolMenuTest, OtherGuardedButtonsRunAfterOneSecondOrCancelOnRelease)
{
    BuildRegions();
    Act("proofreadTab");
    m_vr->Right()->pulses.clear();
    m_vr->Right()->buttons[kTrigger] = VRController::kPressed;
    PressElement("setup_proofread", 0);
    // Nine steps make 0.9 s and a bar of 90, so this countdown fills in one second, twice as fast
    // as the one for deleting. The step of 0.2 s below goes clearly past the end, to 1.1 s.
    for (int i = 0; i < 9; ++i)
        Menu()->Update(0.1f);
    EXPECT_NEAR(BarWidth("calculate_subregions_countdown"), 90.0f, 1e-3f);
    EXPECT_TRUE(Menu()->IsPending(CountingToolMenuHandler::kSetupProofread));
    Menu()->Update(0.2f);
    EXPECT_FALSE(Menu()->IsPending(CountingToolMenuHandler::kSetupProofread));
    // Running the action sets the stride to 1, which serves here as the sign that it ran.
    EXPECT_EQ(Proofreader().GetStride(), 1);
    EXPECT_EQ(BarWidth("calculate_subregions_countdown"), 0.0f);
    EXPECT_EQ(m_vr->Right()->pulses.size(), 1u);

    // The release event of "run_tiled" cancels its countdown and the
    // head set's switch-off.
    ConfigManager::SetBoolVariable("autoCountVROff", true);
    PressElement("run_tiled", 0);
    EXPECT_EQ(m_app.GetCore()->GetHUD()->GetLastWarningText(), "VR is turning off soon");
    Menu()->Update(0.5f);
    // The right trigger is still held from the first half of the test, so it is this action, and
    // not a trigger seen as released, that cancels the countdown at half its time.
    Act("run_tiled");
    EXPECT_FALSE(Menu()->IsPending(CountingToolMenuHandler::kRunTiled));
    EXPECT_EQ(BarWidth("auto_count_countdown"), 0.0f);
}

TEST_F(CountingToolMenuTest, ChangesMarkTheOtherHandsMenuAndEachMenuClearsOnlyItsOwnByte)
{
    // The first flag belongs to the right hand's menu and the second to the left's. Both start
    // clean, so the flags found below come from the actions.
    Points().SetAreMenusDirty({false, false});
    Act("show_region_overlap", 0.0f, "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    EXPECT_EQ(Points().GetAreMenusDirty(), std::make_pair(false, true)) << "the right hand marks the left menu";
    Act("wrist_selection_action");
    EXPECT_EQ(Points().GetAreMenusDirty(), std::make_pair(true, true));
    Points().SetShowOutsideROI(true);
    // An update of zero seconds is enough: the refresh depends on the dirty flag and not on
    // elapsed time. It clears the right hand's flag and leaves the left one for that hand's own
    // menu.
    Menu()->Update(0.0f);
    EXPECT_EQ(Points().GetAreMenusDirty(), std::make_pair(false, true));
    EXPECT_TRUE(Element<CheckBox>("check_show_outsideROI")->IsChecked()) << "refreshed from the points";
}

// The menu machine deletes a hand's panel when it replaces it, and the
// handler lives on: it lets go of the panel, and what would reach into it
// later (the dirty byte's refresh of the open tab, the radial menu's
// entries) finds none. Deleting a copy or a clone keeps the panel tracked.
TEST_F(CountingToolMenuTest, ADeletedPanelIsLetGoAndNeverReachedAgain)
{
    // The Automated tab is left open on purpose: its refresh writes to the kernel label and
    // slider, which would be reached through a dangling pointer if the handler kept the deleted
    // panel.
    Act("automatedTab");
    ASSERT_EQ(Menu()->GetPanel(), m_panel.get());
    // Both calls return an owned element that reset() deletes at once, so two deletions happen
    // while the tracked panel is still alive.
    Menu()->CreateMenuCopy().reset();
    m_panel->Clone().reset();
    EXPECT_EQ(Menu()->GetPanel(), m_panel.get()) << "a copy or a clone is not the tracked panel";

    m_panel.reset();
    EXPECT_EQ(Menu()->GetPanel(), nullptr);
    // From here to the frames below, each call would normally reach an element of the panel;
    // without one they have to pass quietly.
    Menu()->SelectColour(2);
    Menu()->SetShowOutsideROIChecked(false);
    Points().SetAreMenusDirty({true, true});
    Menu()->Update(0.0f);
    Frames(2);
    EXPECT_FALSE(Points().GetAreMenusDirty().first) << "the refresh still clears the hand's byte";

    // Having let go of one panel does not stop the handler from tracking the next.
    m_panel = Menu()->CreateMenu();
    EXPECT_EQ(Menu()->GetPanel(), m_panel.get());
    EXPECT_NE(m_panel->FindElement("kernel_value"), nullptr);
}

TEST_F(CountingToolMenuTest, RoiFromPointsTakesTheShownBoxOrTheWholeDataAndLocksIt)
{
    ROIManager& rois = *m_project->GetROIManager();
    const Box data = m_project->GetTransformation()->GetBox();
    // The two corners lie at a quarter and three quarters of the data box on each axis; an axis
    // from 0 to 8 would give 2 and 6. This box differs from the whole data, so the two rows cannot
    // be confused.
    const glm::vec3 inside = data.min + 0.25f * (data.max - data.min);
    const glm::vec3 further = data.min + 0.75f * (data.max - data.min);
    const struct {
        const char* name;
        bool shown;
        glm::vec3 low, high;
    } rows[] = {
        {"hidden: the whole data", false, data.min, data.max},
        {"shown and unlocked: the box as it is", true, inside, further},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The action leaves the box locked, so each row unlocks it again before setting its own
        // box.
        rois.SetLocked(false);
        // Both rows set the same inner box and differ in whether it is shown. In the hidden row
        // that box has to be replaced by the data's bounds.
        rois.SetRoiBB(inside, further, row.shown);
        rois.SetAreMenusDirty(false, false);
        Act("create_roi_with_points");
        EXPECT_TRUE(rois.GetLocked());
        EXPECT_TRUE(rois.GetShowRoi());
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(rois.GetMin()[axis], row.low[axis], 1e-4f) << axis;
            EXPECT_NEAR(rois.GetMax()[axis], row.high[axis], 1e-4f) << axis;
        }
    }
}

} // namespace
} // namespace LumivoxTest
