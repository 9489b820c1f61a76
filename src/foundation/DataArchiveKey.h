// The scrambling key of the application's data archive, the one place that
// holds it. The data archive is mounted before the settings load, so the key
// cannot come from the settings; a build or deployment that packs its own
// archive sets LUMIVOX_DATA_ARCHIVE_KEY instead of patching the code.
//
// Thread safety: reads the environment on each call; safe from any thread as
// long as nobody changes the environment at the same time.
#pragma once

#include <string>

namespace SB {

// The name of the environment variable that overrides the built-in key.
constexpr const char* kDataArchiveKeyVariable = "LUMIVOX_DATA_ARCHIVE_KEY";

// The environment's key when the variable is set and not empty, else the
// built-in 22-letter key. Whatever writes the data archive must use the same.
std::string GetDataArchiveKey();

} // namespace SB
