// Packing a project's working database folder into its ".vxm" archive when
// the project closes; every project kind keeps its database as a working
// copy of the archive (native projects, Imaris files, MouseLight trees).
//
// Free functions; call them on a closed database, from the thread that
// closes the project. The test hook is the only state: set it while no
// project packs its database.
#pragma once

#include "foundation/IFile.h"

#include <functional>

namespace ProjectIO {

// Writes every file of `folder` (stored, under its bare name) into an
// archive beside `archive` and puts it in the archive's place only once it
// is read back whole, then removes `folder`. On any failure (a file that
// cannot be read, a full disk) the earlier archive and `folder` stay as they
// were, the result is false and the failure is logged. The folder's owner
// mark (DatabaseFolderOwner) is not packed.
bool PackDatabaseFolder(const SB::Path& folder, const SB::Path& archive);

// For tests: called with the archive's temporary file once its bytes are
// written, before it is checked and put in place; returning false fails the
// write as a full disk would. A hook that ends the process leaves what a
// crash at this step leaves. An empty function removes it.
using ArchiveWriteHook = std::function<bool(const SB::Path& written)>;
void SetArchiveWriteHook(ArchiveWriteHook hook);

} // namespace ProjectIO
