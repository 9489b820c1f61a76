// The proofreading visits file of a project: "<project name>_proofread.json"
// in the user's local application data.
//
// Private to the skeletons library. A plain function; safe on any thread.
#pragma once

#include "foundation/FileHandle.h"

#include <string>

namespace Skeletons::detail {

// The file's name relative to the local application data. False for a
// project name that would make it anything but a plain file name there, so
// that an odd name cannot point a write or a deletion elsewhere.
inline bool VisitsFileName(const std::string& projectName, SB::Path& file)
{
    file = SB::PathFromUtf8(projectName + "_proofread.json");
    return !file.has_parent_path() && !file.has_root_path();
}

} // namespace Skeletons::detail
