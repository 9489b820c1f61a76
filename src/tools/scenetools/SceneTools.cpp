#include "tools/scenetools/SceneTools.h"

std::unique_ptr<GUIElement> MultiplayerToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MultiplayerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> DroneDirectorToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void DroneDirectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> DrawingToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void DrawingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
