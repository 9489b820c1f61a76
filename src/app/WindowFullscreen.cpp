/*
 * Turns an X11 window's full screen state on or off and reads it back, over a display connection
 * of its own. Set and Get both turn the opaque handle into an X window id and then take one of two
 * routes by the child flag. A top-level window goes through the _NET_WM_STATE property and
 * message; a child window is moved under the root and later back. The process holds no state apart
 * from the connection: the old parent is stored as a property on the window itself.
 */
#include "app/WindowFullscreen.h"

#include "foundation/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr const char* kParentProperty = "_LUMIVOX_PARENT";

Window ToWindow(void* handle)
{
    // The pointer's value is itself the X window id, so it is converted and never dereferenced.
    return static_cast<Window>(reinterpret_cast<uintptr_t>(handle));
}

// A connection of our own, opened on first use and kept: the window
// library's connection is not ours to use, and the state is asked every
// frame.
Display* OwnDisplay()
{
    // A failed open is kept too: the static is initialised once, so Set and Get go on answering
    // false for the rest of the run.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

bool ParentOf(Display* display, Window window, Window& parent)
{
    Window root = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    return true;
}

bool HasFullscreenState(Display* display, Window window)
{
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return false;
    bool found = false;
    // Xlib hands 32-bit property items over as longs, so on 64-bit systems the array steps by
    // eight bytes, as Atom does.
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
        found |= atoms[i] == fullscreen;
    XFree(data);
    return found;
}

void SetTopLevelFullscreen(Display* display, Window window, bool on)
{
    const Window root = DefaultRootWindow(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    // A window manager takes this request on the root window, with the action first, the state
    // second and the application as source in l[3].
    event.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Without a window manager nobody answers the message: the state
    // property is then written directly and the window sized by hand.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (on) {
        const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&fullscreen), 1);
        const int screen = DefaultScreen(display);
        XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                          static_cast<unsigned>(DisplayHeight(display, screen)));
    } else {
        XDeleteProperty(display, window, state);
    }
}

void SetChildFullscreen(Display* display, Window window, bool on)
{
    const Atom property = XInternAtom(display, kParentProperty, False);
    const Window root = DefaultRootWindow(display);
    if (on) {
        Window parent = 0;
        // A window already on the root has no parent worth keeping; leaving here keeps the
        // property from an earlier call from being overwritten with the root.
        if (!ParentOf(display, window, parent) || parent == root)
            return;
        const unsigned long value = parent;
        XChangeProperty(display, window, property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        const int screen = DefaultScreen(display);
        XReparentWindow(display, window, root, 0, 0);
        XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                          static_cast<unsigned>(DisplayHeight(display, screen)));
        return;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) !=
            Success ||
        !data || count == 0) {
        if (data)
            XFree(data);
        return;
    }
    const Window parent = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    XFree(data);
    XWindowAttributes attributes{};
    // The parent's size is read now, so a child whose parent was resized in the meantime fills its
    // current area.
    if (!XGetWindowAttributes(display, parent, &attributes))
        return;
    XReparentWindow(display, window, parent, 0, 0);
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height));
}

} // namespace

namespace WindowFullscreen {

bool Set(void* handle, bool fullscreen, bool childWindow)
{
    Display* display = OwnDisplay();
    if (!display || !handle) {
        VXLOG_WARNING("Full screen: no X display or no window");
        return false;
    }
    const Window window = ToWindow(handle);
    if (childWindow)
        SetChildFullscreen(display, window, fullscreen);
    else
        SetTopLevelFullscreen(display, window, fullscreen);
    // No event loop here flushes this connection, so the requests are pushed out and processed by
    // the server before returning.
    XSync(display, False);
    return true;
}

bool Get(void* handle, bool childWindow)
{
    Display* display = OwnDisplay();
    if (!display || !handle)
        return false;
    const Window window = ToWindow(handle);
    if (!childWindow)
        return HasFullscreenState(display, window);
    Window parent = 0;
    // A child counts as full screen while its direct parent is the root, where SetChildFullscreen
    // moves it.
    return ParentOf(display, window, parent) && parent == DefaultRootWindow(display);
}

} // namespace WindowFullscreen
