/*
 * Moves a window in and out of full screen over a separate X connection, by one of two routes. A
 * top-level window gets a window manager message plus a direct write of its state property; a
 * child window is reparented to the root and later back. Nothing about a window is remembered in
 * this process: the state property, the kept parent and the window tree all live on the X server,
 * where Get and Reembed look them up again. Callers must therefore pass the same childWindow value
 * to Set and Get.
 */
#include "app/driver/WindowFullscreen.h"

#include "foundation/KeptForever.h"
#include "foundation/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr const char* kParentProperty = "_LUMIVOX_PARENT";

// The handle is a window id stored in a pointer's bits, so it must never be dereferenced.
Window ToWindow(void* handle)
{
    return static_cast<Window>(reinterpret_cast<uintptr_t>(handle));
}

// A connection of our own, opened on first use and kept: the window
// library's connection is not ours to use, and the state is asked every
// frame.
Display* OwnDisplay()
{
    // The initialiser runs once, so a failed opening is not tried again and later calls get the
    // same answer.
    static Display* display = SB::KeptForever(XOpenDisplay(nullptr));
    return display;
}

bool ParentOf(Display* display, Window window, Window& parent)
{
    Window root = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    // XQueryTree always hands over the child list along with the parent. It is null for a window
    // without children and otherwise ours to free.
    if (children)
        XFree(children);
    return true;
}

// The items of a 32-bit window property (Xlib hands them over as longs);
// empty when the window has none of that type.
std::vector<unsigned long> ReadProperty(Display* display, Window window, Atom property, Atom propertyType)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length is counted in 32-bit units, so at most 64 items are read. A property of another
    // type succeeds with a count of 0, which gives an empty list.
    if (XGetWindowProperty(display, window, property, 0, 64, False, propertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

void SizeToScreen(Display* display, Window window)
{
    // The size is that of the whole X screen, which monitors joined into one screen share.
    const int screen = DefaultScreen(display);
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)));
}

bool HasFullscreenState(Display* display, Window window)
{
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // The property is a list that can hold other states beside full screen, such as maximised, so
    // the atom is searched for rather than compared with the first item.
    const std::vector<unsigned long> atoms =
        ReadProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM);
    return std::find(atoms.begin(), atoms.end(), fullscreen) != atoms.end();
}

void SetTopLevelFullscreen(Display* display, Window window, bool on)
{
    const Window root = DefaultRootWindow(display);
    // Zeroed so that the fields not set below, among them the slot for a second state in
    // data.l[2], are sent as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    // Marks the request as coming from a normal application, as the window manager specification
    // defines it.
    event.xclient.data.l[3] = 1;
    // Goes to the root window with these two masks because that is how a window manager receives
    // requests from clients.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Without a window manager nobody answers the message: the state
    // property is then written directly and the window sized by hand.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (on) {
        const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        // HasFullscreenState reads this same property, so Get can report the change without a
        // window manager. Replacing leaves the full-screen atom as the only entry.
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&fullscreen), 1);
        SizeToScreen(display, window);
    } else {
        XDeleteProperty(display, window, state);
    }
}

// Puts a child window taken out to full screen back into the parent kept
// in its property, at the parent's size. False when no parent is kept or
// the kept one is gone.
bool PutBack(Display* display, Window window)
{
    const Atom property = XInternAtom(display, kParentProperty, False);
    const std::vector<unsigned long> kept = ReadProperty(display, window, property, XA_WINDOW);
    if (kept.empty())
        return false;
    const Window parent = static_cast<Window>(kept.front());
    XWindowAttributes attributes{};
    // Asked before the first move, so that a failure returns with the window still where it was.
    // The same answer supplies the size for the resize below.
    if (!XGetWindowAttributes(display, parent, &attributes))
        return false;
    // The position counts from the new parent, so 0, 0 is its top left corner.
    XReparentWindow(display, window, parent, 0, 0);
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height));
    return true;
}

void SetChildFullscreen(Display* display, Window window, bool on)
{
    const Atom property = XInternAtom(display, kParentProperty, False);
    const Window root = DefaultRootWindow(display);
    if (on) {
        Window parent = 0;
        // A parent equal to the root means the window is already out. Going on would overwrite the
        // kept parent with the root and lose the way back.
        if (!ParentOf(display, window, parent) || parent == root)
            return;
        const unsigned long value = parent;
        // Has to be written before the reparenting, after which the window tree names only the
        // root as parent.
        XChangeProperty(display, window, property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XReparentWindow(display, window, root, 0, 0);
        SizeToScreen(display, window);
        return;
    }
    PutBack(display, window);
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
    // Sends the buffered requests and waits until the server has handled them. The true below says
    // that they were sent, not that a window manager acted on them.
    XSync(display, False);
    return true;
}

bool Reembed(void* handle)
{
    Display* display = OwnDisplay();
    if (!display || !handle)
        return false;
    const bool putBack = PutBack(display, ToWindow(handle));
    XSync(display, False);
    return putBack;
}

bool Get(void* handle, bool childWindow)
{
    Display* display = OwnDisplay();
    if (!display || !handle)
        return false;
    const Window window = ToWindow(handle);
    // The two kinds keep their state in different places: a child taken out by Set carries no
    // full-screen atom, only a changed parent.
    if (!childWindow)
        return HasFullscreenState(display, window);
    Window parent = 0;
    return ParentOf(display, window, parent) && parent == DefaultRootWindow(display);
}

} // namespace WindowFullscreen
