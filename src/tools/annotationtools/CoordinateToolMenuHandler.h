// CoordinateToolMenuHandler: the hand menu of the coordinate reader, a
// panel ("CoordinateToolMenu.xml") that only explains the tool; it has no
// actions, and every GUI action is ignored.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class CoordinateToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "CoordinateToolMenu.xml";

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override { return LoadMenu(kLayout); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) override {}
};
