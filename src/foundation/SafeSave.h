// SB::SaveFileSafely: how a file that a library or manager keeps is
// replaced, so that a full disk or a crash at any moment leaves either the
// old or the new content whole: the bytes go to the name with ".tmp"
// appended (synced and checked), the old file is renamed to ".bak", the
// temporary file is moved into place and the backup deleted. Should the
// move fail, the backup is put back.
//
// Thread safety: a plain function; two threads saving one path at once are
// not coordinated.
#pragma once

#include "foundation/IFile.h"

#include <string_view>

namespace SB {

// False, logged with the path and the reason, when the file could not be
// replaced; the old file (or none) is then still there and no ".tmp" is left.
bool SaveFileSafely(const Path& path, std::string_view bytes);

} // namespace SB
