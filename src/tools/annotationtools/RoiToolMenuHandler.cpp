/*
 * Runs the ROI tool's wrist menu: it turns GUI events into changes on the project's ROI, mask and
 * mesh managers, and redraws the panel from their state. Costly or destructive actions need a held
 * trigger: a press event starts a countdown, Update advances it frame by frame, and letting go
 * cancels it. Settings live in ConfigManager and the project, so the left and right menus stay in
 * step by setting each other's dirty flag, which Update answers with RefreshLists. Supervoxel
 * segmentation runs as a TaskManager task on a self-contained job record, and its result is
 * applied only if the handler, the project and the ROI lock still stand.
 */
#include "tools/annotationtools/RoiToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolScene.h"
#include "tools/components/DefaultToolDevices.h"

#include "analysis/MVDVisualization.h"
#include "annotations/MaskStroke.h"
#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/core/Quorvel.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/Palette.h"
#include "foundation/TaskManager.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "meshes/MeshManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/VoxelProject.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumesources/CustomBlocks.h"
#include "vr/VRDevice.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <glm/vector_relational.hpp>

// Shared by the menus of both hands, so one segmentation runs at a time. It is set in
// LaunchSupervoxels and must be cleared on every way out, or the press handler keeps refusing new
// launches.
bool RoiToolMenuHandler::s_supervoxelRunning = false;

// Everything the supervoxel work reads, taken at the launch. The renderer
// reference identifies the project: it expires with the project, and a
// later project never shares it.
struct RoiToolMenuHandler::SupervoxelJob {
    // Expires together with the handler's m_lifetime. It has to be locked successfully before
    // handlerPointer may be used.
    std::weak_ptr<int> handler;
    // Plain pointer without ownership; it says nothing itself about whether the handler still
    // exists.
    RoiToolMenuHandler* handlerPointer = nullptr;
    // Holds the input samples until the task has run and the segmentation result afterwards.
    Raster data;
    // One byte per voxel, 1 where at least one channel lies inside the threshold window. It has
    // the same size as data.
    Raster mask;
    glm::vec3 voxelSize{1.0f};
    float compactness = 0.1f;
    int32_t segmentCount = 100;
    std::weak_ptr<DenseVoxelRenderer> renderer;
};

namespace {

// A row's index is the tab number that SelectTab stores in m_currentTab, so the order must agree
// with kGeneralTab, kMeshesTab and kSegmentationTab. The event handler loops over these rows with
// a literal 3, which has to follow when a tab is added.
constexpr ToolMenuHandler::TabElements kTabs[] = {
    {"generalTab", "GeneralLabel", "generalTabContent", "General"},
    {"meshesTab", "MeshesLabel", "meshesTabContent", "Meshes"},
    {"segmentationTab", "SegmentationLabel", "segmentationTabContent", "Segmentation"},
};

// The position of a label is the mode number given to the radio button as its selection, so the
// order must match the kRoi... mode constants.
const std::vector<std::string> kModeLabels = {"Paint", "Select", "Merge", "Delete", "Dilate"};
const std::vector<std::string> kChannelLabels = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// The position of a label is the number stored in the "dilateDirLock" setting; reordering the list
// would change the meaning of saved configurations.
const std::vector<std::string> kDirectionLabels = {"YZ-planes", "XZ-planes", "XY-planes", "None"};
const glm::vec4 kItemColour(0.298f, 0.616f, 0.741f, 1.0f);
// Sits above the low byte of a stroke's flags, which leaves that byte free for the mask ID.
constexpr uint32_t kDeleteMaskStroke = 1024;

// Decimal integer from the start of `text`: std::invalid_argument when it
// does not start with a number, std::out_of_range outside 32 bits.
int ReadInteger(const std::string& text)
{
    // std::stoi accepts trailing text, so "12abc" yields 12 and does not throw. Both event
    // handlers rely on the exceptions to drop events without a usable number.
    return std::stoi(text);
}

// The format must consume exactly one double. Text beyond 63 characters is cut off by snprintf,
// not written past the buffer.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// A null root or an unknown name is ignored, so callers need not check whether the menu is loaded
// or the layout has the element.
void Show(GUIElement* root, const char* name, bool visible)
{
    if (GUIElement* element = root ? root->FindElement(name) : nullptr)
        element->SetVisible(visible);
}

void SetChecked(GUIElement* root, const char* name, bool checked)
{
    if (auto* check = ToolMenuHandler::Find<CheckBox>(root, name))
        check->SetChecked(checked);
}

void SetSlider(GUIElement* root, const char* name, float value)
{
    if (auto* slider = ToolMenuHandler::Find<Slider>(root, name))
        slider->SetValue(value);
}

// The fallback is returned when the menu is not loaded or has no slider of that name, which lets
// launches go on with default values.
float SliderValue(GUIElement* root, const char* name, float fallback)
{
    const auto* slider = ToolMenuHandler::Find<Slider>(root, name);
    return slider ? slider->GetValue() : fallback;
}

// Writes the configuration out at once, like the two helpers below. The other hand's menu reads
// the same variables on its next refresh, so callers usually mark it dirty afterwards.
void SaveBool(const char* name, bool value)
{
    ConfigManager::SetBoolVariable(name, value);
    ConfigManager::SaveConfig();
}

void SaveFloat(const char* name, float value)
{
    ConfigManager::SetFloatVariable(name, value);
    ConfigManager::SaveConfig();
}

void SaveInt(const char* name, int value)
{
    ConfigManager::SetIntVariable(name, value);
    ConfigManager::SaveConfig();
}

// The map is searched with find so that a project without this plot does not gain an empty entry.
void ClearMaskStatisticsPlot(VoxelProject& project)
{
    auto& plots = project.GetMultivariateDataMap();
    const auto found = plots.find(MVD::DataSource::MaskStatistics);
    if (found != plots.end() && found->second)
        found->second->Clear();
}

// The threshold window of the current render, or false without one.
bool ThresholdWindow(VoxelProject& project, float& low, float& high)
{
    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    const Vec2SliderParameter* threshold = render ? render->FindVec2Parameter("Threshold") : nullptr;
    // low and high stay unwritten on this path, so the caller has to check the return value before
    // using them.
    if (!threshold)
        return false;
    // A linear parameter is used as stored. A log-scale one holds logarithms, which exp undoes;
    // with unit set, the result is also rescaled against the exponentials of min and max. For min
    // 0, max ln 5 and a value of ln 3 this gives (3 - 1) / (5 - 1) = 0.5.
    const glm::vec2 a = threshold->value, b = threshold->min, c = threshold->max;
    if (!threshold->logScale) {
        low = a.x;
        high = a.y;
    } else if (!threshold->unit) {
        low = std::exp(a.x);
        high = std::exp(a.y);
    } else {
        low = std::min((std::exp(a.x) - std::exp(b.x)) / (std::exp(c.x) - std::exp(b.x)), std::exp(c.x));
        high = std::min((std::exp(a.y) - std::exp(b.y)) / (std::exp(c.y) - std::exp(b.y)), std::exp(c.y));
    }
    return true;
}

// Rounds a row up to a multiple of four bytes, the row padding assumed for raster data. Ten voxels
// of 3 bytes take 30 bytes and give 32; a row of 8 bytes stays 8.
uint32_t RowBytes(uint32_t width, uint32_t bytesPerVoxel)
{
    return (width * bytesPerVoxel + 3u) & ~3u;
}

} // namespace

RoiToolMenuHandler::RoiToolMenuHandler(Tool* tool) : ToolMenuHandler(tool) {}

RoiToolMenuHandler::~RoiToolMenuHandler() = default;

// Returns null without a core or without an open project. The result is fetched anew on each use
// and not stored, because projects can close while the menu lives on.
VoxelProject* RoiToolMenuHandler::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

RoiToolLogic* RoiToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<RoiToolLogic>();
}

// The controller decides while there is one; without it the side recorded in the tool is used.
bool RoiToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// The first flag belongs to the right menu and the second to the left, as Update reads them.
// Called from the right hand this passes (false, true), so the left menu refreshes.
void RoiToolMenuHandler::MarkOtherMenuDirty()
{
    if (VoxelProject* project = Project()) {
        const bool right = IsRight();
        project->GetROIManager()->SetAreMenusDirty(!right, right);
    }
}

void RoiToolMenuHandler::MarkBothMenusDirty()
{
    if (VoxelProject* project = Project())
        project->GetROIManager()->SetAreMenusDirty(true, true);
}

// Builds the panel and fills it at once. A layout that fails to load returns null before
// templates, sliders or tabs are touched.
std::unique_ptr<GUIElement> RoiToolMenuHandler::CreateMenu()
{
    if (RoiToolLogic* logic = Logic())
        logic->RefreshMaskView(false, false);
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    // The templates come from the panel's folder, once.
    if (!m_roiItemTemplate)
        m_roiItemTemplate = GUILoader::GetInstance().LoadDOC(kRoiItemLayout);
    if (!m_maskItemTemplate)
        m_maskItemTemplate = GUILoader::GetInstance().LoadDOC(kMaskItemLayout);
    // Starting values for the controls. The two mesh sliders are overwritten from the
    // configuration when the meshes tab is refreshed; the two segment sliders keep what the user
    // sets, since RefreshLists does not touch them.
    SetSlider(m_menu, "segmentCountSlider", 100.0f);
    SetSlider(m_menu, "segmentCompactnessSlider", 0.1f);
    SetSlider(m_menu, "mc_smoothness_slider", 0.0f);
    SetSlider(m_menu, "mc_depth_slider", 0.0f);
    SelectTab(kGeneralTab);
    // SelectTab has just asked for a refresh. The direct call below does that work, so the request
    // is dropped to spare Update a second rebuild.
    m_refreshRequested = false;
    RefreshLists();
    return root;
}

void RoiToolMenuHandler::ResetTabs()
{
    ShowTabsUnselected(m_menu, kTabs, std::size(kTabs));
}

// Expects an index into kTabs, 0 to 2; it is not checked. All tabs are first put into their
// unselected look and then the chosen one is changed, so the reset has to come first.
void RoiToolMenuHandler::SelectTab(int tab)
{
    ResetTabs();
    const TabElements& current = kTabs[tab];
    if (GUIElement* element = m_menu ? m_menu->FindElement(current.tab) : nullptr) {
        ToolMenuHandler::SetColourVariable(element, "Background");
        if (GUIElement* line = element->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    if (GUIElement* content = m_menu ? m_menu->FindElement(current.content) : nullptr) {
        content->SetVisible(true);
        content->SetEnabled(true);
    }
    SetLabelText(m_menu, current.label, std::string("<b><c#e89c38ff>") + current.caption + "</c></b>");
    m_currentTab = tab;
    // The refresh is left to Update because RefreshLists treats the meshes tab differently and
    // reads m_currentTab, which has just changed.
    m_refreshRequested = true;
}

void RoiToolMenuHandler::ResetMenu()
{
    if (RoiToolLogic* logic = Logic())
        logic->OnMenuClosed();
}

// Handles completed GUI actions. For the hold-to-confirm buttons this event ends the countdown
// that the press overload started; the other actions change settings or project state directly.
// List rebuilds are requested through m_refreshRequested and not done here, so a row's button is
// not destroyed while its own event is being handled.
void RoiToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    VoxelProject* project = Project();
    ROIManager* rois = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    // A held button is cancelled only by the cursor that pressed it, so an action from the other
    // hand does not interrupt the countdown.
    const bool sameCursor = event.cursor == m_pressCursor;

    try {
        for (int tab = 0; tab < 3; ++tab) {
            if (action == kTabs[tab].tab) {
                SelectTab(tab);
                return;
            }
        }
        if (action == "roi") {
            if (!project)
                return;
            // The mask rows may disappear with the new selection, so a running mask deletion is
            // stopped while its row can still be found.
            CancelMaskDelete(m_maskDeleteId);
            if (renderer)
                renderer->ResetDilateState();
            // Positive, zero and negative IDs differ: zero means no ROI, and negative ones are the
            // "OV#" rows, whose selection shows the mask list.
            const int id = ReadInteger(event.argument);
            if (id < 0) {
                // Caps the mask ID at 16 for the negative IDs, so 40 becomes 16 and 7 stays 7.
                // Painting is the starting mode there, and both menus have to show it.
                project->SetMaskID(std::min<uint16_t>(rois->GetMaskID(), 16), true);
                rois->SetMaskEditMode(kRoiPaint);
                MarkBothMenusDirty();
            }
            rois->SelectRoiByID(id);
            // The project was reached through m_core, so m_core cannot be null here. The box is
            // read after SelectRoiByID so that it is the one of the ROI just selected.
            if (MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient())
                client->UpdateROI({rois->GetMin(), rois->GetMax()}, true, id < 0);
            m_refreshRequested = true;
            MarkOtherMenuDirty();
        } else if (action == "mask") {
            if (!project)
                return;
            // Keeps the low byte, the range in which mask IDs are also sent to other clients; 300
            // would become 44.
            project->SetMaskID(static_cast<uint16_t>(ReadInteger(event.argument) & 0xff), false);
            m_refreshRequested = true;
            MarkOtherMenuDirty();
        } else if (action == "show_dimensions") {
            SaveBool("roiShowDimensions", event.checked);
            MarkOtherMenuDirty();
        } else if (action == "mask_blank") {
            SaveBool("maskBlank", event.checked);
            if (project)
                project->GetOctree()->RequestMaskVolumes(true);
        } else if (action == "erase_current") {
            SaveBool("eraseCurrentMask", event.checked);
            MarkOtherMenuDirty();
        } else if (action == "dilate_current") {
            SaveBool("dilateCurrentMask", event.checked);
            MarkOtherMenuDirty();
        } else if (action == "show_data_size") {
            if (rois)
                rois->SetShowDataSize(event.checked);
            MarkOtherMenuDirty();
        } else if (action == "positive_mask") {
            SaveBool("positiveMask", event.checked);
            MarkOtherMenuDirty();
        } else if (action == "deselect_roi") {
            if (!project)
                return;
            if (renderer)
                renderer->ResetDilateState();
            // ID 0 clears the selection. The statistics plot is emptied with it because its
            // figures belonged to the ROI just left.
            rois->SelectRoiByID(0);
            ClearMaskStatisticsPlot(*project);
            if (MenuStateMachine* menus = m_tool->m_core->GetMenuStateMachine())
                menus->SetToolbarDirty(true);
            // The driver rebuilds the mask blocks from the now empty ROI.
            project->GetOctree()->ResetMaskBlockFlags(true);
            m_refreshRequested = true;
            MarkOtherMenuDirty();
        } else if (action == "MC_Chn") {
            if (!project)
                return;
            const int channel = ReadInteger(event.argument);
            MeshManager* meshes = project->GetMeshManager();
            GUIElement* list = m_menu ? m_menu->FindElement("MC_CheckboxList") : nullptr;
            // The list holds two children for each channel, with the checkbox at the even index,
            // so channel 2 is child 4. An index outside the list, or a child that is no checkbox,
            // is ignored.
            const auto check = [list](int index, bool checked) {
                if (list && index >= 0 && static_cast<size_t>(index) < list->GetChildCount())
                    if (auto* box = dynamic_cast<CheckBox*>(list->GetChild(static_cast<size_t>(index))))
                        box->SetChecked(checked);
            };
            // Unchecks the old channel's box before SetMeshingChannel replaces the number that
            // leads to it. The argument was parsed earlier, so a malformed one changes nothing.
            check(2 * meshes->GetMeshingChannel(), false);
            meshes->SetMeshingChannel(channel);
            check(2 * channel, true);
            MarkOtherMenuDirty();
        } else if (action == "mc_segmentations") {
            if (!project)
                return;
            project->GetMeshManager()->SetUseSegmentation(event.checked);
            // Meshing by segment and splitting into connected components exclude each other:
            // switching one on switches the other off, here and in "separate_components". The
            // refresh brings the other checkbox up to date.
            if (event.checked) {
                SaveBool("mcConnectedComponents", false);
                m_refreshRequested = true;
            }
            MarkOtherMenuDirty();
        } else if (action == "separate_components") {
            SaveBool("mcConnectedComponents", event.checked);
            if (event.checked && project && project->GetMeshManager()->GetUseSegmentation()) {
                project->GetMeshManager()->SetUseSegmentation(false);
                m_refreshRequested = true;
            }
            MarkOtherMenuDirty();
        } else if (action == "simplify_mesh") {
            SaveBool("mcSimpl", event.checked);
            MarkOtherMenuDirty();
        } else if (action == "mc_highest_res") {
            SaveBool("mcHighestRes", event.checked);
            // The depth setting has no use at the highest resolution, so its slider is hidden
            // while this is checked. RefreshLists applies the same rule.
            Show(m_menu, "mc_depth_slider", !event.checked);
            MarkOtherMenuDirty();
        } else if (action == "mc_sliders") {
            // Slider events are taken only while the meshes tab is open, so they cannot overwrite
            // the saved values from another tab.
            if (m_currentTab != kMeshesTab)
                return;
            // The stored values are clamped, smoothness to 0 to 5 and depth to 0 to 2, so a value
            // of 7 for smoothness is saved as 5.
            if (event.argument == "mc_smoothness")
                SaveFloat("mcSmoothness", std::clamp(event.value, 0.0f, 5.0f));
            else if (event.argument == "mc_depth")
                SaveFloat("mcDepth", std::clamp(event.value, 0.0f, 2.0f));
            MarkOtherMenuDirty();
        } else if (action == "create_mesh") {
            if (sameCursor)
                CancelMeshCountdown();
        } else if (action == "trim_current_mask") {
            if (sameCursor)
                CancelTrimCountdown();
        } else if (action == "delete_item") {
            if (sameCursor) {
                // Both cancels do nothing when no deletion of their kind is running, so they can
                // be called without a check.
                CancelMaskDelete(m_maskDeleteId);
                CancelItemDelete(m_itemDeleteId);
            }
        } else if (action == "delete_mask") {
            if (sameCursor)
                CancelMaskDelete(m_maskDeleteId);
        } else if (action == "create_supervoxels") {
            if (sameCursor)
                CancelSupervoxelCountdown();
        } else if (action == "Brush") {
            if (event.argument == "Sphere")
                SaveInt("ROIBrushType", 0);
            else if (event.argument == "Cube")
                SaveInt("ROIBrushType", 1);
            MarkBothMenusDirty();
        } else if (action == "select_mask_mode") {
            if (!project)
                return;
            // Probing, overlap and dilation leave temporary state in the renderer, which is
            // cleared before the mode changes so that the new mode does not start from it.
            if (renderer) {
                renderer->ResetDilateState();
                renderer->ClearProbedMaskID();
                renderer->ResetOverlapMaskTexture(false);
            }
            rois->ClearUndoIdPairs();
            const bool blockMasks = renderer && renderer->GetUseBlockMasks();
            // The same condition under which RefreshLists shows the mode buttons: a positive ROI,
            // or a locked ROI with block masks. In other cases the mode falls back to painting,
            // and both menus are refreshed to show it.
            if (rois->GetSelectedRoiID() > 0 || (rois->GetLocked() && blockMasks)) {
                const int mode = ReadInteger(event.argument);
                rois->SetMaskEditMode(mode);
                m_refreshRequested = true;
                // Dilation starts from a fresh voxel count and a limit of 0, so values from an
                // earlier dilation do not carry over.
                if (mode == kRoiDilate && renderer) {
                    renderer->CountMaskVoxels();
                    renderer->SetDilateCountLimit(0);
                }
                MarkOtherMenuDirty();
            } else {
                rois->SetMaskEditMode(kRoiPaint);
                MarkBothMenusDirty();
            }
        } else if (action == "select_dilate_channel") {
            if (!project)
                return;
            rois->SetMaskDilateChannel(ReadInteger(event.argument));
            m_refreshRequested = true;
            MarkOtherMenuDirty();
        } else if (action == "select_dilate_direction") {
            SaveInt("dilateDirLock", ReadInteger(event.argument));
            m_refreshRequested = true;
            MarkOtherMenuDirty();
        } else if (action == "compactness") {
            // The segmentation sliders just update their value text here. LaunchSupervoxels reads
            // the sliders themselves, so nothing has to be stored.
            SetLabelText(m_menu, "segmentCompactnessValue", Format("%.3f", event.value));
        } else if (action == "segmentCount") {
            SetLabelText(m_menu, "segmentCountValue", Format("%.0f", event.value));
        } else if ((action == "shader_preset" || !event.inProgress) && project && rois->GetLocked() &&
                   event.argument != "Stride") {
            // Rendering controls outside this menu also end up here. With a locked ROI, a finished
            // change to them may alter what the mask view shows; presets are let through even
            // while in progress, and "Stride" changes were excluded above.
            if (action == "slider_action" || action == "double_slider_action" || action == "shader_preset" ||
                action == "checkbox_channel_select" || action == "wrist_selection_action")
                if (RoiToolLogic* logic = Logic())
                    logic->RefreshMaskView(true, false);
        }
    } catch (const std::invalid_argument&) {
        // The event is dropped, but steps taken before the conversion stay done; for "roi", a
        // running mask deletion has been cancelled by then.
        Print(LOG_ERROR, "RoiToolMenuHandler: \"%s\" is no integer (action %s)", event.argument.c_str(),
              action.c_str());
    } catch (const std::out_of_range&) {
        Print(LOG_ERROR, "RoiToolMenuHandler: \"%s\" is out of range (action %s)", event.argument.c_str(),
              action.c_str());
    }
}

// Starts the hold-to-confirm countdowns. It does no work beyond recording what is counted down and
// by which cursor; Update then advances the progress.
void RoiToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent& press)
{
    VoxelProject* project = Project();
    try {
        if (press.action == "create_mesh") {
            if (m_currentTab != kMeshesTab || !project)
                return;
            m_meshCountdown = true;
        } else if (press.action == "delete_item") {
            // The argument is parsed before the running deletion is cancelled, so a malformed ID
            // leaves that one as it was. Cancelling first and storing second resets the bar of the
            // previous row.
            const int id = ReadInteger(press.argument);
            CancelItemDelete(m_itemDeleteId);
            m_itemDeleteId = id;
        } else if (press.action == "delete_mask") {
            const int id = ReadInteger(press.argument);
            CancelMaskDelete(m_maskDeleteId);
            m_maskDeleteId = id;
        } else if (press.action == "trim_current_mask") {
            m_trimCountdown = true;
        } else if (press.action == "create_supervoxels") {
            // Segmentation needs a locked ROI and no other run in progress in either menu. A
            // refused press starts no countdown and leaves m_pressCursor unchanged.
            if (m_currentTab != kSegmentationTab || !project || !project->GetROIManager()->GetLocked() ||
                s_supervoxelRunning)
                return;
            m_supervoxelCountdown = true;
        } else {
            return;
        }
        // Reached only by accepted presses. One cursor is stored for all countdowns, so the latest
        // accepted press decides whose trigger is watched.
        m_pressCursor = press.cursor;
    } catch (const std::exception&) {
        Print(LOG_ERROR, "RoiToolMenuHandler: \"%s\" is no id (press %s)", press.argument.c_str(),
              press.action.c_str());
    }
}

// Stops the countdowns of the open tab as soon as the trigger is released. The trim and supervoxel
// countdowns are not covered here; they end at their next step, when TriggerHeld turns false.
// False is returned in all cases, so the release is not claimed for this menu.
bool RoiToolMenuHandler::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    if (m_currentTab == kMeshesTab) {
        CancelMeshCountdown();
    } else if (m_currentTab == kGeneralTab) {
        CancelMaskDelete(m_maskDeleteId);
        CancelItemDelete(m_itemDeleteId);
    }
    return false;
}

// --- Countdowns ---

void RoiToolMenuHandler::SetBar(GUIElement* root, const char* name, float percent)
{
    // The width is relative to the parent, in percent: 0 empties the bar and 100 fills it.
    if (GUIElement* bar = root ? root->FindElement(name) : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, percent);
}

// Cursor 0 stands for the primary controller, any other value for the secondary. Returns null when
// the tool has no devices or the controller is absent.
VRController* RoiToolMenuHandler::CountdownController() const
{
    DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    return (m_pressCursor == 0 ? devices->GetPrimaryController() : devices->GetSecondaryController()).get();
}

bool RoiToolMenuHandler::TriggerHeld() const
{
    VRController* controller = CountdownController();
    // A missing controller counts as released, so a countdown is cancelled when its controller
    // disappears.
    if (!controller)
        return false;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The size is compared first because a device may report fewer buttons than the trigger's
    // index.
    return states.size() > VRController::TriggerButton &&
           (states[VRController::TriggerButton] & VRController::kPressed) != 0;
}

void RoiToolMenuHandler::Pulse() const
{
    if (VRController* controller = CountdownController())
        controller->Vibrate(1.0f, 0);
}

void RoiToolMenuHandler::CancelMeshCountdown()
{
    m_meshCountdown = false;
    m_meshProgress = 0.0f;
    SetBar(m_menu, "launch_countdown_progress", 0.0f);
}

void RoiToolMenuHandler::CancelTrimCountdown()
{
    m_trimCountdown = false;
    m_trimProgress = 0.0f;
    SetBar(m_menu, "trim_mask_progress", 0.0f);
}

void RoiToolMenuHandler::CancelSupervoxelCountdown()
{
    m_supervoxelCountdown = false;
    m_supervoxelProgress = 0.0f;
    SetBar(m_menu, "launch_supervoxel_progress", 0.0f);
}

// The ID is passed in because it names the row whose bar is emptied. 0 means that no deletion is
// running, which fits since 0 is no ROI.
void RoiToolMenuHandler::CancelItemDelete(int id)
{
    if (id == 0)
        return;
    m_itemDeleteId = 0;
    m_itemDeleteProgress = 0.0f;
    const std::string row = "item_root_" + std::to_string(id);
    SetBar(m_menu ? m_menu->FindElement(row) : nullptr, "delete_progress", 0.0f);
}

// The idle value is -1 here, not 0 as for ROIs, because 0 can be a mask ID.
void RoiToolMenuHandler::CancelMaskDelete(int id)
{
    if (id == -1)
        return;
    m_maskDeleteId = -1;
    m_maskDeleteProgress = 0.0f;
    const std::string row = "mask_root_" + std::to_string(id);
    SetBar(m_menu ? m_menu->FindElement(row) : nullptr, "delete_mask_progress", 0.0f);
}

// The three outcomes are tried in order: released cancels, past the threshold runs the action,
// otherwise the bar grows. At half of kMeshThreshold the bar stands at 50 percent.
void RoiToolMenuHandler::StepMeshCountdown(float seconds)
{
    if (TriggerHeld())
        m_meshProgress += seconds;
    if (!TriggerHeld()) {
        CancelMeshCountdown();
    } else if (m_meshProgress > kMeshThreshold) {
        // The state is cleared before the work starts, so the next Update does not launch it again
        // while the trigger is still down.
        CancelMeshCountdown();
        CreateMeshes();
    } else {
        SetBar(m_menu, "launch_countdown_progress", m_meshProgress / kMeshThreshold * 100.0f);
    }
}

// Acts on the change between idle and running tasks, with m_segmentCountShown remembering which
// side was last shown. The label is thus set once when meshing starts and emptied once when it
// ends, not on each frame.
void RoiToolMenuHandler::StepSegmentCountText()
{
    VoxelProject* project = Project();
    MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    if (!meshes || !meshes->GetUseSegmentation())
        return;
    const bool running = meshes->GetHasRunningTasks();
    if (!m_segmentCountShown && running) {
        const size_t count = project->GetOctree()->GetSegmentIDs().size();
        SetLabelText(m_menu, "mc_seg_count_label", std::to_string(count) + " meshes will be created.");
        m_segmentCountShown = true;
    } else if (m_segmentCountShown && !running) {
        SetLabelText(m_menu, "mc_seg_count_label", "");
        m_segmentCountShown = false;
    }
}

void RoiToolMenuHandler::StepTrimCountdown(float seconds)
{
    VoxelProject* project = Project();
    const bool dilating = project && project->GetROIManager()->GetMaskEditMode() == kRoiDilate;
    const bool held = TriggerHeld();
    // Progress stands still in dilate mode, so holding the button there does not reach the
    // threshold and nothing is trimmed.
    if (held && !dilating)
        m_trimProgress += seconds;
    if (!held) {
        CancelTrimCountdown();
    } else if (m_trimProgress > kTrimThreshold) {
        CancelTrimCountdown();
        TrimMask();
    } else {
        SetBar(m_menu, "trim_mask_progress", m_trimProgress / kTrimThreshold * 100.0f);
    }
}

void RoiToolMenuHandler::StepItemDelete(float seconds)
{
    // A copy is needed because CancelItemDelete resets m_itemDeleteId to 0 before DeleteRoi is
    // called with the ID.
    const int id = m_itemDeleteId;
    GUIElement* row = m_menu ? m_menu->FindElement("item_root_" + std::to_string(id)) : nullptr;
    m_itemDeleteProgress += seconds;
    const bool held = TriggerHeld();
    if (held)
        m_itemDeleteProgress += seconds;
    if (!held) {
        CancelItemDelete(id);
    } else if (m_itemDeleteProgress > kItemDeleteThreshold) {
        CancelItemDelete(id);
        DeleteRoi(id);
    } else {
        SetBar(row, "delete_progress", m_itemDeleteProgress / kItemDeleteThreshold * 100.0f);
    }
}

void RoiToolMenuHandler::StepMaskDelete(float seconds)
{
    // Copied for the same reason as in StepItemDelete: cancelling sets m_maskDeleteId back to -1,
    // and DeleteMaskId still needs the number.
    const int id = m_maskDeleteId;
    GUIElement* row = m_menu ? m_menu->FindElement("mask_root_" + std::to_string(id)) : nullptr;
    m_maskDeleteProgress += seconds;
    const bool held = TriggerHeld();
    if (held)
        m_maskDeleteProgress += seconds;
    if (!held) {
        CancelMaskDelete(id);
    } else if (m_maskDeleteProgress > kMaskDeleteThreshold) {
        CancelMaskDelete(id);
        DeleteMaskId(id);
    } else {
        SetBar(row, "delete_mask_progress", m_maskDeleteProgress / kMaskDeleteThreshold * 100.0f);
    }
}

void RoiToolMenuHandler::StepSupervoxelCountdown(float seconds)
{
    const bool held = TriggerHeld();
    if (held)
        m_supervoxelProgress += seconds;
    if (!held) {
        CancelSupervoxelCountdown();
    } else if (m_supervoxelProgress > kSupervoxelThreshold) {
        CancelSupervoxelCountdown();
        LaunchSupervoxels();
    } else {
        SetBar(m_menu, "launch_supervoxel_progress", m_supervoxelProgress / kSupervoxelThreshold * 100.0f);
    }
}

// Confirms with a vibration, stores the slider values and then starts meshing if the ROI allows
// it. The settings are saved before the checks, so they persist even when no mesh is made.
void RoiToolMenuHandler::CreateMeshes()
{
    Pulse();
    // Smoothness is rounded to a whole step, 2.6 to 3, so that the saved value and the integer
    // handed to the mesh manager agree.
    const float smoothness = std::round(SliderValue(m_menu, "mc_smoothness_slider", 0.0f));
    const float depth = SliderValue(m_menu, "mc_depth_slider", 0.0f);
    SaveFloat("mcSmoothness", smoothness);
    SaveFloat("mcDepth", depth);
    MarkOtherMenuDirty();

    VoxelProject* project = Project();
    if (!project)
        return;
    ROIManager& rois = *project->GetROIManager();
    MeshManager& meshes = *project->GetMeshManager();
    // Meshing is refused for an invalid ROI, while earlier mesh tasks still run, or when the ROI
    // is not locked.
    if (!rois.IsRoiValid()) {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
        return;
    }
    if (meshes.GetHasRunningTasks()) {
        Print(LOG_INFO, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!rois.GetLocked())
        return;
    meshes.SetMeshingSmoothness(static_cast<int32_t>(smoothness));
    meshes.SetMeshingDepth(static_cast<int32_t>(depth));
    // With segmentation the meshes are made by intensity, one for each segment ID as the count
    // label announces; otherwise the project builds its ordinary mesh.
    if (meshes.GetUseSegmentation()) {
        project->CreateMeshByIntensity();
        meshes.SetIntensityMeshFlag(true);
    } else {
        project->CreateMesh();
    }
    if (MenuStateMachine* menus = m_tool->m_core->GetMenuStateMachine())
        menus->SetToolbarDirty(true);
    rois.SetLocked(true);
    // When no ROI is shown, the box of the whole volume takes its place and is marked as drawn.
    // Without a placement the box stays as it was.
    if (!rois.GetShowRoi()) {
        if (const ITransformation* placement = project->GetTransformation()) {
            const Box box = placement->GetBox();
            rois.SetRoiBB(box.min, box.max, true);
        }
        rois.SetIsRoiDrawn(true);
        rois.SetPerformRoi(true);
    }
    RoiToolLogic::SetTaskRunning();
}

void RoiToolMenuHandler::TrimMask()
{
    Pulse();
    // The driver's mask statistics pass trims the current mask.
    if (VoxelProject* project = Project())
        project->GetOctree()->SetMaskUpdateRequested(true);
}

void RoiToolMenuHandler::DeleteRoi(int id)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    ROIManager& rois = *project->GetROIManager();
    // The selection is read before EraseROI so that the comparison does not depend on what erasing
    // does to it. If the deleted ROI was selected, ID 0 leaves none selected.
    const int selected = rois.GetSelectedRoiID();
    rois.EraseROI(id, false);
    if (selected == id)
        rois.SelectRoiByID(0);
    CancelItemDelete(id);
    // Rebuilding directly is fine here: the call comes from Update's countdown, not from an event
    // of one of the rows being deleted.
    RefreshLists();
    MarkOtherMenuDirty();
    ClearMaskStatisticsPlot(*project);
}

void RoiToolMenuHandler::DeleteMaskId(int id)
{
    VoxelProject* project = Project();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    if (!renderer)
        return;
    renderer->ClearMaskID(static_cast<uint16_t>(id));
    MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient();
    if (client && client->IsActiveState()) {
        MaskStroke stroke;
        stroke.positionAndRadius = glm::vec4(0.0f);
        // The flag and the ID share one number: deleting mask 5 sends 1024 + 5 = 1029. Position
        // and radius are zero because the stroke paints nothing.
        stroke.flags = kDeleteMaskStroke + (static_cast<uint32_t>(id) & 0xffu);
        stroke.rotation = glm::mat4(1.0f);
        client->UpdateRoiMask(stroke);
    }
    // Histogram, colocalization and mask volumes all depend on which voxels are masked, so they
    // are renewed after the mask has changed.
    project->CreateHistogram();
    project->CalculateColoc();
    project->GetOctree()->RequestMaskVolumes(true);
    CancelMaskDelete(id);
    // Update tests this flag before it steps the mask deletion, so the save falls into the
    // following frame and not the one that did the deletion.
    m_saveMaskNextFrame = true;
}

// --- Supervoxels ---

void RoiToolMenuHandler::LaunchSupervoxels()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    ROIManager& rois = *project->GetROIManager();
    ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 stack = project->GetStackSize();
    // The ROI is given relative to the centre of the stack; adding half the stack moves the origin
    // to its corner, and dividing by the voxel size gives voxels. With a stack of 100, voxels of
    // 0.5 and an ROI from -10 to 10, start is 80, end 120 and extent 40.
    const glm::vec3 start = (stack * 0.5f + rois.GetMin()) / voxel;
    const glm::vec3 end = (stack * 0.5f + rois.GetMax()) / voxel;
    const glm::vec3 extent = glm::abs(start - end);

    const float compactness = SliderValue(m_menu, "segmentCompactnessSlider", 0.1f);
    const int32_t count = static_cast<int32_t>(SliderValue(m_menu, "segmentCountSlider", 100.0f));

    // Set before the block is read, so both menus can show the icon. From here on, each early
    // return has to go through nothingToDo.
    s_supervoxelRunning = true;
    Show(m_menu, "supervoxelLoadingIcon", true);
    MarkOtherMenuDirty();

    // Undoes the launch state. The flag is cleared before RefreshLists because that sets the
    // loading icon's visibility from it.
    const auto nothingToDo = [this] {
        CancelSupervoxelCountdown();
        s_supervoxelRunning = false;
        RefreshLists();
        MarkOtherMenuDirty();
    };
    // A box thinner than a voxel, or one whose read fails, has nothing to
    // segment.
    const Raster block = glm::all(glm::greaterThanEqual(extent, glm::vec3(1.0f)))
                             ? GetCustomBlock(file, 0, file.GetPyramidHeight(), start, extent, false)
                             : Raster();
    if (!block.Valid()) {
        Print(LOG_ERROR, "RoiToolMenuHandler: the ROI's box holds no voxels to segment");
        nothingToDo();
        return;
    }
    // The mask and the segmentation work at the project's block size from here on, not at the
    // ROI's own voxel count.
    Raster data = block.Resize(file.GetBlockSize(), true);
    float low = 0.0f, high = 0.0f;
    if (!ThresholdWindow(*project, low, high)) {
        Print(LOG_ERROR, "RoiToolMenuHandler: the current render has no \"Threshold\" parameter");
        nothingToDo();
        return;
    }
    // At least 1, so the division below cannot be by zero.
    const int channels = std::max(static_cast<int>(file.GetChannelCount()), 1);
    const uint32_t voxelBytes = data.GetBytesPerVoxel();
    // Bytes of one channel's sample. The threshold window is a fraction of the full range, so it
    // is scaled by the largest sample value: 255 for one byte, 65535 for two. A lower bound of 0.2
    // becomes 51 for one-byte samples.
    const uint32_t k = voxelBytes / static_cast<uint32_t>(channels);
    const float scale = k >= 4 ? 4294967295.0f : static_cast<float>((1ull << (8 * k)) - 1);
    low *= scale;
    high *= scale;

    const glm::ivec3 size = data.GetSize();
    Raster mask = Raster::ConstructEmpty(Raster::R8, size);
    // Data and mask have their own row lengths because their voxels differ in size; 10 voxels take
    // 20 bytes at two bytes each, but 12 in the mask after padding.
    const uint32_t dataRow = RowBytes(static_cast<uint32_t>(size.x), voxelBytes);
    const uint32_t maskRow = RowBytes(static_cast<uint32_t>(size.x), 1);
    bool any = false;
    // Other sample sizes are not scanned. The flag any then stays false and the launch ends
    // through nothingToDo.
    if (k == 1 || k == 2 || k == 4) {
        const uint8_t* in = data.GetData();
        uint8_t* out = mask.GetData();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    const size_t row = static_cast<size_t>(z) * size.y + static_cast<size_t>(y);
                    const uint8_t* voxelIn = in + row * dataRow + static_cast<size_t>(x) * voxelBytes;
                    for (int c = 0; c < channels; ++c) {
                        // Assembles the sample with the low byte first: the bytes 0x34, 0x12 give
                        // 0x1234, or 4660.
                        uint32_t sample = 0;
                        for (uint32_t b = 0; b < k; ++b)
                            sample |= static_cast<uint32_t>(voxelIn[c * k + b]) << (8 * b);
                        const float value = static_cast<float>(sample);
                        // Both bounds are exclusive, so a sample equal to low or high does not
                        // count. One matching channel is enough to mark the voxel, hence the
                        // break.
                        if (value > low && value < high) {
                            out[row * maskRow + static_cast<size_t>(x)] = 1;
                            any = true;
                            break;
                        }
                    }
                }
    }
    if (!any) {
        nothingToDo();
        return;
    }
    // Shared ownership keeps the record alive from the task to its completion, and lets the
    // lambdas be copied, which std::function requires. Neither lambda captures the handler itself.
    auto job = std::make_shared<SupervoxelJob>();
    job->handler = m_lifetime;
    job->handlerPointer = this;
    job->data = std::move(data);
    job->mask = std::move(mask);
    job->voxelSize = voxel;
    job->compactness = compactness;
    job->segmentCount = count;
    job->renderer = project->GetDVR();
    TaskManager::GetInstance().EnqueueTask(std::make_unique<TaskManager::Task>(
        [job](std::function<void()>& completion) {
            RunSupervoxelJob(job);
            // The data is moved out when the completion runs, after RunSupervoxelJob has stored
            // the result in it.
            completion = [job] { FinishSupervoxelJob(job, std::move(job->data)); };
        }));
    CancelSupervoxelCountdown();
}

void RoiToolMenuHandler::RunSupervoxelJob(std::shared_ptr<SupervoxelJob> job)
{
    // Only the record: the result replaces the data it was computed from.
    job->data = SLIC(job->data, job->mask, {job->voxelSize.x, job->voxelSize.y, job->voxelSize.z},
                     job->compactness, job->segmentCount);
}

// Applies a finished segmentation, or discards it if the handler is gone, the project has changed
// or closed, the ROI is no longer locked, or the result is empty.
void RoiToolMenuHandler::FinishSupervoxelJob(const std::shared_ptr<SupervoxelJob>& job, Raster result)
{
    // Cleared before the first check, so that a handler destroyed during the run does not block
    // later launches from the other menu.
    s_supervoxelRunning = false;
    // Held until the end of the function; the handler may be reached through its pointer only
    // after this lock has succeeded.
    const std::shared_ptr<int> alive = job->handler.lock();
    if (!alive)
        return;
    RoiToolMenuHandler& handler = *job->handlerPointer;
    Show(handler.m_menu, "supervoxelLoadingIcon", false);
    VoxelProject* project = handler.Project();
    const std::shared_ptr<DenseVoxelRenderer> renderer = job->renderer.lock();
    // The project of the launch must still be the current one: a closed
    // project's renderer has expired, and a later one is another renderer.
    if (!project || !renderer || project->GetDVR().lock() != renderer || !project->GetROIManager()->GetLocked()) {
        handler.MarkOtherMenuDirty();
        return;
    }
    if (result.GetSize() == glm::ivec3(0) || !result.GetData()) {
        Print(LOG_WARNING, "RoiToolMenuHandler: the supervoxel segmentation found no segments");
        handler.MarkOtherMenuDirty();
        return;
    }
    renderer->ResetMask(false);
    // The content is replaced inside the raster the renderer already holds, so other owners of
    // that pointer see the new mask too.
    if (const std::shared_ptr<Raster> maskRaster = renderer->GetMaskRaster())
        *maskRaster = std::move(result);
    renderer->ResetMask(true);
    // RefreshLists reads this flag: with no ROI selected, it keeps the reset button usable.
    renderer->SetHasRoiMask(true);
    project->CreateHistogram();
    project->CalculateColoc();
    project->GetOctree()->RequestMaskVolumes(true);
    project->GetROIManager()->SaveRoiMask(true);
    handler.MarkOtherMenuDirty();
}

// --- Update ---

void RoiToolMenuHandler::Update(float seconds)
{
    VoxelProject* project = Project();
    if (!project) {
        // Without a project the panel is blanked once; m_blankShown prevents a rebuild on each
        // frame until a project is back.
        if (!m_blankShown) {
            m_segmentCountShown = false;
            RefreshLists();
            m_blankShown = true;
        }
        return;
    }
    m_blankShown = false;
    ROIManager& rois = *project->GetROIManager();
    std::pair<bool, bool> dirty = rois.GetAreMenusDirty();

    // Follows the lock on each frame, because CreateMeshes refuses to run without a locked ROI.
    if (GUIElement* launch = m_menu ? m_menu->FindElement("launch_countdown_button") : nullptr) {
        launch->SetEnabled(rois.GetLocked());
        ToolMenuHandler::SetColourVariable(launch, rois.GetLocked() ? "RedButton" : "InactiveGray");
    }
    const bool right = IsRight();
    // Each hand clears its own flag and writes the other back as it was read. Clearing both would
    // make the other menu miss its refresh.
    if (dirty.first && right) {
        RefreshLists();
        dirty.first = false;
        rois.SetAreMenusDirty(dirty.first, dirty.second);
    } else if (dirty.second && !right) {
        RefreshLists();
        dirty.second = false;
        rois.SetAreMenusDirty(dirty.first, dirty.second);
    }
    if (m_refreshRequested) {
        RefreshLists();
        m_refreshRequested = false;
    }

    if (m_meshCountdown)
        StepMeshCountdown(seconds);
    else
        StepSegmentCountText();
    if (m_trimCountdown)
        StepTrimCountdown(seconds);
    if (m_itemDeleteId != 0)
        StepItemDelete(seconds);
    // Has to stay ahead of the mask deletion below, which sets this flag for the next frame.
    if (m_saveMaskNextFrame) {
        rois.SaveRoiMask(false);
        m_saveMaskNextFrame = false;
    }
    if (m_maskDeleteId != -1)
        StepMaskDelete(seconds);
    if (m_supervoxelCountdown)
        StepSupervoxelCountdown(seconds);
}

// --- Lists ---

void RoiToolMenuHandler::AttachRow(GUIElement& container, std::unique_ptr<GUIElement> row, size_t index)
{
    // Rows are placed by index: row 3 starts three row heights from the top.
    row->SetLayoutAnchor(kAnchorTop, kUnitPt, static_cast<float>(index) * kRowPoints);
    // The row receives events under the mask of the hand that carries the panel. Without an event
    // manager it is shown but not attached.
    if (SB::EventManager* events = m_tool->m_core ? m_tool->m_core->GetEventManager() : nullptr)
        row->Attach(events, IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
    container.AddChild(std::move(row));
}

// Expects an emptied container, as RefreshLists leaves it; calling it twice would double the rows.
// Without the container or the template nothing is filled.
void RoiToolMenuHandler::FillRoiRows(VoxelProject& project)
{
    auto* container = Find<ScrollWindow>(m_menu, "roi_list_container");
    if (!container || !m_roiItemTemplate)
        return;
    ROIManager& rois = *project.GetROIManager();
    const int selected = rois.GetSelectedRoiID();
    size_t index = 0;
    for (const auto& meta : rois.GetRoiList()) {
        const int id = meta.id;
        const std::string number = std::to_string(id);
        std::unique_ptr<GUIElement> row = m_roiItemTemplate->CloneTree();
        GUIElement* root = row->FindElement("item_root");
        if (auto* button = dynamic_cast<Button*>(root))
            button->SetArgument(number);
        // ID 3 is shown as "#3" and ID -2 as "OV#2".
        const std::string name = id >= 1 ? "#" + number : "OV#" + std::to_string(-id);
        SetLabelText(row.get(), "item_name", "<b>" + name + "</b>");
        if (auto* remove = Find<Button>(row.get(), "delete_item"))
            remove->SetArgument(number);
        if (id == selected)
            ToolMenuHandler::SetColourVariable(root, "Accent");
        else if (id < 0)
            ToolMenuHandler::SetColourVariable(root, "AccentDarker");
        // The unique name is how the deletion countdown finds the row's bar again. Renaming waits
        // until the row is otherwise set up.
        if (root)
            root->SetName("item_root_" + number);
        AttachRow(*container, std::move(row), index++);
    }
    // The scrollable length follows the number of rows, and snapping by one row height stops the
    // list on whole rows.
    container->SetInternalLength(static_cast<float>(index) * kRowPoints);
    container->SetScrollFactor(0.2f);
    container->SetSnapInterval(kRowPoints);
}

void RoiToolMenuHandler::FillMaskRows(VoxelProject& project)
{
    auto* container = Find<ScrollWindow>(m_menu, "mask_list_container");
    if (!container || !m_maskItemTemplate)
        return;
    ROIManager& rois = *project.GetROIManager();
    std::vector<uint16_t> ids = project.GetOctree()->GetUsedMaskIDs();
    const uint16_t current = rois.GetMaskID();
    // The current mask is listed even when no voxel uses it yet, so the selection stays visible.
    // It is appended at the end, which is why the sort follows.
    if (std::find(ids.begin(), ids.end(), current) == ids.end())
        ids.push_back(static_cast<uint16_t>(current & 0xff));
    std::sort(ids.begin(), ids.end());
    size_t index = 0;
    for (const uint16_t id : ids) {
        const std::string number = std::to_string(id);
        std::unique_ptr<GUIElement> row = m_maskItemTemplate->CloneTree();
        GUIElement* root = row->FindElement("mask_root");
        if (auto* button = dynamic_cast<Button*>(root))
            button->SetArgument(number);
        SetLabelText(row.get(), "mask_name", "<b>#" + number + "</b>");
        if (auto* remove = Find<Button>(row.get(), "delete_mask"))
            remove->SetArgument(number);
        if (GUIElement* swatch = row->FindElement("mask_color"))
            swatch->GetRenderProxy().SetColor(GetPaletteColorRGBA(RoiToolLogic::MaskColourIndex(id)) / 255.0f);
        if (id == current)
            ToolMenuHandler::SetColourVariable(root, "Accent");
        // Matches the name built in StepMaskDelete and CancelMaskDelete.
        if (root)
            root->SetName("mask_root_" + number);
        AttachRow(*container, std::move(row), index++);
    }
    container->SetInternalLength(static_cast<float>(index) * kRowPoints);
    container->SetScrollFactor(0.2f);
    container->SetSnapInterval(kRowPoints);
}

// Brings the whole panel in line with project and configuration. Shared controls come first, then
// either the meshes tab, which returns early, or the content of the other tabs. It works without a
// project too, hiding what has no meaning then.
void RoiToolMenuHandler::RefreshLists()
{
    VoxelProject* project = Project();
    ROIManager* rois = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    const bool blockMasks = renderer && renderer->GetUseBlockMasks();
    const bool lockedBlock = rois && rois->GetLocked() && blockMasks;
    // Painting modes make sense for a positive ROI or a locked one with block masks; the event
    // handler accepts mode changes under the same condition.
    const bool showModes = lockedBlock || (rois && rois->GetSelectedRoiID() > 0);
    const int mode = rois ? rois->GetMaskEditMode() : kRoiPaint;

    if (auto* radio = Find<RadioButton>(m_menu, "roi_mask_mode_radio_button")) {
        radio->SetItems(5, 1, mode, kModeLabels, kItemColour);
        // Block masks take one mode off the list, and the dilate options below are hidden for them
        // as well.
        radio->SetHiddenItemCount(blockMasks ? 1 : 0);
        radio->SetVisible(showModes);
    }
    if (auto* radio = Find<RadioButton>(m_menu, "mask_dilate_channel_radio_button")) {
        // There are four channel labels, so the count is clamped to 1 to 4; a project with 6
        // channels offers 4.
        const int channels = project ? std::clamp(project->GetChannelCount(), 1, 4) : 1;
        radio->SetItems(channels, 1, rois ? rois->GetMaskDilateChannel() : 0,
                        std::vector<std::string>(kChannelLabels.begin(), kChannelLabels.begin() + channels),
                        kItemColour);
    }
    if (auto* radio = Find<RadioButton>(m_menu, "mask_dilate_direction_radio_button"))
        radio->SetItems(4, 1, ConfigManager::GetIntVariable("dilateDirLock"), kDirectionLabels, kItemColour);
    Show(m_menu, "dilate_mask_options", !blockMasks && showModes && mode == kRoiDilate);

    if (auto* scene = dynamic_cast<RoiToolScene*>(m_tool->GetComponent<DefaultToolScene>()))
        scene->RefreshMaskDisplay(true, true);

    // Both lists are emptied before the tab is considered, so no rows are left behind on the
    // meshes tab. The rows were attached to the event manager in AttachRow and are detached before
    // they are deleted.
    for (const char* name : {"roi_list_container", "mask_list_container"}) {
        if (GUIElement* container = m_menu ? m_menu->FindElement(name) : nullptr) {
            container->ForEachChild([](GUIElement* child) { child->Detach(); });
            container->DeleteChildren();
        }
    }

    const int brush = ConfigManager::GetIntVariable("ROIBrushType");
    ToolMenuHandler::SetColourVariable(m_menu ? m_menu->FindElement("sphere_button") : nullptr, brush == 0 ? "AccentDark" : "AccentDarker");
    ToolMenuHandler::SetColourVariable(m_menu ? m_menu->FindElement("sphere_icon") : nullptr, brush == 0 ? "OffWhite" : "InactiveLightGray");
    ToolMenuHandler::SetColourVariable(m_menu ? m_menu->FindElement("cube_button") : nullptr, brush == 1 ? "AccentDark" : "AccentDarker");
    ToolMenuHandler::SetColourVariable(m_menu ? m_menu->FindElement("cube_icon") : nullptr, brush == 1 ? "OffWhite" : "InactiveLightGray");

    Show(m_menu, "supervoxelLoadingIcon", s_supervoxelRunning);
    Show(m_menu, "MC_CheckboxList", project != nullptr);
    Show(m_menu, "MC_Segmentation", project != nullptr);

    if (m_currentTab == kMeshesTab) {
        SetChecked(m_menu, "positive_mask_checkbox", ConfigManager::GetBoolVariable("positiveMask"));
        SetChecked(m_menu, "components_checkbox", ConfigManager::GetBoolVariable("mcConnectedComponents"));
        SetChecked(m_menu, "simpl_checkbox", ConfigManager::GetBoolVariable("mcSimpl"));
        const bool highest = ConfigManager::GetBoolVariable("mcHighestRes");
        SetChecked(m_menu, "mc_highest_res_checkbox", highest);
        SetChecked(m_menu, "seg_checkbox", project && project->GetMeshManager()->GetUseSegmentation());
        SetSlider(m_menu, "mc_smoothness_slider", ConfigManager::GetFloatVariable("mcSmoothness"));
        SetSlider(m_menu, "mc_depth_slider", ConfigManager::GetFloatVariable("mcDepth"));
        Show(m_menu, "mc_depth_slider", !blockMasks && !highest);

        const int channels = project ? project->GetChannelCount() : 0;
        GUIElement* segmentation = m_menu ? m_menu->FindElement("MC_Segmentation") : nullptr;
        GUIElement* list = m_menu ? m_menu->FindElement("MC_CheckboxList") : nullptr;
        if (segmentation)
            segmentation->SetEnabled(channels == 1);
        // With several channels the user picks the one to mesh, and segmentation is not offered. A
        // single channel gets the segmentation option in place of the list, and without a project
        // both are hidden.
        if (channels > 1) {
            if (segmentation)
                segmentation->SetVisible(false);
            const int meshing = project->GetMeshManager()->GetMeshingChannel();
            // Two children belong to each channel, for up to four channels. With 2 channels,
            // children 0 to 3 are shown and 4 to 7 hidden; with meshing channel 1, the box at
            // index 2 is checked.
            for (size_t i = 0; list && i < 8 && i < list->GetChildCount(); ++i) {
                GUIElement* child = list->GetChild(i);
                const bool shown = static_cast<int>(i / 2) < channels;
                child->SetVisible(shown);
                if (auto* box = dynamic_cast<CheckBox*>(child); box && shown && i % 2 == 0)
                    box->SetChecked(static_cast<int>(i) == 2 * meshing);
            }
        } else if (channels == 1) {
            if (list)
                list->SetVisible(false);
            if (segmentation)
                segmentation->SetVisible(true);
        } else {
            if (list)
                list->SetVisible(false);
            if (segmentation)
                segmentation->SetVisible(false);
        }
        return;
    }

    SetChecked(m_menu, "dimensions_checkbox", ConfigManager::GetBoolVariable("roiShowDimensions"));
    SetChecked(m_menu, "mask_blank_checkbox", ConfigManager::GetBoolVariable("maskBlank"));
    SetChecked(m_menu, "erase_current_checkbox", ConfigManager::GetBoolVariable("eraseCurrentMask"));
    SetChecked(m_menu, "dilate_current_checkbox", ConfigManager::GetBoolVariable("dilateCurrentMask"));
    if (project)
        FillRoiRows(*project);
    // Hidden by default; the cases below show them again where they apply.
    Show(m_menu, "mask_count_text", false);
    Show(m_menu, "trim_mask_button", false);
    GUIElement* reset = m_menu ? m_menu->FindElement("roi_reset_button") : nullptr;
    // Enabling and colouring the reset button go together so that its look tells whether it can be
    // used.
    const auto setReset = [reset](bool enabled) {
        if (!reset)
            return;
        reset->SetEnabled(enabled);
        ToolMenuHandler::SetColourVariable(reset, enabled ? "RedButton" : "InactiveGray");
    };
    const auto hideMaskList = [this] {
        Show(m_menu, "mask_list_label", false);
        Show(m_menu, "mask_list_background", false);
    };
    if (!project) {
        setReset(false);
        hideMaskList();
        return;
    }
    const int selected = rois->GetSelectedRoiID();
    // A negative selection lists the individual masks, which can then be selected and deleted.
    if (selected < 0) {
        setReset(true);
        FillMaskRows(*project);
        Show(m_menu, "mask_list_label", true);
        Show(m_menu, "mask_list_background", true);
        Show(m_menu, "trim_mask_button", true);
        return;
    }
    // For a positive ROI, or a locked one with block masks, the number of masks is shown in place
    // of the list.
    if (selected > 0 || lockedBlock) {
        setReset(true);
        const size_t count = project->GetOctree()->GetUsedMaskIDs().size();
        Show(m_menu, "mask_count_text", true);
        SetLabelText(m_menu, "mask_count_text", "<b>This ROI contains<n>" + std::to_string(count) +
                                               (count == 1 ? " mask.</b>" : " masks.</b>"));
        hideMaskList();
    } else if (!renderer || !renderer->GetHasRoiMask()) {
        setReset(false);
        hideMaskList();
        return;
    } else {
        if (reset)
            reset->SetEnabled(true);
    }
    // Hidden in dilate mode, where StepTrimCountdown makes no progress.
    Show(m_menu, "trim_mask_button", mode != kRoiDilate);
}
