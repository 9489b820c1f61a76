// Full screen over Xlib on the virtual X server (no window manager runs
// there, so the top-level window's state is written directly): a top-level
// window takes the full-screen state and the screen's size and gives the
// state back; a child window leaves its parent for the root window and
// returns into the parent at the parent's size.
#include "app/driver/WindowFullscreen.h"

// Before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>

namespace {

class WindowFullscreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_root = DefaultRootWindow(m_display);
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    Window Make(Window parent, unsigned width, unsigned height)
    {
        const Window window = XCreateSimpleWindow(m_display, parent, 10, 10, width, height, 0, 0, 0);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }
    static void* Handle(Window window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

    Window ParentOf(Window window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_display, window, &root, &parent, &children, &count);
        if (children)
            XFree(children);
        return parent;
    }
    XWindowAttributes Attributes(Window window)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, window, &attributes);
        return attributes;
    }

    Display* m_display = nullptr;
    Window m_root = 0;
};

TEST_F(WindowFullscreenTest, ATopLevelWindowTakesTheScreenAndGivesTheStateBack)
{
    const Window window = Make(m_root, 200, 100);
    EXPECT_FALSE(WindowFullscreen::Get(Handle(window), false));
    ASSERT_TRUE(WindowFullscreen::Set(Handle(window), true, false));
    XSync(m_display, False);
    EXPECT_TRUE(WindowFullscreen::Get(Handle(window), false));
    EXPECT_EQ(Attributes(window).width, DisplayWidth(m_display, DefaultScreen(m_display)));
    ASSERT_TRUE(WindowFullscreen::Set(Handle(window), false, false));
    EXPECT_FALSE(WindowFullscreen::Get(Handle(window), false));
    XDestroyWindow(m_display, window);
}

TEST_F(WindowFullscreenTest, AChildWindowLeavesItsParentAndComesBackAtItsSize)
{
    const Window parent = Make(m_root, 300, 200);
    const Window child = Make(parent, 50, 40);
    EXPECT_FALSE(WindowFullscreen::Get(Handle(child), true));

    ASSERT_TRUE(WindowFullscreen::Set(Handle(child), true, true));
    XSync(m_display, False);
    EXPECT_EQ(ParentOf(child), m_root);
    EXPECT_TRUE(WindowFullscreen::Get(Handle(child), true));

    ASSERT_TRUE(WindowFullscreen::Set(Handle(child), false, true));
    XSync(m_display, False);
    EXPECT_EQ(ParentOf(child), parent);
    EXPECT_FALSE(WindowFullscreen::Get(Handle(child), true));
    EXPECT_EQ(Attributes(child).width, 300);
    EXPECT_EQ(Attributes(child).height, 200);
    XDestroyWindow(m_display, parent);
}

TEST_F(WindowFullscreenTest, NoWindowIsRefused)
{
    EXPECT_FALSE(WindowFullscreen::Set(nullptr, true, false));
    EXPECT_FALSE(WindowFullscreen::Get(nullptr, false));
}

} // namespace
