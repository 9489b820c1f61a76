// The events the clickable widgets send besides SB::BasicEvents::GUIAction:
// the press of a button (sent at the press, before the click is complete)
// and the entering and leaving of a pointer. Each travels on its own channel
// of the event manager, with the attach mask of the widget that sent it.
//
// Plain value types, like the records of foundation/BasicEvents.h.
#pragma once

#include <string>

struct GUIPressEvent {
    std::string action;    // the button's action
    std::string argument;  // the button's argument
    int cursor = 0;        // the pointer that pressed
};

struct GUIHoverEvent {
    std::string argument;  // the button's argument
    int cursor = 0;        // the pointer that moved
    bool entered = false;  // true: came over the button; false: left it
};
