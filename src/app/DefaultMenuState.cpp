/*
 * Pushes the main menu when the menu button finds ReadyMenuInFront true.
 */
#include "app/DefaultMenuState.h"

#include "app/MenuStateMachine.h"

void DefaultMenuState::OnMenuButton()
{
    if (ReadyMenuInFront())
        GetMachine()->PushStateById(kMainMenu);
}
