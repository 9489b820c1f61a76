// SB::FileSystem: opening, testing, listing, copying, renaming and deleting
// files by a relative path and an SB::Location.
//
// Resources are looked up in the mounted archives first, in the order they
// were mounted, then in the resource folders, in the order they were added;
// callers never learn where a resource lay. Every known-folder location has
// the application folder "Lumivox" inside its root folder, and files there
// are created with their folders on demand.
//
// The archives and resource folders form one process-wide registry that
// lives until the process ends; nothing is ever removed from it. Register
// everything at start-up, before other threads look files up: the lists have
// no lock and are only read afterwards. Every other operation keeps no state
// and may run on any thread; two threads changing one file are not
// coordinated. The C-stream adapter's table has a lock of its own.
//
// Missing files are never an exception: opens give a handle that is not
// Valid, tests give false. Folders that must be created but cannot be raise
// std::filesystem::filesystem_error to the caller.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/Location.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace SB {

class ZipReader;
using ZipReaderPtr = std::shared_ptr<ZipReader>;

class FileSystem {
public:
    // The application's folder inside every known-folder location.
    static constexpr const char* ApplicationFolder = "Lumivox";

    // Registration (start-up only).
    static void AddArchive(ZipReaderPtr archive);
    static void AddResourcesSearchPath(const Path& folder);

    // At Resources: the first archive entry that opens (a memory copy, the
    // mode plays no part), else the first resource folder that holds the
    // name, opened with `mode` (the handle names the file even when the open
    // failed), else a handle without a stream and with an empty path.
    // At WorkingDir: the path as given. Elsewhere: the file inside the
    // location's application folder, whose missing folders are created; a
    // name without an extension is also made a folder when nothing of that
    // name exists.
    static FileHandle OpenFile(const Path& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    // Narrow names are the platform's native byte form of the path.
    static FileHandle OpenFile(const std::string& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    static FileHandle OpenFile(const char* path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    // Resources, then WorkingDir, then LocalAppData (whose handle is returned
    // as it comes).
    static FileHandle OpenFileAuto(const Path& path, IFile::MODE mode = IFile::FILE_READ);

    static bool IsFile(const Path& path, Location::Type location = Location::Resources);
    static bool IsDirectory(const Path& path, Location::Type location = Location::Resources);
    // True when the file's data is on this machine now. Linux has no
    // placeholder files, so this is "the resolved path exists".
    static bool IsLocal(const Path& path, Location::Type location = Location::Resources);
    // An absolute path is returned unchanged. At Resources: the path itself
    // when an archive holds it, else the first resource folder's file or
    // folder, else empty. At WorkingDir: the absolute form of an existing
    // file or folder, else empty. Elsewhere the path inside the location's
    // application folder, whether or not it exists.
    static Path GetAbsolutePath(const Path& path, Location::Type location);
    // Where OpenFile writes the path: at WorkingDir the path as given, at a
    // known folder inside the location's application folder, whose folders
    // are made; empty at Resources, which are never written.
    static Path GetWritePath(const Path& path, Location::Type location);
    // All three receive the last-write time (of the archive that holds the
    // path, else of the file); untouched when the path is found nowhere.
    static void GetTimes(const Path& path, time_t& a, time_t& b, time_t& c);
    // Appends to `names` the entries of the pattern's folder that match the
    // wildcard mask in its last component: a folder on disk, else the first
    // archive that has the folder (files only), else the first resource
    // folder that has it. False when none has it. `names` is not cleared.
    static bool GetFileList(const std::string& pattern, std::vector<std::string>& names, bool sortByDate = false);
    // The root folder of a location, without the application folder; "."
    // when the platform has none for it.
    static Path GetLocationFolder(Location::Type location);
    // The installations root with the application folder.
    static Path GetInstallationPath();
    static std::string GetNativePathString(const Path& path);
    // The parent folder followed by the native separator ("/" alone when the
    // path has no parent), for libraries that glue file names onto it.
    static std::string GetNativeParentPathString(const Path& path);
    static Path GetPathFromBytes(const uint8_t* utf8);
    // Local time as "YYYY-MM-DD_hh-mm-ss".
    static std::string GenDateTimeSecStr();
    // Logs the root folder of every location (information level).
    static void DumpSystemPaths();

    // Copies a file (archive entries included) or a folder tree; nothing
    // happens when `source` is found nowhere.
    static void Copy(const Path& source, Location::Type sourceLocation, const Path& destination,
                     Location::Type destinationLocation = Location::WorkingDir);
    // Removes a file, or a folder with everything in it. Never at Resources.
    static void Delete(const Path& path, Location::Type location);
    // False at Resources, when `from` does not exist, or when the rename fails.
    static bool Rename(const Path& from, const Path& to, Location::Type location);
    // Creates one folder level relative to the working directory; false when
    // it already was a folder. Throws when the parent does not exist.
    static bool MkDir(const Path& path);
    // Kept for callers that ask for shared access: a file keeps the
    // permissions it was created with, because granting everyone full
    // control would let any local user change it.
    static void GrantAllUsersFilePermission(const Path& path);

    // Case-sensitive whole-name match: "?" is any one character, "*" any run
    // of characters (also none).
    static bool WildCmp(const char* name, const char* mask);

    // The C-stream adapter: fopen/fclose/fread/fseek-shaped functions through
    // which a C library reads files via OpenFileAuto. The stream pointer is
    // the address of a heap-allocated FileHandle (its Tell plays ftell).
    // Modes: "w", "w+", "a", "a+", "r+" as in C; every other text reads.
    static std::FILE* HandleStreamOpen(const char* path, const char* mode);
    // Closes an adapter stream and returns 0; a stream the C library opened
    // itself goes to fclose.
    static int HandleStreamClose(std::FILE* stream);
    // Reads size * count bytes; returns the bytes (not items) read.
    static size_t HandleStreamRead(void* buffer, size_t size, size_t count, std::FILE* stream);
    // origin 0 (SEEK_SET), 1 (SEEK_CUR), 2 (SEEK_END): 0 on success; 1 for
    // another origin or a target before the start.
    static int HandleStreamSeek(std::FILE* stream, long offset, int origin);
};

} // namespace SB
