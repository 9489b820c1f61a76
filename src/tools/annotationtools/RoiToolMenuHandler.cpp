#include "tools/annotationtools/RoiToolMenuHandler.h"

std::unique_ptr<GUIElement> RoiToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void RoiToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
