// Opening, creating and recognising projects: the free functions that turn a
// path into a ProjectIO::Project. The conversions between a project's data
// type and channel count and the voxel types of Raster are in
// ProjectTypes.h, which this header brings along.
//
// A native project in folder F named N is F/N.vxg (the block file), F/N.vxm
// (its database packed into a zip archive when it closes) and F/N.bak (a copy
// of that archive, made whenever the database is restored from it); while it
// is open its working database lives in a folder of its own in the local
// application data (see ProjectImplStandard::SetPaths).
//
// OpenProject keeps a process-wide registry from the path exactly as passed
// to a weak reference of the project's implementation, so a second opening
// of the same path, while the first project lives, shares its
// implementation. A path spelled differently (relative and absolute, the
// folder and its block file) gets an implementation of its own.
//
// An Imaris file F/N.ims is presented by a project implementation of the
// volume sources, which read HDF5 and sit above the store: they register it
// as a ProjectBackend at start-up. A MouseLight tree is named by its JSON
// description; its database lives beside it (ProjectImplMouselight.h).
//
// Ownership: the returned handles share their implementation; the registry
// holds weak references only. Thread safety: the registry has a lock, and
// OpenProject, OpenMouselight and CreateProject are serialised with each
// other, so they may be called from several threads; the backend registry
// has a lock of its own; everything else keeps no state.
#pragma once

#include "projectstore/Project.h"
#include "projectstore/ProjectImplInterface.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/IFile.h"
#include "foundation/Raster.h"
#include "foundation/Status.h"

#include <functional>
#include <memory>
#include <string>

namespace ProjectIO {

// How OpenProject may treat a native project's files.
enum class OpenMode {
    // The block file is opened for update and the database is packed back
    // into the archive when the project closes.
    ReadWrite,
    // Nothing in the project's folder changes, and a project on a read-only
    // folder opens: see ProjectImplInterface::SetReadOnly. Such a project is
    // never shared with other openings of its path.
    ReadOnly,
};

// Opens whatever the path names: a ".vxg" block file, a project folder, an
// Imaris file (when its backend is registered), and anything else as a
// MouseLight description (OpenMouselight). Never returns an empty handle:
// callers test GetStatus. A database that can be neither opened nor
// restored leaves the project without one. `mode` applies to native
// projects; Imaris files and MouseLight trees open as they always do.
Project OpenProject(const SB::Path& path, OpenMode mode = OpenMode::ReadWrite);

// The same opening, saying why the project is not usable: `status` is ok
// when it opened (PS_VALID; a database that could not be opened is logged
// only), else a code and one line that names the path or the file:
//  - NotFound: nothing at the path ("project not found: PATH");
//  - Unreadable: a block file that exists but cannot be opened or read;
//  - Invalid: a block file that is damaged or no block file at all, and one
//    whose conversion was interrupted (the project's status is then
//    PS_CONVERSION_WAS_INTERRUPTED), in the words the block file's check
//    logs ("FILE: the block file does not end with its index"); a project
//    of another kind that does not read ("PATH is not a readable project");
//  - Unsupported: a block file written by a newer version ("FILE: block file
//    version 3 is newer than 2"), an Imaris file where this build has no
//    reader for it, a path that names no project ("PATH is not a Lumivox
//    project": no block file or Imaris file, no MouseLight description);
//  - TooLarge: a block index or a description too large to read.
// The project returned, and everything logged, are those of the form above.
Project OpenProject(const SB::Path& path, OpenMode mode, SB::Status& status);

// Opens the MouseLight tree described by the JSON file at `path`: its
// database "." + stem + "_meta" beside the file is opened, or restored from
// stem + ".vxm" (or its ".bak"), which is kept as the ".bak" while the
// project is open. A missing file ("Missing file: %s") gives a project that
// was never opened (status PS_INVALID, no database); an unparsable one
// ("Error parsing json file") is opened with what could be read.
Project OpenMouselight(const SB::Path& path);

// --- Project kinds read by other subsystems -----------------------------------

// How the opening functions make and fill a project implementation whose
// file format another subsystem reads. Registered once at start-up, before
// any project opens (the volume sources register the Imaris kind with
// VolumeSources::RegisterProjectBackends); without it, such a file opens as
// a project without files.
struct ProjectBackend {
    // A new implementation of the kind, not yet opened.
    std::function<std::shared_ptr<ProjectImplInterface>()> create;
    // Gives the new implementation its folder and name and opens its file.
    std::function<void(ProjectImplInterface& impl, const SB::Path& folder, const std::string& name)> open;
    // Imports what the file holds besides voxels (counting points,
    // skeletons) into a newly created database; called once the database is
    // open and the experiment set. May be empty.
    std::function<void(ProjectImplInterface& impl)> importFileAnnotations;
};

// The kind of Imaris files.
constexpr const char* kImarisBackend = "ims";

// Sets the backend of a kind (an empty `create` removes it).
void RegisterProjectBackend(const std::string& kind, ProjectBackend backend);
// The backend of a kind; empty members when none is registered.
ProjectBackend GetProjectBackend(const std::string& kind);

// Creates a new native project in folder / projectName, replacing an older
// project there, and returns it ready for Init and AddBlock. projectName
// must be a plain name (no separator, not "", "." or ".."; asserted);
// otherwise, and when the old project cannot be removed (it is open in this
// process, its working database is open in another process, or the file
// system refuses) or the new folder cannot be made, the failure is logged and
// the result is a bare handle with no files. A database or block file that
// cannot be created is logged; the handle then lacks it.
Project CreateProject(const SB::Path& folder, const std::string& projectName);

// True when a project this process opened or created has its files in
// `folder` or below it (replacing that folder would pull it from under it).
bool IsProjectInUse(const SB::Path& folder);

// True when the path names a native project whose block file starts with the
// magic, or an existing Imaris file. isImaris (must not be null) receives
// what ResolveProjectPath decided whenever the path exists.
bool IsAProjectFile(const SB::Path& path);
bool IsAProjectFile(const SB::Path& path, bool* isImaris);

// True when another process holds the lock of the database folder
// "." + name + "_meta" found beside the project's files (where projects that
// keep their database beside their files have it). A database this process
// holds open is not looked at.
bool WasProjectFileOpened(const SB::Path& path);

// Decides which project a path names: a ".vxg" or ".ims" path (which need not
// exist) names the file's folder and stem; an existing directory names the
// project whose file is called after the directory, else its only ".vxg",
// else its only ".ims". Relative paths must exist. False when nothing fits.
bool ResolveProjectPath(const SB::Path& path, SB::Path& folder, std::string& name, bool& isImaris);

// True when some process other than this one holds a lock on the file
// (LevelDB locks its folder's "LOCK" file this way). A file that cannot be
// opened for reading and writing counts as held. Never call it on the lock
// file of a database this process has open: closing the probe would drop
// the process's own lock.
bool IsFileLockedByAnotherProcess(const SB::Path& lockFile);

} // namespace ProjectIO
