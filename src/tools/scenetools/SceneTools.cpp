#include "tools/scenetools/SceneTools.h"

std::unique_ptr<GUIElement> VoiceRecorderToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void VoiceRecorderToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> MultiplayerToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MultiplayerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
