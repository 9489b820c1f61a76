// Test helper: for a test that stops or restarts the process-wide task pool
// (TaskManager::GetInstance); puts back the number of workers it had at the
// end of the scope, so the tests after it find the pool running.
#pragma once

#include "foundation/TaskManager.h"

namespace LumivoxTest {

class ScopedTaskPool {
public:
    ScopedTaskPool() : m_workers(static_cast<int>(TaskManager::GetInstance().GetThreadIds().size())) {}
    ~ScopedTaskPool() { TaskManager::GetInstance().Start(m_workers); }
    ScopedTaskPool(const ScopedTaskPool&) = delete;
    ScopedTaskPool& operator=(const ScopedTaskPool&) = delete;

private:
    int m_workers;
};

} // namespace LumivoxTest
