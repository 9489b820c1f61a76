// AutoCounter: the automatic cell counter of a volume project. This is the
// least the projects need until the counter is built: what it was started
// with and whether it was started, and its progress, which the project shows
// in the room; it is to be replaced, not wrapped, when the counter exists.
//
// Ownership: the volume project that started the count holds it through a
// shared pointer until the count is reset.
//
// Thread safety: the progress may be written by the counter's workers and
// read on the application thread.
#pragma once

#include <atomic>

class TaskManager;
class VoxelProject;

class AutoCounter {
public:
    // The project counted, the project's task pool, the detection threshold
    // and the counter's option flag.
    AutoCounter(VoxelProject* project, TaskManager* pool, float threshold, bool flag)
        : m_project(project), m_pool(pool), m_threshold(threshold), m_flag(flag)
    {
    }

    void Start() { m_started = true; }
    bool GetIsStarted() const { return m_started; }
    VoxelProject* GetProject() const { return m_project; }
    TaskManager* GetPool() const { return m_pool; }
    float GetThreshold() const { return m_threshold; }
    bool GetFlag() const { return m_flag; }
    // From 0 to 1; 1 when the count has finished.
    float GetProgress() const { return m_progress.load(); }
    void SetProgress(float progress) { m_progress.store(progress); }

private:
    VoxelProject* m_project;
    TaskManager* m_pool;
    float m_threshold;
    bool m_flag;
    bool m_started = false;
    std::atomic<float> m_progress{0.0f};
};
