// Full screen over Xlib on the virtual X server (no window manager runs
// there, so the top-level window's state is written directly): a top-level
// window takes the full-screen state and the screen's size and gives the
// state back; a child window leaves its parent for the root window and
// returns into the parent at the parent's size.
#include "app/driver/ExecutionDriver.h"
#include "app/driver/WindowFullscreen.h"

#include "WindowTestSupport.h"

// Before Xlib, whose macros (None, Bool) would break them.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>

namespace {

Window ParentIn(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, window, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    return parent;
}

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

    Window ParentOf(Window window) { return ParentIn(m_display, window); }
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

class EmbeddedWindowTest : public LumivoxTest::BlackRoomWindowTest {};

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void RequestClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// A window embedded in a host's window: closed while taken out to full
// screen, it goes back into the host's window and stays open; closed while
// embedded, it only hides when "childWindow" is set, and the run goes on.
TEST_F(EmbeddedWindowTest, AnEmbeddedWindowClosedGoesBackIntoItsHostOrHides)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = static_cast<Window>(reinterpret_cast<uintptr_t>(driver.GetHWND()));
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display, host);
    XReparentWindow(display, window, host, 0, 0);
    XSync(display, False);
    const auto parentOf = [display](Window w) { return ParentIn(display, w); };
    driver.BringForeground();
    driver.Update();
    ASSERT_TRUE(driver.IsRunningForeground());

    driver.SetIsChildWindow(false); // the reparenting close handler
    ASSERT_TRUE(WindowFullscreen::Set(driver.GetHWND(), true, true));
    ASSERT_EQ(parentOf(window), DefaultRootWindow(display));
    RequestClose(display, window);
    // The request reaches the window's own connection within a frame or two.
    for (int frame = 0; frame < 20 && parentOf(window) != host; ++frame)
        driver.Update();
    EXPECT_EQ(parentOf(window), host);
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_EQ(glfwWindowShouldClose(driver.GetWindow()), GLFW_FALSE);

    // Embedded already: nothing to go back to, so the window closes; as a
    // child window it hides and waits to be brought forward again.
    driver.SetIsChildWindow(true);
    glfwSetWindowShouldClose(driver.GetWindow(), GLFW_TRUE);
    driver.Update();
    EXPECT_TRUE(driver.IsRunningBringBackground());
    EXPECT_FALSE(driver.IsGoingToExit());
    driver.SetIsChildWindow(false);
    // The host goes only after the window: destroying it would destroy the
    // embedded window under the driver.
    XReparentWindow(display, window, DefaultRootWindow(display), 0, 0);
    XDestroyWindow(display, host);
    XCloseDisplay(display);
}

TEST_F(WindowFullscreenTest, NoWindowIsRefused)
{
    EXPECT_FALSE(WindowFullscreen::Set(nullptr, true, false));
    EXPECT_FALSE(WindowFullscreen::Get(nullptr, false));
}

} // namespace
