// Test support: an automatic counter that only records what the project
// built it with and whether it was run, and reports the progress the test
// sets.
#pragma once

#include "analysis/AutoCounter.h"

#include <atomic>

class TaskManager;
class VoxelProject;

namespace LumivoxTest {

class TestAutoCounter : public AutoCounter {
public:
    TestAutoCounter(VoxelProject* project, TaskManager* pool, float threshold, bool asynchronous)
        : m_project(project), m_pool(pool), m_threshold(threshold), m_asynchronous(asynchronous)
    {
    }

    void Run() override { m_started = true; }
    float GetProgress() override { return m_progress.load(); }
    void SetProgress(float progress) { m_progress.store(progress); }

    bool GetIsStarted() const { return m_started; }
    VoxelProject* GetProject() const { return m_project; }
    TaskManager* GetPool() const { return m_pool; }
    float GetThreshold() const { return m_threshold; }
    bool GetFlag() const { return m_asynchronous; }

private:
    VoxelProject* m_project;
    TaskManager* m_pool;
    float m_threshold;
    bool m_asynchronous;
    bool m_started = false;
    std::atomic<float> m_progress{0.0f};
};

} // namespace LumivoxTest
