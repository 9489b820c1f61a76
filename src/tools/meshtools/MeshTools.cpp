/*
 * Gives the mesh corrector an empty panel and ignores its GUI actions.
 */
#include "tools/meshtools/MeshTools.h"

std::unique_ptr<GUIElement> MeshCorrectorToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MeshCorrectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
