/*
 * Gives another thread a GL context that sees the main window's objects: the factory makes a
 * hidden window sharing them, and the object it returns makes that window's context current,
 * releases it and finally destroys the window. The flag shared with the GLFW owner is checked
 * before creation and again before destruction.
 */
#include "app/driver/WindowSharedContext.h"

#include <GLFW/glfw3.h>

#include <utility>

WindowSharedContext::WindowSharedContext(GLFWwindow* window, std::shared_ptr<const std::atomic<bool>> glfwAlive)
    : m_window(window), m_glfwAlive(std::move(glfwAlive))
{
}

WindowSharedContext::~WindowSharedContext()
{
    if (m_window && m_glfwAlive && m_glfwAlive->load())
        glfwDestroyWindow(m_window);
}

bool WindowSharedContext::MakeCurrent()
{
    glfwMakeContextCurrent(m_window);
    // glfwMakeContextCurrent returns nothing, so success is read back from GLFW. On false the
    // caller must not issue GL calls meant for this context.
    return glfwGetCurrentContext() == m_window;
}

void WindowSharedContext::ReleaseCurrent()
{
    glfwMakeContextCurrent(nullptr);
}

std::unique_ptr<SB::SharedGLContext> MakeWindowSharedContext(GLFWwindow* main,
                                                             std::shared_ptr<const std::atomic<bool>> glfwAlive)
{
    if (!main || !glfwAlive || !glfwAlive->load())
        return nullptr;
    // The main window's context settings; the hints are left at their
    // defaults afterwards, as every window maker here leaves them.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1, 1, "Lumivox uploads", nullptr, main);
    glfwDefaultWindowHints();
    if (!window)
        return nullptr;
    return std::make_unique<WindowSharedContext>(window, std::move(glfwAlive));
}
