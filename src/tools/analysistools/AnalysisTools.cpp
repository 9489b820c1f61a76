/*
 * Builds the multivariate data tool's panel from the empty layout and ignores its actions.
 */
#include "tools/analysistools/AnalysisTools.h"

std::unique_ptr<GUIElement> MultivariateDataToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MultivariateDataToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
