// The scrambling key of the in-application log that is written next to a
// crash dump, the one place that holds it. Whoever reads such a log back (a
// support tool, a test) unscrambles it with the same key; a deployment that
// wants its own key sets LUMIVOX_PROFILER_LOG_KEY instead of patching the code.
//
// Thread safety: reads the environment on each call; safe from any thread as
// long as nobody changes the environment at the same time.
#pragma once

#include <string>

namespace SB {

// The name of the environment variable that overrides the built-in key.
constexpr const char* kProfilerLogKeyVariable = "LUMIVOX_PROFILER_LOG_KEY";

// The environment's key when the variable is set and not empty, else the
// built-in key of 64 printable ASCII characters.
std::string GetProfilerLogKey();

} // namespace SB
