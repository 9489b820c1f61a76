/*
 * Translates GLFW's window callbacks into the application's input events. Each input handler finds
 * the driver through the window's user pointer and the application through the driver, fills an
 * event and delivers it; if either is missing the input is dropped. The user pointer must
 * therefore hold the ExecutionDriver before input can arrive. InstallCallbacks registers the input
 * handlers, while the two close handlers and the error handler are left for the caller to
 * register.
 */
#include "app/driver/WindowInput.h"

#include "app/driver/ExecutionDriver.h"
#include "app/driver/WindowFullscreen.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#undef GLFW_INCLUDE_NONE

namespace WindowInput {

namespace {

// The input key codes 3 to 64, in order.
constexpr int kKeyTable[] = {
    GLFW_KEY_W, GLFW_KEY_A, GLFW_KEY_S, GLFW_KEY_D, GLFW_KEY_Q, GLFW_KEY_E, GLFW_KEY_R, GLFW_KEY_T,
    GLFW_KEY_Y, GLFW_KEY_U, GLFW_KEY_I, GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_F, GLFW_KEY_G, GLFW_KEY_H,
    GLFW_KEY_J, GLFW_KEY_K, GLFW_KEY_L, GLFW_KEY_Z, GLFW_KEY_X, GLFW_KEY_C, GLFW_KEY_V, GLFW_KEY_B,
    GLFW_KEY_N, GLFW_KEY_M,
    GLFW_KEY_BACKSPACE, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_SPACE, GLFW_KEY_LEFT, GLFW_KEY_RIGHT, GLFW_KEY_UP,
    GLFW_KEY_DOWN, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_ESCAPE, GLFW_KEY_COMMA,
    GLFW_KEY_PERIOD, GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_DOWN,
    GLFW_KEY_F1, GLFW_KEY_F2, GLFW_KEY_F3, GLFW_KEY_F4, GLFW_KEY_F5, GLFW_KEY_F6, GLFW_KEY_F7, GLFW_KEY_F8,
    GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11, GLFW_KEY_F12,
    GLFW_KEY_KP_1, GLFW_KEY_KP_2, GLFW_KEY_KP_3, GLFW_KEY_KP_4, GLFW_KEY_KP_5, GLFW_KEY_KP_6, GLFW_KEY_KP_7,
    GLFW_KEY_KP_8, GLFW_KEY_KP_9,
};
// Added to the table index to give the code: W at index 0 is 3, A is 4, M at index 25 is 28 and
// Backspace is 29. The table's order is thus part of the numbering, and an entry inserted in the
// middle would shift the codes after it.
constexpr int kFirstKeyCode = 3;

ExecutionDriver* DriverOf(GLFWwindow* window)
{
    // The user pointer is untyped, so the cast holds only if an ExecutionDriver pointer was stored
    // there, not one to another base or member.
    return window ? static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window)) : nullptr;
}

vxApplication* AppOf(GLFWwindow* window)
{
    ExecutionDriver* driver = DriverOf(window);
    return driver ? driver->GetApp() : nullptr;
}

void OnMouseButton(GLFWwindow* window, int button, int action, int)
{
    if (vxApplication* app = AppOf(window)) {
        SB::BasicEvents::OnMouseButtonEvent event;
        event.button = InputButtonOf(button);
        event.action = InputButtonActionOf(action);
        app->OnMousePressed(event);
    }
}

void OnCursor(GLFWwindow* window, double x, double y)
{
    if (vxApplication* app = AppOf(window)) {
        SB::BasicEvents::OnMouseMoveEvent event;
        event.x = static_cast<float>(x);
        event.y = static_cast<float>(y);
        // GLFW gives the window size in the same screen coordinates as the cursor, so the receiver
        // can relate x and y to it. The framebuffer size could differ on a scaled display.
        glfwGetWindowSize(window, &event.width, &event.height);
        app->OnMouseMove(event);
    }
}

void OnScroll(GLFWwindow* window, double, double y)
{
    if (vxApplication* app = AppOf(window)) {
        SB::BasicEvents::OnScrollEvent event;
        // Only the vertical offset is passed on; sideways scrolling is dropped.
        event.amount = static_cast<float>(y);
        event.hoveredOnly = true;
        event.cursor = 0;
        app->OnScrollEvent(event);
    }
}

void OnChar(GLFWwindow* window, unsigned int codePoint)
{
    if (vxApplication* app = AppOf(window)) {
        SB::BasicEvents::OnCharEvent event;
        // A Unicode code point after the keyboard layout was applied. Typed text comes this way,
        // separately from the key events of OnKey.
        event.codePoint = codePoint;
        app->OnCharEvent(event);
    }
}

void OnIconify(GLFWwindow* window, int iconified)
{
    if (vxApplication* app = AppOf(window))
        app->OnIconifyEvent(iconified == GLFW_TRUE);
}

void OnDrop(GLFWwindow*, int, const char**) {}

}  // namespace

int InputKeyOf(int glfwKey)
{
    for (size_t i = 0; i < sizeof(kKeyTable) / sizeof(kKeyTable[0]); ++i)
        if (kKeyTable[i] == glfwKey)
            return kFirstKeyCode + static_cast<int>(i);
    // Keys outside the table, such as Enter or the digits of the main row, end here, and OnKey
    // drops them.
    return -1;
}

int InputActionOf(int glfwAction)
{
    switch (glfwAction) {
    case GLFW_RELEASE:
        return SB::BasicEvents::KEY_RELEASE;
    case GLFW_PRESS:
        return SB::BasicEvents::KEY_PRESS;
    case GLFW_REPEAT:
        return SB::BasicEvents::KEY_REPEAT;
    default:
        return 0;
    }
}

int InputButtonOf(int glfwButton)
{
    // GLFW's left, right and middle buttons are 0, 1 and 2 and pass through unchanged; side
    // buttons from 3 up and negative values share one code.
    return glfwButton >= 0 && glfwButton <= 2 ? glfwButton : SB::BasicEvents::MOUSE_OTHER;
}

int InputButtonActionOf(int glfwAction)
{
    if (glfwAction == GLFW_RELEASE)
        return SB::BasicEvents::MOUSE_RELEASE;
    if (glfwAction == GLFW_PRESS)
        return SB::BasicEvents::MOUSE_PRESS;
    return SB::BasicEvents::MOUSE_ACTION_OTHER;
}

void OnKey(GLFWwindow* window, int key, int scanCode, int action, int mods)
{
    vxApplication* app = AppOf(window);
    if (!app)
        return;
    // Alt+P is the hot key: delivered once, on the press, as key -1.
    if (key == GLFW_KEY_P && (mods & GLFW_MOD_ALT) != 0) {
        // Releases and repeats are swallowed as well, so that holding Alt+P neither fires again
        // nor reaches the application as an ordinary P.
        if (action != GLFW_PRESS)
            return;
        key = kHotKeyCode;
        scanCode = kHotKeyProfiler;
    }
    // Taken by the rewritten Alt+P and by an event that arrives with this key code itself; in both
    // cases scanCode tells which hot key it is. It has to come before the table lookup, which
    // knows only real keys.
    if (key == kHotKeyCode) {
        app->OnHotKey(scanCode);
        return;
    }
    const int code = InputKeyOf(key);
    if (code < 0)
        return;
    SB::BasicEvents::OnKeyEvent event;
    event.key = code;
    // Keeps GLFW's own code beside the translated one: a press of W gives key 3 and nativeKey
    // GLFW_KEY_W.
    event.nativeKey = key;
    event.action = InputActionOf(action);
    app->OnKeyPressed(event);
}

void InstallCallbacks(GLFWwindow* window)
{
    // GLFW keeps one callback of each kind per window, so these replace whatever was set before.
    // The previous ones are returned but not chained.
    glfwSetMouseButtonCallback(window, OnMouseButton);
    glfwSetCursorPosCallback(window, OnCursor);
    glfwSetScrollCallback(window, OnScroll);
    glfwSetKeyCallback(window, OnKey);
    glfwSetCharCallback(window, OnChar);
    glfwSetWindowIconifyCallback(window, OnIconify);
    glfwSetDropCallback(window, OnDrop);
}

void OnCloseReparent(GLFWwindow* window)
{
    // An embedded window taken out to full screen goes back into the host's
    // window it came from and stays open. Without a kept parent the close
    // flag stays set and the driver hides the window (state 1 or 5 by
    // "childWindow").
    ExecutionDriver* driver = DriverOf(window);
    // GLFW sets the close flag before it calls the handler, so clearing it here cancels the close.
    // It is cleared only after the window is really back in its parent.
    if (driver && WindowFullscreen::Reembed(driver->GetHWND()))
        glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void OnCloseToBackground(GLFWwindow* window)
{
    ExecutionDriver* driver = DriverOf(window);
    // Without a driver the close flag stays set, and the close request stands.
    if (!driver)
        return;
    // The project is closed while the window is still in the foreground state; clearing the flag
    // last turns the close request into a move to the background.
    driver->GetApp()->CloseOpenedProject();
    driver->BringBackground();
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void OnError(int code, const char* description)
{
    // Passing a null pointer for %s is undefined, hence the empty text in its place.
    VXLOG_ERROR("GLFW Error: %d, %s", code, description ? description : "");
    // GLFW reports this code when the requested graphics interface is not available on the
    // machine. The user is told about that one; other errors go to the log only.
    if (code == GLFW_API_UNAVAILABLE)
        NotificationMessage("%s%s",
                            "Lumivox rendering is not supported by your graphics drivers. Make sure your drivers "
                            "are up-to-date and that you are using a compatible GPU.",
                            "\n\nYou may still create and manage projects, but rendering and VR will be disabled.");
}

}  // namespace WindowInput
