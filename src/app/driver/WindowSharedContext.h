// WindowSharedContext: the desktop's contexts for uploads off the
// application thread: a hidden 1 x 1 GLFW window whose context shares the
// main window's objects (made with the main window's context settings).
//
// Ownership: the caller of MakeWindowSharedContext. The hidden window is
// destroyed with the object, unless GLFW has ended meanwhile (`glfwAlive`
// false): glfwTerminate has then taken every window with it.
//
// Thread safety: made and destroyed on the thread that made the main window
// (GLFW's rule for windows); made current on any one thread at a time.
#pragma once

#include "render/SharedGLContext.h"

#include <atomic>
#include <memory>

struct GLFWwindow;

class WindowSharedContext final : public SB::SharedGLContext {
public:
    WindowSharedContext(GLFWwindow* window, std::shared_ptr<const std::atomic<bool>> glfwAlive);
    ~WindowSharedContext() override;
    WindowSharedContext(const WindowSharedContext&) = delete;
    WindowSharedContext& operator=(const WindowSharedContext&) = delete;

    bool MakeCurrent() override;
    void ReleaseCurrent() override;

private:
    GLFWwindow* m_window;
    std::shared_ptr<const std::atomic<bool>> m_glfwAlive;
};

// A hidden window sharing `main`'s context; null when GLFW refuses one.
std::unique_ptr<SB::SharedGLContext> MakeWindowSharedContext(GLFWwindow* main,
                                                             std::shared_ptr<const std::atomic<bool>> glfwAlive);
