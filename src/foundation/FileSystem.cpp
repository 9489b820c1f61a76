/*
 * Turns a path and a location into a disk file, a folder or an archive entry, and opens, tests,
 * lists, copies, renames or deletes it. Resource lookups walk the registry, while the other
 * locations resolve through LocationFolder or the working directory. OpenFile, IsFile, IsDirectory
 * and GetAbsolutePath each carry their own copy of that branching, so a change of lookup order has
 * to be made in all of them. Copy is built from these calls and recurses into folders. The stream
 * adapter at the end records its open handles in a locked table, which is how closing tells them
 * from streams of the C library.
 */
#include "foundation/FileSystem.h"

#include "foundation/Assert.h"
#include "foundation/DiskFile.h"
#include "foundation/KeptForever.h"
#include "foundation/KnownFolders.h"
#include "foundation/Log.h"
#include "foundation/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;

namespace SB {
namespace {

// Both lists are searched front to back and the search stops at a hit, so an earlier entry hides a
// later one of the same name.
struct ResourceRegistry {
    std::vector<Path> searchPaths;
    std::vector<ZipReaderPtr> archives;
};

ResourceRegistry& Registry()
{
    // Built on first use, so registration works even from the initialiser of a static object in
    // another source file.
    static ResourceRegistry registry;
    return registry;
}

bool IsKnownFolderLocation(Location::Type location)
{
    // A range test over the enumerators: it depends on their order in Location::Type. A new known
    // folder must be declared between RoamingAppData and UserMusic, or LocationFolder will assert
    // on it.
    return location >= Location::RoamingAppData && location <= Location::UserMusic &&
           location != Location::WorkingDir;
}

// The root folder of a known-folder location with the application folder.
Path LocationFolder(Location::Type location)
{
    VXASSERT(IsKnownFolderLocation(location), "LocationFolder: %d is not a known-folder location",
             static_cast<int>(location));
    return FileSystem::GetLocationFolder(location) / FileSystem::ApplicationFolder;
}

// fopen succeeds on a folder here but every read fails; a folder is reported
// as a failed open so callers see what they would see elsewhere.
FileHandle OpenOnDisk(const Path& path, IFile::MODE mode)
{
    // The error_code overload answers false for a missing or unreadable path, where the plain one
    // could throw; a missing file must end as a handle that is not Valid.
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return FileHandle(std::make_shared<DiskFile>(Path(), mode), path);
    return FileHandle(std::make_shared<DiskFile>(path, mode), path);
}

// Follows symbolic links, so a link whose target is gone does not exist here. A path that cannot
// be examined also counts as absent.
bool Exists(const Path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsRegular(const Path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsDir(const Path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Whole seconds. On failure `time` keeps its value, and the result is the sole sign that it was
// not set.
bool LastWriteTime(const Path& path, time_t& time)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    time = status.st_mtime;
    return true;
}

// Creation time where the file system records one, else the last change of
// the contents, which is the closest stand-in.
bool CreationTime(const Path& path, std::pair<int64_t, uint32_t>& time)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0)
        return false;
    // stx_mask reports which fields were really filled in; without this test a file system that
    // records no birth time would yield a meaningless stamp.
    const struct statx_timestamp& stamp = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    time = {stamp.tv_sec, stamp.tv_nsec};
    return true;
}

// Appends files and subfolders alike, by bare name and in the unspecified order of the directory
// iterator. A folder that cannot be opened adds nothing, and an error half-way ends the listing
// but keeps the names already found.
void AppendMatches(const Path& folder, const std::string& mask, std::vector<std::string>& names)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (FileSystem::WildCmp(name.c_str(), mask.c_str()))
            names.push_back(std::move(name));
    }
}

// Raises the platform's file-system error when the parent folder of `path`
// (relative to the working directory) does not exist.
void RequireParentFolder(const Path& path)
{
    // canonical is called for its exception alone, since it throws when the path does not exist.
    // For "a.txt" the parent is empty, which canonical would reject, so the current folder stands
    // in for it.
    Path parent = path.parent_path();
    static_cast<void>(fs::canonical(parent.empty() ? fs::current_path() : parent));
}

// An address is in the map exactly while its adapter stream is open; HandleStreamClose relies on
// this to decide who owns a stream.
struct StreamRegistry {
    std::mutex mutex;
    // Open adapter streams: handle address to its path and open number.
    std::map<const FileHandle*, std::pair<std::string, uint64_t>> streams; // guarded by mutex
    uint64_t openCount = 0;                                                // guarded by mutex
};

// Never destroyed: objects with static lifetime (the text engine's fonts)
// close their streams from their destructors, which may run after a
// function-local registry would have gone.
StreamRegistry& Streams()
{
    static StreamRegistry* registry = SB::KeptForever(new StreamRegistry);
    return *registry;
}

} // namespace

void FileSystem::AddArchive(ZipReaderPtr archive)
{
    // A null archive must not get into the list, because every lookup dereferences the entries
    // without a test.
    VXASSERT(archive != nullptr, "AddArchive: no archive given");
    if (archive)
        Registry().archives.push_back(std::move(archive));
}

void FileSystem::AddResourcesSearchPath(const Path& folder)
{
    Registry().searchPaths.push_back(folder);
}

FileHandle FileSystem::OpenFile(const Path& path, IFile::MODE mode, Location::Type location)
{
    if (location == Location::Resources) {
        const ResourceRegistry& registry = Registry();
        for (const ZipReaderPtr& archive : registry.archives) {
            FileHandle handle = archive->OpenFile(path);
            if (handle.Valid())
                return handle;
        }
        for (const Path& folder : registry.searchPaths) {
            Path candidate = folder / path;
            // The first folder that holds the name settles the search, whatever comes of the open:
            // if that file cannot be opened, later folders are not tried.
            if (Exists(candidate))
                return OpenOnDisk(candidate, mode);
        }
        return FileHandle();
    }
    if (location == Location::WorkingDir)
        return OpenOnDisk(path, mode);

    // This makes the missing parent folders for every mode, so even a failed read can leave new
    // folders behind.
    const Path full = GetWritePath(path, location);
    FileHandle handle = OpenOnDisk(full, mode);
    if (!path.has_extension()) {
        // A name without an extension stands for a folder; only when nothing
        // of that name exists, so a file just created stays a file.
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link counts as something of that
        // name and is left alone. As an example, reading a missing "cache" fails, then creates the
        // folder "cache", and the handle returned is still not Valid.
        if (!fs::exists(fs::symlink_status(full, ec)))
            fs::create_directory(full);
    }
    return handle;
}

FileHandle FileSystem::OpenFile(const std::string& path, IFile::MODE mode, Location::Type location)
{
    return OpenFile(Path(path), mode, location);
}

FileHandle FileSystem::OpenFile(const char* path, IFile::MODE mode, Location::Type location)
{
    // Constructing a Path from a null pointer is undefined, so null is turned into the empty path.
    return OpenFile(Path(path ? path : ""), mode, location);
}

FileHandle FileSystem::OpenFileAuto(const Path& path, IFile::MODE mode)
{
    FileHandle handle = OpenFile(path, mode, Location::Resources);
    if (handle.Valid())
        return handle;
    handle = OpenFile(path, mode, Location::WorkingDir);
    if (handle.Valid())
        return handle;
    // Unlike the two attempts before it, this one has side effects: it creates the folders of the
    // application folder, and a missing name without an extension becomes a folder there, even
    // when the mode is reading.
    return OpenFile(path, mode, Location::LocalAppData);
}

// Regular files only, after following links; a folder, socket or device of that name gives false.
bool FileSystem::IsFile(const Path& path, Location::Type location)
{
    if (location == Location::Resources) {
        const ResourceRegistry& registry = Registry();
        for (const ZipReaderPtr& archive : registry.archives)
            if (archive->FileExists(path))
                return true;
        for (const Path& folder : registry.searchPaths)
            if (IsRegular(folder / path))
                return true;
        return false;
    }
    if (location == Location::WorkingDir)
        return IsRegular(path);
    return IsRegular(LocationFolder(location) / path);
}

bool FileSystem::IsDirectory(const Path& path, Location::Type location)
{
    if (location == Location::Resources) {
        const ResourceRegistry& registry = Registry();
        for (const ZipReaderPtr& archive : registry.archives)
            if (archive->DirExists(path))
                return true;
        for (const Path& folder : registry.searchPaths)
            if (IsDir(folder / path))
                return true;
        return false;
    }
    if (location == Location::WorkingDir)
        return IsDir(path);
    return IsDir(LocationFolder(location) / path);
}

bool FileSystem::IsLocal(const Path& path, Location::Type location)
{
    // GetAbsolutePath does not check known-folder paths for existence, so the stat is what decides
    // for them. An empty result means the lookup already failed.
    Path full = GetAbsolutePath(path, location);
    struct stat status {};
    return !full.empty() && ::stat(full.c_str(), &status) == 0;
}

Path FileSystem::GetWritePath(const Path& path, Location::Type location)
{
    if (location == Location::Resources)
        return Path();
    if (location == Location::WorkingDir)
        return path;
    // Known folders such as ~/.local/share may not exist yet on a fresh
    // account, so the whole chain down to the application folder is made.
    const Path root = LocationFolder(location);
    std::error_code ec;
    // The error is dropped on purpose of flow: if the folders could not be made, the path is still
    // returned and the later open of the file reports the failure.
    fs::create_directories(root, ec);
    // For "maps/a.vx" this gives root/maps/a.vx, and the step below creates root/maps but not the
    // file. An absolute `path` replaces the root altogether, as operator/ does for paths.
    Path full = root / path;
    if (full.has_parent_path())
        fs::create_directories(full.parent_path(), ec);
    return full;
}

Path FileSystem::GetAbsolutePath(const Path& path, Location::Type location)
{
    if (path.is_absolute())
        return path;
    if (location == Location::Resources) {
        const ResourceRegistry& registry = Registry();
        // An archive entry has no place of its own on disk, so its path goes back unchanged, in
        // the form that the archive lookups of the other calls accept.
        for (const ZipReaderPtr& archive : registry.archives)
            if (archive->FileExists(path) || archive->DirExists(path))
                return path;
        for (const Path& folder : registry.searchPaths) {
            Path candidate = folder / path;
            if (IsRegular(candidate) || IsDir(candidate))
                return candidate;
        }
        return Path();
    }
    if (location == Location::WorkingDir) {
        if (!IsRegular(path) && !IsDir(path))
            return Path();
        std::error_code ec;
        Path absolute = fs::absolute(path, ec);
        return ec ? Path() : absolute;
    }
    // Nothing is created here, which makes this the call for asking about a path; GetWritePath is
    // the one that prepares folders.
    return LocationFolder(location) / path;
}

void FileSystem::GetTimes(const Path& path, time_t& a, time_t& b, time_t& c)
{
    time_t time = 0;
    bool found = false;
    const ResourceRegistry& registry = Registry();
    for (const ZipReaderPtr& archive : registry.archives) {
        if (archive->FileExists(path) || archive->DirExists(path)) {
            // An entry takes the time of its archive file. If that file cannot be examined,
            // `found` stays false and the search goes on with the folders.
            found = LastWriteTime(archive->GetFilePath(), time);
            break;
        }
    }
    if (!found) {
        // Tells "no resource folder has it" from "one has it but its time could not be read". In
        // the second case the plain path below must not be tried, as it could name a different
        // file.
        bool searched = false;
        for (const Path& folder : registry.searchPaths) {
            Path candidate = folder / path;
            if (Exists(candidate)) {
                found = LastWriteTime(candidate, time);
                searched = true;
                break;
            }
        }
        if (!searched && Exists(path))
            found = LastWriteTime(path, time);
    }
    if (found)
        a = b = c = time;
}

bool FileSystem::GetFileList(const std::string& pattern, std::vector<std::string>& names, bool sortByDate)
{
    Path folder;
    std::string mask = "*";
    if (!pattern.empty()) {
        Path patternPath(pattern);
        mask = patternPath.filename().string();
        folder = patternPath.parent_path();
    }

    // Records that the folder was found, not that a name matched: an existing folder without
    // matches ends the search and returns true with nothing added.
    bool found = false;
    if (IsDir(folder)) {
        AppendMatches(folder, mask, names);
        found = true;
    }
    if (!found) {
        for (const ZipReaderPtr& archive : Registry().archives) {
            const ZipReader::Directory* directory = archive->GetDirectory(folder);
            if (!directory)
                continue;
            for (const auto& file : directory->m_files)
                if (WildCmp(file.first.c_str(), mask.c_str()))
                    names.push_back(file.first);
            found = true;
            break;
        }
    }
    if (!found) {
        for (const Path& searchPath : Registry().searchPaths) {
            Path candidate = searchPath / folder;
            if (IsDir(candidate)) {
                AppendMatches(candidate, mask, names);
                // Sorting joins `folder` with each name to read its time, so it must now point at
                // the place where the names were found.
                folder = candidate;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return false;

    if (sortByDate) {
        // Names whose time cannot be read (archive entries, earlier contents
        // of the list) go after the dated ones, in their present order.
        using Stamp = std::pair<int64_t, uint32_t>;
        const Stamp unknown{std::numeric_limits<int64_t>::max(), 0};
        std::vector<std::pair<Stamp, std::string>> dated;
        dated.reserve(names.size());
        // The whole list is sorted, including names the caller had in it before. They are moved
        // out here and moved back by index below, so both lists must keep the same length.
        for (std::string& name : names) {
            Stamp stamp;
            if (!CreationTime(folder / name, stamp))
                stamp = unknown;
            dated.emplace_back(stamp, std::move(name));
        }
        // Oldest first: pairs compare by seconds, then nanoseconds, so {100, 5} comes before {100,
        // 9} and that before {101, 0}.
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (size_t i = 0; i < dated.size(); ++i)
            names[i] = std::move(dated[i].second);
    }
    return true;
}

Path FileSystem::GetLocationFolder(Location::Type location)
{
    Path root;
    if (KnownFolders::GetRoot(location, root))
        return root;
    // Joined with the application folder this becomes "./Lumivox", so a location without a root
    // ends up under the working directory.
    return Path(".");
}

Path FileSystem::GetInstallationPath()
{
    return GetLocationFolder(Location::ProgramFiles) / ApplicationFolder;
}

std::string FileSystem::GetNativePathString(const Path& path)
{
    return path.string();
}

std::string FileSystem::GetNativeParentPathString(const Path& path)
{
    // A path without a parent lies in the working directory; "./" says so,
    // where a lone separator would point at the file-system root.
    if (!path.has_parent_path())
        return "./";
    std::string parent = path.parent_path().string();
    // "maps/a.vx" gives "maps/". For "/a.vx" the parent is already "/", and a second separator
    // must not be added.
    if (parent.empty() || parent.back() != '/')
        parent += '/';
    return parent;
}

Path FileSystem::GetPathFromBytes(const uint8_t* utf8)
{
    if (!utf8)
        return Path();
    return PathFromUtf8(reinterpret_cast<const char*>(utf8));
}

std::string FileSystem::GenDateTimeSecStr()
{
    time_t now = std::time(nullptr);
    struct tm local {};
    // The reentrant form fills a local struct, where localtime would share one static buffer
    // between threads.
    localtime_r(&now, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The zero-padded
    // fields, largest unit first, make the names sort by time as plain text.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u_%02u-%02u-%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
    return text;
}

void FileSystem::DumpSystemPaths()
{
    const std::string rule(74, '-');
    Print(LOG_INFO, "%s", rule.c_str());
    Print(LOG_INFO, "RoamingAppData: %s", GetLocationFolder(Location::RoamingAppData).c_str());
    Print(LOG_INFO, "LocalAppData: %s", GetLocationFolder(Location::LocalAppData).c_str());
    Print(LOG_INFO, "UserPictures: %s", GetLocationFolder(Location::UserPictures).c_str());
    Print(LOG_INFO, "UserVideos: %s", GetLocationFolder(Location::UserVideos).c_str());
    Print(LOG_INFO, "ProgramData: %s", GetLocationFolder(Location::ProgramData).c_str());
    Print(LOG_INFO, "ProgramFiles: %s", GetLocationFolder(Location::ProgramFiles).c_str());
    Print(LOG_INFO, "Temp: %s", GetLocationFolder(Location::Temp).c_str());
    Print(LOG_INFO, "%s", rule.c_str());
}

void FileSystem::Copy(const Path& source, Location::Type sourceLocation, const Path& destination,
                      Location::Type destinationLocation)
{
    if (IsFile(source, sourceLocation)) {
        FileHandle input = OpenFile(source, IFile::FILE_READ, sourceLocation);
        if (!input.Valid()) {
            Print(LOG_WARNING, "Copy: cannot open %s for reading", source.c_str());
            return;
        }
        size_t position = input.Tell();
        // The file is held in memory as a whole, so a copy needs as much free memory as the file
        // is long.
        std::string bytes(input.GetSize(), '\0');
        size_t read = 0;
        input.Read(bytes.data(), bytes.size(), &read);
        input.Seek(position);
        // After a short read this cuts off the zero filling, so that bytes which never came from
        // the source are not written.
        bytes.resize(read);
        FileHandle output = OpenFile(destination, IFile::FILE_WRITE, destinationLocation);
        if (!output.Valid() || !output.Write(bytes.data(), bytes.size()))
            Print(LOG_WARNING, "Copy: cannot write %s", output.GetPath().c_str());
        return;
    }
    if (!IsDirectory(source, sourceLocation))
        return;

    // The folder is made where its files will go: at a known-folder location
    // that is inside the application folder, not in the working directory.
    if (destinationLocation == Location::WorkingDir || destinationLocation == Location::Resources) {
        // create_directory makes one level only. In the recursion this check passes because each
        // folder is made before its contents are copied.
        RequireParentFolder(destination);
        fs::create_directory(destination);
    } else {
        // LocationFolder accepts known folders only, hence the separate branch. An existing folder
        // is no error in either branch, so copying onto an earlier copy merges into it.
        fs::create_directories(LocationFolder(destinationLocation) / destination);
    }
    // The listing is complete before the first child is copied, so files created by the copying
    // cannot turn up in it.
    std::vector<std::string> names;
    GetFileList(GetAbsolutePath(source, sourceLocation).string() + "/*", names, false);
    for (const std::string& name : names)
        Copy(source / name, sourceLocation, destination / name, destinationLocation);
}

void FileSystem::Delete(const Path& path, Location::Type location)
{
    if (location == Location::Resources)
        return;
    // An empty `path` at a known folder names the application folder itself, and everything in it
    // would go.
    Path target = location == Location::WorkingDir ? path : LocationFolder(location) / path;
    std::error_code ec;
    if (IsRegular(target))
        fs::remove(target, ec);
    else if (IsDir(target))
        fs::remove_all(target, ec);
    else
        return;
    if (ec)
        Print(LOG_WARNING, "Cannot delete %s: %s", target.c_str(), ec.message().c_str());
}

bool FileSystem::Rename(const Path& from, const Path& to, Location::Type location)
{
    if (location == Location::Resources)
        return false;
    Path source = from;
    Path target = to;
    if (location != Location::WorkingDir) {
        Path root = LocationFolder(location);
        source = root / from;
        target = root / to;
    }
    if (!IsRegular(source) && !IsDir(source))
        return false;
    std::error_code ec;
    // An existing target file is replaced. The target's parent folder is not created, and a move
    // to another file system fails; both failures come back as false.
    fs::rename(source, target, ec);
    return !ec;
}

bool FileSystem::MkDir(const Path& path)
{
    RequireParentFolder(path);
    return fs::create_directory(path);
}

void FileSystem::GrantAllUsersFilePermission(const Path&)
{
}

bool FileSystem::WildCmp(const char* name, const char* mask)
{
    if (!name || !mask)
        return false;
    // Greedy match with one back-tracking point: the last "*" seen absorbs one
    // more character whenever the rest fails. It accepts exactly what the
    // recursive definition accepts, in time linear in name times mask rather
    // than exponential in the number of stars.
    const char* starMask = nullptr;
    // Where the part of the name left over by the last star begins; it moves one character on with
    // each retry.
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            // The star first absorbs nothing: matching goes on with the mask after it at the same
            // character of the name.
            starMask = ++mask;
            starName = name;
        } else if (*mask && (*mask == '?' || *mask == *name)) {
            ++mask;
            ++name;
        } else if (starMask) {
            // Retry with the star one character longer. For "abcb" and "*b", the star takes "a",
            // then "b" matches but "c" is left over; the star grows to "ab" and then "abc", and
            // the final "b" matches. Only the last star needs retrying, since an earlier one has
            // already matched its part at the earliest place.
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, and remaining stars can match nothing: "a" fits "a**" but not "a?".
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

std::FILE* FileSystem::HandleStreamOpen(const char* path, const char* mode)
{
    if (!path)
        return nullptr;
    IFile::MODE fileMode = IFile::FILE_READ;
    if (mode) {
        // Modes are compared as whole strings, so a text such as "rb" matches none of them and
        // keeps FILE_READ.
        if (std::strcmp(mode, "w") == 0)
            fileMode = IFile::FILE_WRITE;
        else if (std::strcmp(mode, "w+") == 0)
            fileMode = IFile::FILE_WRITE_UPDATE;
        else if (std::strcmp(mode, "a") == 0)
            fileMode = IFile::FILE_APPEND;
        else if (std::strcmp(mode, "a+") == 0)
            fileMode = IFile::FILE_APPEND_UPDATE;
        else if (std::strcmp(mode, "r+") == 0)
            fileMode = IFile::FILE_READ_UPDATE;
    }
    // The handle lives on the heap because its address serves as the stream pointer and must stay
    // the same until the close.
    auto handle = std::make_unique<FileHandle>(OpenFileAuto(Path(path), fileMode));
    if (!handle->Valid())
        return nullptr;
    StreamRegistry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.streams[handle.get()] = {path, ++registry.openCount};
    // Ownership leaves the unique_ptr only once the table holds the entry; if the insertion
    // throws, the handle is still freed.
    return reinterpret_cast<std::FILE*>(handle.release());
}

int FileSystem::HandleStreamClose(std::FILE* stream)
{
    if (!stream)
        return EOF;
    auto* handle = reinterpret_cast<FileHandle*>(stream);
    {
        StreamRegistry& registry = Streams();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The lookup compares addresses and never reads through the pointer, so a genuine FILE may
        // be passed in.
        auto it = registry.streams.find(handle);
        if (it != registry.streams.end()) {
            // Entry and handle go under the same lock. Another thread whose new handle gets the
            // freed address cannot register it until the old entry is gone.
            registry.streams.erase(it);
            delete handle;
            return 0;
        }
    }
    return std::fclose(stream);
}

size_t FileSystem::HandleStreamRead(void* buffer, size_t size, size_t count, std::FILE* stream)
{
    if (!stream || !buffer || size == 0 || count == 0)
        return 0;
    // Refuses a request whose byte count would overflow; size * count would wrap to a small number
    // and pass for a complete read.
    if (count > std::numeric_limits<size_t>::max() / size)
        return 0;
    // Reading and seeking do not consult the table, so the stream must come from HandleStreamOpen
    // and still be open; a FILE of the C library is accepted by HandleStreamClose alone.
    const auto* handle = reinterpret_cast<const FileHandle*>(stream);
    size_t read = 0;
    handle->Read(static_cast<char*>(buffer), size * count, &read);
    // With size 4 and count 10 a full read returns 40, where fread would return 10.
    return read;
}

int FileSystem::HandleStreamSeek(std::FILE* stream, long offset, int origin)
{
    if (!stream)
        return 1;
    const auto* handle = reinterpret_cast<const FileHandle*>(stream);
    // Signed, so that a negative offset can be added to the unsigned position or size.
    long long base = 0;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<long long>(handle->Tell()); break;
    case SEEK_END: base = static_cast<long long>(handle->GetSize()); break;
    default: return 1;
    }
    // In a stream of 100 bytes, SEEK_END with -10 gives 90, while -101 gives -1 and is refused. A
    // target past the end is not checked here but handed on to the stream.
    long long target = base + offset;
    // A position before the start would wrap to a huge offset.
    if (target < 0)
        return 1;
    handle->Seek(static_cast<size_t>(target));
    return 0;
}

} // namespace SB
