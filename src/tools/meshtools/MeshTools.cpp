#include "tools/meshtools/MeshTools.h"

std::unique_ptr<GUIElement> MeshSelectorToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MeshSelectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
