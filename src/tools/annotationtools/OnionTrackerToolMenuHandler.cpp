/*
 * Fills the tool's hand menu from the stored settings and the tool's live state, and sends each
 * control's action back to where its value is kept. The two checkbox settings live in
 * ConfigManager, the colour-series mode in the logic, and the frame skip and colour in the scene,
 * so the menu holds no copy of its own. Components and project are looked up on each use and may
 * be absent. A changed checkbox setting reaches the other hand through the manager's pair of dirty
 * flags: the event sets the flag, and the other menu's Update reads the settings again and clears
 * it.
 */
#include "tools/annotationtools/OnionTrackerToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/OnionTrackerToolLogic.h"
#include "tools/annotationtools/OnionTrackerToolScene.h"

#include "annotations/OnionTrackingManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/Slider.h"
#include "projects/VoxelProject.h"
#include "render/TextEngine.h"
#include "vr/VRDevice.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Four rows by two columns give eight cells, one for each colour index from 0 to 7, so the eraser
// has a cell too.
constexpr int kOnionColorRows = 4;
constexpr int kOnionColorColumns = 2;

} // namespace

std::string OnionTrackerToolMenuHandler::FrameSkipText(int skip)
{
    // The longest int takes 11 characters with its sign; with two spaces and the terminator that
    // is 14, so 32 is enough.
    char text[32];
    std::snprintf(text, sizeof(text), " %d ", skip);
    return text;
}

OnionTrackingManager* OnionTrackerToolMenuHandler::Manager() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project ? project->GetOnionTrackingManager().get() : nullptr;
}

OnionTrackerToolScene* OnionTrackerToolMenuHandler::Scene() const
{
    // The scene is found under its base type and then cast, so the result is null if the tool
    // carries another kind of scene.
    return dynamic_cast<OnionTrackerToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

OnionTrackerToolLogic* OnionTrackerToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<OnionTrackerToolLogic>();
}

bool OnionTrackerToolMenuHandler::IsRight() const
{
    // The controller in use decides the hand; without one the tool's own flag does.
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

void OnionTrackerToolMenuHandler::MarkOtherHandDirty() const
{
    if (OnionTrackingManager* manager = Manager()) {
        const bool right = IsRight();
        // For the right hand this gives {false, true}: the left menu has to refresh, while this
        // one already shows the change.
        manager->SetAreMenusDirty({!right, right});
    }
}

void OnionTrackerToolMenuHandler::ShowFrameSkip(int skip)
{
    if (auto* label = Find<Label>(m_menu, "frame_skip_value")) {
        label->m_text = FrameSkipText(skip);
        label->m_style = TextEngine::GetInstance().GetStyleId("Large");
    }
}

std::unique_ptr<GUIElement> OnionTrackerToolMenuHandler::CreateMenu()
{
    // Find searches m_menu, so the controls can only be filled in after the layout has loaded; on
    // failure the null root goes straight back.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    const OnionTrackerToolScene* scene = Scene();
    const OnionTrackerToolLogic* logic = Logic();
    if (auto* check = Find<CheckBox>(m_menu, "show_series_numbers_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    if (auto* check = Find<CheckBox>(m_menu, "onion_trails_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("showOnionTrails"));
    if (auto* check = Find<CheckBox>(m_menu, "color_series_checkbox"))
        check->SetChecked(logic && logic->GetColorSeriesMode());
    // Without a scene the slider and label show 1, the same value the scene starts with.
    const int skip = scene ? scene->GetFrameSkip() : 1;
    if (auto* slider = Find<Slider>(m_menu, "frame_skip_slider"))
        slider->SetValue(static_cast<float>(skip));
    ShowFrameSkip(skip);
    if (auto* radio = Find<RadioButton>(m_menu, "onion_color_radio_button"))
        radio->SetItemsWithColors(kOnionColorRows, kOnionColorColumns, scene ? scene->GetColorIndex() : 0,
                                  GetColorNames(), GetColorValues());
    return root;
}

void OnionTrackerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    if (name == "onion_series_numbers" || name == "onion_trails") {
        // The new value must be in ConfigManager before the other hand is marked, because that
        // hand's Update takes its checkbox states from there.
        ConfigManager::SetBoolVariable(name == "onion_trails" ? "showOnionTrails" : "showOnionSeriesNumbers",
                                       action.checked);
        ConfigManager::SaveConfig();
        MarkOtherHandDirty();
    } else if (name == "onion_color_series") {
        if (OnionTrackerToolLogic* logic = Logic())
            logic->SetColorSeriesMode(action.checked);
    } else if (name == "onion_frame_skip") {
        // The slider's value is cut towards zero, so 2.9 becomes 2. The scene and the label both
        // receive this whole number and therefore agree.
        const int skip = static_cast<int>(action.value);
        if (OnionTrackerToolScene* scene = Scene())
            scene->SetFrameSkip(skip);
        ShowFrameSkip(skip);
    } else if (name == "select_onion_color") {
        // A bad argument is a fault of the layout, not of the user: it is
        // reported and the colour stays.
        int index = 0;
        // stoi throws on text without a leading number and on one too large for an int. Both are
        // caught here so that a layout error does not escape from the event handler.
        try {
            index = std::stoi(action.argument);
        } catch (const std::invalid_argument&) {
            Print(LOG_ERROR, "OnionTrackerToolMenuHandler: invalid stoi argument \"%s\"", action.argument.c_str());
            return;
        } catch (const std::out_of_range&) {
            Print(LOG_ERROR, "OnionTrackerToolMenuHandler: stoi argument out of range \"%s\"",
                  action.argument.c_str());
            return;
        }
        if (OnionTrackerToolScene* scene = Scene())
            scene->SetColorIndex(index);
    }
}

void OnionTrackerToolMenuHandler::Update(float)
{
    OnionTrackingManager* manager = Manager();
    if (!manager)
        return;
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    // A reference into the local pair: clearing it below changes only this hand's flag, and
    // writing the whole pair back keeps the other's. On the right hand {true, true} becomes
    // {false, true}.
    bool& mine = IsRight() ? dirty.first : dirty.second;
    if (!mine)
        return;
    // The trails are marked dirty as the numbers are, so both follow.
    if (auto* check = Find<CheckBox>(m_menu, "show_series_numbers_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    if (auto* check = Find<CheckBox>(m_menu, "onion_trails_checkbox"))
        check->SetChecked(ConfigManager::GetBoolVariable("showOnionTrails"));
    // Cleared even if a checkbox was not found; a panel built later reads the settings afresh in
    // CreateMenu.
    mine = false;
    manager->SetAreMenusDirty(dirty);
}
