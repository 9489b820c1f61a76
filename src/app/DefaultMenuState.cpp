#include "app/DefaultMenuState.h"

#include "app/MenuStateMachine.h"
#include "app/VirtualDisplay.h"

#include "foundation/ConfigManager.h"

void DefaultMenuState::OnMenuButton()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    MenuStateMachine* machine = GetMachine();
    if (VirtualDisplay* display = machine->GetMenuDisplay())
        display->ResetPosition();
    machine->PushStateById(kMainMenu);
}
