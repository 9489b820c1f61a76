/*
 * Fills the counting tool's tabbed menu from the project, the scene and the saved settings, and
 * turns its GUI events back into changes to them. Plain controls act at once in the action
 * handler, and many of them flag the other hand's menu as dirty so that its own Update reloads it.
 * Heavier operations must be held: a press event marks one pending, Update times the trigger and
 * fills a bar, and RunPending carries the operation out once the hold is long enough. Both hands
 * share the dirty flags kept in the point manager, so each menu clears only its own flag when it
 * refreshes.
 */
#include "tools/annotationtools/CountingToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/components/DefaultToolDevices.h"

#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/hud/HUD.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Indexed by m_tab clamped to 0..2, so the rows must stay in the order of the tab constants that
// m_tab is set to.
constexpr ToolMenuHandler::TabElements kCountingTabs[] = {
    {"manualTab", "ManualLabel", "manualTabContent", "Manual"},
    {"automatedTab", "AutomatedLabel", "automatedTabContent", "Automated"},
    {"proofreadTab", "ProofreadLabel", "proofreadTabContent", "Proofread"},
};

// Per pending operation: the pressed element's action and its bar.
struct GuardedButton {
    const char* action;
    const char* bar;
};

// Indexed by Pending: the press handler compares the row number with kRunTiled, and Update and
// RunPending look up the bar by the same value. A new row needs its enum value at the same
// position.
constexpr GuardedButton kGuarded[] = {
    {"run_tiled", "auto_count_countdown"},
    {"delete_all_points", "delete_all_points_countdown"},
    {"start_proofread", "proofread_countdown"},
    {"setup_proofread", "calculate_subregions_countdown"},
    {"resume_session", "resume_session_countdown"},
    {"save_session", "save_session_countdown"},
};

const glm::vec4 kCountingItemColour(0.298f, 0.616f, 0.741f, 1.0f);
// Range the automated tab shows for the kernel size; LoadTabContents writes a stored size outside
// it back to the point manager, clamped.
constexpr int kMinKernel = 1;
constexpr int kMaxKernel = 60;
constexpr float kPulse = 1.0f;

// The format must take exactly one double. Output longer than the buffer is cut, not overrun.
std::string FormatNumber(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string FormatInt(int value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

// The percentage of the volume a stride visits; the proofreader knows it
// only for strides 1 to its maximum.
float PercentForStride(const CountProofreader& proofreader, int stride)
{
    // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when its
    // upper bound lies below the lower one, as a maximum stride of 0 would make it.
    return proofreader.GetVolumePercentForStride(std::clamp(stride, 1, std::max(proofreader.GetMaxStride(), 1)));
}

} // namespace

// Words the number of regions a stride visits. With maxStride 9 there are 10 regions: stride 1
// gives "10 of 10 regions", stride 3 gives 10 / 3 = 3 by integer division, and stride 9 gives "1
// of 10 regions".
std::string CountingToolMenuHandler::RegionText(int stride, int maxStride)
{
    const int regions = maxStride >= 2 ? maxStride + 1 : 1;
    // Testing stride below 1 first also keeps a stride of 0 out of the division.
    const int visited = stride >= maxStride || stride < 1 ? 1 : regions / stride;
    char text[64];
    std::snprintf(text, sizeof(text), "%d of %d regions", visited, regions);
    return text;
}

VoxelProject* CountingToolMenuHandler::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

// Null when the tool has no scene component or one of another type, so callers fall back to colour
// 0 or do nothing.
CountingToolScene* CountingToolMenuHandler::Scene() const
{
    return dynamic_cast<CountingToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

// Decides which dirty flag belongs to this menu. The tool's stored hand stands in while no
// controller is attached.
bool CountingToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// The flag pair is ordered right hand, left hand, as Update reads it. From the right hand this
// writes {false, true}; both flags are overwritten, so this hand's own flag ends up cleared and
// its menu is not reloaded for its own change.
void CountingToolMenuHandler::MarkOtherHandDirty(CountingPointManager& points) const
{
    const bool right = IsRight();
    points.SetAreMenusDirty({!right, right});
}

// Builds the menu from its layout and fills in the controls. Controls missing from the layout are
// skipped, and without a project the channel list shrinks to one entry.
std::unique_ptr<GUIElement> CountingToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    GUIElement* menu = root.get();
    VoxelProject* project = Project();

    if (auto* radio = Find<RadioButton>(menu, "count_color_radio_button")) {
        const CountingToolScene* scene = Scene();
        radio->SetItemsWithColors(4, 2, scene ? scene->GetColour() : 0, GetColorNames(), GetColorValues());
    }
    if (auto* radio = Find<RadioButton>(menu, "auto_channel_radio_button")) {
        const int channels = project ? std::clamp(project->GetChannelCount(), 1, 4) : 1;
        std::vector<std::string> labels;
        for (int c = 1; c <= channels; ++c)
            labels.push_back("Ch. " + FormatInt(c));
        // The saved channel may come from a project with more channels: a saved 3 with two
        // channels here selects index 1.
        const int selected = std::clamp(ConfigManager::GetIntVariable("autoCountChn"), 0, channels - 1);
        radio->SetItems(1, channels, selected, labels, kCountingItemColour);
    }
    if (auto* radio = Find<RadioButton>(menu, "auto_res_radio_button"))
        radio->SetItems(1, 2, ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1, {"Low", "High"},
                        kCountingItemColour);
    for (auto [box, setting] : {std::pair{"auto_count_vr_option", "autoCountVROff"},
                                std::pair{"show_last_result_option", "showLastCountResult"},
                                std::pair{"region_overlap_option", "showProofRegionOvelap"}})
        if (auto* check = Find<CheckBox>(menu, box))
            check->SetChecked(ConfigManager::GetBoolVariable(setting));
    ShowTabs();
    if (project)
        if (auto* check = Find<CheckBox>(menu, "check_show_outsideROI"))
            check->SetChecked(project->GetCountingPointManager()->GetShowOutsideROI());
    return root;
}

// Resets the tabs to their unselected look first, then highlights the current one; the other order
// would let the reset undo the highlight.
void CountingToolMenuHandler::ShowTabs()
{
    ShowTabsUnselected(m_menu, kCountingTabs, std::size(kCountingTabs));
    const TabElements& current = kCountingTabs[std::clamp(m_tab, 0, 2)];
    SetLabelText(m_menu, current.label, std::string("<b><c#e89c38ff>") + current.caption + "</c></b>");
    LoadTabContents();
}

// Brings the current tab's controls in line with the settings, point manager and proofreader. It
// runs on a tab switch and again from Update when the other hand changed something, so it must be
// repeatable.
void CountingToolMenuHandler::LoadTabContents()
{
    if (!m_menu)
        return;
    const TabElements& current = kCountingTabs[std::clamp(m_tab, 0, 2)];
    if (GUIElement* element = m_menu->FindElement(current.tab)) {
        ToolMenuHandler::SetColourVariable(element, "Background");
        if (GUIElement* line = element->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    if (GUIElement* content = m_menu->FindElement(current.content)) {
        content->SetVisible(true);
        content->SetEnabled(true);
    }
    VoxelProject* project = Project();
    if (m_tab == kAutomatedTab) {
        if (auto* radio = Find<RadioButton>(m_menu, "auto_channel_radio_button"))
            radio->SetSelectedIndex(ConfigManager::GetIntVariable("autoCountChn"));
        if (auto* radio = Find<RadioButton>(m_menu, "auto_res_radio_button"))
            radio->SetSelectedIndex(ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1);
        if (auto* check = Find<CheckBox>(m_menu, "auto_count_vr_option"))
            check->SetChecked(ConfigManager::GetBoolVariable("autoCountVROff"));
        if (auto* check = Find<CheckBox>(m_menu, "show_last_result_option"))
            check->SetChecked(ConfigManager::GetBoolVariable("showLastCountResult"));
        int kernel = 10;
        if (project) {
            CountingPointManager& points = *project->GetCountingPointManager();
            const float size = points.GetKernelSize();
            // The size is clamped before rounding so that the result fits an int, and a non-finite
            // size, which cannot be rounded, shows as the maximum. A size of 75.4 rounds to 75, is
            // then limited to 60 and stored back.
            kernel = std::isfinite(size) ? static_cast<int>(std::lround(std::clamp(size, -1e6f, 1e6f))) : kMaxKernel;
            if (kernel > kMaxKernel || kernel < kMinKernel) {
                kernel = std::clamp(kernel, kMinKernel, kMaxKernel);
                points.SetKernelSize(kernel);
            }
        }
        SetLabelText(m_menu, "kernel_value", FormatInt(kernel));
        if (auto* slider = Find<Slider>(m_menu, "auto_count_kernel_slider"))
            slider->SetValue(static_cast<float>(kernel));
    } else if (m_tab == kProofreadTab) {
        if (auto* check = Find<CheckBox>(m_menu, "region_overlap_option"))
            check->SetChecked(ConfigManager::GetBoolVariable("showProofRegionOvelap"));
        if (auto* check = Find<CheckBox>(m_menu, "all_proof_points_option"))
            check->SetChecked(ConfigManager::GetBoolVariable("showAllProofPoints"));
        // Shown when there is no proofreader: the slider runs from 0 to 1 and stands at 0, the
        // percentage reads 100.00 and the region text stays empty.
        int stride = 2, maxStride = 2;
        float percent = 100.0f;
        bool regions = false;
        if (const CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr) {
            stride = proofreader->GetStride();
            maxStride = proofreader->GetMaxStride();
            percent = PercentForStride(*proofreader, stride);
            regions = proofreader->HasRegions();
        }
        if (auto* slider = Find<Slider>(m_menu, "proofread_stride_slider")) {
            // The slider runs against the stride, so its right end visits the most regions: value
            // = maxStride - stride. With maxStride 5 the range is 0 to 4, and stride 2 stands at
            // 3. Below a maximum of 2 the range is kept at 0 to 1, so it never collapses to a
            // single value.
            slider->SetRange(0.0f, static_cast<float>(maxStride < 2 ? 1 : maxStride - 1));
            slider->SetValue(static_cast<float>(maxStride < 2 ? 1 : maxStride - stride));
        }
        SetLabelText(m_menu, "proofread_stride_value", FormatNumber("%0.2f", percent));
        SetLabelText(m_menu, "region_count_Label", regions ? RegionText(stride, maxStride) : "");
        if (auto* check = Find<CheckBox>(m_menu, "show_proof_results_option"))
            check->SetChecked(false);
        RefreshProofreadButtons();
    }
}

// Starting needs regions and no running session, calculating regions needs only no running
// session, and saving needs a running one. Call it after any change of the point manager's state,
// since the buttons do not follow it by themselves.
void CountingToolMenuHandler::RefreshProofreadButtons()
{
    VoxelProject* project = Project();
    const bool proofreading = project && project->GetCountingPointManager()->GetState() == 1;
    const bool regions = project && project->GetCountProofreader() && project->GetCountProofreader()->HasRegions();
    const auto show = [this](const char* name, bool enabled, const char* colour) {
        GUIElement* button = m_menu ? m_menu->FindElement(name) : nullptr;
        if (!button)
            return;
        button->SetEnabled(enabled);
        ToolMenuHandler::SetColourVariable(button, enabled ? colour : "InactiveGray");
    };
    show("start_proofread", !proofreading && regions, "RedButton");
    show("calculate_subregions", !proofreading, "RedButton");
    show("save_session", proofreading, "GreenButton");
}

void CountingToolMenuHandler::SelectColour(int colour)
{
    if (auto* radio = Find<RadioButton>(m_menu, "count_color_radio_button"))
        radio->SetSelectedIndex(colour);
}

// Changes the checkbox only, not the point manager's value. Both hands are flagged, so the next
// Update rewrites the box from the point manager; the caller must have set the value there or the
// box reverts.
void CountingToolMenuHandler::SetShowOutsideROIChecked(bool checked)
{
    if (auto* check = Find<CheckBox>(m_menu, "check_show_outsideROI"))
        check->SetChecked(checked);
    if (VoxelProject* project = Project())
        project->GetCountingPointManager()->SetAreMenusDirty({true, true});
}

void CountingToolMenuHandler::SetBarWidth(const char* bar, float percent)
{
    if (GUIElement* element = m_menu ? m_menu->FindElement(bar) : nullptr)
        element->SetLayoutAnchor(kAnchorWidth, kUnitRel, percent);
}

// The hold time is shared by all pending operations, so it is reset together with the flags;
// otherwise the next press would start part way through its countdown.
void CountingToolMenuHandler::ClearPending()
{
    m_pending.fill(false);
    m_holdSeconds = 0.0f;
}

// Turns the slider back into a stride, the inverse of the mapping in LoadTabContents: with
// maxStride 5 a slider value of 3.7 is cut to 3, which gives stride 2.
void CountingToolMenuHandler::ChangeStride(float sliderValue)
{
    VoxelProject* project = Project();
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!proofreader)
        return;
    const int maxStride = proofreader->GetMaxStride();
    const int stride = proofreader->GetStride();
    // A running session keeps its stride: the slider springs back.
    const bool proofreading = project->GetCountingPointManager()->GetState() == 1;
    const int value = proofreading ? maxStride - stride : static_cast<int>(sliderValue);
    // The lower limit of 1 matters when maxStride is 1 or less, where the slider's value 1 would
    // otherwise give stride 0.
    const int newStride = std::max(maxStride - value, 1);
    proofreader->SetStride(newStride);
    SetLabelText(m_menu, "proofread_stride_value", FormatNumber("%0.2f", PercentForStride(*proofreader, newStride)));
    SetLabelText(m_menu, "region_count_Label", proofreader->HasRegions() ? RegionText(newStride, maxStride) : "");
    // Moves the handle to the whole value in use, so 3.7 snaps to 3.
    if (auto* slider = Find<Slider>(m_menu, "proofread_stride_slider"))
        slider->SetValue(static_cast<float>(value));
}

// Turns the counting points into a mask over a chosen box. A visible ROI supplies its own box,
// unless it is locked with an ID of 1 or more, in which case it stays as it is. With the ROI
// hidden, the box of the project's placement is used.
void CountingToolMenuHandler::CreateRoiWithPoints(VoxelProject& project)
{
    ROIManager* rois = project.GetROIManager();
    ITransformation* placement = project.GetTransformation();
    if (!rois)
        return;
    bool haveBox = false;
    glm::vec3 low(0.0f), high(0.0f);
    if (rois->GetShowRoi()) {
        if (!rois->GetLocked() || rois->GetSelectedRoiID() < 1) {
            low = rois->GetMin();
            high = rois->GetMax();
            haveBox = true;
        }
    } else if (placement) {
        const Box box = placement->GetBox();
        low = box.min;
        high = box.max;
        haveBox = true;
    }
    // The corners were copied above, before the selection switches to ROI 0, so they still
    // describe the ROI that was current on entry.
    if (haveBox) {
        rois->SelectRoiByID(0);
        rois->SetRoiBB(low, high, true);
        rois->SaveRoiMeta(false);
    }
    rois->SetLocked(true);
    rois->SetAreMenusDirty(true, true);
    // The raster is made after the ROI is set and locked, and the histogram last, once the mask
    // has been created.
    project.GetCountingPointManager()->CreateMaskRasterWithPoints(&project);
    project.CreateHistogram();
}

// Handles the controls' action events; without a project they are all dropped.
void CountingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    CountingPointManager& points = *project->GetCountingPointManager();
    const std::string& name = action.action;
    int argument = 0;
    // Branches that need an index check this flag, so an argument that is not a number is not
    // taken for index 0.
    const bool hasArgument = ParseInteger(action.argument, argument);
    // Saves the configuration at once, then flags the other hand, whose menu reads the same
    // settings when it reloads.
    const auto setBool = [&](const char* setting, bool value) {
        ConfigManager::SetBoolVariable(setting, value);
        ConfigManager::SaveConfig();
        MarkOtherHandDirty(points);
    };

    if (name == "select_count_color") {
        if (CountingToolScene* scene = Scene(); scene && hasArgument)
            scene->SetColour(argument);
    } else if (name == "show_outsideROI_checkbox") {
        // Takes the state from this menu's checkbox, not from the event.
        if (auto* check = Find<CheckBox>(m_menu, "check_show_outsideROI"))
            points.SetShowOutsideROI(check->IsChecked());
        MarkOtherHandDirty(points);
    } else if (name == "wrist_selection_action") {
        points.SetAreMenusDirty({true, true});
    } else if (name == "manualTab" || name == "automatedTab" || name == "proofreadTab") {
        m_tab = name == "manualTab" ? kManualTab : name == "automatedTab" ? kAutomatedTab : kProofreadTab;
        ShowTabs();
    } else if (name == "run_tiled") {
        // The core needs no null check here, because Project() found a project through it. Setting
        // the timer to 0 and clearing the pending flags ends the hold that the press event began.
        if (VRSelector* selector = m_tool->m_core->GetVRSelector())
            selector->SetVrOffTimer(0.0f);
        SetBarWidth("auto_count_countdown", 0.0f);
        ClearPending();
    } else if (name == "start_proofread") {
        SetBarWidth("proofread_countdown", 0.0f);
        ClearPending();
    } else if (name == "create_roi_with_points") {
        CreateRoiWithPoints(*project);
    } else if (name == "set_kernel_size") {
        // Kernel events are ignored while another tab is current.
        if (m_tab != kAutomatedTab)
            return;
        const int size = static_cast<int>(action.value);
        points.SetKernelSize(size);
        SetLabelText(m_menu, "kernel_value", FormatInt(size));
        MarkOtherHandDirty(points);
    } else if (name == "select_count_chn") {
        if (!hasArgument)
            return;
        if (auto* radio = Find<RadioButton>(m_menu, "auto_channel_radio_button"))
            radio->SetSelectedIndex(argument);
        ConfigManager::SetIntVariable("autoCountChn", argument);
        ConfigManager::SaveConfig();
        MarkOtherHandDirty(points);
    } else if (name == "select_count_res") {
        if (!hasArgument)
            return;
        if (auto* radio = Find<RadioButton>(m_menu, "auto_res_radio_button"))
            radio->SetSelectedIndex(argument);
        // Index 0 is "Low" and index 1 is "High", matching the order in which CreateMenu fills the
        // list.
        setBool("autoCountUseLowRes", argument == 0);
    } else if (name == "auto_count_VRoff") {
        setBool("autoCountVROff", action.checked);
    } else if (name == "show_last_result") {
        ConfigManager::SetBoolVariable("showLastCountResult", action.checked);
        ConfigManager::SaveConfig();
        // Switching the option off also stops drawing the last result at once; switching it on
        // only stores the setting.
        if (!action.checked)
            points.SetDrawLastTempPoints(false);
        MarkOtherHandDirty(points);
    } else if (name == "set_proofread_stride") {
        ChangeStride(action.value);
        MarkOtherHandDirty(points);
    } else if (name == "show_region_overlap") {
        setBool("showProofRegionOvelap", action.checked);
    } else if (name == "show_all_proof_points") {
        setBool("showAllProofPoints", action.checked);
    } else if (name == "show_proof_output") {
        points.SetShowLastProofOutput(action.checked);
        MarkOtherHandDirty(points);
    }
}

// Starts a hold and runs nothing yet: Update does the timing. Presses whose action is not in
// kGuarded are ignored.
void CountingToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent& press)
{
    for (size_t i = 0; i < kPendingCount; ++i) {
        if (press.action != kGuarded[i].action)
            continue;
        m_pending[i] = true;
        // Remembers which controller pressed, so that Update watches that trigger and not the
        // other hand's.
        m_pressDevice = press.cursor;
        // Gives notice as soon as the hold starts; Update withdraws both the warning and the timer
        // if the trigger is let go early.
        if (i == kRunTiled && ConfigManager::GetBoolVariable("autoCountVROff") && m_tool->m_core) {
            if (VRSelector* selector = m_tool->m_core->GetVRSelector())
                selector->SetVrOffTimer(1.0f);
            if (HUD* hud = m_tool->m_core->GetHUD())
                hud->ShowWarning("VR is turning off soon", 1000);
        }
        return;
    }
}

// Called by Update on each frame once the confirm time has passed. Operations other than
// delete-all finish in one call and reach the shared ending, which clears the pending flag;
// without that they would run again on the next frame.
void CountingToolMenuHandler::RunPending(Pending which, VoxelProject& project, VRController& controller)
{
    CountingPointManager& points = *project.GetCountingPointManager();
    const CountingToolScene* scene = Scene();
    // The eraser is not a colour points can be counted in, so it falls back to colour 0, as does a
    // missing scene.
    const int colour = scene && scene->GetColour() != CountingToolScene::kEraserColour ? scene->GetColour() : 0;
    CountProofreader* proofreader = project.GetCountProofreader();
    switch (which) {
    case kRunTiled:
        points.SetAutoCountColor(colour);
        project.TiledConvolution(true);
        break;
    case kDeleteAll:
        SetBarWidth(kGuarded[kDeleteAll].bar, 50.0f * m_holdSeconds);
        // Delete-all asks for a longer hold. Returning here leaves the flag and the time in place,
        // so Update calls again next frame with the bar further along: 1.5 seconds shows 75
        // percent.
        if (m_holdSeconds <= kDeleteAllSeconds)
            return;
        controller.Vibrate(kPulse, 0);
        points.EraseAllPoints();
        ClearPending();
        break;
    case kStartProofread:
        points.SetAutoCountColor(colour);
        points.StartProofreading();
        break;
    case kSetupProofread: {
        points.SetupProofreading();
        if (!proofreader)
            break;
        // New regions start at stride 1, which visits all of them, so the slider goes to its top
        // end. With maxStride 7 that is 6 on a range of 0 to 6, and the text reads "8 of 8
        // regions".
        proofreader->SetStride(1);
        const int maxStride = proofreader->GetMaxStride();
        const int top = std::max(maxStride - 1, 1);
        if (auto* slider = Find<Slider>(m_menu, "proofread_stride_slider")) {
            slider->SetRange(0.0f, static_cast<float>(top));
            slider->SetValue(static_cast<float>(top));
        }
        SetLabelText(m_menu, "proofread_stride_value", FormatNumber("%0.2f", 100.0));
        const int regions = maxStride > 1 ? maxStride + 1 : 1;
        char text[64];
        std::snprintf(text, sizeof(text), "%d of %d regions", regions, regions);
        SetLabelText(m_menu, "region_count_Label", text);
        break;
    }
    case kResumeSession:
        points.ResumeProofreading();
        if (proofreader) {
            const int stride = proofreader->GetStride();
            const int maxStride = proofreader->GetMaxStride();
            if (auto* slider = Find<Slider>(m_menu, "proofread_stride_slider")) {
                slider->SetValue(static_cast<float>(maxStride - stride));
                slider->SetRange(0.0f, static_cast<float>(maxStride - 1));
            }
            SetLabelText(m_menu, "proofread_stride_value", FormatNumber("%0.2f", PercentForStride(*proofreader, stride)));
        }
        break;
    case kSaveSession:
        points.StopProofreading();
        break;
    case kPendingCount:
        return;
    }
    // Runs after the operation, because the buttons depend on the state it has just changed.
    RefreshProofreadButtons();
    MarkOtherHandDirty(points);
    controller.Vibrate(kPulse, 0);
    ClearPending();
    SetBarWidth(kGuarded[which].bar, 0.0f);
}

// Refreshes the menu if this hand is flagged, then advances a pending hold. The refresh needs a
// project; the hold is timed without one, but nothing is run.
void CountingToolMenuHandler::Update(float seconds)
{
    VoxelProject* project = Project();
    if (project) {
        CountingPointManager& points = *project->GetCountingPointManager();
        std::pair<bool, bool> dirty = points.GetAreMenusDirty();
        // Refers into the local copy of the pair, so clearing it takes effect only through
        // SetAreMenusDirty below, which hands the other hand's flag back unchanged.
        bool& mine = IsRight() ? dirty.first : dirty.second;
        if (mine) {
            if (auto* check = Find<CheckBox>(m_menu, "check_show_outsideROI"))
                check->SetChecked(points.GetShowOutsideROI());
            if (m_tab == kAutomatedTab || m_tab == kProofreadTab)
                LoadTabContents();
            mine = false;
        }
        points.SetAreMenusDirty(dirty);
    }

    // If several operations are pending, the one with the lowest Pending value is served, and
    // ClearPending then drops the others with it.
    const auto first = std::find(m_pending.begin(), m_pending.end(), true);
    if (first == m_pending.end())
        return;
    const auto which = static_cast<Pending>(first - m_pending.begin());
    const char* bar = kGuarded[which].bar;
    DefaultToolDevices* devices = GetDevices();
    const ControllerPtr controller = !devices         ? nullptr
                                     : m_pressDevice ? devices->GetSecondaryController()
                                                     : devices->GetPrimaryController();
    // A button's state is a set of bits, so the pressed bit is masked out. A missing controller
    // counts as released, which cancels the hold.
    const bool held = controller &&
                      (controller->GetButtonStates()[VRController::TriggerButton] & VRController::kPressed) != 0;
    // Letting go early cancels the operation and empties its bar; for the automatic count it also
    // takes back the warning and the VR-off timer set by the press.
    if (!held) {
        ClearPending();
        SetBarWidth(bar, 0.0f);
        if (which == kRunTiled && m_tool->m_core) {
            if (HUD* hud = m_tool->m_core->GetHUD())
                hud->ShowWarning("", 0);
            if (VRSelector* selector = m_tool->m_core->GetVRSelector())
                selector->SetVrOffTimer(0.0f);
        }
        return;
    }
    m_holdSeconds += seconds;
    if (m_holdSeconds <= kConfirmSeconds) {
        // The bar's width is a percentage of the hold: after 0.4 seconds it is 40, or 20 for
        // delete-all, whose bar needs 2 seconds to fill and is carried on at the same rate by
        // RunPending.
        SetBarWidth(bar, (which == kDeleteAll ? 50.0f : 100.0f) * m_holdSeconds);
        return;
    }
    if (project)
        RunPending(which, *project, *controller);
}
