#include "tools/scenetools/SceneTools.h"

std::unique_ptr<GUIElement> MultiplayerToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MultiplayerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
