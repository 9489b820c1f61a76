// The Dear ImGui side of the profiler window: its colour theme and the
// windows it draws each frame ("Stats", "Graphs", one "Threadpool <group> "
// per thread group, "Logs") from a snapshot of the profiler's records.
// Dear ImGui stays out of this header: only the window's own sources and
// the tests that drive an ImGui context include it.
//
// Ownership: the window's thread owns its ProfilerDraw (the graphs' history
// and the log's text filter live in it).
// Thread safety: the thread whose Dear ImGui context is current, between
// its NewFrame and Render.
#pragma once

#include "app/hud/ProfilerPanels.h"

#include "foundation/Profiler.h"

#include <memory>

class ProfilerDraw {
public:
    ProfilerDraw();
    ~ProfilerDraw();
    ProfilerDraw(const ProfilerDraw&) = delete;
    ProfilerDraw& operator=(const ProfilerDraw&) = delete;

    // Writes the dark, green-accented theme into the current context's style.
    static void ApplyTheme();

    // Draws every window; `now` is the window's clock in seconds. "Clear"
    // empties the process-wide log.
    void Draw(const Profiler::Snapshot& snapshot, const ProfilerPanels::Figures& figures, double now);

    const ProfilerPanels::GraphHistory& GetGraphs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
