// DefaultMenuState: the bottom of the menu stack, the state shown while no
// menu is open and no project is viewed. It has no GUI, handles no action
// and is never shown to other users (identifier 0). The host pushes it on an
// empty stack at start-up, for the project list, on closing a project and on
// restoring a saved view; it stays until the next PopAllStates.
//
// Its menu button opens the main menu (the state the machine builds for
// identifier 1) in front of the user, except in "demoMode" (ReadyMenuInFront);
// the desktop Control key clears that setting around the call and so still
// opens it.
//
// Ownership and thread safety: those of MenuState.
#pragma once

#include "app/menus/MenuState.h"

class DefaultMenuState : public MenuState {
public:
    explicit DefaultMenuState(MenuStateMachine* machine) : MenuState(machine) {}

    void Init() override {}
    void OnMenuButton() override;
};
