#include "projectstore/ProjectIO.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/DatabaseFolderOwner.h"
#include "projectstore/ProjectImplMouselight.h"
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
#include <fstream>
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

// Another process has the LevelDB database of `folder` open, or holds the
// folder for a project it has not closed (its mark names a process that
// runs). Called only for folders this process does not hold open (see
// IsFileLockedByAnotherProcess).
bool DatabaseHeldElsewhere(const SB::Path& folder)
{
    const SB::Path lockFile = folder / "LOCK";
    if (PathExists(lockFile) && IsFileLockedByAnotherProcess(lockFile))
        return true;
    DatabaseFolderOwner owner;
    return DatabaseFolderOwner::Inspect(folder, owner) == DatabaseFolderOwner::State::Held;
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

// Unpacks the archive into `folder`. Empty when it was unpacked, else why
// not, as words that follow the archive's name: "is missing", "cannot be
// read", "is damaged (...)".
std::string UnpackArchive(const SB::Path& archive, const SB::Path& folder)
{
    if (!PathExists(archive))
        return "is missing";
    SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return "cannot be read";
    SB::ZipReader reader(file);
    if (!reader.IsValid()) {
        Print(LOG_WARNING, "%s is not a valid database archive", archive.c_str());
        return "is damaged (not a valid archive)";
    }
    if (!reader.UnzipTo(folder)) {
        Print(LOG_ERROR, "The database archive %s could not be unpacked completely into %s", archive.c_str(),
              folder.c_str());
        return "is damaged (it could not be unpacked completely)";
    }
    return {};
}

// What a project that gets no database from its archive nor from the
// archive's backup has lost: one sentence naming both files and why each
// gave nothing.
std::string LostDatabaseWarning(ProjectImplInterface* impl, const SB::Path& archive, const std::string& archiveWhy,
                                const SB::Path& backup, const std::string& backupWhy)
{
    const std::string files =
        archiveWhy == "is missing" && backupWhy == "is missing"
            ? SB::PathToUtf8(archive) + " and the backup " + SB::PathToUtf8(backup.filename()) + " are missing"
            : SB::PathToUtf8(archive) + " " + archiveWhy + " and the backup " + SB::PathToUtf8(backup.filename()) +
                  " " + backupWhy;
    return SB::PathToUtf8(impl->GetPathToVxgFile()) + ": its database archive " + files +
           "; the voxel size, voxel unit and annotations they held are lost (the project opens with "
           "a new, empty database)";
}

// For a read-only opening of a project without archive or backup: copies
// into `folder` the working database that a process which ended before
// packing it left for this project (a crash at the archive step), and keeps
// a warning saying so. False when there is none.
bool CopyLeftWorkingDatabase(ProjectImplInterface* impl, const SB::Path& folder)
{
    const SB::Path working = ProjectImplInterface::LocalDatabaseFolder(impl->GetName());
    DatabaseFolderOwner owner;
    if (DatabaseFolderOwner::Inspect(working, owner) != DatabaseFolderOwner::State::Stale ||
        !owner.Owns(impl->GetArchivePath()))
        return false;
    std::error_code error;
    fs::copy(working, folder, fs::copy_options::recursive, error);
    if (error) {
        fs::remove_all(folder, error);
        return false;
    }
    const std::string warning = SB::PathToUtf8(impl->GetPathToVxgFile()) + ": its database archive " +
                                SB::PathToUtf8(impl->GetArchivePath()) +
                                " is missing; the database is read from the working copy " + SB::PathToUtf8(working) +
                                " left by process " + std::to_string(owner.process.pid) +
                                ", which ended before writing the archive (opening the project for writing puts "
                                "it back into the archive)";
    Print(LOG_WARNING, "%s", warning.c_str());
    impl->SetDatabaseWarning(warning);
    return true;
}

// Opens the project's working database, restoring it from the archive (or
// the archive's backup) when it is missing or cannot be opened. A working
// folder left by a process that ended is taken up when it is this project's
// and reclaimed (ReclaimDatabaseFolder) when it is another's or nobody's.
// With `archiveExpected` (a native project, which always packs its database
// on closing), finding no database at all is a loss: logged as a warning and
// kept as the project's database warning.
void OpenOrRestoreDatabase(ProjectImplInterface* impl, bool archiveExpected)
{
    const SB::Path folder = impl->GetDatabaseFolder();
    const SB::Path archive = impl->GetArchivePath();
    const SB::Path backup = archive.parent_path() / (archive.stem().string() + ".bak");
    DBAccessor::OpenOptions options = DBAccessor::OpenOptions::ForOpen();
    const auto noteLoss = [&](const std::string& archiveWhy, const std::string& backupWhy) {
        if (!archiveExpected)
            return;
        const std::string warning = LostDatabaseWarning(impl, archive, archiveWhy, backup, backupWhy);
        Print(LOG_WARNING, "%s", warning.c_str());
        impl->SetDatabaseWarning(warning);
    };

    std::error_code error;
    if (impl->IsReadOnly()) {
        // A fresh copy of the archive (or of its backup), and nothing
        // written beside the project.
        fs::remove_all(folder, error);
        if (const std::string archiveWhy = UnpackArchive(archive, folder); !archiveWhy.empty()) {
            const std::string backupWhy = UnpackArchive(backup, folder);
            if (!backupWhy.empty() && !CopyLeftWorkingDatabase(impl, folder))
                noteLoss(archiveWhy, backupWhy);
        }
        options.createIfMissing = true;
        options.scratch = true;
        if (!impl->InitDB(options))
            Print(LOG_ERROR, "Can not open the database of %s in %s", SB::PathToUtf8(impl->GetPathToVxgFile()).c_str(),
                  SB::PathToUtf8(folder).c_str());
        return;
    }
    DatabaseFolderOwner owner;
    const DatabaseFolderOwner::State state = DatabaseFolderOwner::Inspect(folder, owner);
    if (state == DatabaseFolderOwner::State::Stale && owner.Owns(archive) && !owner.process.IsThisProcess())
        Print(LOG_WARNING,
              "%s: taking up its working database %s, left by process %lld, which ended without closing the "
              "project; its annotations go into %s when the project closes",
              SB::PathToUtf8(impl->GetPathToVxgFile()).c_str(), SB::PathToUtf8(folder).c_str(),
              static_cast<long long>(owner.process.pid), SB::PathToUtf8(archive).c_str());
    else if (state != DatabaseFolderOwner::State::Absent)
        ReclaimDatabaseFolder(folder, archive);
    const bool folderExists = fs::exists(folder, error) && !error;
    if (folderExists && impl->InitDB(options))
        return;

    // A damaged archive is not copied over the backup: only an archive that
    // was unpacked completely replaces it.
    const std::string archiveWhy = UnpackArchive(archive, folder);
    if (archiveWhy.empty()) {
        if (SB::FileSystem::IsFile(archive, SB::Location::WorkingDir))
            SB::FileSystem::Copy(archive, SB::Location::WorkingDir, backup, SB::Location::WorkingDir);
    } else if (const std::string backupWhy = UnpackArchive(backup, folder); !backupWhy.empty()) {
        // What a damaged backup left unpacked may still open; else the loss
        // is said, naming what was wrong with each file.
        const bool opened = backupWhy != "is missing" && impl->InitDB(options);
        if (!opened) {
            if (backupWhy != "is missing")
                Print(LOG_ERROR, "No valid .vxm or .bak files found to initialize the database of %s",
                      SB::PathToUtf8(impl->GetPathToVxgFile()).c_str());
            noteLoss(archiveWhy, backupWhy);
        }
    }

    options.createIfMissing = true;
    const bool opened = impl->InitDB(options);
    if (!opened)
        Print(LOG_ERROR, "Can not open the database of %s in %s", SB::PathToUtf8(impl->GetPathToVxgFile()).c_str(),
              SB::PathToUtf8(folder).c_str());
}

// --- Backends ---------------------------------------------------------------------

struct Backends {
    std::mutex mutex;
    std::map<std::string, ProjectBackend> byKind; // guarded by mutex
};

Backends& RegisteredBackends()
{
    static Backends* backends = new Backends(); // outlives late destructors
    return *backends;
}

void Register(const SB::Path& path, const std::shared_ptr<ProjectImplInterface>& impl)
{
    OpenProjects& projects = Projects();
    std::lock_guard<std::mutex> lock(projects.mutex);
    projects.byPath[path] = impl;
}

SB::Path BackupOf(const SB::Path& archive)
{
    return archive.parent_path() / (archive.stem().string() + ".bak");
}

// An Imaris file presented by the backend its reader registered; `why`
// (when given) receives the failure it alone knows of.
Project OpenImarisLocked(const SB::Path& path, const SB::Path& folder, const std::string& name, SB::Status* why)
{
    const ProjectBackend backend = GetProjectBackend(kImarisBackend);
    if (!backend.create || !backend.open) {
        const std::string file = SB::PathToUtf8(folder / (name + ".ims"));
        Print(LOG_ERROR, "OpenProject: Imaris files cannot be read by this build: %s", file.c_str());
        if (why)
            *why = SB::Status::Unsupported("Imaris files cannot be read by this build: " + file);
        return Project();
    }
    Project handle = Project::CreateImaris();
    std::shared_ptr<ProjectImplInterface> impl = handle.GetImplementation();
    backend.open(*impl, folder, name);
    Register(path, impl);
    impl->CreateIndex();

    // The file's own annotations are imported into a new database only:
    // one restored from the archive holds them already (and whatever the
    // user did to them since).
    const SB::Path databaseFolder = impl->GetDatabaseFolder();
    const SB::Path archive = impl->GetArchivePath();
    const bool newDatabase = !PathExists(databaseFolder) && !PathExists(archive) && !PathExists(BackupOf(archive));
    if (impl->GetStatus() == PS_INVALID) {
        Print(LOG_ERROR, "OpenProject: %s cannot be read; its database is not opened",
              SB::PathToUtf8(impl->GetPathToVxgFile()).c_str());
    } else if (DatabaseHeldElsewhere(databaseFolder)) {
        Print(LOG_ERROR, "OpenProject: the database %s of %s is in use by another process",
              SB::PathToUtf8(databaseFolder).c_str(), SB::PathToUtf8(impl->GetPathToVxgFile()).c_str());
    } else {
        OpenOrRestoreDatabase(impl.get(), false);
    }
    if (impl->GetDBAccessor().IsOpen())
        impl->SetExperiment(impl->GetCurrentExperiment());

    const int n = 1 << std::clamp(impl->GetPyramidHeight(), 0, 30);
    const glm::ivec3 b = impl->GetBlockSize();
    glm::vec3 extent(0.0f);
    if (impl->GetTreeK() == 8)
        extent = glm::vec3(float(b.x) * n, float(b.y) * n, float(b.z) * n);
    else if (impl->GetTreeK() == 4)
        extent = glm::vec3(float(b.x) * n, float(b.y) * n, float(b.z));
    impl->SetCoordinateFrame(CoordinateFrame::FromCorner(impl->GetVoxelSize(), extent));
    if (newDatabase && impl->GetDBAccessor().IsOpen() && backend.importFileAnnotations)
        backend.importFileAnnotations(*impl);
    return handle;
}

// Opens the tree's database beside the description, or restores it from the
// archive (or its backup). The archive is kept as the backup while the
// project is open; closing the project writes a new archive.
void OpenMouselightDatabase(ProjectImplMouselight& impl)
{
    const SB::Path folder = impl.GetDatabaseFolder();
    const SB::Path archive = impl.GetArchivePath();
    const SB::Path backup = BackupOf(archive);
    DBAccessor::OpenOptions options = DBAccessor::OpenOptions::ForOpen();

    // Restoring into a database another process has open would overwrite it.
    if (DatabaseHeldElsewhere(folder)) {
        Print(LOG_ERROR, "OpenMouselight: the database %s is in use by another process",
              SB::PathToUtf8(folder).c_str());
        return;
    }
    if (PathExists(folder) && impl.InitDB(options)) {
        if (PathExists(archive))
            SB::FileSystem::Rename(archive, backup, SB::Location::WorkingDir);
        return;
    }

    bool restored = UnpackArchive(archive, folder).empty();
    if (!restored && PathExists(backup)) {
        SB::FileSystem::Rename(backup, archive, SB::Location::WorkingDir);
        restored = UnpackArchive(archive, folder).empty();
    }
    options.createIfMissing = true;
    if (impl.InitDB(options)) {
        // The unpacked archive stays as the backup (not deleted): the open
        // database is the only other copy of the annotations.
        if (PathExists(archive))
            SB::FileSystem::Rename(archive, backup, SB::Location::WorkingDir);
    } else {
        Print(LOG_ERROR, "OpenMouselight: the database %s cannot be opened%s", SB::PathToUtf8(folder).c_str(),
              restored ? "" : " or restored");
    }
}

// A description file is small; anything larger is not one.
constexpr uintmax_t kMaxDescriptionSize = uintmax_t(16) << 20;

// `why` (when given) receives the failures only the description shows:
// a path that is no description, a description too large or unparsable.
Project OpenMouselightLocked(const SB::Path& path, SB::Status* why = nullptr)
{
    Project handle = Project::CreateMouselight();
    auto impl = std::static_pointer_cast<ProjectImplMouselight>(handle.GetImplementation());
    Register(path, impl);
    const std::string narrow = SB::PathToUtf8(path);
    Print(LOG_INFO, "Reading projectFile: %s", narrow.c_str());

    std::error_code error;
    const uintmax_t size = fs::is_regular_file(path, error) ? fs::file_size(path, error) : uintmax_t(0);
    std::ifstream stream(path, std::ios::binary);
    if (error || !fs::is_regular_file(path, error) || !stream) {
        Print(LOG_ERROR, "Missing file: %s", narrow.c_str());
        VXLOG_LOCATION();
        if (why)
            *why = fs::is_regular_file(path, error) ? SB::Status::Unreadable("cannot read " + narrow)
                                                    : SB::Status::Unsupported(narrow + " is not a Lumivox project");
        return handle;
    }
    if (size > kMaxDescriptionSize) {
        Print(LOG_ERROR, "%s is too large (%llu bytes) to be a project description", narrow.c_str(),
              static_cast<unsigned long long>(size));
        if (why)
            *why = SB::Status::TooLarge(narrow + " is too large (" + std::to_string(size) +
                                        " bytes) to be a project description");
        return handle;
    }
    std::string text(static_cast<size_t>(size), '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));

    ProjectImplMouselight::Description description;
    if (!ProjectImplMouselight::ParseDescription(text, narrow, description)) {
        Print(LOG_ERROR, "Error parsing json file\n");
        VXLOG_LOCATION();
        if (why)
            *why = SB::Status::Unsupported(narrow + " is not a Lumivox project");
    }
    const SB::Path parent = path.has_parent_path() ? path.parent_path() : SB::Path(".");
    impl->Open(parent, path.stem().string());
    impl->SetDescription(description);
    OpenMouselightDatabase(*impl);
    impl->ReadBlockDescription();
    if (impl->GetDBAccessor().IsOpen()) {
        impl->SetExperiment(impl->GetCurrentExperiment());
        // A voxel size with a component that is not positive would put every
        // annotation at an infinite position: the stored one stays.
        const glm::vec3 voxelSize = description.voxelSize;
        if (voxelSize.x > 0.0f && voxelSize.y > 0.0f && voxelSize.z > 0.0f)
            impl->GetDBAccessor().PutVec3("voxelSize", voxelSize);
        else
            Print(LOG_WARNING, "%s gives no usable voxel size (%g, %g, %g); the project keeps its own",
                  narrow.c_str(), voxelSize.x, voxelSize.y, voxelSize.z);
    }
    impl->CreateIndex();
    return handle;
}

// Why the project opened at `path` is not usable: ok when it is; "project
// not found" when nothing was at the path; else `reason` when the opening
// knew one, the block file's own reason for a native project, and "not a
// readable project" for any other.
SB::Status OpenStatusOf(const SB::Path& path, bool existed, ProjectImplInterface* impl, const SB::Status& reason)
{
    if (impl && impl->GetStatus() == PS_VALID)
        return SB::Status::Ok();
    const std::string given = SB::PathToUtf8(path);
    if (!existed)
        return SB::Status::NotFound("project not found: " + given);
    if (!reason.IsOk())
        return reason;
    if (auto* standard = dynamic_cast<ProjectImplStandard*>(impl)) {
        SB::Status why = standard->GetOpenStatus();
        if (!why.IsOk())
            return why;
    }
    return SB::Status::Invalid(given + " is not a readable project");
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

Project OpenProject(const SB::Path& path, OpenMode mode)
{
    SB::Status status;
    return OpenProject(path, mode, status);
}

Project OpenProject(const SB::Path& path, OpenMode mode, SB::Status& status)
{
    std::lock_guard<std::mutex> openLock(OpenMutex());
    const bool existed = PathExists(path);
    SB::Status reason;
    const auto outcome = [&](Project handle) {
        status = OpenStatusOf(path, existed, handle.GetImplementation().get(), reason);
        return handle;
    };
    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    const bool readOnly = mode == OpenMode::ReadOnly;

    std::shared_ptr<ProjectImplInterface> shared;
    if (!readOnly) {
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
        return outcome(Project(std::move(shared)));

    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ResolveProjectPath(path, folder, name, isImaris))
        return outcome(OpenMouselightLocked(path, &reason));
    if (isImaris) {
        Project handle = OpenImarisLocked(path, folder, name, &reason);
        Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
        return outcome(std::move(handle));
    }

    Project handle;
    auto impl = std::static_pointer_cast<ProjectImplStandard>(handle.GetImplementation());
    impl->SetReadOnly(readOnly);
    impl->SetPaths(folder, name);
    impl->SetBlockFile(SB::FileSystem::OpenFile(folder / (name + ".vxg"),
                                                readOnly ? SB::IFile::FILE_READ : SB::IFile::FILE_READ_UPDATE,
                                                SB::Location::WorkingDir));
    if (!readOnly) {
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
        OpenOrRestoreDatabase(impl.get(), true);
    }
    if (impl->GetDBAccessor().IsOpen())
        impl->SetExperiment(impl->GetCurrentExperiment());

    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    return outcome(std::move(handle));
}

Project OpenMouselight(const SB::Path& path)
{
    std::lock_guard<std::mutex> openLock(OpenMutex());
    return OpenMouselightLocked(path);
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
    const std::string where = SB::PathToUtf8(path);

    // Removing the files of a project this process has open would let its
    // close write them back into the new project.
    if (ProjectFilesInUse(path)) {
        Print(LOG_ERROR, "CreateProject: couldn't overwrite project %s: the project is open", where.c_str());
        return handle;
    }
    auto impl = std::static_pointer_cast<ProjectImplStandard>(handle.GetImplementation());
    impl->SetPaths(path, projectName);
    // Another process works in the database folder: deleting it would
    // destroy that process's annotations. Nothing is touched then.
    const SB::Path databaseFolder = impl->GetDatabaseFolder();
    if (DatabaseHeldElsewhere(databaseFolder)) {
        Print(LOG_ERROR, "CreateProject: can not create %s: the database folder %s is in use by another process",
              where.c_str(), SB::PathToUtf8(databaseFolder).c_str());
        return Project();
    }

    std::error_code error;
    if (fs::exists(path, error) && !error)
        fs::remove_all(path, error);
    if (error || PathExists(path)) {
        Print(LOG_ERROR, "CreateProject: couldn't overwrite project %s: %s", where.c_str(),
              error ? error.message().c_str() : "it is still there after its removal");
        return Project();
    }
    const bool created = fs::create_directories(path, error);
    if (error || !created) {
        Print(LOG_ERROR, "CreateProject: can not create %s: %s", where.c_str(),
              error ? error.message().c_str() : "it appeared meanwhile");
        return Project();
    }

    // A stale working copy of an earlier project of this name: another
    // project's annotations go back to it; this project's are replaced.
    ReclaimDatabaseFolder(databaseFolder, impl->GetArchivePath());
    if (SB::FileSystem::IsDirectory(databaseFolder, SB::Location::WorkingDir))
        SB::FileSystem::Delete(databaseFolder, SB::Location::WorkingDir);
    const bool databaseOpened = impl->InitDB(DBAccessor::OpenOptions::ForCreate());
    if (!databaseOpened)
        Print(LOG_ERROR, "CreateProject: can not create the database of %s in %s", where.c_str(),
              SB::PathToUtf8(databaseFolder).c_str());

    SB::FileHandle blockFile = SB::FileSystem::OpenFile(path / (projectName + ".vxg"), SB::IFile::FILE_APPEND_PLUS,
                                                        SB::Location::WorkingDir);
    if (!blockFile.Valid())
        Print(LOG_ERROR, "CreateProject: can not create the block file of %s", where.c_str());
    impl->SetBlockFile(std::move(blockFile));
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

bool IsProjectInUse(const SB::Path& folder)
{
    return ProjectFilesInUse(folder);
}

// --- Backends -------------------------------------------------------------------

void RegisterProjectBackend(const std::string& kind, ProjectBackend backend)
{
    Backends& backends = RegisteredBackends();
    std::lock_guard<std::mutex> lock(backends.mutex);
    if (backend.create)
        backends.byKind[kind] = std::move(backend);
    else
        backends.byKind.erase(kind);
}

ProjectBackend GetProjectBackend(const std::string& kind)
{
    Backends& backends = RegisteredBackends();
    std::lock_guard<std::mutex> lock(backends.mutex);
    auto found = backends.byKind.find(kind);
    return found != backends.byKind.end() ? found->second : ProjectBackend();
}

// --- Types -------------------------------------------------------------------
} // namespace ProjectIO
