/*
 * Turns the panel's GUI actions into changes of configuration, current project and cut plane
 * logic, and fills the panel back from them. Event handlers mostly store a value and ask for a
 * refresh; Update later runs RefreshContents, which fills whichever tab is shown. The two hands'
 * menus keep in step through the pair of dirty flags in the project's CutPlaneManager. Deleting
 * spans several frames: a press on a row's delete button records the slot and the cursor, Update
 * adds up the hold time while that cursor's trigger stays down, and DeleteCut or CancelDelete ends
 * it.
 */
#include "tools/annotationtools/CutPlaneToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CutPlane.h"
#include "tools/components/DefaultToolDevices.h"

#include "annotations/CutPlaneManager.h"
#include "annotations/HeadSlabManager.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/ConfigManager.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Indexed directly by the Tab values in ShowTab, so the order here must match that enum: Settings
// first, then Cuts.
constexpr ToolMenuHandler::TabElements kCutPlaneTabs[] = {
    {"settingsTab", "SettingsLabel", "settingsTabContent", "Settings"},
    {"cutsTab", "CutsLabel", "cutsTabContent", "Cuts"},
};

// Rounds to three decimals, so 0.05 reads "0.050"; snprintf cuts an overlong number to the buffer
// instead of running past it.
std::string FormatCutValue(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(value));
    return text;
}

// An all-zero vector marks a free slot. It cannot be mistaken for a real plane, whose normal is
// never zero.
bool IsUnusedCutSlot(const glm::vec4& plane)
{
    return plane == glm::vec4(0.0f);
}

} // namespace

CutPlaneToolMenuHandler::CutPlaneToolMenuHandler(Tool* tool) : ToolMenuHandler(tool) {}

CutPlaneToolMenuHandler::~CutPlaneToolMenuHandler() = default;

VoxelProject* CutPlaneToolMenuHandler::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

CutPlane* CutPlaneToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<CutPlane>();
}

GUIElement* CutPlaneToolMenuHandler::Panel() const
{
    return m_menu;
}

// The controller's own hand decides; the tool's stored hand stands in while no controller is
// assigned.
bool CutPlaneToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

void CutPlaneToolMenuHandler::SetChecked(const char* name, bool checked)
{
    if (auto* check = Find<CheckBox>(Panel(), name))
        check->SetChecked(checked);
}

// Writes the whole pair, so this hand's flag is cleared as the other's is set: the right hand
// writes {false, true}. Callers therefore refresh their own menu themselves, through
// m_refreshRequested or RefreshContents.
void CutPlaneToolMenuHandler::MarkOtherHandDirty()
{
    if (VoxelProject* project = Project())
        if (CutPlaneManager* cuts = project->GetCutPlaneManager()) {
            const bool right = IsRight();
            cuts->SetAreCutListsDirty({!right, right});
        }
}

void CutPlaneToolMenuHandler::ResetTabs()
{
    ShowTabsUnselected(Panel(), kCutPlaneTabs, std::size(kCutPlaneTabs));
}

// Switches visibility and highlighting without filling the content; the caller has to refresh
// afterwards. `tab` is not range-checked and must be a Tab value.
void CutPlaneToolMenuHandler::ShowTab(int tab)
{
    ResetTabs();
    // Stored before the panel check, so the choice holds even while there is no panel to show it
    // on.
    m_currentTab = tab;
    if (!Panel())
        return;
    const TabElements& current = kCutPlaneTabs[tab];
    if (GUIElement* element = Panel()->FindElement(current.tab)) {
        SetColourVariable(element, "Background");
        if (GUIElement* line = element->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    if (GUIElement* content = Panel()->FindElement(current.content)) {
        content->SetVisible(true);
        content->SetEnabled(true);
    }
    SetLabelText(Panel(), current.label, std::string("<b><c#e89c38ff>") + current.caption + "</c></b>");
}

std::unique_ptr<GUIElement> CutPlaneToolMenuHandler::CreateMenu()
{
    // Loaded once and kept across rebuilds of the panel, since FillCutRows clones it for each used
    // slot. If loading fails, the next CreateMenu tries again.
    if (!m_itemTemplate)
        m_itemTemplate = GUILoader::GetInstance().LoadDOC(kItemLayout);
    // Has to come before ShowTab and RefreshContents, which reach the new panel through Panel()
    // and not through `root`.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    ShowTab(kSettingsTab);
    RefreshContents();
    return root;
}

// Changes the slider and its label but does not store the width; saving the setting is up to the
// caller.
void CutPlaneToolMenuHandler::SetSlabWidth(float width)
{
    if (auto* slider = Find<Slider>(Panel(), "slab_width_slider"))
        slider->SetValue(width);
    SetLabelText(Panel(), "slab_width_value", FormatCutValue(width));
}

void CutPlaneToolMenuHandler::SetSlabClippingCheckbox(bool checked)
{
    SetChecked("slab_clipping_checkbox", checked);
}

void CutPlaneToolMenuHandler::SetShowPatchCheckbox(bool checked)
{
    SetChecked("show_patch_checkbox", checked);
}

void CutPlaneToolMenuHandler::RequestRefresh(bool refresh)
{
    m_refreshRequested = refresh;
    // The flags are raised whatever `refresh` holds, so with a project open both menus rebuild
    // even for false.
    if (VoxelProject* project = Project())
        if (CutPlaneManager* cuts = project->GetCutPlaneManager())
            cuts->SetAreCutListsDirty({true, true});
}

// Clears the hold whichever slot `n` names; `n` merely picks the row whose bar is emptied. Hold
// and progress are reset together, so the progress is zero whenever no cut is held, and a new
// press can start counting without resetting it.
void CutPlaneToolMenuHandler::CancelDelete(int n)
{
    if (n == -1)
        return;
    m_heldItem = -1;
    m_deleteProgress = 0.0f;
    GUIElement* row = Panel() ? Panel()->FindElement(("item_root_" + std::to_string(n)).c_str()) : nullptr;
    if (GUIElement* bar = row ? row->FindElement("delete_progress") : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, 0.0f);
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    const bool right = IsRight();
    VoxelProject* project = Project();
    const auto setBool = [](const std::string& key, bool value) {
        ConfigManager::SetBoolVariable(key.c_str(), value);
        ConfigManager::SaveConfig();
    };

    if (name == "settingsTab" || name == "cutsTab") {
        ShowTab(name == "settingsTab" ? kSettingsTab : kCutsTab);
        // ShowTab has only made the content visible; the next Update fills it.
        m_refreshRequested = true;
    } else if (name == "select_cut") {
        int index = 0;
        if (project && ParseInteger(action.argument, index))
            project->GetOctree()->SetCurrentPlaneIndex(index);
        // The rebuild waits for Update because FillCutRows deletes the rows, including the one
        // this action came from.
        m_refreshRequested = true;
        MarkOtherHandDirty();
    } else if (name == "show_all") {
        setBool("showAllPlanes", action.checked);
        // CutPlane keeps its own copy of the flag, so storing the setting alone would not reach
        // it.
        if (CutPlane* logic = Logic())
            logic->SetShowAllPlanes(action.checked);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    } else if (name == "delete_item") {
        // This action never deletes anything. It ends the hold, and just when it comes from the
        // cursor that began it, so the other hand cannot interrupt.
        if (action.cursor == m_heldByOtherHand)
            CancelDelete(m_heldItem);
    } else if (name == "slab_clipping") {
        setBool(CutPlane::HandKey("useSlabClipping", right), action.checked);
        if (CutPlane* logic = Logic())
            logic->ShowSlabClippingState(action.checked);
    } else if (name == "head_slab") {
        if (project && project->GetSlabManager())
            project->GetSlabManager()->SetState(action.checked, right);
    } else if (name == "slab_width") {
        // Values arriving while the Cuts tab is shown are dropped, so they neither overwrite the
        // stored width nor change the label.
        if (m_currentTab != kSettingsTab)
            return;
        ConfigManager::SetFloatVariable(CutPlane::HandKey("slabWidth", right).c_str(), action.value);
        ConfigManager::SaveConfig();
        SetLabelText(Panel(), "slab_width_value", FormatCutValue(action.value));
    } else if (name == "data_patch") {
        setBool(CutPlane::HandKey("showPatch", right), action.checked);
    } else if (name == "orthogonal_patches") {
        if (project)
            project->GetOctree()->SetSliceViews(action.checked);
        m_refreshRequested = true;
        MarkOtherHandDirty();
    } else if (name == "cut_patch_size") {
        if (m_currentTab != kSettingsTab)
            return;
        ConfigManager::SetFloatVariable(CutPlane::HandKey("slicePatchSize", right).c_str(), action.value);
        ConfigManager::SaveConfig();
        SetLabelText(Panel(), "patch_size_value", FormatCutValue(action.value));
    } else if (name == "snap_to_axis") {
        setBool("snapToAxis", action.checked);
        // The logic is not told here: FillSettings reads the stored value and passes it to
        // CutPlane when the Settings tab is refreshed.
        m_refreshRequested = true;
        MarkOtherHandDirty();
    }
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent& press)
{
    if (press.action != "delete_item")
        return;
    int index = -1;
    if (!ParseInteger(press.argument, index))
        return;
    // One cut can be held at a time. A new press takes over, and cancelling the old hold first
    // empties its bar and restarts the count at zero.
    if (m_heldItem != -1)
        CancelDelete(m_heldItem);
    m_heldItem = index;
    // Holds the pressing cursor's number, which Update maps to a controller: 0 is the primary one,
    // any other value the secondary.
    m_heldByOtherHand = press.cursor;
}

bool CutPlaneToolMenuHandler::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TriggerButton && m_currentTab == kCutsTab)
        CancelDelete(m_heldItem);
    return false;
}

// Needs a valid core, which Update has checked before calling. Removes the plane, sends the
// remaining list to the other users and records the key frame again, in that order, so both work
// from the list after removal.
void CutPlaneToolMenuHandler::DeleteCut(VoxelProject& project, int n)
{
    OctreeDriver& octree = *project.GetOctree();
    // Done with the slot number as it stands before the plane is removed.
    if (CutPlaneManager* cuts = project.GetCutPlaneManager())
        cuts->MoveColorToBack(n);
    // Read before the removal, so the comparison below tells whether the deleted cut was the
    // selected one; slot 0 is then selected instead.
    const int current = octree.GetCurrentPlaneIndex();
    octree.RemoveCutPlane(n);
    Core* core = m_tool->m_core;
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateCutplanes(octree.GetPlaneList());
    CutPlane::RecordKeyFrame(*core);
    if (current == n)
        octree.SetCurrentPlaneIndex(0);
    // Ends the hold before the rows are rebuilt; otherwise Update would go on counting for the
    // same slot number and could delete another cut.
    CancelDelete(n);
    RefreshContents();
    MarkOtherHandDirty();
}

void CutPlaneToolMenuHandler::Update(float seconds)
{
    BaseProject* open = m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
    VoxelProject* project = Project();
    if (!open || !project) {
        // Without a project the panel is refreshed once, not every frame; the flag is lowered
        // again when a project is there.
        if (!m_builtWithoutProject) {
            RefreshContents();
            m_builtWithoutProject = true;
        }
        return;
    }
    const bool right = IsRight();
    const HeadSlabManager* slab = project->GetSlabManager();
    // Set every frame because the head slab is shared by both hands: the box is ticked just for
    // the hand the slab's state names, and clears when the other hand takes it over.
    SetChecked("head_slab_checkbox", slab && slab->IsOn() && slab->GetState().second == right);
    m_builtWithoutProject = false;

    if (CutPlaneManager* cuts = project->GetCutPlaneManager()) {
        std::pair<bool, bool> dirty = cuts->GetAreCutListsDirty();
        bool& mine = right ? dirty.first : dirty.second;
        if (mine) {
            RefreshContents();
            mine = false;
        }
        // Writes back the pair with this hand's flag cleared and the other's as it was read, so
        // the other menu still gets its rebuild.
        cuts->SetAreCutListsDirty(dirty);
    }
    if (m_refreshRequested) {
        RefreshContents();
        m_refreshRequested = false;
    }

    if (m_heldItem == -1)
        return;
    m_deleteProgress += seconds;
    DefaultToolDevices* devices = GetDevices();
    // The trigger is read from the controller that started the hold. A missing controller or a
    // button list too short to contain the trigger counts as released and cancels the hold.
    const ControllerPtr controller = !devices              ? nullptr
                                     : m_heldByOtherHand == 0 ? devices->GetPrimaryController()
                                                              : devices->GetSecondaryController();
    const std::vector<int32_t>* buttons = controller ? &controller->GetButtonStates() : nullptr;
    const bool pressed = buttons && buttons->size() > static_cast<size_t>(VRController::TriggerButton) &&
                         ((*buttons)[VRController::TriggerButton] & VRController::kPressed) != 0;
    if (!pressed) {
        CancelDelete(m_heldItem);
        return;
    }
    // Second addition of the same frame time. With frames of 0.125 s the progress grows by 0.25:
    // the bar shows 25 percent after the first, the fourth reaches exactly 1.0, which is not yet
    // above the limit, and the fifth deletes.
    m_deleteProgress += seconds;
    if (m_deleteProgress > kDeleteSeconds) {
        DeleteCut(*project, m_heldItem);
        return;
    }
    GUIElement* row = Panel() ? Panel()->FindElement(("item_root_" + std::to_string(m_heldItem)).c_str()) : nullptr;
    if (GUIElement* bar = row ? row->FindElement("delete_progress") : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, m_deleteProgress / kDeleteSeconds * 100.0f);
}

void CutPlaneToolMenuHandler::RefreshContents()
{
    if (!m_tool->m_controller || !Panel())
        return;
    if (m_currentTab == kCutsTab)
        FillCutRows();
    else
        FillSettings();
}

void CutPlaneToolMenuHandler::FillCutRows()
{
    auto* container = Find<ScrollWindow>(Panel(), "cut_list_container");
    if (container) {
        // Rows were attached to the event manager when built, so they are detached before being
        // deleted.
        container->ForEachChild([](GUIElement* row) { row->Detach(); });
        container->DeleteChildren();
    }
    SetChecked("show_all_checkbox", ConfigManager::GetBoolVariable("showAllPlanes"));
    VoxelProject* project = Project();
    // By now the old rows are gone, so closing the project leaves an empty list rather than stale
    // cuts.
    if (!project || !container || !m_itemTemplate)
        return;
    const std::vector<glm::vec4> planes = project->GetOctree()->GetPlaneList();
    const int current = project->GetOctree()->GetCurrentPlaneIndex();
    const CutPlaneManager* cuts = project->GetCutPlaneManager();
    SB::EventManager* events = m_tool->m_core->GetEventManager();
    const uint8_t mask = IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask;
    for (size_t i = 0; i < planes.size(); ++i) {
        if (IsUnusedCutSlot(planes[i]))
            continue;
        const int slot = static_cast<int>(i);
        const std::string number = std::to_string(slot);
        std::unique_ptr<GUIElement> row = m_itemTemplate->CloneTree();
        // Rows sit at their slot's place, so a list with gaps keeps them.
        row->SetLayoutAnchor(kAnchorTop, kUnitPt, static_cast<float>(slot) * kRowPoints);
        GUIElement* root = row->FindElement("item_root");
        if (auto* button = dynamic_cast<Button*>(root))
            button->SetArgument(number);
        SetLabelText(row.get(), "item_name", "<b>#" + number + "</b>");
        if (auto* remove = Find<Button>(row.get(), "delete_item"))
            remove->SetArgument(number);
        if (GUIElement* swatch = row->FindElement("item_color")) {
            // Colours are kept as 0 to 255 and the proxy is given 0 to 1, so 255 becomes 1.0.
            // Without a manager the slot's default colour is used.
            const glm::vec4 colour = cuts ? cuts->GetColor(slot) : CutPlaneManager::GetDefaultColor(slot);
            swatch->GetRenderProxy().SetColor(colour / 255.0f);
        }
        if (slot == current)
            SetColourVariable(root, "Accent");
        // Gives each row its own name, such as "item_root_3", by which Update and CancelDelete
        // find its progress bar. This follows the lookup of the template's plain "item_root".
        if (root)
            root->SetName("item_root_" + number);
        if (events)
            row->Attach(events, mask);
        container->AddChild(std::move(row));
    }
    // Counts free slots too, since rows are placed by slot number: with ten entries the length is
    // 900 points, and a lone cut in slot 9 sits at 810, still within reach of scrolling.
    container->SetInternalLength(kRowPoints * static_cast<float>(planes.size()));
    container->SetScrollFactor(0.2f);
    container->SetSnapInterval(kRowPoints);
}

void CutPlaneToolMenuHandler::FillSettings()
{
    const bool right = IsRight();
    SetChecked("slab_clipping_checkbox", ConfigManager::GetBoolVariable(CutPlane::HandKey("useSlabClipping", right).c_str()));
    SetChecked("show_patch_checkbox", ConfigManager::GetBoolVariable(CutPlane::HandKey("showPatch", right).c_str()));
    SetSlabWidth(ConfigManager::GetFloatVariable(CutPlane::HandKey("slabWidth", right).c_str()));
    const float patch = ConfigManager::GetFloatVariable(CutPlane::HandKey("slicePatchSize", right).c_str());
    if (auto* slider = Find<Slider>(Panel(), "patch_size_slider"))
        slider->SetValue(patch);
    SetLabelText(Panel(), "patch_size_value", FormatCutValue(patch));
    VoxelProject* project = Project();
    // Comes from the octree, not the configuration, so the box is unticked while no project is
    // open.
    SetChecked("orthogonal_patch_checkbox", project && project->GetOctree()->GetSliceViews());
    const bool snap = ConfigManager::GetBoolVariable("snapToAxis");
    SetChecked("snap_to_axis_checkbox", snap);
    // Passes the stored value on, which is how a change made in one hand's menu also reaches the
    // other hand's CutPlane.
    if (CutPlane* logic = Logic())
        logic->SetSnapToAxis(snap);
}
