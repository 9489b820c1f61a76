// Test helpers for code that runs on other threads: every wait is bounded, so
// a fault makes a test fail instead of hang.
#pragma once

#include "foundation/Profiler.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxTest {

// No correct run comes near it.
constexpr std::chrono::seconds kBound{10};

// A one-way gate: Wait blocks until Open (or the bound passes).
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = kBound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_open; });
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A counter that a test can wait on.
class Counter {
public:
    void Add(int n = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count += n;
        m_changed.notify_all();
    }
    int Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    bool WaitFor(int count, std::chrono::milliseconds timeout = kBound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Runs an action when it is destroyed: a task that holds one shows when the
// queue lets go of the task.
struct OnDestroy {
    explicit OnDestroy(std::function<void()> action) : action(std::move(action)) {}
    ~OnDestroy() { action(); }
    std::function<void()> action;
};

// The thread ids the profiler holds for `group` once they equal `expected`
// (workers register as they start), or what it holds when the bound passes.
inline std::vector<uint32_t> WaitForProfilerGroup(const std::string& group, const std::vector<uint32_t>& expected)
{
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        std::vector<uint32_t> held = Profiler::GetInstance().GetThreadGroups()[group];
        if (held == expected || std::chrono::steady_clock::now() > end)
            return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace LumivoxTest
