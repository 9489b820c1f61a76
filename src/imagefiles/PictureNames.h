// Free names for picture files written in the background. Pictures named by
// the second they were taken in ("2026-12-16_10-30-00.png") would overwrite
// one another when two come in the same second, or when a name is chosen
// again before the first write of it has reached the disk. A writer
// reserves its name here before it queues the write, and releases it once
// the file is complete: a name is free when it is neither on disk nor
// reserved.
//
// Thread safety: any thread; one process-wide set of reserved names behind
// a lock.
#pragma once

#include "foundation/FileSystem.h"
#include "foundation/Location.h"

#include <string>

namespace PictureNames {

// The first free name of "<stem>.png", "<stem>_1.png", "<stem>_2.png", ...
// in `folder` of `location`, reserved for the caller.
SB::Path Reserve(const SB::Path& folder, const std::string& stem, SB::Location::Type location);
// The name is free again (its file is complete, or will not be written).
void Release(const SB::Path& path, SB::Location::Type location);

} // namespace PictureNames
