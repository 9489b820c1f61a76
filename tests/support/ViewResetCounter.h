// Test helper: counts the key-frame manager's view resets on the desktop,
// which run the application core's desktop view reset hook. Installing the
// counter replaces the hook (the application's own reset is not run).
#pragma once

#include "app/core/Core.h"

#include <memory>

namespace LumivoxTest {

class ViewResetCounter {
public:
    explicit ViewResetCounter(Core& core)
    {
        core.SetDesktopViewResetHook([count = m_count] { ++*count; });
    }
    int Count() const { return *m_count; }

private:
    // Shared with the hook, which the core may keep longer than the counter.
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

} // namespace LumivoxTest
