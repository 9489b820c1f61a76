// The ROI tool's hand menu in the running application: its layout, the
// action table, the rebuilt lists, the hold-to-confirm countdowns driven by
// the scripted trigger, the supervoxel launch, and the screen texts of the
// ROI tool's scene.
#include "tools/HandToolTest.h"
#include "MenuProjectSupport.h"

#include "tools/Toolchain.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMenuHandler.h"
#include "tools/annotationtools/RoiToolScene.h"

#include "annotations/ROIManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "gui/Button.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "meshes/MeshManager.h"
#include "projects/VoxelProject.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/RenderProxy.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

// Fixture that opens a project, puts the ROI tool in the right hand and builds its menu panel. The
// tests send GUI events straight to the menu handler, move time on with Update and then read the
// panel, the ROI manager or the settings. Press events start the hold countdowns, which also
// depend on the trigger state written into the scripted controller.
class RoiToolMenuTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so the failure has
        // to be asked for here before the application is used.
        if (HasFatalFailure())
            return;
        ::Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        OpenProject(std::move(project));
        TakeRightTool("RoiTool");
        // Every helper below goes through the handler or the panel, so a missing one ends the test
        // here instead of crashing later.
        ASSERT_NE(Menu(), nullptr);
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
        // Ordinary ROIs are numbered from 1 here, as in a project that has
        // saved one before.
        Roi().EraseROI(SaveRoi(glm::vec3(0.0f)), false);
        Roi().SelectRoiByID(0);
        // Lowers the dirty flags last, because the saving, erasing and selecting above may have
        // raised them.
        Roi().SetAreMenusDirty(false, false);
    }
    // Both flags are static and would outlive this test, blocking the mask callbacks or the
    // supervoxel press in the next one.
    void TearDown() override
    {
        RoiToolMenuHandler::s_supervoxelRunning = false;
        RoiToolLogic::s_taskRunning = false;
        HandToolTest::TearDown();
    }

    // Looked up afresh on each call, so it follows whatever tool the right hand holds. Returns
    // null when there is no tool or its menu handler is of another type.
    RoiToolMenuHandler* Menu()
    {
        Tool* tool = RightTool();
        return tool ? dynamic_cast<RoiToolMenuHandler*>(tool->GetComponent<ToolMenuHandler>()) : nullptr;
    }
    ROIManager& Roi() { return *m_project->GetROIManager(); }
    GUIElement* Element(const std::string& name) { return m_panel->FindElement(name); }
    // A missing element or one that is not a label gives a marker text, so a comparison fails
    // readably instead of dereferencing null.
    std::string Text(GUIElement* root, const char* name)
    {
        const auto* label = root ? dynamic_cast<Label*>(root->FindElement(name)) : nullptr;
        return label ? label->m_text : "<missing>";
    }
    // Reads the width from the bar's layout anchors. Minus one stands for no bar or no width
    // anchor, which keeps a missing bar apart from one that is really at 0.
    float BarWidth(GUIElement* bar)
    {
        if (!bar)
            return -1.0f;
        for (const LayoutAnchor& anchor : bar->GetLayoutAnchors())
            if (anchor.type == kAnchorWidth)
                return anchor.value;
        return -1.0f;
    }
    // Sends the completed GUI action, which for a hold button is also its release. The cursor
    // tells which pointer it came from, and a countdown reacts only to the release of the pointer
    // that started it.
    void Act(const std::string& action, const std::string& argument = "", float value = 0.0f, bool checked = false,
             int cursor = 0)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked, cursor));
    }
    // Sends only the start of a press. A countdown begun this way needs Update calls to advance,
    // so HoldTrigger(true) goes with it.
    void PressElement(const std::string& action, const std::string& argument = "", int cursor = 0)
    {
        Menu()->EventReceiver_OnEvent(GUIPressEvent{action, argument, cursor});
    }
    // Overwrites the button state without sending an event, so the menu notices a change only at
    // its next Update.
    void HoldTrigger(bool held) { m_vr->Right()->buttons[kTrigger] = held ? VRController::kPressed : 0; }
    // Saves a box as an ROI and returns its id.
    int SaveRoi(const glm::vec3& low, bool overlap = false)
    {
        Roi().SetRoiBB(low, low + glm::vec3(0.2f), true);
        Roi().SetIsRoiDrawn(true);
        // The box has to be in place before saving. The new ROI is selected afterwards, which is
        // how its id is returned, and so tests that need another selection choose it again.
        // Overlap ROIs get negative ids.
        Roi().SaveRoiMeta(overlap);
        return Roi().GetSelectedRoiID();
    }
    // A missing element gives a colour of minus ones, which no expected colour equals.
    glm::vec4 Colour(GUIElement* element) { return element ? element->GetRenderProxy().GetColor() : glm::vec4(-1); }
    // A colour as a proxy stores it (linear).
    static glm::vec4 Stored(const glm::vec4& colour)
    {
        SB::RenderProxy proxy;
        proxy.SetColor(colour);
        return proxy.GetColor();
    }
    glm::vec4 Variable(const char* name) { return Stored(GUILoader::GetInstance().GetColorVariable(name)); }

    std::unique_ptr<GUIElement> m_panel;
};

// The handler finds its elements by name, so a renamed one in a layout file shows up here by name.
// Expectations rather than assertions let one run report all the missing names.
TEST_F(RoiToolMenuTest, LayoutsHoldEveryElementTheMenuNames)
{
    const char* const names[] = {
        "generalTab", "meshesTab", "segmentationTab", "GeneralLabel", "MeshesLabel", "SegmentationLabel",
        "generalTabContent", "meshesTabContent", "segmentationTabContent", "segmentCountSlider",
        "segmentCompactnessSlider", "mc_smoothness_slider", "mc_depth_slider", "MC_CheckboxList",
        "MC_Segmentation", "launch_countdown_button", "launch_countdown_progress", "trim_mask_progress",
        "launch_supervoxel_progress", "roi_mask_mode_radio_button", "mask_dilate_channel_radio_button",
        "mask_dilate_direction_radio_button", "dilate_mask_options", "roi_list_container", "mask_list_container",
        "sphere_button", "sphere_icon", "cube_button", "cube_icon", "supervoxelLoadingIcon",
        "positive_mask_checkbox", "components_checkbox", "simpl_checkbox", "mc_highest_res_checkbox",
        "seg_checkbox", "dimensions_checkbox", "mask_blank_checkbox", "erase_current_checkbox",
        "dilate_current_checkbox", "mask_count_text", "trim_mask_button", "roi_reset_button", "mask_list_label",
        "mask_list_background", "mc_seg_count_label", "segmentCompactnessValue", "segmentCountValue"};
    for (const char* name : names)
        EXPECT_NE(Element(name), nullptr) << name;
    for (const char* tab : {"generalTab", "meshesTab", "segmentationTab"})
        EXPECT_NE(Element(tab)->FindElement("ActiveLine"), nullptr) << tab;
    EXPECT_EQ(Element("MC_CheckboxList")->GetChildCount(), 8u);

    // The list rows come from their own layouts and are not part of the panel until a list is
    // filled, so they are loaded separately.
    std::unique_ptr<GUIElement> roiRow = GUILoader::GetInstance().LoadDOC(RoiToolMenuHandler::kRoiItemLayout);
    std::unique_ptr<GUIElement> maskRow = GUILoader::GetInstance().LoadDOC(RoiToolMenuHandler::kMaskItemLayout);
    ASSERT_NE(roiRow, nullptr);
    ASSERT_NE(maskRow, nullptr);
    for (const char* name : {"item_root", "item_name", "delete_item", "delete_progress"})
        EXPECT_NE(roiRow->FindElement(name), nullptr) << name;
    for (const char* name : {"mask_root", "mask_name", "delete_mask", "mask_color", "delete_mask_progress"})
        EXPECT_NE(maskRow->FindElement(name), nullptr) << name;
}

// One GUI action on a fresh state, and what it leaves.
struct ActionRow {
    const char* name;
    const char* tab; // the tab action sent first
    bool selectRoi;  // an ordinary ROI is selected first
    const char* action;
    const char* argument;
    float value;
    bool checked;
    const char* setting; // the float or int setting read afterwards ("" none)
    // Holds integers as well: settings of that type and edit modes are cast back before comparing,
    // which is exact for these small whole numbers.
    float expected;
};

// Smoothness 7.5 is stored as 5 and depth -1 as 0. Rows that must change nothing expect the value
// set at the top of the loop, such as 1 for the slider moved on the wrong tab.
TEST_F(RoiToolMenuTest, ActionTableStoresClampedSettingsAndModes)
{
    const ActionRow rows[] = {
        {"smoothness clamped", "meshesTab", false, "mc_sliders", "mc_smoothness", 7.5f, false, "mcSmoothness", 5.0f},
        {"depth clamped", "meshesTab", false, "mc_sliders", "mc_depth", -1.0f, false, "mcDepth", 0.0f},
        {"sliders only on the Meshes tab", "generalTab", false, "mc_sliders", "mc_smoothness", 3.0f, false,
         "mcSmoothness", 1.0f},
        {"cube brush", "generalTab", false, "Brush", "Cube", 0.0f, false, "ROIBrushType", 1.0f},
        {"unknown brush changes nothing", "generalTab", false, "Brush", "Cone", 0.0f, false, "ROIBrushType", 0.0f},
        {"dilate direction", "generalTab", false, "select_dilate_direction", "2", 0.0f, false, "dilateDirLock",
         2.0f},
        {"not a number ends the row", "generalTab", false, "select_dilate_direction", "x", 0.0f, false,
         "dilateDirLock", 0.0f},
        {"mode without a ROI stays Paint", "generalTab", false, "select_mask_mode", "3", 0.0f, false, "", 0.0f},
        {"mode with a selected ROI", "generalTab", true, "select_mask_mode", "3", 0.0f, false, "", 3.0f},
    };
    for (const ActionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Settings outlive a row, so all four are put back first. Starting at 1 makes a clamp to 0
        // as visible as a clamp to 5.
        ConfigManager::SetFloatVariable("mcSmoothness", 1.0f);
        ConfigManager::SetFloatVariable("mcDepth", 1.0f);
        ConfigManager::SetIntVariable("ROIBrushType", 0);
        ConfigManager::SetIntVariable("dilateDirLock", 0);
        Roi().SetMaskEditMode(kRoiPaint);
        // Removes the selection a previous row may have left, since the row without an ROI depends
        // on there being none.
        Roi().SelectRoiByID(0);
        Act(row.tab);
        if (row.selectRoi)
            Roi().SelectRoiByID(SaveRoi(glm::vec3(0.1f)));
        Act(row.action, row.argument, row.value, row.checked);
        const std::string setting = row.setting;
        // An empty setting name means that the row is about the edit mode, which is read from the
        // ROI manager rather than from a setting.
        if (setting.empty())
            EXPECT_EQ(Roi().GetMaskEditMode(), static_cast<int>(row.expected));
        else if (setting == "ROIBrushType" || setting == "dilateDirLock")
            EXPECT_EQ(ConfigManager::GetIntVariable(row.setting), static_cast<int>(row.expected));
        else
            EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(row.setting), row.expected);
    }
}

TEST_F(RoiToolMenuTest, SelectionActionsPickMaskIdsAndOverlapRoisResetThePaintMode)
{
    // The id wraps at 256, so 257 arrives as mask 1.
    Act("mask", "257");
    EXPECT_EQ(Roi().GetMaskID(), 1);

    const int overlap = SaveRoi(glm::vec3(0.1f), true);
    ASSERT_LT(overlap, 0);
    // Saving has already selected the overlap ROI. It is deselected, and the mode moved away from
    // Paint, so that the action itself has to bring about both results.
    Roi().SelectRoiByID(0);
    Roi().SetMaskEditMode(kRoiDelete);
    // Cleared just before the action, so the flags read below come from the action and not from
    // the setup.
    Roi().SetAreMenusDirty(false, false);
    Act("roi", std::to_string(overlap));
    EXPECT_EQ(Roi().GetSelectedRoiID(), overlap);
    EXPECT_EQ(Roi().GetMaskEditMode(), kRoiPaint);
    // The right hand's menu marks only the left hand's.
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(false, true));
    // Peers learn that the selected ROI holds overlapping masks, and that an
    // ordinary one does not.
    const StateSync::WorldState& world = m_app.GetCore()->GetMultiplayerClient()->GetWorldState();
    // Saving selects the ordinary ROI, which gives the shared state a false value to start from
    // before the overlap ROI is chosen again.
    const int plain = SaveRoi(glm::vec3(0.3f));
    ASSERT_FALSE(world.Get<bool>(StateSync::GlobalBlock::OverlapMasks));
    Act("roi", std::to_string(overlap));
    EXPECT_TRUE(world.Get<bool>(StateSync::GlobalBlock::RoiLocked));
    EXPECT_TRUE(world.Get<bool>(StateSync::GlobalBlock::OverlapMasks));
    EXPECT_EQ(world.Get<glm::vec3>(StateSync::GlobalBlock::ROI, 0), Roi().GetMin());
    Act("roi", std::to_string(plain));
    EXPECT_FALSE(world.Get<bool>(StateSync::GlobalBlock::OverlapMasks));

    // Checking segmentation meshes clears separate components, and the other
    // way round.
    Act("meshesTab");
    // Set first so that checking segmentation meshes has something to clear. The two options
    // exclude each other, and turning on either one must switch the other off.
    ConfigManager::SetBoolVariable("mcConnectedComponents", true);
    Act("mc_segmentations", "", 0.0f, true);
    EXPECT_TRUE(m_project->GetMeshManager()->GetUseSegmentation());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
    Act("separate_components", "", 0.0f, true);
    EXPECT_FALSE(m_project->GetMeshManager()->GetUseSegmentation());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
}

TEST_F(RoiToolMenuTest, ListsShowRoiRowsAndTheMaskCount)
{
    Act("generalTab");
    const int first = SaveRoi(glm::vec3(0.1f));
    const int second = SaveRoi(glm::vec3(0.3f));
    const int overlap = SaveRoi(glm::vec3(0.5f), true);
    ASSERT_EQ(overlap, -1);
    // The overlap ROI was saved last and is therefore selected. Moving the selection lets the row
    // colours differ: Accent for the selected row, AccentDarker for the overlap one.
    Roi().SelectRoiByID(second);
    Menu()->RefreshLists();

    auto* list = dynamic_cast<ScrollWindow*>(Element("roi_list_container"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildCount(), 3u);
    std::vector<std::string> names;
    for (size_t i = 0; i < list->GetChildCount(); ++i)
        names.push_back(Text(list->GetChild(i), "item_name"));
    // Sorted because the order of the rows is not what is being tested. The hash sign sorts before
    // the letter O, which puts the overlap row last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"<b>#" + std::to_string(first) + "</b>",
                                               "<b>#" + std::to_string(second) + "</b>", "<b>OV#1</b>"}));
    EXPECT_EQ(Colour(Element("item_root_" + std::to_string(second))), Variable("Accent"));
    EXPECT_EQ(Colour(Element("item_root_-1")), Variable("AccentDarker"));
    EXPECT_NE(Colour(Element("item_root_" + std::to_string(first))), Variable("Accent"));
    // The argument is what a click on the row sends along with the roi action, so it must be the
    // signed id and not the shown OV#1.
    EXPECT_EQ(dynamic_cast<Button*>(Element("item_root_-1"))->GetArgument(), "-1");
    for (size_t i = 0; i < list->GetChildCount(); ++i)
        EXPECT_EQ(list->GetChild(i)->GetChild(0)->GetAttachMask(), 8) << "rows are attached with the right panel's mask";

    // An ordinary ROI without masks counts none; the mode radio button shows.
    EXPECT_TRUE(Element("mask_count_text")->IsVisible());
    EXPECT_EQ(Text(m_panel.get(), "mask_count_text"), "<b>This ROI contains<n>0 masks.</b>");
    EXPECT_TRUE(Element("roi_mask_mode_radio_button")->IsVisible());
    EXPECT_FALSE(Element("mask_list_label")->IsVisible());

    // The overlap ROI lists its current mask id; the Meshes tab leaves the
    // lists empty.
    Act("roi", "-1");
    // Nothing has been painted with mask 5. Being the current id is enough to give it a row.
    Roi().SetMaskID(5);
    Menu()->RefreshLists();
    EXPECT_NE(Element("mask_root_5"), nullptr);
    EXPECT_EQ(Colour(Element("mask_root_5")), Variable("Accent"));
    // Palette components run to 255 and proxy colours to 1, hence the division before the
    // conversion.
    EXPECT_EQ(Colour(Element("mask_root_5")->FindElement("mask_color")), Stored(GetPaletteColorRGBA(5) / 255.0f));
    EXPECT_TRUE(Element("mask_list_label")->IsVisible());
    Act("meshesTab");
    Menu()->RefreshLists();
    // The container pointer stays usable because a refresh replaces only its rows.
    EXPECT_EQ(list->GetChildCount(), 0u);
}

TEST_F(RoiToolMenuTest, AChangeInOneMenuRebuildsOnlyTheOtherHandsPanel)
{
    Roi().SetAreMenusDirty(false, false);
    // The action goes to the right hand's menu, yet it is the second flag of the pair that rises.
    // That one belongs to the left hand, and the first to the right.
    Act("show_dimensions", "", 0.0f, true);
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(false, true));
    // The right-hand menu leaves the left hand's flag for that menu.
    Menu()->Update(0.0f);
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(false, true));
    // Its own flag is consumed and the rows rebuilt.
    SaveRoi(glm::vec3(0.1f));
    // Both flags are raised so that one update can show the difference: the first is used up and
    // the second stays for the other menu.
    Roi().SetAreMenusDirty(true, true);
    Menu()->Update(0.0f);
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(false, true));
    EXPECT_EQ(Element("roi_list_container")->GetChildCount(), 1u);
}

// The hold limit lies between the two rows: 24 steps of 0.1 s leave the ROI in place and 26 delete
// it. Staying a step away from 2.5 s keeps rounding in the summed steps from deciding the result.
TEST_F(RoiToolMenuTest, DeleteItemRunsOnlyAfterTwoAndAHalfSecondsOfHolding)
{
    struct Row {
        const char* name;
        int tenths;
        bool deleted;
    };
    const Row rows[] = {{"held 2.4 s", 24, false}, {"held 2.6 s", 26, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row saves its own ROI, as the second one is deleted. The lists are then refreshed
        // so that the ROI has a row for its progress bar.
        const int id = SaveRoi(glm::vec3(0.2f));
        Roi().SelectRoiByID(id);
        Menu()->RefreshLists();
        HoldTrigger(true);
        PressElement("delete_item", std::to_string(id));
        for (int i = 0; i < row.tenths; ++i)
            Menu()->Update(0.1f);
        HoldTrigger(false);
        // The release is only seen in an update. For the shorter hold this is what abandons the
        // countdown and clears the pending id checked below.
        Menu()->Update(0.1f);
        bool listed = false;
        for (const auto& meta : Roi().GetRoiList())
            listed = listed || meta.id == id;
        EXPECT_EQ(listed, !row.deleted);
        // Deleting the selected ROI falls back to id 0, no selection, while an abandoned hold
        // keeps the selection.
        EXPECT_EQ(Roi().GetSelectedRoiID(), row.deleted ? 0 : id);
        EXPECT_EQ(Menu()->GetItemDeleteId(), 0);
    }
}

TEST_F(RoiToolMenuTest, MeshCountdownStoresRoundedSettingsEvenForAnInvalidRoi)
{
    Act("meshesTab");
    // The refresh the tab asks for sets the sliders from the settings first.
    Menu()->Update(0.0f);
    // Halfway between two whole numbers, to show the rounding: 2.5 is stored as 3, while the depth
    // of 1 stays 1.
    dynamic_cast<Slider*>(Element("mc_smoothness_slider"))->SetValue(2.5f);
    dynamic_cast<Slider*>(Element("mc_depth_slider"))->SetValue(1.0f);
    // A value different from the slider's, so the check at 0.99 s proves that nothing is stored
    // before the countdown completes.
    ConfigManager::SetFloatVariable("mcSmoothness", 0.0f);
    Roi().ResetROI();
    HoldTrigger(true);
    PressElement("create_mesh");
    EXPECT_TRUE(Menu()->GetMeshCountdown());
    // Ten steps of 0.099 s make 0.99 s, and the 0.02 s step afterwards carries the total past one
    // second.
    for (int i = 0; i < 10; ++i)
        Menu()->Update(0.099f);
    EXPECT_TRUE(Menu()->GetMeshCountdown()) << "0.99 s is not enough";
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 0.0f);
    Menu()->Update(0.02f);
    EXPECT_FALSE(Menu()->GetMeshCountdown());
    // The settings are stored although the ROI was reset, so storing them does not depend on
    // whether meshes can be made.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 3.0f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mcDepth"), 1.0f);
    EXPECT_FALSE(RoiToolLogic::s_taskRunning) << "an invalid ROI makes no meshes";
    EXPECT_EQ(BarWidth(Element("launch_countdown_progress")), 0.0f);

    // A release from another pointer leaves the countdown running.
    PressElement("create_mesh", "", 0);
    // Same action but from pointer 1, while the press came from pointer 0. Only the matching
    // release two lines further on cancels the countdown.
    Act("create_mesh", "", 0.0f, false, 1);
    EXPECT_TRUE(Menu()->GetMeshCountdown());
    Act("create_mesh", "", 0.0f, false, 0);
    EXPECT_FALSE(Menu()->GetMeshCountdown());
}

// Two seconds of holding in dilate mode neither finish nor cancel the countdown. Once the mode is
// Paint, at most six more steps complete it and request the mask update.
TEST_F(RoiToolMenuTest, TrimNeverCompletesInDilateMode)
{
    Roi().SetMaskEditMode(kRoiDilate);
    // Lowered first, since a request left over from opening the project would look like a finished
    // trim.
    m_project->GetOctree()->SetMaskUpdateRequested(false);
    HoldTrigger(true);
    PressElement("trim_current_mask");
    for (int i = 0; i < 20; ++i)
        Menu()->Update(0.1f);
    EXPECT_TRUE(Menu()->GetTrimCountdown());
    EXPECT_FALSE(m_project->GetOctree()->GetMaskUpdateRequested());
    Roi().SetMaskEditMode(kRoiPaint);
    for (int i = 0; i < 6; ++i)
        Menu()->Update(0.1f);
    EXPECT_FALSE(Menu()->GetTrimCountdown());
    EXPECT_TRUE(m_project->GetOctree()->GetMaskUpdateRequested());
}

TEST_F(RoiToolMenuTest, ASecondMaskDeletePressRestartsForTheNewRow)
{
    Act("roi", std::to_string(SaveRoi(glm::vec3(0.1f), true)));
    Roi().SetMaskID(3);
    Menu()->RefreshLists();
    HoldTrigger(true);
    PressElement("delete_mask", "3");
    for (int i = 0; i < 5; ++i)
        Menu()->Update(0.1f);
    // Kept across the second press, because the bar that must be emptied is the one in the old
    // row.
    GUIElement* bar = Element("mask_root_3")->FindElement("delete_mask_progress");
    EXPECT_GT(BarWidth(bar), 0.0f);
    PressElement("delete_mask", "2");
    // Checked without an update in between: the press itself empties the old bar and starts the
    // new countdown from zero.
    EXPECT_EQ(BarWidth(bar), 0.0f);
    EXPECT_EQ(Menu()->GetMaskDeleteId(), 2);
    EXPECT_EQ(Menu()->GetMaskDeleteProgress(), 0.0f);
}

// The running flag is static, so a job started from either hand's menu blocks the press in both.
// The ignored press is not remembered, and a new one is needed once the job is over.
TEST_F(RoiToolMenuTest, SupervoxelPressIsIgnoredWhileAJobRuns)
{
    Act("segmentationTab");
    Roi().SetLocked(true);
    RoiToolMenuHandler::s_supervoxelRunning = true;
    PressElement("create_supervoxels");
    EXPECT_FALSE(Menu()->GetSupervoxelCountdown());
    RoiToolMenuHandler::s_supervoxelRunning = false;
    PressElement("create_supervoxels");
    EXPECT_TRUE(Menu()->GetSupervoxelCountdown());
}

// Both rows let the countdown finish but leave no sample to work on. The launch must then lower
// the running flag and hide the loading icon itself, as there is no job result to do it later.
TEST_F(RoiToolMenuTest, SupervoxelLaunchWithNothingToSegmentEndsAtOnce)
{
    // A window above the 8-bit range leaves every sample out.
    struct Row {
        const char* name;
        // Half the edge, so 0.1 gives a box only 0.2 wide. The second row pairs it with a window
        // that takes every sample, which leaves the box size as the only reason for an empty
        // result.
        float halfBox;
        glm::vec2 window;
    };
    const Row rows[] = {{"samples outside the window", 4.0f, {2.0f, 3.0f}},
                        {"a box thinner than a voxel", 0.1f, {-1.0f, 2.0f}}};
    Vec2SliderParameter* threshold = m_project->GetRenderSchemes()->GetCurrentRender()->FindVec2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    // With the log scale off, the window limits set below are meant as plain linear values.
    threshold->logScale = false;
    Act("segmentationTab");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        threshold->value = row.window;
        Roi().SetRoiBB(glm::vec3(-row.halfBox), glm::vec3(row.halfBox), true);
        Roi().SetLocked(true);
        HoldTrigger(true);
        PressElement("create_supervoxels");
        ASSERT_TRUE(Menu()->GetSupervoxelCountdown());
        // Up to 2.1 s of holding, which is enough for the supervoxel countdown to complete.
        for (int i = 0; i < 21; ++i)
            Menu()->Update(0.1f);
        EXPECT_FALSE(Menu()->GetSupervoxelCountdown());
        EXPECT_FALSE(RoiToolMenuHandler::s_supervoxelRunning);
        EXPECT_FALSE(Element("supervoxelLoadingIcon")->IsVisible());
        EXPECT_EQ(BarWidth(Element("launch_supervoxel_progress")), 0.0f);
        // Lets go before the next row, which begins its own hold.
        HoldTrigger(false);
    }
}

TEST_F(RoiToolMenuTest, SupervoxelResultOfAClosedProjectLeavesTheNextProjectAlone)
{
    // A threshold window that takes every sample, so the launch queues a job.
    RenderSchemes::Render* render = m_project->GetRenderSchemes()->GetCurrentRender();
    Vec2SliderParameter* threshold = render ? render->FindVec2Parameter("Threshold") : nullptr;
    ASSERT_NE(threshold, nullptr);
    threshold->logScale = false;
    threshold->value = glm::vec2(-1.0f, 2.0f);
    Act("segmentationTab");
    Roi().SetRoiBB(glm::vec3(-4.0f), glm::vec3(4.0f), true);
    Roi().SetLocked(true);
    HoldTrigger(true);
    PressElement("create_supervoxels");
    for (int i = 0; i < 21 && Menu()->GetSupervoxelCountdown(); ++i)
        Menu()->Update(0.1f);
    // Proves that a job was really started. Without it the rest would pass with no result ever
    // coming back.
    ASSERT_TRUE(RoiToolMenuHandler::s_supervoxelRunning);

    // The project closes and another opens before the result comes back.
    ::Core& core = *m_app.GetCore();
    auto next = std::make_unique<ChannelsProject>(&core, 1);
    next->Init();
    // Taken before the move, which empties the unique pointer. The fixture's project pointer is
    // switched over afterwards because Roi() reads through it and the old project has been
    // replaced.
    ChannelsProject* opened = next.get();
    core.SetProject(std::move(next));
    m_project = opened;
    const std::shared_ptr<DenseVoxelRenderer> renderer = opened->GetDVR().lock();
    ASSERT_NE(renderer, nullptr);
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    // A copy of the voxels, since comparing the raster pointer alone would miss a result written
    // into the same raster.
    const Raster before = mask ? *mask : Raster();
    // The new project's ROI is locked too, so an unlocked ROI cannot be the reason the late result
    // is left out.
    Roi().SetLocked(true);

    // The order matters: the worker has to finish before its main-thread part can be queued, and
    // only then does processing the queue deliver the result.
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().ProcessMainThreadTasks();
    // The flag must drop even when the result is discarded, or no later supervoxel press would be
    // accepted.
    EXPECT_FALSE(RoiToolMenuHandler::s_supervoxelRunning);
    EXPECT_FALSE(renderer->GetHasRoiMask());
    EXPECT_EQ(renderer->GetMaskRaster(), mask);
    if (mask) {
        // Equal sizes are required before the voxels are compared, because the comparison reads as
        // many from the new raster as the copy holds.
        ASSERT_EQ(mask->GetSize(), before.GetSize());
        EXPECT_TRUE(before.GetSize() == glm::ivec3(0) ||
                    std::equal(before.GetData(), before.GetData() + before.GetDataSize(), mask->GetData()));
    }
    EXPECT_FALSE(Element("supervoxelLoadingIcon")->IsVisible());
}

// Returns null both for no tool and for a scene of another type, so callers assert the result
// before using it.
RoiToolScene* SceneOf(Tool* tool)
{
    return tool ? dynamic_cast<RoiToolScene*>(tool->GetComponent<DefaultToolScene>()) : nullptr;
}

// The radius is 0.004 for each size step: item 0 is size 16 and gives 0.064, item 15 is size 1 and
// gives 0.004. The last three rows choose item 0 but expect the 0.004 left by the second row, so
// the order of the rows matters.
TEST_F(RoiToolMenuTest, BrushWheelSetsSizesOnlyWhilePainting)
{
    RoiToolScene* scene = SceneOf(RightTool());
    RoiToolLogic* logic = RightTool()->GetComponent<RoiToolLogic>();
    ASSERT_NE(scene, nullptr);
    Roi().SetLocked(true);
    struct Row {
        const char* name;
        int item;
        int mode;
        bool padPressed;
        float radius; // expected afterwards
    };
    const Row rows[] = {
        {"item 0 paints with size 16", 0, kRoiPaint, false, 0.064f},
        {"item 15 paints with size 1", 15, kRoiPaint, false, 0.004f},
        {"select mode leaves the wheel", 0, kRoiSelect, false, 0.004f},
        {"dilate mode leaves the wheel", 0, kRoiDilate, false, 0.004f},
        {"a pressed pad leaves the wheel", 0, kRoiPaint, true, 0.004f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Roi().SetMaskEditMode(row.mode);
        m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
        ASSERT_TRUE(scene->OnButtonTouch(m_vr->Right(), nullptr, kTouchpad));
        // Into the middle of the item, then a small turn of the finger.
        scene->GetBrushWheel().angle[0] = (row.item + 0.5f) * ScrollWheel::kTwoPi / RoiToolScene::kBrushSizes;
        m_vr->Right()->SetThumb(0.9f, 0.02f, row.padPressed ? VRController::kPressed : VRController::kTouched);
        scene->Update(kFrame);
        EXPECT_NEAR(logic->GetBrushRadius(), row.radius, 1e-6f);
        // Ends the touch so that the next row's touch starts the wheel anew instead of continuing
        // this one.
        scene->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }
    Roi().SetLocked(false);
    EXPECT_FALSE(scene->OnButtonTouch(m_vr->Right(), nullptr, kTouchpad)) << "no wheel before the ROI is locked";
}

// The second argument of the refresh says whether to pass it on to the other hand. The right scene
// is called with true and calls the left with false, which stops the two from calling each other
// without end.
TEST_F(RoiToolMenuTest, MaskDisplayRefreshMarksTheOtherHandOnce)
{
    Chain()->SetLeftTool("RoiTool");
    // Runs a frame so that the left hand's tool is active before it is looked up.
    Frames(1);
    Tool* left = Chain()->GetActiveTool(m_vr->Left()).get();
    RoiToolScene* right = SceneOf(RightTool());
    RoiToolScene* other = SceneOf(left);
    ASSERT_NE(right, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(right, other);
    // Counted beforehand, because setting up the tools may already have recorded refreshes.
    const size_t rightBefore = right->GetMaskDisplayRefreshes().size();
    const size_t otherBefore = other->GetMaskDisplayRefreshes().size();
    right->RefreshMaskDisplay(true, true);
    ASSERT_EQ(other->GetMaskDisplayRefreshes().size(), otherBefore + 1);
    EXPECT_EQ(other->GetMaskDisplayRefreshes().back(), std::make_pair(true, false));
    EXPECT_EQ(right->GetMaskDisplayRefreshes().size(), rightBefore + 1) << "the other hand does not call back";
    EXPECT_TRUE(other->GetDisplayDirty());
    EXPECT_TRUE(other->GetShowMask());
}

// Pixels of the screen within a few steps of `colour`.
int PixelsNear(const Raster& picture, const glm::ivec3& colour)
{
    int n = 0;
    for (int y = 0; y < RoiToolScene::kDisplayHeight; ++y) {
        const uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < RoiToolScene::kDisplayWidth; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * 4;
            // Fully transparent pixels do not count, whatever colour they hold.
            bool near = p[3] > 0;
            // Each channel may be off by up to 24, so white accepts 231 and above. That takes in
            // slightly blended edge pixels without mixing up the colours compared here.
            for (int c = 0; c < 3; ++c)
                near = near && std::abs(p[c] - colour[c]) <= 24;
            n += near ? 1 : 0;
        }
    }
    return n;
}

TEST_F(RoiToolMenuTest, ScreenShowsTheMaskSwatchInItsPaletteColourOnceLocked)
{
    RoiToolScene* scene = SceneOf(RightTool());
    ASSERT_NE(scene, nullptr);
    const auto screen = [&] {
        // The refresh only marks the display, and the frame after it draws it. Reading back
        // without that frame would return the previous picture.
        scene->RefreshMaskDisplay(true, false);
        Frames(1);
        SB::FBO* display = scene->GetDisplay();
        // An empty raster stands for a missing display, which the Valid() assertions turn into a
        // clear failure.
        if (!display)
            return Raster();
        display->BindColorTexture(0);
        return SB::FrameOps::ReadBoundTexture(glm::ivec2(RoiToolScene::kDisplayWidth, RoiToolScene::kDisplayHeight),
                                              true);
    };
    const glm::ivec3 white(255);
    Roi().SetLocked(false);
    const Raster unlocked = screen();
    ASSERT_TRUE(unlocked.Valid());
    EXPECT_EQ(PixelsNear(unlocked, white), 0) << "no mask line before the ROI is locked";

    // Mask 17 shows palette entry 1 (magenta); mask 0 entry 0, which is
    // white like the text, so its swatch adds white pixels.
    Roi().SetLocked(true);
    const glm::ivec3 magenta = GetPaletteColorInt(1);
    m_project->SetMaskID(17, false);
    const Raster seventeen = screen();
    ASSERT_TRUE(seventeen.Valid());
    EXPECT_GT(PixelsNear(seventeen, magenta), 20) << "the swatch";
    EXPECT_GT(PixelsNear(seventeen, white), 20) << "the mask number";
    m_project->SetMaskID(0, false);
    const Raster zero = screen();
    EXPECT_LT(PixelsNear(zero, magenta), 5);
    // Compared with the picture for mask 17, because the white text appears in both and only the
    // extra pixels can come from the swatch.
    EXPECT_GT(PixelsNear(zero, white), PixelsNear(seventeen, white) + 20) << "the white swatch";
}

TEST(RoiToolSceneTexts, MaskLineShowsPaletteColourNumberVolumeAndUnit)
{
    struct Row {
        int mask;
        const char* unit;
        int paletteEntry;
        const char* shownUnit;
    };
    const Row rows[] = {{17, "??", 1, "units"}, {0, "", 0, "units"}, {3, "um", 3, "um"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        const std::vector<RoiToolScene::DisplayText> texts = RoiToolScene::MaskDisplayTexts(row.mask, 12.34f, row.unit);
        // Asserted before indexing, since the checks below read up to the fourth text.
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[0].text, "<c#" + GetPaletteColorHex(row.paletteEntry) + ">\xE2\x96\xA0</c>  Mask #<b>" +
                                     std::to_string(row.mask) + "</b>");
        EXPECT_EQ(texts[1].text, "<c#888888ff>12.3</c>");
        EXPECT_EQ(texts[1].alignment, 8);
        EXPECT_EQ(texts[3].text, std::string("<c#888888ff>") + row.shownUnit + "</c>");
        EXPECT_EQ(texts[3].alignment, 16);
    }
}

} // namespace
} // namespace LumivoxTest
