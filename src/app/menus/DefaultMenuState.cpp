/*
 * Opens the main menu from the empty stack's bottom state, if ReadyMenuInFront agrees.
 */
#include "app/menus/DefaultMenuState.h"

#include "app/menus/MenuStateMachine.h"

void DefaultMenuState::OnMenuButton()
{
    if (ReadyMenuInFront())
        GetMachine()->PushStateById(kMainMenu);
}
