// MeasuringToolMenuHandler: the hand menu of the measuring tool. It loads
// "MeasuringToolMenu.xml", whose buttons undo and clear the current
// project's distance and angle measurements and whose three check boxes
// switch between distance and angle mode and set the two measuring
// settings, "measureLineSegments" (every two points make a measurement of
// their own) and "measureWithinCutplanes" (no points on the cut-away side of
// a cut plane); a changed setting is saved at once. It also takes the wrist
// menu's actions, so that its panel follows the manager's mode when the
// wrist menu is opened.
//
// Both hands' menus show the same settings: a change marks the other hand's
// menu dirty in the project's MeasuringToolManager (first byte the right
// hand's, second byte the left hand's), and each menu refreshes its check
// boxes in its Update when it finds its own byte set.
//
// Without a current project every action but the wrist menu's is ignored.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class MeasuringToolManager;
class MeasuringToolScene;

class MeasuringToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MeasuringToolMenu.xml";
    static constexpr const char* kLineSegmentsBox = "measure_line_segments_checkbox";
    static constexpr const char* kWithinCutplanesBox = "measure_within_cutplanes_checkbox";
    static constexpr const char* kAngleBox = "angle_tool_checkbox";

    using ToolMenuHandler::ToolMenuHandler;

    // The panel with its check boxes from the settings and the manager's mode.
    std::unique_ptr<GUIElement> CreateMenu() override;
    // Released elements.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    bool ListensToWristMenu() override { return true; }
    // The dirty-menu refresh.
    void Update(float seconds) override;

    // With a built panel and a current project: the measurements shown, the
    // angle check box and the scene follow the manager's mode, and the
    // scene's values become 0.
    void RefreshAngleMode();

private:
    MeasuringToolManager* Manager() const;
    MeasuringToolScene* Scene() const;
    bool IsRight() const;
    void SetChecked(const char* box, bool checked);
    void RefreshSettingBoxes();
    // Saves the bool setting and marks the other hand's menu dirty.
    void ChangeSetting(MeasuringToolManager& manager, const char* setting, bool value);
};
