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
// for a window without one). They are given in the source's values, which
// the project maps from the stored ones as source = stored x scale + offset
// (a signed or rescaled DICOM series: Hounsfield units); `scale` is not 0.
void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given, double scale, double offset);

} // namespace LumivoxCli
