// Per-frame drawing counts and the frame rate, for the profiler window.
//
// One process-wide instance (GetInstance), never created or destroyed by
// callers. Drawing routines add to the frame in progress as they issue draws;
// the application closes each frame with EndFrame, which publishes the frame's
// counts and, once more than a second has accumulated, a new frame rate.
//
// Thread safety: the counters are written on the application thread only.
// GetFPS, GetDrawCalls and GetPrimitives may be read from any thread (the
// counts may then be a frame out of date).
#pragma once

#include <atomic>

class RenderStatistics {
public:
    static RenderStatistics* GetInstance();

    void AddDrawCall() { ++m_drawCalls; }
    // A triangle draw adds its index count divided by 3, an instanced draw
    // that times the instance count.
    void AddPrimitives(int n) { m_primitives += n; }
    // Closes the frame in progress; `dt` is its duration in seconds.
    void EndFrame(float dt);

    // 0 until more than a second of frames has been closed.
    float GetFPS() const { return m_fps.load(); }
    // The counts of the last closed frame.
    int GetDrawCalls() const { return m_lastDrawCalls.load(std::memory_order_relaxed); }
    int GetPrimitives() const { return m_lastPrimitives.load(std::memory_order_relaxed); }

    // Back to the state at load, for tests and for hosts that start a new
    // session in the same process. Application thread only.
    void Reset();

    constexpr RenderStatistics() = default;
    RenderStatistics(const RenderStatistics&) = delete;
    RenderStatistics& operator=(const RenderStatistics&) = delete;

private:
    int m_frames = 0;      // frames since the last frame-rate update
    float m_time = 0.0f;   // seconds since the last frame-rate update
    std::atomic<float> m_fps{0.0f};
    int m_drawCalls = 0;   // frame in progress
    int m_primitives = 0;  // frame in progress
    // Read by the profiler's thread.
    std::atomic<int> m_lastDrawCalls{0};
    std::atomic<int> m_lastPrimitives{0};
};
