// WindowFullscreen: full screen and back for the application's X11 window.
// A top-level window becomes a borderless window the size of the screen
// through the window manager's full-screen state (_NET_WM_STATE_FULLSCREEN)
// and goes back to a decorated one. A child window embedded in a host's
// window is taken out of its parent, which is kept in a property of the
// window ("_LUMIVOX_PARENT"), sized to the screen, and put back into that
// parent at the parent's size. The answer of Get comes from the same state:
// the window manager's state for a top-level window, the parent being the
// root window for a child.
//
// Thread safety: application thread only (one display connection of its
// own, kept for the process).
#pragma once

namespace WindowFullscreen {

// `window` is the X11 window id as the application's handle carries it.
// False (logged) when there is no display or no such window.
bool Set(void* window, bool fullscreen, bool childWindow);
bool Get(void* window, bool childWindow);
// Puts a child window that Set took out to full screen back into the parent
// it kept, at the parent's size. False when it kept none (the window was
// never taken out) or the parent is gone; nothing changes then.
bool Reembed(void* window);

} // namespace WindowFullscreen
