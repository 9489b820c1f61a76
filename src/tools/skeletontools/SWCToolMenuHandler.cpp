/*
 * Fills the hand panel from the saved settings and turns the user's actions back into setting or
 * mode changes. Per-hand values are stored under keys chosen by the controller's side at the
 * moment of use and saved at once; the mode and the node type go to the sibling SWCToolLogic and
 * are not saved here. Channel choices show on the panel only after CreateMenu has found the
 * channel list and read the project's channel count. Building the type list and choosing from it
 * both parse "swcTypes" afresh, so a row index names the same entry while that setting is
 * unchanged.
 */
#include "tools/skeletontools/SWCToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/skeletontools/SWCToolLogic.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "projects/VoxelProject.h"
#include "vr/VRDevice.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

constexpr float kTypeScrollFactor = 0.3f;

// One "swcTypes" entry, with the number still as text so that each caller decides what to do when
// it does not parse.
struct SkeletonType {
    std::string number;
    std::string name;
};

// Entries end at ";" and split at their first ":". An entry without a colon is all number with an
// empty name: "3:a;7" gives {3, a} and {7, empty}. An empty setting gives no entries.
std::vector<SkeletonType> SplitTypes(const std::string& swcTypes)
{
    std::vector<SkeletonType> types;
    std::stringstream entries(swcTypes);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        const size_t colon = entry.find(':');
        types.push_back({entry.substr(0, colon), colon == std::string::npos ? "" : entry.substr(colon + 1)});
    }
    return types;
}

std::string FormatPatchSize(float size)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", size);
    return text;
}

} // namespace

SWCToolLogic* SWCToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<SWCToolLogic>();
}

// The held controller decides the side; the tool's own flag stands in while there is none.
bool SWCToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

const char* SWCToolMenuHandler::Key(SWCHandSetting setting) const
{
    return SWCHandKey(setting, IsRight());
}

std::unique_ptr<GUIElement> SWCToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    GUIElement* menu = root.get();
    // Set before the early return below, so even an unfilled panel replaces the pointer into the
    // previous one.
    m_channelList = menu ? menu->FindElement("channel_list") : nullptr;
    // Without a project the count keeps its last value, 0 at first.
    if (VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr)
        m_channelCount = project->GetChannelCount();
    SWCToolLogic* logic = Logic();
    if (!m_tool->m_controller || !menu || !logic)
        return root;

    const int32_t mode = logic->GetMode();
    if (auto* box = Find<CheckBox>(menu, "trace_cut_checkbox"))
        box->SetChecked(ConfigManager::GetBoolVariable(Key(SWCHandSetting::kCut)));
    if (auto* box = Find<CheckBox>(menu, "edit_node_type_checkbox"))
        box->SetChecked(mode == kSWCEditType);
    if (auto* box = Find<CheckBox>(menu, "sholl_analysis_checkbox"))
        box->SetChecked(mode == kSWCSholl);
    SelectAssistChannel(ConfigManager::GetIntVariable(Key(SWCHandSetting::kAssistChannel)),
                        m_channelCount);
    if (auto* box = Find<CheckBox>(menu, "swctool_lockRadius"))
        box->SetChecked(ConfigManager::GetBoolVariable(Key(SWCHandSetting::kLockRadius)));
    const float patchSize = ConfigManager::GetFloatVariable(Key(SWCHandSetting::kPatchSize));
    if (auto* slider = Find<Slider>(menu, "patch_size_slider"))
        slider->SetValue(patchSize);
    if (auto* label = Find<Label>(menu, "patch_size_value"))
        label->m_text = FormatPatchSize(patchSize);

    // Row i of the radio button is entry i of the setting. SelectType relies on this order to turn
    // a clicked row back into a type number.
    const std::vector<SkeletonType> types = SplitTypes(ConfigManager::GetStringVariable("swcTypes"));
    std::vector<std::string> labels;
    std::vector<glm::vec4> colours;
    int selected = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        int number = 0;
        ParseInteger(types[i].number, number);
        colours.push_back(GetPaletteColorRGBA(number) / 255.0f);
        labels.push_back(types[i].name);
        // Compared by type number, not by row; row 0 stays selected when no entry has the logic's
        // current type.
        if (number == logic->GetNodeType())
            selected = static_cast<int>(i);
    }
    // The scroll area and the radio button get the same length, which keeps each row at 70 points:
    // 5 types make 350.
    const float length = static_cast<float>(types.size()) * kTypeRowPoints;
    if (auto* scroll = Find<ScrollWindow>(menu, "swc_types_scrollwindow")) {
        scroll->SetInternalLength(length);
        scroll->SetScrollFactor(kTypeScrollFactor);
    }
    if (auto* radio = Find<RadioButton>(menu, "swc_color_radio_button")) {
        radio->SetLayoutAnchor(kAnchorHeight, kUnitPt, length);
        radio->SetItemsWithColors(static_cast<int>(types.size()), 1, selected, labels, colours);
    }
    return root;
}

// Children 2e and 2e + 1 form pair e. With count 2, children 0 to 5 show and the rest are hidden;
// with selected 1, only the check box at child 2 is on.
void SWCToolMenuHandler::SelectAssistChannel(int selected, int count)
{
    if (!m_channelList)
        return;
    int k = 0;
    m_channelList->ForEachChild([&k, selected, count](GUIElement* child) {
        child->SetVisible(count >= k / 2);
        if (k % 2 == 0)
            if (auto* box = dynamic_cast<CheckBox*>(child))
                box->SetChecked(k / 2 == selected);
        ++k;
    });
}

void SWCToolMenuHandler::RefreshModeCheckboxes()
{
    SWCToolLogic* logic = Logic();
    if (!m_menu || !logic)
        return;
    if (auto* box = Find<CheckBox>(m_menu, "edit_node_type_checkbox"))
        box->SetChecked(logic->GetMode() == kSWCEditType);
    if (auto* box = Find<CheckBox>(m_menu, "sholl_analysis_checkbox"))
        box->SetChecked(logic->GetMode() == kSWCSholl);
}

// Resets the channel under both hands' keys, whichever hand holds the tool. Cut, radius lock and
// patch size keep their values.
void SWCToolMenuHandler::ResetMenu()
{
    for (const bool right : {false, true}) {
        ConfigManager::SetIntVariable(SWCHandKey(SWCHandSetting::kAssistChannel, right), 0);
        ConfigManager::SaveConfig();
    }
    if (SWCToolLogic* logic = Logic())
        logic->ResetMode();
}

// The value is a row index, not a type number: with "3:a;7:b", "1" sets type 7. An entry whose
// number does not parse leaves the type as it was.
void SWCToolMenuHandler::SelectType(const std::string& value)
{
    int index = 0;
    const std::vector<SkeletonType> types = SplitTypes(ConfigManager::GetStringVariable("swcTypes"));
    if (!ParseInteger(value, index) || index < 0 || index >= static_cast<int>(types.size()))
        return;
    int number = 0;
    if (ParseInteger(types[static_cast<size_t>(index)].number, number))
        if (SWCToolLogic* logic = Logic())
            logic->SetNodeType(number);
}

void SWCToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    const bool hasProject = m_tool->m_core && m_tool->m_core->GetCurrentProject();
    SWCToolLogic* logic = Logic();
    if (name == "swctool_snapping") {
        int value = 0;
        if (!ParseInteger(action.argument, value))
            return;
        // The panel is updated here because the click alone does not clear the check box of the
        // channel chosen before.
        SelectAssistChannel(value, m_channelCount);
        ConfigManager::SetIntVariable(Key(SWCHandSetting::kAssistChannel), value);
        ConfigManager::SaveConfig();
    } else if (name == "swctool_cut") {
        ConfigManager::SetBoolVariable(Key(SWCHandSetting::kCut), action.checked);
        ConfigManager::SaveConfig();
    } else if (name == "swctool_lockRadius") {
        ConfigManager::SetBoolVariable(Key(SWCHandSetting::kLockRadius), action.checked);
        ConfigManager::SaveConfig();
    } else if (name == "swc_patch_size") {
        ConfigManager::SetFloatVariable(Key(SWCHandSetting::kPatchSize), action.value);
        ConfigManager::SaveConfig();
        if (auto* label = Find<Label>(m_menu, "patch_size_value"))
            label->m_text = FormatPatchSize(action.value);
    } else if (name == "select_swc_color") {
        SelectType(action.argument);
    } else if (name == "wrist_selection_action") {
        if (logic)
            logic->ResetMode();
    } else if (name == "edit_node_type") {
        // Type editing and Sholl analysis share the logic's single mode, so turning one on
        // replaces the other, and unchecking either returns to drawing. Without a project the mode
        // stays unchanged.
        if (hasProject && logic)
            logic->SetMode(action.checked ? kSWCEditType : kSWCDraw);
    } else if (name == "sholl_analysis") {
        if (hasProject && logic)
            logic->SetMode(action.checked ? kSWCSholl : kSWCDraw);
    }
}
