/*
 * Counts accumulate in plain members, and EndFrame copies them into atomics that other threads
 * read.
 */
#include "foundation/RenderStatistics.h"

namespace {
// Constant-initialised, so drawing during static initialisation finds it ready.
RenderStatistics g_instance;
}  // namespace

RenderStatistics* RenderStatistics::GetInstance() { return &g_instance; }

void RenderStatistics::EndFrame(float dt) {
    ++m_frames;
    m_time += dt;
    // The rate averages the whole window: with 0.25 s frames, the fifth publishes 5 / 1.25 = 4.
    if (m_time > 1.0f) {
        m_fps.store(static_cast<float>(m_frames) / m_time);
        m_frames = 0;
        m_time = 0.0f;
    }
    // Published before zeroing; a concurrent reader may pair counts from different frames.
    m_lastDrawCalls.store(m_drawCalls, std::memory_order_relaxed);
    m_lastPrimitives.store(m_primitives, std::memory_order_relaxed);
    m_drawCalls = 0;
    m_primitives = 0;
}

void RenderStatistics::Reset() {
    m_frames = 0;
    m_time = 0.0f;
    m_fps.store(0.0f);
    m_drawCalls = 0;
    m_primitives = 0;
    m_lastDrawCalls.store(0, std::memory_order_relaxed);
    m_lastPrimitives.store(0, std::memory_order_relaxed);
}
