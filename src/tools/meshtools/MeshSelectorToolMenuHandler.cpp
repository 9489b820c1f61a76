/*
 * Builds the opacity panel of one hand's mesh selector tool and carries slider and radio changes
 * into the current project's mesh manager. GUI actions arrive in EventReceiver_OnEvent: a slider
 * event goes through OnOpacity, which narrows the panel, writes the new value and refreshes the
 * mesh set. Both hands show the same opacities, so a finished change sets the other hand's dirty
 * flag in the mesh manager, and that hand's Update rebuilds its list from it. The key given to
 * each list item ties its slider, its value label and the manager's opacity together.
 */
#include "tools/meshtools/MeshSelectorToolMenuHandler.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"

#include <cstdio>
#include <map>

namespace {

const std::vector<std::string> kPrecedenceItems = {"Use Lowest Tag Opacity", "Use Highest Tag Opacity"};

} // namespace

MeshSelectorToolMenuHandler::~MeshSelectorToolMenuHandler() = default;

// Expects a value already scaled to percent: 50.0 gives "50%", so callers holding a 0 to 1 opacity
// multiply by 100 first.
std::string MeshSelectorToolMenuHandler::PercentText(float percent)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f%%", static_cast<double>(percent));
    return text;
}

std::unique_ptr<GUIElement> MeshSelectorToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    // The next drag on the new panel must take the tool menu's colours afresh.
    m_focused = false;
    if (auto* radio = Find<RadioButton>(root.get(), kPrecedenceRadio)) {
        // The selected index mirrors the setting, 1 for highest and 0 for lowest, which is how the
        // "opacity_precedence" action reads it back.
        radio->SetItems(2, 1, ConfigManager::GetBoolVariable(kHighestSetting) ? 1 : 0, kPrecedenceItems,
                        GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    }
    if (m_tool->m_core && m_tool->m_core->GetCurrentProject())
        RebuildTagList();
    return root;
}

void MeshSelectorToolMenuHandler::RebuildTagList()
{
    auto* list = Find<ScrollWindow>(m_menu, kScrollWindow);
    if (!list)
        return;
    // Walks backwards because removing a child shifts the ones behind it. Children with another
    // name than the item root stay in the list.
    for (size_t i = list->GetChildCount(); i-- > 0;) {
        GUIElement* child = list->GetChild(i);
        if (child->GetName() != kItemRoot)
            continue;
        child->Detach();
        list->RemoveChild(child);
    }

    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (manager) {
        const std::unique_ptr<GUIElement> itemTemplate = GUILoader::GetInstance().LoadDOC(kItemLayout);
        // A copy, so adding the global entry below does not put a false tag into the manager.
        std::map<std::string, float> entries = manager->GetTagOpacities();
        entries[kAllSurfacesKey] = manager->GetGlobalOpacity();
        const size_t count = entries.size();
        size_t number = 1;
        for (const auto& [key, opacity] : entries) {
            if (!itemTemplate)
                break;
            std::unique_ptr<GUIElement> item = itemTemplate->CloneTree();
            item->SetName(kItemRoot);
            const bool all = key == kAllSurfacesKey;
            auto* numberLabel = Find<Label>(item.get(), kTagNumber);
            auto* nameLabel = Find<Label>(item.get(), kTagName);
            auto* valueLabel = Find<Label>(item.get(), kOpacityValue);
            if (numberLabel)
                numberLabel->m_text = all ? std::string() : "(" + std::to_string(number) + "/" +
                                                                std::to_string(count) + ")";
            if (nameLabel)
                nameLabel->m_text = key;
            if (valueLabel) {
                valueLabel->m_text = PercentText(opacity * 100.0f);
                // Renamed only after the lookup by the template's name. The unique name, such as
                // "opacity_value_bone" for a tag "bone", lets OnOpacity find this one label in the
                // whole menu.
                valueLabel->SetName(std::string(kOpacityValue) + "_" + key);
            }
            if (auto* slider = Find<Slider>(item.get(), kOpacitySlider)) {
                slider->SetValue(opacity * 100.0f);
                slider->SetArgument(key);
            }
            // The global item keeps the template's anchor and does not advance the counter, so the
            // tags follow at 165, 330 and so on wherever the map sorts the global key.
            if (!all) {
                item->SetLayoutAnchor(kAnchorTop, kUnitPt, static_cast<float>(number) * kItemPitch);
                ++number;
            }
            list->AddChild(std::move(item));
        }
        list->SetScrollFactor(kScrollFactor);
        list->SetSnapInterval(kItemPitch);
        // The count includes the global item: two tags give 3 * 165 = 495 points.
        list->SetInternalLength(static_cast<float>(count) * kItemPitch);
        if (MeshSet* set = project->GetMeshSetPtr().get())
            set->UpdateMeshValues();
    }
    // Runs after the items are added so that they are attached too, and also when there was no
    // manager and the list was only emptied.
    if (core && core->GetEventManager() && m_menu) {
        m_menu->Attach(core->GetEventManager(),
                       m_tool->m_isRight ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
    }
}

void MeshSelectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (action.action == "mesh_tag_opacity") {
        if (project)
            OnOpacity(action);
    } else if (action.action == "opacity_precedence") {
        int index = 0;
        if (!ParseInteger(action.argument, index))
            return;
        // The setting is stored even without a project; an argument that is no integer has already
        // left it untouched.
        ConfigManager::SetBoolVariable(kHighestSetting, index > 0);
        ConfigManager::SaveConfig();
        if (project) {
            if (MeshSet* set = project->GetMeshSetPtr().get())
                set->UpdateMeshValues();
            MarkOtherHandListDirty();
        }
    } else if (action.action == "wrist_selection_action") {
        RebuildTagList();
    }
}

// Needs a core and a current project, which the caller has checked. Slider values are percentages,
// so 25 is stored as 0.25. Meshes follow each drag event, while the other hand's list and the key
// frame wait for the final one.
void MeshSelectorToolMenuHandler::OnOpacity(const SB::BasicEvents::GUIAction& action)
{
    Core& core = *m_tool->m_core;
    VoxelProject& project = *core.GetCurrentProject();
    const std::string& key = action.argument;
    const bool dragging = action.inProgress;
    FocusTagItem(key, dragging);
    SetLabelText(m_menu, (std::string(kOpacityValue) + "_" + key).c_str(), PercentText(action.value));
    if (MeshManager* manager = project.GetMeshManager()) {
        if (key == kAllSurfacesKey)
            manager->SetGlobalOpacity(action.value * 0.01f);
        else
            manager->SetTagOpacity(key, action.value * 0.01f, !dragging);
    }
    if (MeshSet* set = project.GetMeshSetPtr().get())
        set->UpdateMeshValues();
    if (dragging)
        return;
    MarkOtherHandListDirty();
    if (KeyFrameManager* keyFrames = core.GetKeyFrameManager())
        keyFrames->UpdateWorldStateKeyFrame();
}

void MeshSelectorToolMenuHandler::FocusTagItem(const std::string& key, bool on)
{
    Core* core = m_tool->m_core;
    if (!core)
        return;
    if (VirtualDisplay* display = core->GetVirtualDisplay()) {
        display->SetViewVisible(1, !on);
        display->SetViewVisible(0, !on);
    }

    // The tool menu: only this hand's panel, and in it only the tool's own
    // content, both without their backgrounds.
    const bool right = m_tool->m_isRight;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    GUIElement* toolMenu = menus ? menus->GetToolMenu() : nullptr;
    GUIElement* handPanel = toolMenu ? toolMenu->FindElement(right ? "RightPanel" : "LeftPanel") : nullptr;
    // A drag calls this for every event. Only the first may take the colours, since later ones
    // would read those already changed by the isolation.
    if (on && !m_focused) {
        if (toolMenu)
            m_menuColour = toolMenu->GetRenderProxy().GetColor();
        if (handPanel)
            m_handPanelColour = handPanel->GetRenderProxy().GetColor();
    }
    if (toolMenu && handPanel) {
        toolMenu->IsolateChild(handPanel->GetName(), on, m_menuColour);
        handPanel->IsolateChild(right ? "UserContentRight" : "UserContentLeft", on, m_handPanelColour);
    }
    m_focused = on;

    GUIElement* selector = m_menu ? m_menu->FindElement(kSelectorBackground) : nullptr;
    GUIElement* tags = selector ? selector->FindElement(kTagsBackground) : nullptr;
    // Isolation goes inwards level by level, from the selector to the tags to the scroll window,
    // and ends with the single item below.
    if (selector)
        selector->IsolateChild(kTagsBackground, on, glm::vec4(0.0f));
    if (tags)
        tags->IsolateChild(kScrollWindow, on, GUILoader::GetInstance().GetColorVariable("AccentFaint"));
    GUIElement* list = m_menu ? m_menu->FindElement(kScrollWindow) : nullptr;
    if (!list)
        return;
    list->ForEachChild([&key, on](GUIElement* item) {
        const auto* name = Find<Label>(item, kTagName);
        item->SetVisible(!on || (name && name->m_text == key));
    });
}

void MeshSelectorToolMenuHandler::MarkOtherHandListDirty()
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    // The flags are ordered right, then left, as Update unpacks them.
    if (m_tool->m_isRight)
        manager->SetAreMeshListsDirty(false, true);
    else
        manager->SetAreMeshListsDirty(true, false);
}

// With a manager the dirty flag decides; without one the list is emptied once, and
// m_builtWithoutProject stops that from repeating every frame.
void MeshSelectorToolMenuHandler::Update(float)
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (manager) {
        m_builtWithoutProject = false;
        auto [right, left] = manager->GetAreMeshListsDirty();
        bool& mine = m_tool->m_isRight ? right : left;
        if (!mine)
            return;
        RebuildTagList();
        mine = false;
        // The flags were unpacked into local copies. Without this write the list would rebuild
        // every frame; the other hand's flag goes back unchanged.
        manager->SetAreMeshListsDirty(right, left);
        return;
    }
    if (!m_builtWithoutProject) {
        RebuildTagList();
        m_builtWithoutProject = true;
    }
}
