// The cut plane tool's hand menu: its action table, the list of cuts with
// their colours, hold-to-delete and the flags that keep both hands' lists
// in step.
#include "CutPlaneToolTestSupport.h"

#include "support/SharedWorldFields.h"

#include "annotations/HeadSlabManager.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "multiplayer/MultiplayerClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

// Drives the right hand's menu handler with made-up GUI events and with frames of the scripted
// application, then reads the outcome from the panel, the stored settings, the octree and the pair
// of dirty flags. The base fixture opens the project and takes the tool before SetUp asks for a
// panel, which the test owns. What the handler does inside an event can be checked at once, but
// list rows and the check boxes that mirror project state are read after a frame. Tests of the
// list therefore fill the slots, choose the Cuts tab and run a frame before they look at rows.
class CutPlaneToolMenuTest : public CutPlaneToolTest {
protected:
    void SetUp() override
    {
        CutPlaneToolTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // Menu() could be called with no tool in the hand.
        if (HasFatalFailure())
            return;
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    template <class T>
    T* Element(const char* name)
    {
        // Gives null both for an unknown name and for an element of another type, so callers have
        // to test the result.
        return dynamic_cast<T*>(m_panel->FindElement(name));
    }
    std::string Text(const char* name)
    {
        const Label* label = Element<Label>(name);
        // A text that no label is expected to show, so an absent label fails the comparison with a
        // readable message instead of crashing.
        return label ? label->m_text : "<missing>";
    }
    bool Checked(const char* name)
    {
        const CheckBox* check = Element<CheckBox>(name);
        // A missing check box counts as unchecked; only a true result proves that the box is
        // there.
        return check && check->IsChecked();
    }
    static float Anchor(const GUIElement* element, int type)
    {
        for (const LayoutAnchor& anchor : element->GetLayoutAnchors())
            if (anchor.type == type)
                return anchor.value;
        // Marks an absent anchor. It differs from the zero that an empty progress bar or the first
        // row's top gives.
        return -1.0f;
    }
    // Sends a finished GUI action straight to the handler, without aiming a pointer at the panel.
    // The cursor tells which pointer acted: 0 unless given, 1 for the other hand's.
    void Act(const std::string& action, const std::string& argument = "", float value = 0.0f, bool checked = false,
             int cursor = 0)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked, cursor));
    }
    // Sends the press that starts a hold. The matching release is the plain action "delete_item",
    // sent with Act.
    void PressDelete(int cut, int cursor = 0)
    {
        Menu()->EventReceiver_OnEvent(GUIPressEvent{"delete_item", std::to_string(cut), cursor});
    }
    // Distinct planes in the given slots; the current slot becomes `current`.
    void FillSlots(const std::vector<int>& slots, int current)
    {
        for (int slot : slots) {
            Octree().SetCurrentPlaneIndex(slot);
            // Writes to the slot made current just before. Slot 0 gets the offset -0.1 and slot 2
            // gets -0.3, so a plane can still be recognised after a deletion has moved it.
            m_project->SetCutPlaneObject(glm::vec4(0.0f, 0.0f, 1.0f, -0.1f * static_cast<float>(slot + 1)), false);
        }
        // The loop leaves the last filled slot current, so the wanted one is set at the end.
        Octree().SetCurrentPlaneIndex(current);
    }
    std::vector<std::string> RowNames()
    {
        std::vector<std::string> names;
        // The named roots lie two levels down, inside the container's direct children. The names
        // come back in the container's order, which lets a test check the sequence as well as the
        // set.
        m_panel->FindElement("cut_list_container")->ForEachChild([&](GUIElement* row) {
            row->ForEachChild([&](GUIElement* child) {
                // With position 0, rfind can only match at the start, which makes this a prefix
                // test.
                if (child->GetName().rfind("item_root", 0) == 0)
                    names.push_back(child->GetName());
            });
        });
        return names;
    }
    GUIElement* Row(int cut) { return m_panel->FindElement(("item_root_" + std::to_string(cut)).c_str()); }
    float Progress(int cut)
    {
        // The result is -1 when the row or its bar is missing, so an expected 0 also proves that
        // the row still exists.
        GUIElement* row = Row(cut);
        GUIElement* bar = row ? row->FindElement("delete_progress") : nullptr;
        return bar ? Anchor(bar, kAnchorWidth) : -1.0f;
    }
    void HoldTrigger(bool held)
    {
        // Sets the controller's button state instead of queueing an event. A running hold looks at
        // this state during the frames, so letting go takes effect with the next frame.
        m_vr->Right()->buttons[kTrigger] = held ? VRController::kPressed | VRController::kTouched : 0;
    }

    std::unique_ptr<GUIElement> m_panel;
};

TEST_F(CutPlaneToolMenuTest, BuildsOnTheSettingsTabFromTheHandsSettings)
{
    // The panel from SetUp was built with the default values, so the settings are changed first
    // and a second panel is built from them.
    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    ConfigManager::SetFloatVariable("slabWidthR", 0.25f);
    ConfigManager::SetFloatVariable("slicePatchSizeR", 0.4f);
    ConfigManager::SetBoolVariable("snapToAxis", true);
    // The new panel exists before the assignment destroys the old one. The end of the old panel
    // must therefore not make the handler forget the new one, which the tab switch further down
    // relies on.
    m_panel = Menu()->CreateMenu();
    EXPECT_EQ(Menu()->GetTab(), CutPlaneToolMenuHandler::kSettingsTab);
    EXPECT_EQ(Text("SettingsLabel"), "<b><c#e89c38ff>Settings</c></b>");
    EXPECT_EQ(Text("CutsLabel"), "Cuts");
    EXPECT_TRUE(m_panel->FindElement("settingsTabContent")->IsVisible());
    EXPECT_FALSE(m_panel->FindElement("cutsTabContent")->IsVisible());
    EXPECT_TRUE(Checked("slab_clipping_checkbox"));
    EXPECT_FALSE(Checked("show_patch_checkbox"));
    EXPECT_FALSE(Checked("orthogonal_patch_checkbox"));
    EXPECT_TRUE(Checked("snap_to_axis_checkbox"));
    EXPECT_EQ(Text("slab_width_value"), "0.250");
    EXPECT_FLOAT_EQ(Element<Slider>("slab_width_slider")->GetValue(), 0.25f);
    EXPECT_EQ(Text("patch_size_value"), "0.400");
    EXPECT_TRUE(Logic()->GetSnapToAxis()) << "the settings tab hands snapping to the logic";

    Act("cutsTab");
    EXPECT_EQ(Menu()->GetTab(), CutPlaneToolMenuHandler::kCutsTab);
    EXPECT_EQ(Text("CutsLabel"), "<b><c#e89c38ff>Cuts</c></b>");
    EXPECT_EQ(Text("SettingsLabel"), "Settings");
    EXPECT_FALSE(m_panel->FindElement("settingsTabContent")->IsVisible());
    EXPECT_TRUE(m_panel->FindElement("cutsTabContent")->IsVisible());
}

struct SettingCase {
    const char* action;
    const char* key;
    bool isFloat;
    const char* label;     // the value's label, for a float
    // Whether the action raises the second dirty flag, the one of the left hand's list.
    bool marksOtherHand;
};

// The two keys without a trailing R are shared by both hands, and these are the rows that mark the
// other hand's list.
const SettingCase kSettingCases[] = {
    {"slab_clipping", "useSlabClippingR", false, nullptr, false},
    {"data_patch", "showPatchR", false, nullptr, false},
    {"show_all", "showAllPlanes", false, nullptr, true},
    {"snap_to_axis", "snapToAxis", false, nullptr, true},
    {"slab_width", "slabWidthR", true, "slab_width_value", false},
    {"cut_patch_size", "slicePatchSizeR", true, "patch_size_value", false},
};

// Each table row runs as a test of its own with a fresh SetUp, so no case sees the settings or the
// panel of another.
class CutPlaneMenuSettingTest : public CutPlaneToolMenuTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(CutPlaneMenuSettingTest, StoresTheRightHandsSetting)
{
    const SettingCase& c = GetParam();
    // Swaps a trailing R for an L: "slabWidthR" becomes "slabWidthL". A shared key such as
    // "snapToAxis" gives an empty string, and the checks of the left hand are skipped.
    const std::string left = std::string(c.key).back() == 'R' ? std::string(c.key, std::strlen(c.key) - 1) + "L" : "";
    // Lowered first, so that a flag found raised at the end comes from the action under test.
    Colours().SetAreCutListsDirty({false, false});
    const int saves = ConfigManager::GetSaveCount();
    if (c.isFloat) {
        // The value differs from the defaults 0.1 and 0.2 and has three decimals, so the label can
        // show it in full.
        Act(c.action, "", 0.123f);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(c.key), 0.123f);
        EXPECT_EQ(Text(c.label), "0.123");
        if (!left.empty()) {
            EXPECT_NE(ConfigManager::GetFloatVariable(left.c_str()), 0.123f);
        }
        // Slider values that arrive on the Cuts tab change nothing.
        Act("cutsTab");
        Act(c.action, "", 0.321f);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(c.key), 0.123f);
        EXPECT_EQ(Text(c.label), "0.123");
    } else {
        // The settings start as false, so true comes first and both directions are real changes.
        for (bool value : {true, false}) {
            Act(c.action, "", 0.0f, value);
            EXPECT_EQ(ConfigManager::GetBoolVariable(c.key), value);
        }
        if (!left.empty()) {
            EXPECT_FALSE(ConfigManager::GetBoolVariable(left.c_str()));
        }
    }
    EXPECT_GT(ConfigManager::GetSaveCount(), saves) << "saved at once";
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, c.marksOtherHand));
}

INSTANTIATE_TEST_SUITE_P(Actions, CutPlaneMenuSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) {
                             // The action becomes part of the test's name. GoogleTest wants such
                             // names unique and made of letters, digits and underscores, which a
                             // new table row has to respect.
                             return std::string(info.param.action);
                         });

TEST_F(CutPlaneToolMenuTest, ProjectActionsReachTheOctreeAndTheHeadSlab)
{
    // Slot 0 is current, so selecting cut 2 is a visible change.
    FillSlots({0, 1, 2}, 0);
    Colours().SetAreCutListsDirty({false, false});
    Act("select_cut", "2");
    EXPECT_EQ(Octree().GetCurrentPlaneIndex(), 2);
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, true));
    // The hand's own list is rebuilt through this request, while the other hand learns of the
    // change through its dirty flag.
    EXPECT_TRUE(Menu()->GetRefreshRequested());

    Act("orthogonal_patches", "", 0.0f, true);
    EXPECT_TRUE(Octree().GetSliceViews());
    // The check box follows the project's state in the menu's frame, not in the event.
    Frames(1);
    EXPECT_TRUE(Checked("orthogonal_patch_checkbox"));

    HeadSlabManager& slab = *m_project->GetSlabManager();
    Act("head_slab", "", 0.0f, true);
    EXPECT_EQ(slab.GetState(), std::make_pair(true, true)) << "on, with the right hand's width";
    Frames(1);
    EXPECT_TRUE(Checked("head_slab_checkbox"));
    EXPECT_TRUE(m_project->GetIsSlabSet()) << "the project's update applies it";
    // The left hand's head slab is not this menu's.
    slab.SetState(true, false);
    Frames(1);
    EXPECT_FALSE(Checked("head_slab_checkbox"));

    const auto planes = Octree().GetPlaneList();
    Act("no_such_action", "1", 1.0f, true);
    EXPECT_EQ(Octree().GetPlaneList(), planes);
}

TEST_F(CutPlaneToolMenuTest, TheCutListHasARowPerCutAtItsPlaceInItsColour)
{
    FillSlots({0, 2, 3}, 2);
    Act("cutsTab");
    // The rows are built in the frame after the tab is chosen.
    Frames(1);
    const std::vector<std::string> names = RowNames();
    EXPECT_EQ(names, (std::vector<std::string>{"item_root_0", "item_root_2", "item_root_3"}));
    for (int cut : {0, 2, 3}) {
        SCOPED_TRACE(cut);
        GUIElement* row = Row(cut);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(dynamic_cast<Button*>(row)->GetArgument(), std::to_string(cut));
        EXPECT_EQ(dynamic_cast<Label*>(row->FindElement("item_name"))->m_text, "<b>#" + std::to_string(cut) + "</b>");
        EXPECT_EQ(dynamic_cast<Button*>(row->FindElement("delete_item"))->GetArgument(), std::to_string(cut));
        // The swatch holds the cut's colour as a proxy given it keeps it.
        GUIElement expected;
        // The expected colour goes through a proxy too, so any conversion on storing affects both
        // sides alike. The manager's colours run to 255, the proxy's to 1.
        expected.GetRenderProxy().SetColor(Colours().GetColor(cut) / 255.0f);
        EXPECT_EQ(row->FindElement("item_color")->GetRenderProxy().GetColor(), expected.GetRenderProxy().GetColor());
    }
    // Rows sit 90 points per cut number, gaps kept; the current one stands out.
    GUIElement* container = m_panel->FindElement("cut_list_container");
    std::vector<float> tops;
    container->ForEachChild([&](GUIElement* row) { tops.push_back(Anchor(row, kAnchorTop)); });
    // Cut 2 sits at 2 x 90 = 180 and cut 3 at 3 x 90 = 270; the unused slot 1 leaves its place
    // empty.
    EXPECT_EQ(tops, (std::vector<float>{0.0f, 180.0f, 270.0f}));
    // Ten row heights of 90, although only three cuts exist.
    EXPECT_FLOAT_EQ(dynamic_cast<ScrollWindow*>(container)->GetInternalLength(), 900.0f);
    EXPECT_NE(Row(2)->GetRenderProxy().GetColor(), Row(0)->GetRenderProxy().GetColor());
}

TEST_F(CutPlaneToolMenuTest, HoldingADeleteButtonForHalfASecondDeletesTheCut)
{
    // The cut to be deleted is the current one and has a later neighbour, so the test sees both
    // the move up and the new current index.
    FillSlots({0, 1, 2, 3, 4}, 3);
    const std::vector<glm::vec4> before = Octree().GetPlaneList();
    const glm::vec4 colourOf4 = Colours().GetColor(4);
    Act("cutsTab");
    Frames(1);
    HoldTrigger(true);
    PressDelete(3);
    Frames(12); // 0.24 s: the bar counts double
    // The bar's width is a percentage of the half second: 0.24 / 0.5 is 48.
    EXPECT_NEAR(Progress(3), 48.0f, 0.5f);
    EXPECT_EQ(Octree().GetPlaneList(), before);
    // Together 26 frames, or 0.52 s, just past the limit.
    Frames(14);
    EXPECT_EQ(Menu()->GetHeldItem(), -1);
    const std::vector<glm::vec4> after = Octree().GetPlaneList();
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3], before[4]) << "the later cuts move up";
    // The slot freed at the end is zeroed, which marks it as unused.
    EXPECT_EQ(after[4], glm::vec4(0.0f));
    EXPECT_EQ(Colours().GetColor(3), colourOf4) << "and keep their colours";
    EXPECT_EQ(Octree().GetCurrentPlaneIndex(), 0) << "the deleted cut was current";
    // The deletion also has to reach the world state shared with other users.
    EXPECT_EQ(SharedCutplanes(m_app.GetCore()->GetMultiplayerClient()->GetWorldState()), AsSharedPlanes(after));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"item_root_0", "item_root_1", "item_root_2", "item_root_3"}));
}

TEST_F(CutPlaneToolMenuTest, AnInterruptedHoldKeepsTheCut)
{
    FillSlots({0, 1, 2}, 0);
    const std::vector<glm::vec4> before = Octree().GetPlaneList();
    Act("cutsTab");
    Frames(1);
    HoldTrigger(true);

    // The trigger goes up.
    PressDelete(1);
    Frames(5);
    // Makes sure that the hold was running; otherwise the zero after the release would prove
    // nothing.
    ASSERT_GT(Progress(1), 0.0f);
    HoldTrigger(false);
    Frames(1);
    EXPECT_EQ(Menu()->GetHeldItem(), -1);
    EXPECT_EQ(Progress(1), 0.0f);

    // The button is released by the pointer that pressed it; another
    // pointer's release does not count. Pointer 1 is the other hand's, whose
    // trigger keeps the hold going.
    HoldTrigger(true);
    m_vr->Left()->buttons[kTrigger] = VRController::kPressed | VRController::kTouched;
    PressDelete(2, 1);
    Frames(3);
    // Pointer 0 did not start this hold, so its release is ignored; the same action from pointer 1
    // ends it.
    Act("delete_item", "2", 0.0f, false, 0);
    EXPECT_EQ(Menu()->GetHeldItem(), 2);
    Act("delete_item", "2", 0.0f, false, 1);
    EXPECT_EQ(Menu()->GetHeldItem(), -1);
    EXPECT_EQ(Menu()->GetDeleteProgress(), 0.0f);

    // Pressing a second row cancels the first.
    PressDelete(1);
    Frames(5);
    PressDelete(2);
    // No frame runs in between: the press itself sets the first row's bar back.
    EXPECT_EQ(Progress(1), 0.0f);
    EXPECT_EQ(Menu()->GetHeldItem(), 2);
    // The controller's own release event ends the hold at once, without waiting for a frame to see
    // the trigger up.
    Menu()->OnButtonRelease(m_vr->Right(), m_vr->Left(), kTrigger);
    EXPECT_EQ(Menu()->GetHeldItem(), -1);
    HoldTrigger(false);
    // 0.6 s is longer than a full hold, so a hold left running would have deleted its cut by now.
    Frames(30);
    EXPECT_EQ(Octree().GetPlaneList(), before);
}

TEST_F(CutPlaneToolMenuTest, WithoutAProjectTheListIsEmptiedOnceAndProjectActionsDoNothing)
{
    FillSlots({0, 1}, 0);
    Act("cutsTab");
    Frames(1);
    // Rows must exist first, or the empty list below would show nothing.
    ASSERT_EQ(RowNames().size(), 2u);
    m_app.GetCore()->CloseProjects();
    // Cleared so that no helper of the fixture reaches the closed project.
    m_project = nullptr;
    Frames(1);
    EXPECT_TRUE(RowNames().empty());
    for (const char* action : {"select_cut", "head_slab", "orthogonal_patches"})
        Act(action, "1", 0.0f, true);
    Frames(2);
    EXPECT_TRUE(RowNames().empty());
}

// A panel the menu machine deleted is let go: the rebuilds that follow a
// change of the cuts leave it alone, and the next panel is filled.
TEST_F(CutPlaneToolMenuTest, ADeletedPanelIsLeftAloneByTheRebuilds)
{
    Act("cutsTab");
    FillSlots({0, 1}, 0);
    m_panel.reset();
    // The handler does not own the panel, yet it must notice its end; a pointer kept here would
    // dangle in the frames below.
    EXPECT_EQ(Menu()->GetPanel(), nullptr);
    // Asks for a rebuild while there is no panel to fill; the action after it takes the same path
    // from an event.
    Menu()->RequestRefresh(true);
    Act("show_all", "", 0.0f, true);
    Frames(2);
    m_panel = Menu()->CreateMenu();
    Act("cutsTab");
    Frames(1);
    EXPECT_EQ(RowNames().size(), 2u);
}

TEST_F(CutPlaneToolMenuTest, EachHandsChangeRebuildsTheOtherHandsList)
{
    Chain()->SetLeftTool("CutplaneTool");
    // Gives the chain time to put the new tool in the left hand before it is looked up.
    Frames(2);
    Tool* leftTool = Chain()->GetActiveTool(m_vr->Left()).get();
    ASSERT_NE(leftTool, nullptr);
    auto* left = dynamic_cast<CutPlaneToolMenuHandler*>(leftTool->GetComponent<ToolMenuHandler>());
    ASSERT_NE(left, nullptr);
    std::unique_ptr<GUIElement> leftPanel = left->CreateMenu();
    left->EventReceiver_OnEvent(MakeGUIAction("cutsTab", "", 0.0f, false));
    Act("cutsTab");
    Frames(1);
    // Both lists are up to date here, so the flags below come from single actions. The first flag
    // belongs to the right hand's list, the second to the left's.
    ASSERT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, false));

    // A cut made in the right hand appears in the left hand's list.
    FillSlots({0}, 0);
    // FillSlots goes past the menu and raises no flag for the left hand. This action does, even
    // though snapping is already off.
    Act("snap_to_axis", "", 0.0f, false);
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, true));
    // In its frame the left menu rebuilds its rows and lowers its own flag.
    Frames(1);
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, false));
    EXPECT_NE(leftPanel->FindElement("item_root_0"), nullptr);

    left->EventReceiver_OnEvent(MakeGUIAction("show_all", "", 0.0f, true));
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(true, false));
    Frames(1);
    EXPECT_EQ(Colours().GetAreCutListsDirty(), std::make_pair(false, false));
}

} // namespace
} // namespace LumivoxTest
