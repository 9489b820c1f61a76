// The profiler window: a second GLFW window, "Lumivox profiler", with its own
// OpenGL context and a Dear ImGui interface (ProfilerDraw) drawn on a thread
// of its own. The application registers it with the Profiler, whose Open
// (the Alt+P hot key) and Close reach it.
//
// GLFW makes and polls windows on one thread only, and the application
// thread polls every frame: the window is created, polled (Poll) and
// destroyed there, while the profiler thread draws with the window's
// context. Keys, characters, wheel and mouse buttons reach Dear ImGui
// through a locked queue, the pointer position and the window size as a
// state taken at each Poll; text the "Copy" button puts on the clipboard
// goes back the same way.
//
// The layout file is "imgui.ini" in the local application-data folder; each
// Open rewrites it as the default layout followed by what it held, so
// positions the user saved override the defaults.
//
// Failures: without a window system (GLFW not initialised, no display) or
// when the window cannot be made, Open logs and leaves the window closed.
//
// Ownership: the application owns it (shared with the Profiler's host
// slot); destroying it closes the window.
// Thread safety: Open, Close and Poll on the application thread (the one
// that polls GLFW). Close from the profiler thread throws std::system_error
// (resource_deadlock_would_occur). The queries may be called from any
// thread.
#pragma once

#include "foundation/Profiler.h"

#include <memory>
#include <string>

struct GLFWwindow;

class ProfilerWindow : public ProfilerWindowHost {
public:
    static constexpr int kWidth = 1800;
    static constexpr int kHeight = 950;
    static constexpr const char* kTitle = "Lumivox profiler";

    // The layout file's absolute path, worked out once per process.
    static const std::string& LayoutPath();

    ProfilerWindow();
    ~ProfilerWindow() override;
    ProfilerWindow(const ProfilerWindow&) = delete;
    ProfilerWindow& operator=(const ProfilerWindow&) = delete;

    void Open() override;
    void Close() override;
    // Each frame, after the window system's events: hands the pointer and
    // clipboard over, and closes a window the user closed or whose thread
    // ended.
    void Poll();

    bool IsOpen() const;
    GLFWwindow* GetWindow() const;
    // Frames the profiler thread has drawn since the last Open.
    int GetDrawnFrames() const;

    // Defined in the source: the window's state and the thread's.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
