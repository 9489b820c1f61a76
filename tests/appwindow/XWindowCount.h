// Test helper: the top-level windows of an X server with a given title.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace LumivoxTest {

inline int CountTopLevelWindows(Display* display, const std::string& title)
{
    XSync(display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                found += title == name;
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

} // namespace LumivoxTest
