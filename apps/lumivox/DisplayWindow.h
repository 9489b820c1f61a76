// The display windows `lumivox render` is given by hand (--window), over
// the automatic windows of the project's data (projects/DataWindows.h).
//
// Plain functions; any thread.
#pragma once

#include "Commands.h"

#include "projects/DataWindows.h"

#include <vector>

namespace LumivoxCli {

// The windows given by hand replace those of their channels (all channels
// for a window without one).
void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given);

} // namespace LumivoxCli
