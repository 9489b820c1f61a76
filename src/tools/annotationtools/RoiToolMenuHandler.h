// RoiToolMenuHandler: the ROI tool's panel. For now an empty panel; the ROI
// tool menu replaces it under the same name.
//
// Ownership and thread safety as for every ToolMenuHandler.
#pragma once

#include "tools/ToolMenuHandler.h"

class RoiToolMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
};
