// DefaultMenuState: the bottom of the menu stack, the state shown while no
// menu is open and no project is viewed. It has no GUI and is never shown
// to other users (identifier 0).
//
// Reduced until the main menu exists: its menu button does nothing (it is
// to open the main menu, unless "demoMode" is set).
//
// Ownership and thread safety: those of MenuState.
#pragma once

#include "app/MenuState.h"

class DefaultMenuState : public MenuState {
public:
    explicit DefaultMenuState(MenuStateMachine* machine) : MenuState(machine) {}

    void Init() override {}
    void OnMenuButton() override;
};
