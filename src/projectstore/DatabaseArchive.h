// Packing a project's working database folder into its ".vxm" archive when
// the project closes; every project kind keeps its database as a working
// copy of the archive (native projects, Imaris files, MouseLight trees).
//
// Free function with no state; call it on a closed database, from the
// thread that closes the project.
#pragma once

#include "foundation/IFile.h"

namespace ProjectIO {

// Writes every file of `folder` (stored, under its bare name) into an
// archive beside `archive` and puts it in the archive's place only once it
// is read back whole, then removes `folder`. On any failure (a file that
// cannot be read, a full disk) the earlier archive and `folder` stay as they
// were, the result is false and the failure is logged.
bool PackDatabaseFolder(const SB::Path& folder, const SB::Path& archive);

} // namespace ProjectIO
