/*
 * Loads the empty menu layout as the panel and ignores GUI actions.
 */
#include "tools/skeletontools/SkeletonTools.h"

std::unique_ptr<GUIElement> SWCToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void SWCToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
