#include "libraries/NarrationLibrary.h"

#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"

#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"
#include "foundation/Serialisation.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr SB::Location::Type kNarrationLocation = SB::Location::ProgramData;
constexpr const char* kRootFolder = "narration";

using Libraries::ExistsOnDisk;
using Libraries::Rebased;
using Libraries::RemoveFirst;

SB::Path Root()
{
    return Libraries::ProgramDataRoot();
}

SB::Path Absolute(const SB::Path& relative)
{
    return Libraries::AbsoluteLibraryPath(relative);
}

SB::Path IndexFile()
{
    return Root() / Libraries::k_narrationLibraryFileName;
}

std::string PathString(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

bool IsNarrationPath(const SB::Path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension == ".VXN";
}

// A path the library may touch: relative, below "narration", without "."
// or ".." components; `normal` receives it without a trailing separator.
bool IsLibraryPath(const SB::Path& path, SB::Path& normal)
{
    return Libraries::IsLibraryPath(path, kRootFolder, normal);
}

bool CheckLibraryPath(const SB::Path& path, SB::Path& normal, const char* operation)
{
    if (IsLibraryPath(path, normal))
        return true;
    Print(LOG_ERROR, "NarrationLibrary::%s: \"%s\" is not a path below \"%s\"; nothing was done", operation,
          PathString(path).c_str(), kRootFolder);
    return false;
}

// A name a narration file may carry inside its folder.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

template <typename T>
bool Contains(const std::vector<T>& items, const T& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// A sequential sink over a SafeFileWriter for the serialisation. A failed
// write is kept by the writer and reported by its Commit, which then leaves
// the old file as it was; the serialisation is told every write succeeded,
// since a full disk is the caller's result to report, not a broken
// invariant.
class SafeWriterFile final : public SB::IFile {
public:
    explicit SafeWriterFile(SB::SafeFileWriter& writer) : m_writer(writer) {}

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const SB::Path&, MODE) override { return false; }
    bool Valid() const override { return true; }
    void Seek(size_t) const override {}
    size_t Tell() const override { return m_size; }
    size_t GetSize() const override { return m_size; }
    bool Read(char*, size_t, size_t* count = nullptr) const override
    {
        if (count)
            *count = 0;
        return false;
    }
    bool Write(const wchar_t* data, size_t size) override
    {
        return Write(reinterpret_cast<const char*>(data), size);
    }
    bool Write(const char* data, size_t size) override
    {
        m_writer.Write(std::string_view(data, size));
        m_size += size;
        return true;
    }
    void Flush() override {}

private:
    SB::SafeFileWriter& m_writer;
    size_t m_size = 0;
};

} // namespace

// --- The index -----------------------------------------------------------------

bool NarrationLibrary::InitLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (SB::FileSystem::IsFile(Libraries::k_narrationLibraryFileName, kNarrationLocation))
        return false;
    // The index is first written by the save that follows, whole: a failed
    // one leaves no index, and the next start scans again.
    // A scan repeated after a failed save lists each entry once.
    m_files.clear();
    m_folders.clear();
    ScanFolder(Absolute(kRootFolder));
    return true;
}

void NarrationLibrary::ScanFolder(const SB::Path& absoluteFolder)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(PathString(absoluteFolder) + "/*", names, false);
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Root());
    int index = 0;
    for (const std::string& name : names) {
        const SB::Path relative = relativeFolder / name;
        m_indexMap[relative] = index++;
        if (SB::FileSystem::IsDirectory(relative, kNarrationLocation)) {
            m_folders.push_back(relative);
            ScanFolder(absoluteFolder / name);
        } else {
            m_files.push_back(relative);
        }
    }
}

void NarrationLibrary::CollectFolderContents(const SB::Path& absoluteFolder, std::vector<SB::Path>& folders,
                                             std::vector<SB::Path>& files) const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(PathString(absoluteFolder) + "/*", names, true);
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Root());
    // The listing comes oldest first.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const SB::Path relative = relativeFolder / *name;
        if (SB::FileSystem::IsDirectory(relative, kNarrationLocation)) {
            folders.push_back(relative);
            CollectFolderContents(absoluteFolder / *name, folders, files);
        } else {
            files.push_back(relative);
        }
    }
}

void NarrationLibrary::ReloadLibrary()
{
    if (InitLibrary())
        SaveLibrary();

    std::lock_guard<std::mutex> lock(m_mutex);
    const SB::Path path = IndexFile();
    Json::Value root;
    std::string errors;
    switch (Libraries::ReadIndexFile(path, root, errors)) {
    case Libraries::IndexFileState::Missing:
        return; // nothing saved yet: the lists stay as the scan left them
    case Libraries::IndexFileState::Unreadable:
        VXLOG_WARNING("Failed to parse narration library: %s", errors.c_str());
        // The next change replaces the index with what the library then
        // holds.
        Libraries::KeepUnreadableIndexFile(path, "narration");
        return;
    case Libraries::IndexFileState::Read:
        break;
    }
    m_files.clear();
    m_folders.clear();
    Libraries::ForEachIndexEntry(root, path, "narration", kRootFolder, [this](const SB::Path& relative, int index) {
        m_indexMap[relative] = index;
        // A path given twice is listed once, at its last position.
        std::vector<SB::Path>& list = IsNarrationPath(relative) ? m_files : m_folders;
        if (!Contains(list, relative))
            list.push_back(relative);
    });
}

bool NarrationLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Libraries::SaveIndexFile(IndexFile(), m_indexMap, "narration");
}

int& NarrationLibrary::IndexOf(const SB::Path& path)
{
    return Libraries::IndexEntry(m_indexMap, path);
}

std::vector<std::string> NarrationLibrary::ListFolder(const SB::Path& relativeFolder) const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(PathString(Absolute(relativeFolder)) + "/*", names, false);
    return names;
}

void NarrationLibrary::MoveIndexEntry(const SB::Path& from, const SB::Path& to)
{
    if (!Libraries::MoveIndexEntry(m_indexMap, from, to))
        Print(LOG_WARNING, "NarrationLibrary: \"%s\" had no position; \"%s\" gets none either.", PathString(from).c_str(),
              PathString(to).c_str());
}

// --- Narrations ------------------------------------------------------------------

bool NarrationLibrary::WriteNarration(const SB::Path& path, const NarrationFile& record) const
{
    const SB::Path absolute = Absolute(path);
    std::error_code error;
    fs::create_directories(absolute.parent_path(), error);
    SB::SafeFileWriter writer(absolute);
    std::string reason;
    if (writer.Open(reason)) {
        SB::FileHandle file(new SafeWriterFile(writer), absolute);
        SB::WriteToFile(file, record);
        if (writer.Commit(reason)) {
            SB::FileSystem::GrantAllUsersFilePermission(absolute);
            return true;
        }
    }
    Print(LOG_ERROR, "The narration %s could not be written (%s); %s", PathString(absolute).c_str(), reason.c_str(),
          ExistsOnDisk(absolute) ? "the earlier file is kept." : "nothing was saved.");
    return false;
}

SB::Path NarrationLibrary::CreateNarrationFile(int minBuildNumber, const std::string& name,
                                               const SB::FileHandle& recording, int narrationDurationSeconds,
                                               const std::vector<std::string>& projectNames,
                                               const std::vector<std::string>& supplementaryFilePaths,
                                               const SB::FileHandle& preview)
{
    if (!IsPlainName(name)) {
        Print(LOG_ERROR, "NarrationLibrary::CreateNarrationFile: \"%s\" is not a file name; nothing was saved.",
              name.c_str());
        return SB::Path();
    }
    const SB::Path folder(kRootFolder);
    // A file the index does not list is a narration too: it is not replaced.
    std::string chosen = name;
    for (int number = 2; HasCollision(chosen) || ExistsOnDisk(Absolute(folder / (chosen + NarrationFile::kExtension)));
         ++number)
        chosen = name + std::to_string(number);
    const SB::Path path = folder / (chosen + NarrationFile::kExtension);

    NarrationFile record;
    record.header.formatVersion = NarrationFile::kFormatVersion;
    record.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    record.projectNames = projectNames;
    record.supplementaryFilePaths = supplementaryFilePaths;
    record.narration.narrationDurationSeconds = narrationDurationSeconds;
    record.narration.recording = recording;
    record.preview = preview;
    if (!WriteNarration(path, record))
        return SB::Path();

    m_files.push_back(path);
    const int count = static_cast<int>(ListFolder(folder).size());
    m_indexMap[path] = count;
    UpdateIndex(0, count, path);
    ReloadLibrary();
    if (!Contains(m_files, path))
        m_files.push_back(path);
    const std::string text = PathString(path);
    if (m_narrationStrSavedCallback)
        m_narrationStrSavedCallback->PerformVoidCallbackStringArg(text);
    else if (m_narrationStrSaved)
        m_narrationStrSaved(text);
    SaveLibrary();
    return path;
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile file, const std::string& name)
{
    if (!IsPlainName(name)) {
        Print(LOG_ERROR, "NarrationLibrary::UpdateNarrationFile: \"%s\" is not a file name; nothing was saved.",
              name.c_str());
        return false;
    }
    // The narration is rewritten where it is listed, in whichever folder.
    SB::Path path = GetPathFromFilename(name + NarrationFile::kExtension);
    if (path.empty() || !IsLibraryPath(path, path))
        path = SB::Path(kRootFolder) / (name + NarrationFile::kExtension);
    if (!WriteNarration(path, file))
        return false;
    if (!Contains(m_files, path))
        m_files.push_back(path);
    if (m_indexMap.count(path) == 0) {
        // New to the library: last in its folder, which now holds it.
        const int count = static_cast<int>(ListFolder(path.parent_path()).size());
        m_indexMap[path] = std::max(count - 1, 0);
    }
    SaveLibrary();
    return true;
}

bool NarrationLibrary::ImportFile(const SB::Path& absoluteSource)
{
    const std::string fileName = absoluteSource.filename().string();
    std::error_code error;
    if (!absoluteSource.is_absolute() || !IsPlainName(fileName) || !fs::is_regular_file(absoluteSource, error)) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s is not a file; nothing was imported.",
              PathString(absoluteSource).c_str());
        return false;
    }
    const SB::Path folder(kRootFolder);
    const SB::Path path = folder / fileName;
    if (Contains(m_files, path) || Contains(m_folders, path) || ExistsOnDisk(Absolute(path))) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: the library already has %s; %s was not imported.",
              PathString(path).c_str(), PathString(absoluteSource).c_str());
        return false;
    }
    const int count = static_cast<int>(ListFolder(folder).size());
    try {
        fs::create_directories(Absolute(folder));
        SB::FileSystem::Copy(absoluteSource, SB::Location::WorkingDir, path, kNarrationLocation);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s", failure.what());
    }
    const uintmax_t sourceSize = fs::file_size(absoluteSource, error);
    const uintmax_t copiedSize = fs::file_size(Absolute(path), error);
    if (error || copiedSize != sourceSize) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s could not be copied to %s; nothing was imported.",
              PathString(absoluteSource).c_str(), PathString(Absolute(path)).c_str());
        fs::remove(Absolute(path), error);
        return false;
    }
    m_files.push_back(path);
    m_indexMap[path] = count;
    SaveLibrary();
    return true;
}

bool NarrationLibrary::ExportNarration(const SB::Path& source, const SB::Path& absoluteDestination)
{
    SB::Path path;
    if (!CheckLibraryPath(source, path, "ExportNarration"))
        return false;
    try {
        SB::FileSystem::Copy(path, kNarrationLocation, absoluteDestination, SB::Location::WorkingDir);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "NarrationLibrary::ExportNarration: %s", failure.what());
        return false;
    }
    return ExistsOnDisk(absoluteDestination);
}

bool NarrationLibrary::CreateFolder(const SB::Path& absoluteFolder)
{
    SB::Path relative;
    if (!absoluteFolder.is_absolute() ||
        !IsLibraryPath(absoluteFolder.lexically_normal().lexically_relative(Root()), relative)) {
        Print(LOG_ERROR, "NarrationLibrary::CreateFolder: %s is not inside %s; nothing was made.",
              PathString(absoluteFolder).c_str(), PathString(Absolute(kRootFolder)).c_str());
        return false;
    }
    if (Contains(m_folders, relative) || Contains(m_files, relative)) {
        Print(LOG_ERROR, "NarrationLibrary::CreateFolder: the library already has %s.", PathString(relative).c_str());
        return false;
    }
    const int count = static_cast<int>(ListFolder(relative.parent_path()).size());
    const SB::Path absolute = Absolute(relative);
    bool made = false;
    try {
        made = SB::FileSystem::MkDir(absolute);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "NarrationLibrary::CreateFolder: %s could not be made: %s", PathString(absolute).c_str(),
              failure.what());
        return false;
    }
    if (!made && !SB::FileSystem::IsDirectory(relative, kNarrationLocation)) {
        Print(LOG_ERROR, "NarrationLibrary::CreateFolder: %s is a file.", PathString(absolute).c_str());
        return false;
    }
    // A folder that was on disk already is counted among its siblings.
    m_indexMap[relative] = made ? count : std::max(count - 1, 0);
    m_folders.push_back(relative);
    SaveLibrary();
    return true;
}

bool NarrationLibrary::RenameFile(const SB::Path& fromPath, const SB::Path& toPath)
{
    SB::Path from;
    SB::Path to;
    if (!CheckLibraryPath(fromPath, from, "RenameFile") || !CheckLibraryPath(toPath, to, "RenameFile"))
        return false;
    if (from == to)
        return true;
    if (ExistsOnDisk(Absolute(to)) || Contains(m_files, to) || Contains(m_folders, to)) {
        Print(LOG_ERROR, "NarrationLibrary::RenameFile: %s exists already; %s keeps its name.", PathString(to).c_str(),
              PathString(from).c_str());
        return false;
    }
    const bool folder = SB::FileSystem::IsDirectory(from, kNarrationLocation);
    std::vector<SB::Path> folders;
    std::vector<SB::Path> files;
    if (folder)
        CollectFolderContents(Absolute(from), folders, files);
    if (!SB::FileSystem::Rename(from, to, kNarrationLocation)) {
        Print(LOG_ERROR, "NarrationLibrary::RenameFile: %s could not be renamed to %s.", PathString(from).c_str(),
              PathString(to).c_str());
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
            RemoveFirst(m_files, file);
            MoveIndexEntry(file, moved);
            m_files.push_back(moved);
        }
        MoveIndexEntry(from, to);
        RemoveFirst(m_folders, from);
        m_folders.push_back(to);
    } else {
        RemoveFirst(m_files, from);
        m_files.push_back(to);
        MoveIndexEntry(from, to);
    }
    SaveLibrary();
    return true;
}

bool NarrationLibrary::MoveFilePath(const SB::Path& fromPath, const SB::Path& toPath, int newIndex)
{
    SB::Path from;
    SB::Path to;
    if (!CheckLibraryPath(fromPath, from, "MoveFilePath") || !CheckLibraryPath(toPath, to, "MoveFilePath"))
        return false;
    const auto entry = m_indexMap.find(to);
    if (entry == m_indexMap.end()) {
        Print(LOG_ERROR, "NarrationLibrary::MoveFilePath: %s has no position; nothing was moved.", PathString(to).c_str());
        return false;
    }
    const int oldIndex = entry->second;
    Libraries::CloseIndexGap(m_indexMap, ListFolder(from.parent_path()), from, oldIndex);
    Libraries::OpenIndexGap(m_indexMap, ListFolder(to.parent_path()), to, newIndex);
    m_indexMap[to] = newIndex;
    SaveLibrary();
    return true;
}

void NarrationLibrary::UpdateIndex(int newIndex, int oldIndex, const SB::Path& pathGiven)
{
    SB::Path path;
    if (newIndex == oldIndex || !CheckLibraryPath(pathGiven, path, "UpdateIndex"))
        return;
    Libraries::MoveWithinFolder(m_indexMap, ListFolder(path.parent_path()), path, newIndex, oldIndex);
    SaveLibrary();
}

bool NarrationLibrary::RemoveFile(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!CheckLibraryPath(pathGiven, path, "RemoveFile"))
        return false;
    const SB::Path folder = path.parent_path();
    const std::vector<std::string> siblings = ListFolder(folder);
    const auto entry = m_indexMap.find(path);
    if (entry == m_indexMap.end())
        return false;

    const bool isFolder = SB::FileSystem::IsDirectory(path, kNarrationLocation);
    std::vector<SB::Path> folders;
    std::vector<SB::Path> files;
    if (isFolder)
        CollectFolderContents(Absolute(path), folders, files);
    SB::FileSystem::Delete(path, kNarrationLocation);
    if (ExistsOnDisk(Absolute(path))) {
        Print(LOG_ERROR, "NarrationLibrary::RemoveFile: %s could not be deleted; it stays listed.",
              PathString(path).c_str());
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
            RemoveFirst(m_files, file);
            m_indexMap.erase(file);
        }
    } else {
        RemoveFirst(m_files, path);
    }
    SaveLibrary();
    return true;
}

// --- Queries -----------------------------------------------------------------------

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::vector<std::string> names;
    names.reserve(m_files.size());
    for (const SB::Path& file : m_files)
        names.push_back(PathString(file.stem()));
    return names;
}

int NarrationLibrary::GetIndexByPath(const SB::Path& pathGiven)
{
    // A path outside the library gets no position that the index would keep.
    SB::Path path;
    if (!IsLibraryPath(pathGiven, path))
        return 0;
    return IndexOf(path);
}

SB::Path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const
{
    const SB::Path name = SB::PathFromUtf8(fileName);
    for (const SB::Path& file : m_files)
        if (file.filename() == name)
            return file;
    return SB::Path();
}

bool NarrationLibrary::HasCollision(const std::string& name) const
{
    for (const SB::Path& file : m_files)
        if (file.stem().string() == name)
            return true;
    return false;
}

Raster NarrationLibrary::GetThumbnailImage(const SB::Path& pathGiven) const
{
    SB::Path path;
    if (!IsLibraryPath(pathGiven, path) || !SB::FileSystem::IsFile(path, kNarrationLocation))
        return Raster();
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kNarrationLocation);
    if (!file.Valid())
        return Raster();
    NarrationFile record;
    if (!NarrationFile::Read(file, record) || !record.preview.Valid() || record.preview.GetSize() == 0)
        return Raster();

    // The preview's dimensions are checked against its bytes before the
    // raster is made from them.
    SB::FileHandle& preview = record.preview;
    preview.Seek(0);
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    if (!preview.ReadInt(type) || !preview.ReadInt(width) || !preview.ReadInt(height) || !preview.ReadInt(depth) ||
        type < Raster::R8 || type > Raster::RGBAHF || width < 0 || height < 0 || depth < 0 ||
        Raster::GetAlignedDataSize(static_cast<Raster::DataType>(type), glm::ivec3(width, height, depth)) >
            preview.GetSize() - preview.Tell()) {
        Print(LOG_ERROR, "The preview of the narration %s is not a picture.", PathString(Absolute(path)).c_str());
        return Raster();
    }
    preview.Seek(0);
    Raster raster;
    SB::ReadFromFile(preview, raster);
    return raster;
}

bool NarrationLibrary::SetThumbnailImage(const SB::Path& pathGiven, const Raster& raster)
{
    SB::Path path;
    if (!CheckLibraryPath(pathGiven, path, "SetThumbnailImage") || !SB::FileSystem::IsFile(path, kNarrationLocation))
        return false;
    NarrationFile record;
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kNarrationLocation);
        if (!file.Valid())
            return false;
        // An unreadable narration is left as it is: rewriting it would keep
        // only the new picture.
        if (!NarrationFile::Read(file, record))
            return false;
    }
    // An invalid raster leaves the narration without a picture.
    record.preview = SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
    if (raster.Valid())
        SB::WriteToFile(record.preview, raster);
    return WriteNarration(path, record);
}

// --- Callbacks ----------------------------------------------------------------------

void NarrationLibrary::SetNarrationSavedCallback(CSharpCallback* callback)
{
    m_narrationSavedCallback = callback;
    m_narrationSaved = nullptr;
}

void NarrationLibrary::SetNarrationSavedCallback(std::function<void()> callback)
{
    m_narrationSaved = std::move(callback);
    m_narrationSavedCallback = nullptr;
}

void NarrationLibrary::SetNarrationStrSavedCallback(CSharpCallback* callback)
{
    m_narrationStrSavedCallback = callback;
    m_narrationStrSaved = nullptr;
}

void NarrationLibrary::SetNarrationStrSavedCallback(std::function<void(const std::string&)> callback)
{
    m_narrationStrSaved = std::move(callback);
    m_narrationStrSavedCallback = nullptr;
}

void NarrationLibrary::SetNarrationVRDeleteCallback(CSharpCallback* callback)
{
    m_narrationVRDeleteCallback = callback;
    m_narrationVRDelete = nullptr;
}

void NarrationLibrary::SetNarrationVRDeleteCallback(std::function<void()> callback)
{
    m_narrationVRDelete = std::move(callback);
    m_narrationVRDeleteCallback = nullptr;
}

void NarrationLibrary::NarrationDeletedFromVR() const
{
    if (m_narrationVRDeleteCallback)
        m_narrationVRDeleteCallback->PerformVoidCallback();
    else if (m_narrationVRDelete)
        m_narrationVRDelete();
}
