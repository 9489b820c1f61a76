// Opening, creating and recognising projects: the free functions that turn a
// path into a ProjectIO::Project, plus the conversions between a project's
// data type and channel count and the voxel types of Raster.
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
// Ownership: the returned handles share their implementation; the registry
// holds weak references only. Thread safety: the registry has a lock, and
// OpenProject and CreateProject are serialised with each other, so they may
// be called from several threads; everything else keeps no state.
#pragma once

#include "projectstore/Project.h"
#include "projectstore/ProjectImplInterface.h"

#include "foundation/IFile.h"
#include "foundation/Raster.h"

#include <string>

namespace ProjectIO {

// Opens whatever the path names: a ".vxg" block file, a project folder, or
// (once supported) an Imaris file. Never returns an empty handle: callers
// test GetStatus. A database that can be neither opened nor restored leaves
// the project without one.
Project OpenProject(const SB::Path& path);

// Creates a new native project in folder / projectName, replacing an older
// project there, and returns it ready for Init and AddBlock. projectName
// must be a plain name (no separator, not "", "." or ".."); otherwise, and
// when the old project cannot be removed (it is open in this process, or the
// file system refuses), the result is a bare handle with no files.
Project CreateProject(const SB::Path& folder, const std::string& projectName);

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

// The Raster type of a project's blocks: Raster::INVALID_TYPE for a data type
// or channel count outside the enumerations.
Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels);
// The exact inverse for the 20 voxel types; both outputs -1 for any other.
void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels);
// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float"; "" for anything else.
std::string GetDataTypeAsString(DataType type);

} // namespace ProjectIO
