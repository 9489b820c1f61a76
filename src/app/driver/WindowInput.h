// The window layer's side of input: the GLFW callbacks that turn the
// window's keys, characters, buttons, cursor moves, wheel, iconifying and
// closing into the application's input records, and the key table they use.
//
// The callbacks find the driver through the window's user pointer and do
// nothing without it. Alt+P, the profiler's hot key, is caught here while
// the window has the focus and delivered as the hot key (id 100) instead of
// a key: no P event is sent for it.
//
// Thread safety: the application thread, inside glfwPollEvents.
#pragma once

struct GLFWwindow;

namespace WindowInput {

// The hot key's id and its delivery as a key: code -1, the id as scan code.
constexpr int kHotKeyProfiler = 100;
constexpr int kHotKeyCode = -1;

// The input key code (3 to 64) of a GLFW key, -1 for a key that sends no
// event (digits, Enter, Tab, right Shift, Alt, keypad 0 and operators, …).
int InputKeyOf(int glfwKey);
// GLFW's key action as the input action: release 2, press 1, repeat 4,
// anything else 0.
int InputActionOf(int glfwAction);
// GLFW's mouse button (0, 1, 2; -1 for any other) and action (1 press,
// 2 release, -1 otherwise).
int InputButtonOf(int glfwButton);
int InputButtonActionOf(int glfwAction);

// Installs the callbacks in the order mouse button, cursor position, scroll,
// key, character, iconify, file drop (which does nothing).
void InstallCallbacks(GLFWwindow* window);
// The key callback as GLFW calls it (public so the hot key's path can be
// driven without a keyboard).
void OnKey(GLFWwindow* window, int key, int scanCode, int action, int mods);
// The two close handlers SetIsChildWindow and SetCloseToBackground choose.
void OnCloseReparent(GLFWwindow* window);
void OnCloseToBackground(GLFWwindow* window);
// GLFW's error callback: logged; an unavailable API also tells the user.
void OnError(int code, const char* description);

}  // namespace WindowInput
