#include "app/DefaultMenuState.h"

#include "foundation/ConfigManager.h"

void DefaultMenuState::OnMenuButton()
{
    // The controller's menu button does nothing in "demoMode"; the main menu
    // it opens otherwise is not part of this build.
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
}
