// The raw input records and the GUI action record that travel on the event
// manager (EventManager.h), one channel per record type.
//
// Plain value types: a publisher fills one, sends it, and every receiver gets
// the same object for the duration of the send, by const reference except
// GUICursorButtonEvent, whose taken flag receivers set. None is
// ever serialised, so field order carries no file or wire format.
#pragma once

#include "foundation/EventManager.h"

#include <cstdint>
#include <string>

namespace SB::BasicEvents {

// Key actions (OnKeyEvent::action).
enum KeyAction : int { KEY_PRESS = 1, KEY_RELEASE = 2, KEY_REPEAT = 4 };

// Mouse buttons and actions (OnMouseButtonEvent).
enum MouseButton : int { MOUSE_OTHER = -1, MOUSE_LEFT = 0, MOUSE_RIGHT = 1, MOUSE_MIDDLE = 2 };
enum MouseAction : int { MOUSE_ACTION_OTHER = -1, MOUSE_PRESS = 1, MOUSE_RELEASE = 2 };

// The GUI pointer: the desktop mouse (cursor 0) or a second pointer (1),
// in the layout space of the surface (origin at its centre, y up from -1 to 1).
struct GUICursorMoveEvent {
    float x = 0.0f;
    float y = 0.0f;
    int cursor = 0;
};

struct GUICursorButtonEvent {
    bool pressed = false;
    // False when sent; a widget that takes the press sets it, so that the
    // widgets after it in the same send leave the press alone.
    bool taken = false;
    int cursor = 0;
};

// Marks "no value" in GUIAction::value and GUIAction::secondValue.
constexpr float GUIActionNoValue = -999.0f;

struct OnKeyEvent {
    int key = 0;        // the system's own key code
    int nativeKey = 0;  // the window system's key code
    int action = 0;     // KeyAction
    int reserved[3] = {0, 0, 0};  // always 0 from the window
};

struct OnCharEvent {
    uint32_t codePoint = 0;  // Unicode code point of a typed character
};

struct OnMouseButtonEvent {
    int button = MOUSE_OTHER;         // MouseButton
    int action = MOUSE_ACTION_OTHER;  // MouseAction
};

struct OnMouseMoveEvent {
    float x = 0.0f;  // cursor in window pixels from the top-left corner
    float y = 0.0f;
    int width = 0;   // the window's client size
    int height = 0;
};

struct OnScrollEvent {
    float amount = 0.0f;      // vertical wheel offset, or a tool's scaled touchpad value
    bool hoveredOnly = false; // widgets react only while the pointer `cursor` hovers them
    int cursor = 0;           // pointer index; 0 from the mouse wheel
};

struct OnJoystickMoveEvent {
    float axes[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // axis 0 to axis 3, each -1..1
};

// A widget's action, sent when an element that has one is used.
struct GUIAction {
    std::string action;    // the element's action name
    std::string argument;  // the element's argument, or a value written as text
    bool checked = false;  // new state of a check box or toggle
    float value = 0.0f;    // GUIActionNoValue when there is none
    float secondValue = 0.0f;
    bool inProgress = true;  // false for a final value (release, click, wheel step)
    int cursor = 0;          // pointer that produced it; 0 for the desktop mouse
};

}  // namespace SB::BasicEvents

namespace SB {
template <>
struct EventIsMutable<BasicEvents::GUICursorButtonEvent> : std::true_type {};
}  // namespace SB
