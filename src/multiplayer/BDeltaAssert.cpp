// The delta coder is C; its internal checks report through the engine's
// assertion facility from here.
#include "foundation/Assert.h"

#include <atomic>

extern "C" void bdelta_report_failure(const char* file, int line, const char* expression)
{
    // One switch for all of the coder's checks: "ignore" silences them together.
    static std::atomic<bool> ignore{false};
    if (!ignore.load(std::memory_order_relaxed))
        SB::detail::AssertFailed(ignore, file, line, expression, "bdelta: internal check failed");
}
