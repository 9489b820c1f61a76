// OnionTrackerToolMenuHandler: the hand menu of the onion tracker tool,
// loaded from "OnionTrackerToolMenu.xml". It shows and sets the settings
// "showOnionSeriesNumbers" and "showOnionTrails" (each saved at once), the
// logic's colour-series mode, the scene's frame skip and onion colour.
//
// Both hands' menus show the same settings: a change marks the other
// hand's menu dirty in the project's OnionTrackingManager (first byte the
// right hand's, second the left hand's), and each menu refreshes itself in
// its Update when it finds its own byte set.
//
// A colour argument that is not a decimal integer is logged ("invalid stoi
// argument", or "stoi argument out of range") and changes nothing.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class OnionTrackerToolLogic;
class OnionTrackerToolScene;
class OnionTrackingManager;

class OnionTrackerToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "OnionTrackerToolMenu.xml";

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // The dirty-menu refresh; nothing without a current project.
    void Update(float seconds) override;

    // " <skip> ", as the frame skip's label shows it.
    static std::string FrameSkipText(int skip);

private:
    OnionTrackingManager* Manager() const;
    OnionTrackerToolScene* Scene() const;
    OnionTrackerToolLogic* Logic() const;
    bool IsRight() const;
    // Sets the other hand's byte, clears this hand's.
    void MarkOtherHandDirty() const;
    void ShowFrameSkip(int skip);
};
