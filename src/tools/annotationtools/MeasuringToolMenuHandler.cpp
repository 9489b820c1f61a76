/*
 * Turns clicks in the hand menu into calls on the current project's measurement manager and
 * mirrors the mode and the zeroed values onto the controller's screen. Events change the manager,
 * the scene or a stored setting. The settings live in ConfigManager, which the two hands' menus
 * share, so a menu needs only a flag in the manager to learn of a change, and Update polls for it.
 * The panel must be loaded before its check boxes can be filled.
 */
#include "tools/annotationtools/MeasuringToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/annotationtools/MeasuringToolScene.h"

#include "annotations/MeasuringToolManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "gui/CheckBox.h"
#include "projects/VoxelProject.h"
#include "vr/VRDevice.h"

#include <cstdint>

namespace {

constexpr const char* kLineSegmentsSetting = "measureLineSegments";
constexpr const char* kWithinCutplanesSetting = "measureWithinCutplanes";
// The refresh bytes of the manager: right hand, left hand.
constexpr uint16_t kRightHandRefresh = 0x00FF;
constexpr uint16_t kLeftHandRefresh = 0xFF00;

} // namespace

MeasuringToolManager* MeasuringToolMenuHandler::Manager() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project ? project->GetMeasuringToolManager() : nullptr;
}

MeasuringToolScene* MeasuringToolMenuHandler::Scene() const
{
    return dynamic_cast<MeasuringToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

// Asks the controller while there is one; the tool's own hand serves as the fallback, so the
// refresh masks can be chosen without a controller.
bool MeasuringToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

void MeasuringToolMenuHandler::SetChecked(const char* box, bool checked)
{
    if (auto* check = Find<CheckBox>(m_menu, box))
        check->SetChecked(checked);
}

void MeasuringToolMenuHandler::RefreshSettingBoxes()
{
    SetChecked(kLineSegmentsBox, ConfigManager::GetBoolVariable(kLineSegmentsSetting));
    SetChecked(kWithinCutplanesBox, ConfigManager::GetBoolVariable(kWithinCutplanesSetting));
}

std::unique_ptr<GUIElement> MeasuringToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    // Both refreshes look the boxes up through m_menu, so they have to follow LoadMenu.
    RefreshSettingBoxes();
    RefreshAngleMode();
    return root;
}

void MeasuringToolMenuHandler::RefreshAngleMode()
{
    MeasuringToolManager* manager = Manager();
    if (!m_menu || !manager)
        return;
    // Opening the panel or the wrist menu also brings hidden measurements back into view.
    manager->SetShowMeasurements(true);
    const bool angleMode = manager->GetAngleMode();
    SetChecked(kAngleBox, angleMode);
    if (MeasuringToolScene* scene = Scene()) {
        scene->SetAngleMode(angleMode);
        scene->SetAngle(0.0f);
        scene->SetLocalDistance(0.0f);
        scene->SetTotalDistance(0.0f);
    }
}

void MeasuringToolMenuHandler::ChangeSetting(MeasuringToolManager& manager, const char* setting, bool value)
{
    // The other menu reads the new value from ConfigManager, so the flag set below only says that
    // something changed, not what.
    ConfigManager::SetBoolVariable(setting, value);
    ConfigManager::SaveConfig();
    manager.SetMenuRefreshFlags(IsRight() ? kLeftHandRefresh : kRightHandRefresh);
}

void MeasuringToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    // Handled before the manager lookup because RefreshAngleMode does its own checks for the panel
    // and the project.
    if (name == "wrist_selection_action") {
        RefreshAngleMode();
        return;
    }
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return;
    MeasuringToolScene* scene = Scene();
    const auto zeroDistances = [scene] {
        if (scene) {
            scene->SetLocalDistance(0.0f);
            scene->SetTotalDistance(0.0f);
        }
    };
    if (name == "measuring_undo") {
        manager->UndoMeasurement();
        zeroDistances();
    } else if (name == "measuring_clear") {
        manager->ClearMeasurements();
        zeroDistances();
    } else if (name == "angle_clear") {
        manager->ClearAngles();
    } else if (name == "angle_undo") {
        manager->UndoAngle();
    } else if (name == "angle_tool") {
        // The new mode is the opposite of the manager's, not the box's checked state, so the
        // manager stays the authority on the mode.
        const bool angleMode = !manager->GetAngleMode();
        manager->SetAngleMode(angleMode);
        if (scene)
            scene->SetAngleMode(angleMode);
    } else if (name == "measure_within_cutplanes") {
        ChangeSetting(*manager, kWithinCutplanesSetting, action.checked);
    } else if (name == "measure_line_segments") {
        ChangeSetting(*manager, kLineSegmentsSetting, action.checked);
    }
}

void MeasuringToolMenuHandler::Update(float)
{
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return;
    uint16_t flags = manager->GetMenuRefreshFlags();
    // A change made with the right hand sets 0xFF00. The right menu's test, 0xFF00 & 0x00FF, gives
    // 0 and it writes the flags back unchanged; the left menu's test is non-zero, so it rereads
    // the settings and clears them.
    if ((flags & (IsRight() ? kRightHandRefresh : kLeftHandRefresh)) != 0) {
        RefreshSettingBoxes();
        flags = 0;
    }
    manager->SetMenuRefreshFlags(flags);
}
