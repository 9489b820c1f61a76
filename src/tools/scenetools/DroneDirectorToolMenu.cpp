// DroneDirectorToolMenuHandler: the drone director tool's hand panel.
#include "tools/scenetools/DroneDirectorTool.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/DroneCamera.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "narration/Teleprompter.h"

#include <algorithm>
#include <cstdio>

namespace {

// These names must match the elements of the panel's layout. ShowValue, SetChecked and
// RebuildScriptList skip an element they cannot find.
constexpr const char* kFocusLabel = "label_focus_name";
constexpr const char* kCameraBox = "toggle_drone_camera";
constexpr const char* kMirrorSlider = "mirrorSizeSlider";
constexpr const char* kMirrorValue = "mirrorSizeValue";
constexpr const char* kTeleprompterBox = "check_enable_teleprompter";
constexpr const char* kScrollSlider = "scrollSpeedSlider";
constexpr const char* kScrollValue = "scrollSpeedValue";
constexpr const char* kFontLabel = "label_font_name";
constexpr const char* kSingleScriptBox = "toggle_single_script";
constexpr const char* kScriptWindow = "scripts_scrollwindow";
constexpr const char* kScriptButton = "Button";
constexpr const char* kScriptLabel = "ButtonLabel";
// Given to each script button in RebuildScriptList and matched in EventReceiver_OnEvent, so both
// sides must use this constant.
constexpr const char* kSelectScriptAction = "selected_script";

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, which
// still terminates it.
std::string DroneMenuText(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int StoredFontSize()
{
    // Clamped before it is stepped, so a stored 9 counts as 5 and "font_bigger" then stores 4.
    return Teleprompter::ClampFontSize(ConfigManager::GetIntVariable(DroneDirectorToolMenuHandler::kFontSizeSetting));
}

} // namespace

DroneDirectorToolMenuHandler::DroneDirectorToolMenuHandler(Tool* tool) : ToolMenuHandler(tool)
{
    // Without a teleprompter the selection stays empty, and RebuildScriptList picks one if it
    // finds any names.
    if (const Teleprompter* prompter = Prompter())
        m_selectedScript = prompter->GetScriptName();
}

DroneDirectorToolMenuHandler::~DroneDirectorToolMenuHandler() = default;

DroneCamera* DroneDirectorToolMenuHandler::Camera() const
{
    return m_tool->m_core ? m_tool->m_core->GetDroneCamera() : nullptr;
}

Teleprompter* DroneDirectorToolMenuHandler::Prompter() const
{
    return m_tool->m_core ? m_tool->m_core->GetTeleprompter() : nullptr;
}

bool DroneDirectorToolMenuHandler::IsRight() const
{
    return m_tool->m_isRight;
}

// Clamping comes before the cast: a negative value would otherwise become a huge index. For
// example, -3 gives the name at index 0.
std::string DroneDirectorToolMenuHandler::FontSizeName(int stored)
{
    // The panel names the sizes as the teleprompter names its text styles.
    return Teleprompter::kFontStyles[static_cast<size_t>(Teleprompter::ClampFontSize(stored))];
}

const char* DroneDirectorToolMenuHandler::FocusText(int focusMode)
{
    return focusMode != DroneCamera::FocusUser ? "Data" : "User";
}

void DroneDirectorToolMenuHandler::ShowFocus()
{
    if (const DroneCamera* camera = Camera())
        SetLabelText(m_menu, kFocusLabel, FocusText(camera->GetFocusMode()));
}

void DroneDirectorToolMenuHandler::ShowValue(const char* label, const char* slider, const std::string& text,
                                             float value)
{
    // The label and the slider are found independently, so a panel with only one of them still
    // works. The label gets the formatted text, the slider the raw value.
    if (auto* valueLabel = Find<Label>(m_menu, label)) {
        valueLabel->m_text = text;
        valueLabel->m_style = kValueTextStyle;
    }
    if (auto* valueSlider = Find<Slider>(m_menu, slider))
        valueSlider->SetValue(value);
}

void DroneDirectorToolMenuHandler::SetChecked(const char* box, bool checked)
{
    if (auto* checkBox = Find<CheckBox>(m_menu, box))
        checkBox->SetChecked(checked);
}

void DroneDirectorToolMenuHandler::StoreFontSize(int index)
{
    // The index is stored as given, so callers must pass one in range. RefreshLayout takes no
    // size, which is why the setting is written before it is called.
    ConfigManager::SetIntVariable(kFontSizeSetting, index);
    ConfigManager::SaveConfig();
    SetLabelText(m_menu, kFontLabel, FontSizeName(index));
    if (Teleprompter* prompter = Prompter())
        prompter->RefreshLayout();
}

std::unique_ptr<GUIElement> DroneDirectorToolMenuHandler::CreateMenu()
{
    // The calls below reach the panel through m_menu, so the layout has to be loaded first.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    // Kept from one panel to the next and cloned for each script button. While it is null,
    // RebuildScriptList does nothing and each new panel tries to load it again.
    if (!m_scriptButtonTemplate)
        m_scriptButtonTemplate = GUILoader::GetInstance().LoadDOC(kScriptButtonLayout);
    ShowFocus();
    const float scrollSpeed = ConfigManager::GetFloatVariable(kScrollSpeedSetting);
    // The setting is a fraction: 0.5 is shown as "50%", while the slider receives 0.5.
    ShowValue(kScrollValue, kScrollSlider, DroneMenuText("%.0f%%", scrollSpeed * 100.0), scrollSpeed);
    const float mirrorSize = ConfigManager::GetFloatVariable(kMirrorSizeSetting);
    ShowValue(kMirrorValue, kMirrorSlider, DroneMenuText("%.2f", mirrorSize), mirrorSize);
    Teleprompter* prompter = Prompter();
    SetChecked(kTeleprompterBox, prompter && prompter->IsActive());
    SetLabelText(m_menu, kFontLabel, FontSizeName(ConfigManager::GetIntVariable(kFontSizeSetting)));
    const bool singleScript = ConfigManager::GetBoolVariable(kSingleScriptSetting);
    SetChecked(kSingleScriptBox, singleScript);
    // The stored setting wins over the teleprompter's own state, but the display is only switched
    // when the two differ.
    if (prompter && singleScript != prompter->IsFullScript())
        prompter->DisplayFullScript(singleScript);
    m_scriptListDirty = true;
    return root;
}

void DroneDirectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // Actions are told apart by name alone; a name that matches no branch has no effect.
    const std::string& name = action.action;
    DroneCamera* camera = Camera();
    Teleprompter* prompter = Prompter();
    if (name == "swap_focus_mode") {
        if (!camera)
            return;
        camera->SetFocusMode(camera->GetFocusMode() == DroneCamera::FocusUser ? DroneCamera::FocusData
                                                                           : DroneCamera::FocusUser);
        ShowFocus();
        // This panel shows the change already; the other hand's is told.
        std::pair<bool, bool> dirty = camera->GetAreMenusDirty();
        (IsRight() ? dirty.second : dirty.first) = true;
        // The pair is a local copy and must be written back. Its first flag is the right hand's,
        // its second the left's. Because it was read first, a refresh already pending for this
        // hand survives.
        camera->SetAreMenusDirty(dirty);
    } else if (name == kSelectScriptAction) {
        if (prompter)
            prompter->SetScript(action.argument);
        m_selectedScript = action.argument;
        // Rebuilding deletes the script buttons, so it waits for the next Update instead of
        // running inside the click on one of them.
        m_scriptListDirty = true;
    } else if (name == "scrollSpeed") {
        ShowValue(kScrollValue, kScrollSlider, DroneMenuText("%.2f%%", action.value * 100.0), action.value);
        ConfigManager::SetFloatVariable(kScrollSpeedSetting, action.value);
        ConfigManager::SaveConfig();
        if (prompter)
            prompter->SetScrollSpeed(action.value);
    } else if (name == "toggleTeleprompter") {
        // Update sets this box again from the teleprompter on every frame, so without a
        // teleprompter the tick does not last.
        SetChecked(kTeleprompterBox, action.checked);
        if (prompter)
            prompter->SetActive(action.checked);
    } else if (name == "font_bigger") {
        // Index 0 is the largest size, so bigger means one step down. At 0 the index stays 0 and
        // is simply stored again.
        StoreFontSize(std::max(StoredFontSize() - 1, 0));
    } else if (name == "font_smaller") {
        // The upper bound follows the table of names: with indices 0 to 5, a step up from 5 stays
        // at 5.
        StoreFontSize(std::min(StoredFontSize() + 1, static_cast<int>(Teleprompter::kFontStyles.size()) - 1));
    } else if (name == "singleScript") {
        if (prompter && action.checked != prompter->IsFullScript())
            prompter->DisplayFullScript(action.checked);
        // Saved even without a teleprompter; CreateMenu applies the setting when a panel is next
        // built.
        ConfigManager::SetBoolVariable(kSingleScriptSetting, action.checked);
        ConfigManager::SaveConfig();
    } else if (name == "droneToggle") {
        // Toggles the camera's actual state and ignores the box's. Update then copies the result
        // into the box, so a refused switch shows as off.
        if (camera)
            camera->SetDroneEnabled(!camera->GetIsDroneEnabled());
    } else if (name == "mirrorsize") {
        ShowValue(kMirrorValue, kMirrorSlider, DroneMenuText("%.2f", action.value), action.value);
        // This handler passes the mirror size on only through the setting; no object is told
        // directly.
        ConfigManager::SetFloatVariable(kMirrorSizeSetting, action.value);
        ConfigManager::SaveConfig();
    }
}

void DroneDirectorToolMenuHandler::Update(float)
{
    DroneCamera* camera = Camera();
    if (camera) {
        std::pair<bool, bool> dirty = camera->GetAreMenusDirty();
        // A reference into the local copy, so clearing it takes effect only through the
        // SetAreMenusDirty call below. The other hand's flag is written back as it was read.
        bool& mine = IsRight() ? dirty.first : dirty.second;
        if (mine) {
            ShowFocus();
            mine = false;
            // The flag does not say what changed, so the script list is renewed along with the
            // focus label.
            m_scriptListDirty = true;
        }
        camera->SetAreMenusDirty(dirty);
    }
    // Comes after the flag check, so a refresh request seen in this frame is served in the same
    // frame.
    if (m_scriptListDirty) {
        RebuildScriptList();
        m_scriptListDirty = false;
    }
    // Both boxes are polled every frame, because the other hand's panel or the radial menu can
    // change these states without raising a refresh flag.
    const Teleprompter* prompter = Prompter();
    SetChecked(kTeleprompterBox, prompter && prompter->IsActive());
    SetChecked(kCameraBox, camera && camera->GetIsDroneEnabled());
}

void DroneDirectorToolMenuHandler::RebuildScriptList()
{
    Core* core = m_tool->m_core;
    auto* window = Find<ScrollWindow>(m_menu, kScriptWindow);
    // Update clears the dirty flag even when this returns early; CreateMenu raises it again for
    // the next panel.
    if (!window || !core || !m_scriptButtonTemplate)
        return;
    // The window is detached before its buttons are deleted, so they do not go while still
    // attached for events. The Attach at the end covers their replacements.
    window->Detach();
    window->DeleteChildren();

    const Teleprompter* prompter = Prompter();
    const std::vector<std::string> names = prompter ? prompter->GetScriptNames() : std::vector<std::string>();
    const glm::vec4 highlight = GUILoader::GetInstance().GetColorVariable("Accent") * kHighlight;
    float y = 0.0f;
    for (const std::string& name : names) {
        // With nothing selected, the last script is highlighted, without telling the teleprompter.
        // Inside the loop the list cannot be empty, so back() has an element to return.
        if (m_selectedScript.empty())
            m_selectedScript = names.back();
        std::unique_ptr<GUIElement> button = m_scriptButtonTemplate->CloneTree();
        button->SetLayoutAnchor(kAnchorTop, kUnitPt, y);
        if (auto* action = dynamic_cast<Button*>(button->FindElement(kScriptButton))) {
            action->SetAction(kSelectScriptAction);
            // Comes back as the action's argument when the button is clicked, and becomes the
            // selected script.
            action->SetArgument(name);
            if (name == m_selectedScript)
                action->GetRenderProxy().SetColor(highlight);
        }
        if (auto* label = dynamic_cast<Label*>(button->FindElement(kScriptLabel))) {
            label->m_text = name;
            label->m_style = kButtonTextStyle;
        }
        // The window takes ownership and the local pointer is empty afterwards, so everything on
        // the button is set before this.
        window->AddChild(std::move(button));
        y += kButtonPitch;
    }
    // Each button advances y by 85 points and the end is trimmed by 30: three scripts give 3 * 85
    // - 30 = 225.
    window->SetInternalLength(y - kListEndTrim);
    window->SetSnapInterval(kListSnap);
    // The whole panel is attached again, not just the window, with the mask of the hand it belongs
    // to.
    if (SB::EventManager* events = core->GetEventManager())
        m_menu->Attach(events, IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
}
