// Helpers the DVID client's tests share.
#pragma once

#include "dvid/DVIDErrors.h"
#include "dvid/DVIDLimits.h"

#include <functional>
#include <string>

namespace DVIDTest {

// Limits that end a dead or stalled server in a second or two.
inline libdvid::DVIDLimits QuickLimits()
{
    libdvid::DVIDLimits limits;
    limits.connect_timeout_seconds = 2;
    limits.stall_seconds = 1;
    return limits;
}

// The message of what `action` raises, or "(nothing raised)".
inline std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing raised)";
}

} // namespace DVIDTest
