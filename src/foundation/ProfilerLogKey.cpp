#include "foundation/ProfilerLogKey.h"

#include <cstdlib>

namespace SB {

namespace {

// Chosen once; logs written by earlier builds can only be read back with it,
// so it must never change.
constexpr char kBuiltInLogKey[] = "g&HJ:1!8S8Dfl&dD2::]C{_oON|da];FTI,ryKhRlHgw&|Tfi>a^;1bpk#m81sPg";
static_assert(sizeof(kBuiltInLogKey) - 1 == 64, "the profiler log key has 64 characters");

} // namespace

std::string GetProfilerLogKey()
{
    const char* fromEnvironment = std::getenv(kProfilerLogKeyVariable);
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return kBuiltInLogKey;
}

} // namespace SB
