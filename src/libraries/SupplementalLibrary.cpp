#include "libraries/SupplementalLibrary.h"

#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"

#include "imagefiles/ImageWriters.h"

#include "volumesources/OpeningFunctions.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <json/value.h>

#include <algorithm>
#include <map>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using Libraries::AbsoluteLibraryPath;
using Libraries::ExistsOnDisk;
using Libraries::Rebased;
using Libraries::RemoveFirst;

constexpr SB::Location::Type kSupplementalLocation = SB::Location::ProgramData;
constexpr const char* kSupplementalRoot = SupplementalLibrary::kRootFolder;
constexpr const char* kSupplementalName = "supplemental";
constexpr const char* kActiveSupplementalSetting = "activeSupplementalDirectory";
// Folders nested deeper than this are taken for a loop of links and not
// followed into the active files list.
constexpr int kMaxSupplementalDepth = 64;

SB::Path SupplementalIndexFile()
{
    return Libraries::ProgramDataRoot() / Libraries::k_supplementalLibraryFileName;
}

bool IsSupplementalPath(const SB::Path& path, SB::Path& normal)
{
    return Libraries::IsLibraryPath(path, kSupplementalRoot, normal);
}

bool CheckSupplementalPath(const SB::Path& path, SB::Path& normal, const char* operation)
{
    if (IsSupplementalPath(path, normal))
        return true;
    Print(LOG_ERROR, "SupplementalLibrary::%s: \"%s\" is not a path below \"%s\"; nothing was done", operation,
          SB::PathToUtf8(path).c_str(), kSupplementalRoot);
    return false;
}

bool IsListed(const std::vector<SB::Path>& items, const SB::Path& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

void AppendUnlisted(std::vector<SB::Path>& items, const SB::Path& item)
{
    if (!IsListed(items, item))
        items.push_back(item);
}

bool IsSupplementalFolder(const SB::Path& relative)
{
    return SB::FileSystem::IsDirectory(relative, kSupplementalLocation);
}

} // namespace

// --- The index -----------------------------------------------------------------

SupplementalLibrary::SupplementalFileFormat SupplementalLibrary::GetFileFormat(const SB::Path& path)
{
    const std::string extension = Libraries::UpperExtension(path);
    if (extension == ".PNG")
        return SupplementalFileFormat::Png;
    if (extension == ".VXC")
        return SupplementalFileFormat::Card;
    if (extension.empty())
        return SupplementalFileFormat::Folder;
    return SupplementalFileFormat::Other;
}

bool SupplementalLibrary::InitLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SB::FileSystem::IsFile(Libraries::k_supplementalLibraryFileName, kSupplementalLocation))
        return false;
    // The index is first written by the save that follows, whole: a failed
    // one leaves no index, and the next start scans again.
    m_files.clear();
    m_folders.clear();
    ScanFolder(AbsoluteLibraryPath(kSupplementalRoot));
    return true;
}

void SupplementalLibrary::ScanFolder(const SB::Path& absoluteFolder)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::PathToUtf8(absoluteFolder) + "/*", names, false);
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Libraries::ProgramDataRoot());
    int index = 0;
    for (const std::string& name : names) {
        const SB::Path relative = relativeFolder / name;
        m_indexMap[relative] = index++;
        if (IsSupplementalFolder(relative)) {
            m_folders.push_back(relative);
            ScanFolder(absoluteFolder / name);
        } else {
            m_files[GetFileFormat(relative)].push_back(relative);
        }
    }
}

void SupplementalLibrary::CollectFolderContents(const SB::Path& absoluteFolder, PathList& folders,
                                                PathList& files) const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::PathToUtf8(absoluteFolder) + "/*", names, false);
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Libraries::ProgramDataRoot());
    for (const std::string& name : names) {
        const SB::Path relative = relativeFolder / name;
        if (IsSupplementalFolder(relative)) {
            folders.push_back(relative);
            CollectFolderContents(absoluteFolder / name, folders, files);
        } else {
            files.push_back(relative);
        }
    }
}

void SupplementalLibrary::ReloadLibrary()
{
    if (InitLibrary())
        SaveLibrary();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const SB::Path path = SupplementalIndexFile();
        Json::Value root;
        std::string errors;
        switch (Libraries::ReadIndexFile(path, root, errors)) {
        case Libraries::IndexFileState::Unreadable:
            VXLOG_WARNING("Failed to parse supplemental library: %s", errors.c_str());
            Libraries::KeepUnreadableIndexFile(path, kSupplementalName);
            return; // nothing in memory changes
        case Libraries::IndexFileState::Missing:
            break; // nothing saved yet: the lists stay as the scan left them
        case Libraries::IndexFileState::Read:
            m_files.clear();
            m_folders.clear();
            Libraries::ForEachIndexEntry(root, path, kSupplementalName, kSupplementalRoot,
                                         [this](const SB::Path& relative, int index) {
                                             m_indexMap[relative] = index;
                                             const SupplementalFileFormat format = GetFileFormat(relative);
                                             PathList& list = format == SupplementalFileFormat::Folder
                                                                  ? m_folders
                                                                  : m_files[format];
                                             AppendUnlisted(list, relative);
                                         });
            break;
        }
    }
    SetActiveFilesList(SB::PathFromUtf8(ConfigManager::GetStringVariable(kActiveSupplementalSetting)));
}

bool SupplementalLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Libraries::SaveIndexFile(SupplementalIndexFile(), m_indexMap, kSupplementalName);
}

int& SupplementalLibrary::IndexOf(const SB::Path& path)
{
    return Libraries::IndexEntry(m_indexMap, path);
}

std::vector<std::string> SupplementalLibrary::ListFolder(const SB::Path& relativeFolder) const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::PathToUtf8(AbsoluteLibraryPath(relativeFolder)) + "/*", names, false);
    return names;
}

void SupplementalLibrary::MoveIndexEntry(const SB::Path& from, const SB::Path& to)
{
    if (!Libraries::MoveIndexEntry(m_indexMap, from, to))
        Print(LOG_WARNING, "SupplementalLibrary: \"%s\" had no position; \"%s\" gets none either.",
              SB::PathToUtf8(from).c_str(), SB::PathToUtf8(to).c_str());
}

// --- The active directory -------------------------------------------------------

void SupplementalLibrary::SetActiveFilesList(const SB::Path& directory)
{
    // The setting is the user's text: it names a folder inside the library
    // or the library's own folder.
    SB::Path folder = SB::Path(kSupplementalRoot);
    SB::Path active;
    if (!directory.empty()) {
        SB::Path normal;
        if (Libraries::IsLibraryPath(SB::Path(kSupplementalRoot) / directory, kSupplementalRoot, normal, true) &&
            !directory.has_root_path()) {
            folder = normal;
            active = normal.lexically_relative(kSupplementalRoot);
            if (active == ".")
                active.clear();
        } else {
            Print(LOG_WARNING,
                  "SupplementalLibrary: the active directory \"%s\" is not inside \"%s\"; \"%s\" itself is used.",
                  SB::PathToUtf8(directory).c_str(), kSupplementalRoot, kSupplementalRoot);
        }
    }
    m_activeFilesList.clear();
    m_activePath = active;
    BuildActiveFilesList(AbsoluteLibraryPath(folder), 0);
    // Every start rebuilds the list; the settings file is written only when
    // the folder changed.
    const std::string setting = SB::PathToUtf8(m_activePath);
    if (ConfigManager::GetStringVariable(kActiveSupplementalSetting) != setting) {
        ConfigManager::SetStringVariable(kActiveSupplementalSetting, setting);
        ConfigManager::SaveConfig();
    }
    m_isActiveDirectoryDirty = true;
}

void SupplementalLibrary::BuildActiveFilesList(const SB::Path& absoluteFolder, int depth)
{
    if (depth > kMaxSupplementalDepth) {
        Print(LOG_WARNING, "SupplementalLibrary: %s lies too deep; its files are not among the slides.",
              SB::PathToUtf8(absoluteFolder).c_str());
        return;
    }
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::PathToUtf8(absoluteFolder) + "/*", names, false);
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Libraries::ProgramDataRoot());
    // Items sharing a position (one found on disk unregistered) all stay,
    // in listing order among themselves.
    IndexedPathsMap ordered;
    for (const std::string& name : names) {
        const SB::Path relative = relativeFolder / name;
        // A file put there by hand is registered at 0, with its kind, so
        // that it can be shown as a slide at once.
        if (m_indexMap.count(relative) == 0) {
            if (IsSupplementalFolder(relative))
                AppendUnlisted(m_folders, relative);
            else
                AppendUnlisted(m_files[GetFileFormat(relative)], relative);
        }
        ordered.emplace(IndexOf(relative), relative);
    }
    for (const auto& [index, relative] : ordered) {
        if (IsSupplementalFolder(relative))
            BuildActiveFilesList(AbsoluteLibraryPath(relative), depth + 1);
        else
            m_activeFilesList.push_back(relative);
    }
}

// --- Changes -------------------------------------------------------------------------

bool SupplementalLibrary::WriteScaledPicture(const SB::Path& absoluteSource, const SB::Path& destination) const
{
    Raster picture;
    try {
        DataProvider provider = OpenPNGs({absoluteSource.string()});
        const glm::ivec3 size = provider.GetSize();
        if (size.x > 0 && size.y > 0)
            picture = provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s cannot be read: %s", SB::PathToUtf8(absoluteSource).c_str(),
              failure.what());
        return false;
    }
    if (!picture.Valid()) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s is not a readable PNG picture; nothing was added.",
              SB::PathToUtf8(absoluteSource).c_str());
        return false;
    }
    // The reader gives the top row first, the writer takes the bottom row
    // first.
    picture = picture.MirrorY();
    const glm::ivec3 size = picture.GetSize();
    if (size.x > kMaxPictureSide || size.y > kMaxPictureSide) {
        const float factor = static_cast<float>(kMaxPictureSide) / static_cast<float>(std::max(size.x, size.y));
        const glm::ivec3 scaled(static_cast<int>(static_cast<float>(size.x) * factor),
                                static_cast<int>(static_cast<float>(size.y) * factor), size.z);
        picture = picture.Resize(glm::max(scaled, glm::ivec3(1)), true);
    }
    return WritePngFile(picture, destination, kSupplementalLocation, false);
}

bool SupplementalLibrary::AddFile(const SB::Path& absoluteSource)
{
    std::error_code error;
    const SB::Path name = absoluteSource.filename();
    if (!absoluteSource.is_absolute() || name.empty() || name == "." || name == ".." ||
        !fs::is_regular_file(absoluteSource, error)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s is not a file; nothing was added.",
              SB::PathToUtf8(absoluteSource).c_str());
        return false;
    }
    const SupplementalFileFormat format = GetFileFormat(name);
    const SB::Path destination = SB::Path(kSupplementalRoot) / name;
    const SB::Path absoluteDestination = AbsoluteLibraryPath(destination);
    if (absoluteSource.lexically_normal() == absoluteDestination.lexically_normal()) {
        // The file is in place already: only its registration is missing.
        return AddPath(destination);
    }
    fs::create_directories(AbsoluteLibraryPath(kSupplementalRoot), error);
    const int count = static_cast<int>(ListFolder(kSupplementalRoot).size());
    const bool wasOnDisk = ExistsOnDisk(absoluteDestination);
    if (wasOnDisk && IsSupplementalFolder(destination)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s is a folder of the library; %s was not added.",
              SB::PathToUtf8(destination).c_str(), SB::PathToUtf8(absoluteSource).c_str());
        return false;
    }

    bool written = false;
    if (format == SupplementalFileFormat::Png) {
        written = WriteScaledPicture(absoluteSource, destination);
    } else {
        try {
            SB::FileSystem::Copy(absoluteSource, SB::Location::WorkingDir, destination, kSupplementalLocation);
        } catch (const std::exception& failure) {
            Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s", failure.what());
        }
        const uintmax_t sourceSize = fs::file_size(absoluteSource, error);
        written = !error && fs::file_size(absoluteDestination, error) == sourceSize && !error;
    }
    if (!written) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s could not be written to %s; nothing was added.",
              SB::PathToUtf8(absoluteSource).c_str(), SB::PathToUtf8(absoluteDestination).c_str());
        return false;
    }

    // A name the library has already keeps its one registration and its
    // position; one that lay on disk unregistered was counted among the
    // names already.
    AppendUnlisted(m_files[format], destination);
    if (m_indexMap.count(destination) == 0)
        m_indexMap[destination] = wasOnDisk ? std::max(count - 1, 0) : count;
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

bool SupplementalLibrary::AddPath(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!CheckSupplementalPath(pathGiven, path, "AddPath"))
        return false;
    const SupplementalFileFormat format = GetFileFormat(path);
    if (format == SupplementalFileFormat::Folder && IsSupplementalFolder(path))
        AppendUnlisted(m_folders, path);
    else
        AppendUnlisted(m_files[format], path);
    // Last in its folder, among whose names it is already.
    if (m_indexMap.count(path) == 0)
        m_indexMap[path] = std::max(static_cast<int>(ListFolder(path.parent_path()).size()) - 1, 0);
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

bool SupplementalLibrary::AddFolder(const SB::Path& absoluteFolder)
{
    SB::Path relative;
    if (!Libraries::LibraryPathOfAbsolute(absoluteFolder, kSupplementalRoot, relative)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFolder: %s is not inside %s; nothing was made.",
              SB::PathToUtf8(absoluteFolder).c_str(), SB::PathToUtf8(AbsoluteLibraryPath(kSupplementalRoot)).c_str());
        return false;
    }
    if (IsListed(m_folders, relative)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFolder: the library already has %s.",
              SB::PathToUtf8(relative).c_str());
        return false;
    }
    const int count = static_cast<int>(ListFolder(relative.parent_path()).size());
    const SB::Path absolute = AbsoluteLibraryPath(relative);
    bool made = false;
    try {
        made = SB::FileSystem::MkDir(absolute);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFolder: %s could not be made: %s", SB::PathToUtf8(absolute).c_str(),
              failure.what());
        return false;
    }
    if (!made && !IsSupplementalFolder(relative)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFolder: %s is a file.", SB::PathToUtf8(absolute).c_str());
        return false;
    }
    // A folder that was on disk already is counted among its siblings.
    if (made || m_indexMap.count(relative) == 0)
        m_indexMap[relative] = made ? count : std::max(count - 1, 0);
    m_folders.push_back(relative);
    SaveLibrary();
    return true;
}

bool SupplementalLibrary::RemoveFile(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!CheckSupplementalPath(pathGiven, path, "RemoveFile"))
        return false;
    const auto entry = m_indexMap.find(path);
    if (entry == m_indexMap.end()) {
        Print(LOG_ERROR, "SupplementalLibrary::RemoveFile: %s is not registered; nothing was deleted.",
              SB::PathToUtf8(path).c_str());
        return false;
    }
    const SB::Path folder = path.parent_path();
    const std::vector<std::string> siblings = ListFolder(folder);
    const bool isFolder = IsSupplementalFolder(path);
    PathList folders;
    PathList files;
    if (isFolder)
        CollectFolderContents(AbsoluteLibraryPath(path), folders, files);
    SB::FileSystem::Delete(path, kSupplementalLocation);
    if (ExistsOnDisk(AbsoluteLibraryPath(path))) {
        Print(LOG_ERROR, "SupplementalLibrary::RemoveFile: %s could not be deleted; it stays registered.",
              SB::PathToUtf8(path).c_str());
        return false;
    }

    const int removedIndex = entry->second;
    m_indexMap.erase(entry);
    Libraries::CloseIndexGap(m_indexMap, siblings, path, removedIndex);
    if (isFolder) {
        RemoveFirst(m_folders, path);
        for (const SB::Path& subFolder : folders) {
            RemoveFirst(m_folders, subFolder);
            m_indexMap.erase(subFolder);
        }
        for (const SB::Path& file : files) {
            RemoveFirst(m_files[GetFileFormat(file)], file);
            m_indexMap.erase(file);
        }
    } else {
        RemoveFirst(m_files[GetFileFormat(path)], path);
        RemoveFirst(m_activeFilesList, path);
    }
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    return true;
}

bool SupplementalLibrary::RenameFile(const SB::Path& fromPath, const SB::Path& toPath)
{
    SB::Path from;
    SB::Path to;
    if (!CheckSupplementalPath(fromPath, from, "RenameFile") || !CheckSupplementalPath(toPath, to, "RenameFile"))
        return false;
    if (from == to)
        return true;
    if (m_indexMap.count(from) == 0) {
        Print(LOG_ERROR, "SupplementalLibrary::RenameFile: %s is not registered; it keeps its name.",
              SB::PathToUtf8(from).c_str());
        return false;
    }
    if (ExistsOnDisk(AbsoluteLibraryPath(to)) || m_indexMap.count(to) != 0) {
        Print(LOG_ERROR, "SupplementalLibrary::RenameFile: %s exists already; %s keeps its name.",
              SB::PathToUtf8(to).c_str(), SB::PathToUtf8(from).c_str());
        return false;
    }
    const bool folder = IsSupplementalFolder(from);
    PathList folders;
    PathList files;
    if (folder)
        CollectFolderContents(AbsoluteLibraryPath(from), folders, files);
    std::error_code error;
    fs::create_directories(AbsoluteLibraryPath(to.parent_path()), error);
    if (!SB::FileSystem::Rename(from, to, kSupplementalLocation)) {
        Print(LOG_ERROR, "SupplementalLibrary::RenameFile: %s could not be renamed to %s.",
              SB::PathToUtf8(from).c_str(), SB::PathToUtf8(to).c_str());
        return false;
    }

    if (folder) {
        for (const SB::Path& subFolder : folders) {
            const SB::Path moved = Rebased(subFolder, from, to);
            MoveIndexEntry(subFolder, moved);
            if (RemoveFirst(m_folders, subFolder))
                m_folders.push_back(moved);
        }
        for (const SB::Path& file : files) {
            const SB::Path moved = Rebased(file, from, to);
            PathList& list = m_files[GetFileFormat(file)];
            RemoveFirst(list, file);
            list.push_back(moved);
            MoveIndexEntry(file, moved);
        }
        MoveIndexEntry(from, to);
        RemoveFirst(m_folders, from);
        m_folders.push_back(to);
    } else {
        // A new extension is a new kind: the file is found under it.
        RemoveFirst(m_files[GetFileFormat(from)], from);
        AppendUnlisted(m_files[GetFileFormat(to)], to);
        MoveIndexEntry(from, to);
    }
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    return true;
}

bool SupplementalLibrary::MoveFilePath(const SB::Path& fromPath, const SB::Path& toPath, int newIndex)
{
    SB::Path from;
    SB::Path to;
    if (!CheckSupplementalPath(fromPath, from, "MoveFilePath") || !CheckSupplementalPath(toPath, to, "MoveFilePath"))
        return false;
    const auto entry = m_indexMap.find(to);
    if (entry == m_indexMap.end()) {
        Print(LOG_ERROR, "SupplementalLibrary::MoveFilePath: %s is not registered; nothing was moved.",
              SB::PathToUtf8(to).c_str());
        return false;
    }
    const int oldIndex = entry->second;
    Libraries::CloseIndexGap(m_indexMap, ListFolder(from.parent_path()), from, oldIndex);
    Libraries::OpenIndexGap(m_indexMap, ListFolder(to.parent_path()), to, newIndex);
    m_indexMap[to] = newIndex;
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    return true;
}

void SupplementalLibrary::UpdateIndex(int newIndex, int oldIndex, const SB::Path& pathGiven)
{
    SB::Path path;
    if (newIndex == oldIndex || !CheckSupplementalPath(pathGiven, path, "UpdateIndex"))
        return;
    Libraries::MoveWithinFolder(m_indexMap, ListFolder(path.parent_path()), path, newIndex, oldIndex);
    SaveLibrary();
    SetActiveFilesList(m_activePath);
}

// --- Queries ---------------------------------------------------------------------------

int SupplementalLibrary::GetIndexByPath(const SB::Path& pathGiven)
{
    // A path outside the library gets no position that the index would keep.
    SB::Path path;
    if (!IsSupplementalPath(pathGiven, path))
        return 0;
    return IndexOf(path);
}

std::string SupplementalLibrary::GetPath(const std::string& fileName) const
{
    const SB::Path name = SB::PathFromUtf8(fileName);
    const auto list = m_files.find(GetFileFormat(name));
    if (list == m_files.end())
        return std::string();
    for (const SB::Path& file : list->second)
        if (file.filename() == name)
            return SB::PathToUtf8(file);
    return std::string();
}
