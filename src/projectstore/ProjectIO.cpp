#include "projectstore/ProjectIO.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ZipReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace ProjectIO {

namespace fs = std::filesystem;

namespace {

// The projects this process opened or created, for sharing an open project
// and for telling this process's own files from another process's.
struct OpenProjects {
    std::mutex mutex;
    // OpenProject's registry: the path as passed to a weak reference.
    std::map<SB::Path, std::weak_ptr<ProjectImplInterface>> byPath; // guarded by mutex
    // Projects made by CreateProject, which the registry does not name.
    std::vector<std::weak_ptr<ProjectImplInterface>> created; // guarded by mutex
};

OpenProjects& Projects()
{
    static OpenProjects* projects = new OpenProjects(); // outlives late destructors
    return *projects;
}

// Serialises OpenProject and CreateProject, so that two threads opening one
// path share one implementation and never create over each other.
std::mutex& OpenMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Every project of this process that is still alive. The strong references
// are taken outside the lock: dropping the last one runs a destructor that
// must not find the lock held.
std::vector<std::shared_ptr<ProjectImplInterface>> LiveProjects()
{
    std::vector<std::weak_ptr<ProjectImplInterface>> candidates;
    {
        OpenProjects& projects = Projects();
        std::lock_guard<std::mutex> lock(projects.mutex);
        for (const auto& entry : projects.byPath)
            candidates.push_back(entry.second);
        candidates.insert(candidates.end(), projects.created.begin(), projects.created.end());
    }
    std::vector<std::shared_ptr<ProjectImplInterface>> live;
    for (const auto& candidate : candidates)
        if (auto project = candidate.lock())
            live.push_back(std::move(project));
    return live;
}

SB::Path Canonical(const SB::Path& path)
{
    std::error_code error;
    SB::Path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// True when `inner` is `outer` or lies inside it.
bool IsWithin(const SB::Path& inner, const SB::Path& outer)
{
    const SB::Path a = Canonical(inner);
    const SB::Path b = Canonical(outer);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty() && std::next(bi) == b.end())
            break; // a trailing separator
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

// A project of this process keeps its database open in `folder`.
bool DatabaseOpenInThisProcess(const SB::Path& folder)
{
    const SB::Path wanted = Canonical(folder);
    for (const auto& project : LiveProjects()) {
        const SB::Path held = project->GetDatabaseFolder();
        if (!held.empty() && Canonical(held) == wanted && project->GetDBAccessor().IsOpen())
            return true;
    }
    return false;
}

// A live project of this process has its files in `folder` or below it.
bool ProjectFilesInUse(const SB::Path& folder)
{
    for (const auto& project : LiveProjects()) {
        const SB::Path projectFolder = project->GetProjectFolder();
        if (!projectFolder.empty() && IsWithin(projectFolder, folder))
            return true;
    }
    return false;
}

bool PathExists(const SB::Path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Another process has the LevelDB database of `folder` open. Called only for
// folders this process does not hold open (see IsFileLockedByAnotherProcess).
bool DatabaseHeldElsewhere(const SB::Path& folder)
{
    const SB::Path lockFile = folder / "LOCK";
    return PathExists(lockFile) && IsFileLockedByAnotherProcess(lockFile);
}

// "a.vxg" or "b.ims": nothing but a file name.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The regular files of `folder` matching `mask`.
std::vector<std::string> ListFiles(const SB::Path& folder, const char* mask)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList((folder / mask).string(), names);
    std::vector<std::string> files;
    for (auto& name : names) {
        std::error_code error;
        if (fs::is_regular_file(folder / name, error))
            files.push_back(std::move(name));
    }
    return files;
}

// Unpacks the archive into `folder`; false when it is missing, not a valid
// archive, or not every entry could be written.
bool UnzipArchive(const SB::Path& archive, const SB::Path& folder)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return false;
    SB::ZipReader reader(file);
    if (!reader.IsValid()) {
        Print(LOG_WARNING, "%s is not a valid database archive", archive.c_str());
        return false;
    }
    if (!reader.UnzipTo(folder)) {
        Print(LOG_ERROR, "The database archive %s could not be unpacked completely into %s", archive.c_str(),
              folder.c_str());
        return false;
    }
    return true;
}

// Opens the project's working database, restoring it from the archive (or
// the archive's backup) when it is missing or cannot be opened.
void OpenOrRestoreDatabase(ProjectImplInterface* impl)
{
    const SB::Path folder = impl->GetDatabaseFolder();
    const SB::Path archive = impl->GetArchivePath();
    const SB::Path backup = archive.parent_path() / (archive.stem().string() + ".bak");
    DBAccessor::OpenOptions options = DBAccessor::OpenOptions::ForOpen();

    std::error_code error;
    const bool folderExists = fs::exists(folder, error) && !error;
    if (folderExists && impl->InitDB(options))
        return;

    // A damaged archive is not copied over the backup: only an archive that
    // was unpacked completely replaces it.
    if (UnzipArchive(archive, folder)) {
        if (SB::FileSystem::IsFile(archive, SB::Location::WorkingDir))
            SB::FileSystem::Copy(archive, SB::Location::WorkingDir, backup, SB::Location::WorkingDir);
    } else if (PathExists(backup)) {
        if (!UnzipArchive(backup, folder))
            VXASSERT(impl->InitDB(options), "No valid .vxm or .bak files found to initialize project database.");
    }

    options.createIfMissing = true;
    VXASSERT(impl->InitDB(options), "Can not open DB in %s", impl->GetPathToVxgFile().c_str());
}

// The readers of other formats come with their own implementations; until
// then such paths open as a project without files.
Project OpenImaris(const SB::Path& folder, const std::string& name)
{
    Print(LOG_ERROR, "OpenProject: Imaris files are not supported: %s",
          (folder / (name + ".ims")).c_str());
    return Project();
}

Project OpenMouselight(const SB::Path& path)
{
    Print(LOG_ERROR, "OpenProject: %s is not a project", path.c_str());
    return Project();
}

} // namespace

// --- Recognising -------------------------------------------------------------

bool ResolveProjectPath(const SB::Path& path, SB::Path& folder, std::string& name, bool& isImaris)
{
    const SB::Path absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::WorkingDir);
    folder = absolute;
    isImaris = false;
    if (absolute.empty())
        return false;

    const SB::Path extension = absolute.extension();
    if (extension == ".vxg" || extension == ".ims") {
        isImaris = extension == ".ims";
        name = absolute.stem().string();
        folder = absolute.parent_path();
        return true;
    }

    std::error_code error;
    if (!fs::is_directory(absolute, error))
        return false;
    SB::Path directory = absolute.lexically_normal();
    if (!directory.has_filename())
        directory = directory.parent_path(); // "/data/brain/" names brain
    const std::string last = directory.filename().string();

    if (PathExists(absolute / (last + ".vxg"))) {
        name = last;
        return true;
    }
    if (PathExists(absolute / (last + ".ims"))) {
        isImaris = true;
        name = last;
        return true;
    }
    std::vector<std::string> candidates = ListFiles(absolute, "*.vxg");
    if (candidates.size() == 1) {
        name = SB::Path(candidates.front()).stem().string();
        return true;
    }
    candidates = ListFiles(absolute, "*.ims");
    if (candidates.size() == 1) {
        isImaris = true;
        name = SB::Path(candidates.front()).stem().string();
        return true;
    }
    return false;
}

bool IsAProjectFile(const SB::Path& path)
{
    bool isImaris = false;
    return IsAProjectFile(path, &isImaris);
}

bool IsAProjectFile(const SB::Path& path, bool* isImaris)
{
    VXASSERT(isImaris != nullptr, "IsAProjectFile: isImaris must not be null");
    if (isImaris == nullptr || ::access(path.c_str(), F_OK) != 0)
        return false;
    SB::Path folder;
    std::string name;
    if (!ResolveProjectPath(path, folder, name, *isImaris))
        return false;

    SB::FileHandle blockFile =
        SB::FileSystem::OpenFile(folder / (name + ".vxg"), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    uint32_t magic = 0;
    if (blockFile.Valid() && blockFile.ReadUInt(magic) && magic == IO_MAGIC_INT)
        return true;
    return SB::FileSystem::IsFile(folder / (name + ".ims"), SB::Location::WorkingDir);
}

bool IsFileLockedByAnotherProcess(const SB::Path& lockFile)
{
    // POSIX record locks (LevelDB's) are per process: F_GETLK reports only
    // those of other processes. Closing this descriptor drops every lock this
    // process holds on the file, hence the rule in the header.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    const int result = ::fcntl(fd, F_GETLK, &probe);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        Print(LOG_ERROR, "Cannot test the lock of %s: %s", lockFile.c_str(), std::strerror(error));
        return true;
    }
    return probe.l_type != F_UNLCK;
}

bool WasProjectFileOpened(const SB::Path& path)
{
    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ResolveProjectPath(path, folder, name, isImaris))
        return false;
    const SB::Path databaseFolder = folder / ("." + name + "_meta");
    if (!PathExists(databaseFolder) || !PathExists(databaseFolder / "LOCK"))
        return false;
    // Probing a database this process holds would release its lock.
    if (DatabaseOpenInThisProcess(databaseFolder))
        return false;
    return IsFileLockedByAnotherProcess(databaseFolder / "LOCK");
}

// --- Opening and creating ----------------------------------------------------

Project OpenProject(const SB::Path& path)
{
    std::lock_guard<std::mutex> openLock(OpenMutex());
    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");

    std::shared_ptr<ProjectImplInterface> shared;
    {
        OpenProjects& projects = Projects();
        std::lock_guard<std::mutex> lock(projects.mutex);
        auto entry = projects.byPath.find(path);
        if (entry != projects.byPath.end())
            shared = entry->second.lock();
        if (!shared) {
            for (auto it = projects.byPath.begin(); it != projects.byPath.end();)
                it = it->second.expired() ? projects.byPath.erase(it) : std::next(it);
        }
    }
    if (shared)
        return Project(std::move(shared));

    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ResolveProjectPath(path, folder, name, isImaris))
        return OpenMouselight(path);
    if (isImaris)
        return OpenImaris(folder, name);

    Project handle;
    auto impl = std::static_pointer_cast<ProjectImplStandard>(handle.GetImplementation());
    impl->SetPaths(folder, name);
    impl->SetBlockFile(SB::FileSystem::OpenFile(folder / (name + ".vxg"), SB::IFile::FILE_READ_UPDATE,
                                                SB::Location::WorkingDir));
    {
        OpenProjects& projects = Projects();
        std::lock_guard<std::mutex> lock(projects.mutex);
        projects.byPath[path] = impl;
    }

    impl->CreateIndex();

    // A project whose block file cannot be read is closed without touching
    // its files, so a database opened for it would stay behind in the local
    // application data and be taken up by the next project of that name.
    const SB::Path databaseFolder = impl->GetDatabaseFolder();
    if (impl->GetStatus() == PS_INVALID) {
        Print(LOG_ERROR, "OpenProject: %s cannot be read; its database is not opened", impl->GetPathToVxgFile().c_str());
    } else if (DatabaseHeldElsewhere(databaseFolder)) {
        // Restoring into it would overwrite another process's open database.
        Print(LOG_ERROR, "OpenProject: the database %s of %s is in use by another process", databaseFolder.c_str(),
              impl->GetPathToVxgFile().c_str());
    } else {
        OpenOrRestoreDatabase(impl.get());
    }
    if (impl->GetDBAccessor().IsOpen())
        impl->SetExperiment(impl->GetCurrentExperiment());

    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    return handle;
}

Project CreateProject(const SB::Path& folder, const std::string& projectName)
{
    std::lock_guard<std::mutex> openLock(OpenMutex());
    Project handle;

    // The project folder is removed with everything in it: it must be a
    // folder of its own inside `folder`.
    const bool plainName = IsPlainName(projectName);
    VXASSERT(plainName, "CreateProject: \"%s\" is not a plain project name", projectName.c_str());
    if (!plainName)
        return handle;
    const SB::Path path = folder / projectName;

    // Removing the files of a project this process has open would let its
    // close write them back into the new project.
    if (ProjectFilesInUse(path)) {
        VXASSERT(false, "Couldn't overwrite project, it may be opened by other instance. Failed with error: %s",
                 "the project is open");
        return handle;
    }
    std::error_code error;
    if (fs::exists(path, error) && !error)
        fs::remove_all(path, error);
    if (error) {
        VXASSERT(false, "Couldn't overwrite project, it may be opened by other instance. Failed with error: %s",
                 error.message().c_str());
        return handle;
    }
    VXASSERT(!PathExists(path), "Can not erase %s", path.c_str());

    const bool created = fs::create_directories(path, error);
    if (error) {
        VXASSERT(false, "Can not create %s: %s", path.c_str(), error.message().c_str());
        return handle;
    }
    VXASSERT(created, "Can not create %s", path.c_str());

    auto impl = std::static_pointer_cast<ProjectImplStandard>(handle.GetImplementation());
    impl->SetPaths(path, projectName);

    const SB::Path databaseFolder = impl->GetDatabaseFolder();
    if (DatabaseHeldElsewhere(databaseFolder)) {
        // Another process works in this folder: deleting it would destroy
        // that process's annotations.
        VXASSERT(false, "Can not init DB in %s: the database folder %s is in use by another process", path.c_str(),
                 databaseFolder.c_str());
    } else {
        // A stale working copy of an earlier project of this name.
        if (SB::FileSystem::IsDirectory(databaseFolder, SB::Location::WorkingDir))
            SB::FileSystem::Delete(databaseFolder, SB::Location::WorkingDir);
        const DBAccessor::OpenOptions options = DBAccessor::OpenOptions::ForCreate();
        VXASSERT(impl->InitDB(options), "Can not init DB in %s", path.c_str());
    }

    impl->SetBlockFile(SB::FileSystem::OpenFile(path / (projectName + ".vxg"), SB::IFile::FILE_APPEND_PLUS,
                                                SB::Location::WorkingDir));
    impl->ResetBlockCounters();
    {
        OpenProjects& projects = Projects();
        std::lock_guard<std::mutex> lock(projects.mutex);
        auto expired = [](const std::weak_ptr<ProjectImplInterface>& p) { return p.expired(); };
        projects.created.erase(std::remove_if(projects.created.begin(), projects.created.end(), expired),
                               projects.created.end());
        projects.created.push_back(impl);
    }
    return handle;
}

// --- Types -------------------------------------------------------------------

Raster::DataType DataTypeAndChannelToRasterType(DataType type, Channels channels)
{
    static constexpr Raster::DataType kTypes[5][4] = {
        {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8},
        {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16},
        {Raster::R32, Raster::RG32, Raster::RGB32, Raster::RGBA32},
        {Raster::RHF, Raster::RGHF, Raster::RGBHF, Raster::RGBAHF},
        {Raster::RF, Raster::RGF, Raster::RGBF, Raster::RGBAF},
    };
    const int t = static_cast<int>(type);
    const int c = static_cast<int>(channels);
    if (t < 0 || t > 4 || c < 1 || c > 4)
        return Raster::INVALID_TYPE;
    return kTypes[t][c - 1];
}

void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, DataType& type, Channels& channels)
{
    for (int t = 0; t <= 4; ++t) {
        for (int c = 1; c <= 4; ++c) {
            if (DataTypeAndChannelToRasterType(static_cast<DataType>(t), static_cast<Channels>(c)) == rasterType &&
                rasterType != Raster::INVALID_TYPE) {
                type = static_cast<DataType>(t);
                channels = static_cast<Channels>(c);
                return;
            }
        }
    }
    type = static_cast<DataType>(-1);
    channels = static_cast<Channels>(-1);
}

std::string GetDataTypeAsString(DataType type)
{
    switch (type) {
    case UINT8: return "8-Bit";
    case UINT16: return "16-Bit";
    case UINT32: return "32-Bit";
    case HALF_FLOAT: return "Half-Float";
    case FLOAT: return "Float";
    }
    return std::string();
}

} // namespace ProjectIO
