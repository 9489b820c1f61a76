/*
 * Keeps a folder tree of narration files in step with an in-memory list and a saved index of
 * positions. The index object works directly on this class's narration list through the functions
 * given to it in the constructor, so a reload refills the same vector that the methods here append
 * to. Changes write the file first and touch the list, the positions and the saved index only once
 * that has succeeded. Records reach the disk through one routine, which puts an adapter between
 * the serialisation and a replace-on-commit writer. Paths stay relative to the program-data folder
 * until a disk call needs them absolute.
 */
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

SB::Path Absolute(const SB::Path& relative)
{
    return Libraries::AbsoluteLibraryPath(relative);
}

std::string PathString(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

std::string UpperCase(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char holding a non-ASCII byte can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsNarrationPath(const SB::Path& path)
{
    return UpperCase(path.extension().string()) == ".VXN";
}

// What a killed save leaves beside a narration: the ".tmp" file it was
// writing.
bool IsSaveLeftover(const std::string& name)
{
    // Both extensions must match: "Talk.vxn.tmp" has the extension ".tmp" and the stem "Talk.vxn",
    // so it is a leftover, while "Talk.tmp" has the stem "Talk" without an extension and is not.
    const SB::Path path(name);
    return UpperCase(path.extension().string()) == ".TMP" && IsNarrationPath(path.stem());
}

// A name a narration file may carry inside its folder.
bool IsPlainName(const std::string& name)
{
    // The separator check keeps a name from reaching another folder when it is joined to one. An
    // embedded null is refused because C-style file calls would end the name there.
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
    // Nothing can seek here, so the position is the same as the number of bytes handed over so
    // far.
    size_t Tell() const override { return m_size; }
    size_t GetSize() const override { return m_size; }
    bool Read(char*, size_t, size_t* count = nullptr) const override
    {
        // The count is optional, and a caller that passes one gets 0 along with the failure, since
        // this sink only takes data.
        if (count)
            *count = 0;
        return false;
    }
    bool Write(const wchar_t* data, size_t size) override
    {
        // The size goes through unchanged, so it counts bytes and not wide characters.
        return Write(reinterpret_cast<const char*>(data), size);
    }
    bool Write(const char* data, size_t size) override
    {
        m_writer.Write(std::string_view(data, size));
        // The size grows even when the writer has failed, so position and size stay consistent
        // with what the serialisation believes it wrote.
        m_size += size;
        return true;
    }
    void Flush() override {}

private:
    // Not owned: the writer must outlive this object. WriteNarration ensures it by declaring the
    // writer before the file handle, which is therefore destroyed first.
    SB::SafeFileWriter& m_writer;
    size_t m_size = 0;
};

} // namespace

// --- The index -----------------------------------------------------------------

NarrationLibrary::NarrationLibrary()
    : m_index({"NarrationLibrary", kRootFolder, Libraries::k_narrationLibraryFileName, true, IsSaveLeftover},
              {[this](const SB::Path&) -> std::vector<SB::Path>& { return m_files; },
               [](const SB::Path& path) { return !IsNarrationPath(path); }, [this] { m_files.clear(); }})
{
}

void NarrationLibrary::CollectFolderContents(const SB::Path& absoluteFolder, std::vector<SB::Path>& folders,
                                             std::vector<SB::Path>& files) const
{
    m_index.CollectFolderContents(absoluteFolder, folders, files);
}

void NarrationLibrary::ReloadLibrary()
{
    std::string errors;
    if (m_index.Reload(errors) == Libraries::IndexFileState::Unreadable) {
        VXLOG_WARNING("Failed to parse narration library: %s", errors.c_str());
        // The next change replaces the index with what the library then
        // holds.
        m_index.KeepUnreadable();
    }
}

bool NarrationLibrary::SaveLibrary()
{
    return m_index.Save();
}

// --- Narrations ------------------------------------------------------------------

bool NarrationLibrary::WriteNarration(const SB::Path& path, const NarrationFile& record) const
{
    const SB::Path absolute = Absolute(path);
    std::error_code error;
    // The error is not examined here; whether the narration can be written is decided by Open and
    // Commit below.
    fs::create_directories(absolute.parent_path(), error);
    SB::SafeFileWriter writer(absolute);
    std::string reason;
    if (writer.Open(reason)) {
        // The handle takes the adapter as a sequential target. Each write passes straight to the
        // writer and the adapter buffers nothing, so Commit can follow while the handle still
        // exists.
        SB::FileHandle file(new SafeWriterFile(writer), absolute);
        SB::WriteToFile(file, record);
        if (writer.Commit(reason)) {
            // Done after Commit, because only then is the new file the one at the final path.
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
    // Two checks are needed: HasCollision finds listed narrations in any folder, and the disk
    // check finds unlisted files in the top folder. With "Talk" and "Talk2" taken, the loop tries
    // "Talk", "Talk2" and settles on "Talk3"; the number is always added to the original name,
    // never to the previous attempt.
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
    // Up to here neither the list nor the index has changed, so a failed write needs no undoing.
    if (!WriteNarration(path, record))
        return SB::Path();

    m_files.push_back(path);
    // The new entry starts behind all others and is then moved to 0, which shifts the older ones
    // down by one. With three older entries at 0 to 2, the folder now lists four, so the new one
    // goes from 4 to 0 and the others end at 1 to 3.
    const int count = static_cast<int>(m_index.ListFolder(folder).size());
    m_index.Positions()[path] = count;
    UpdateIndex(0, count, path);
    ReloadLibrary();
    // The reload rebuilds the list from the index file. If the new path is not in it, the path is
    // put back here, so that the save below includes it.
    if (!Contains(m_files, path))
        m_files.push_back(path);
    // The callback gets the library-relative path, not the absolute one, and runs before the final
    // save of the index. The setters leave at most one of the two forms set.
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
    // An empty path means that no listed narration has this name. The result is then placed
    // directly in the top folder, as is one whose listed path the index does not accept.
    if (path.empty() || !m_index.IsLibraryPath(path, path))
        path = SB::Path(kRootFolder) / (name + NarrationFile::kExtension);
    // Written before the list and the positions are touched, so a failure leaves both as they
    // were.
    if (!WriteNarration(path, file))
        return false;
    if (!Contains(m_files, path))
        m_files.push_back(path);
    // An entry that already has a position keeps it; only a missing one is filled in.
    if (m_index.Positions().count(path) == 0) {
        // New to the library: last in its folder, which now holds it.
        const int count = static_cast<int>(m_index.ListFolder(path.parent_path()).size());
        // The count includes the file just written, so the last zero-based position is one less:
        // four entries give 3. The lower bound turns an empty listing's -1 into 0.
        m_index.Positions()[path] = std::max(count - 1, 0);
    }
    SaveLibrary();
    return true;
}

bool NarrationLibrary::ImportFile(const SB::Path& absoluteSource)
{
    const std::string fileName = absoluteSource.filename().string();
    std::error_code error;
    // The error_code overload makes a missing or inaccessible source return false instead of
    // throwing.
    if (!absoluteSource.is_absolute() || !IsPlainName(fileName) || !fs::is_regular_file(absoluteSource, error)) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s is not a file; nothing was imported.",
              PathString(absoluteSource).c_str());
        return false;
    }
    const SB::Path folder(kRootFolder);
    const SB::Path path = folder / fileName;
    // The name must be free among narrations, folders and unlisted files on disk. The cleanup
    // further down relies on this: whatever lies at the path after a failed copy did not exist
    // before.
    if (Contains(m_files, path) || Contains(m_index.Folders(), path) || ExistsOnDisk(Absolute(path))) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: the library already has %s; %s was not imported.",
              PathString(path).c_str(), PathString(absoluteSource).c_str());
        return false;
    }
    // Counted before the copy, so the count itself is the next free position: entries at 0 to 2
    // give 3. Counting afterwards would include the new file.
    const int count = static_cast<int>(m_index.ListFolder(folder).size());
    try {
        fs::create_directories(Absolute(folder));
        SB::FileSystem::Copy(absoluteSource, SB::Location::WorkingDir, path, kNarrationLocation);
    } catch (const std::exception& failure) {
        // Only logged, because the size comparison below decides whether the import succeeded.
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s", failure.what());
    }
    // On failure file_size returns the largest uintmax_t value. The second call may clear the
    // first call's error, but the sizes then differ, so a source that could not be measured is
    // still rejected.
    const uintmax_t sourceSize = fs::file_size(absoluteSource, error);
    const uintmax_t copiedSize = fs::file_size(Absolute(path), error);
    if (error || copiedSize != sourceSize) {
        Print(LOG_ERROR, "NarrationLibrary::ImportFile: %s could not be copied to %s; nothing was imported.",
              PathString(absoluteSource).c_str(), PathString(Absolute(path)).c_str());
        // Removes a partial copy, which would otherwise block the next import of the same name and
        // could turn up as a narration.
        fs::remove(Absolute(path), error);
        return false;
    }
    m_files.push_back(path);
    m_index.Positions()[path] = count;
    SaveLibrary();
    return true;
}

bool NarrationLibrary::ExportNarration(const SB::Path& source, const SB::Path& absoluteDestination)
{
    SB::Path path;
    // Fills in the path used from here on and names the operation for the log. The copy must not
    // use the caller's unchecked source.
    if (!m_index.CheckLibraryPath(source, path, "ExportNarration"))
        return false;
    try {
        SB::FileSystem::Copy(path, kNarrationLocation, absoluteDestination, SB::Location::WorkingDir);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "NarrationLibrary::ExportNarration: %s", failure.what());
        return false;
    }
    // A copy that did not throw is not enough; the destination must also be there.
    return ExistsOnDisk(absoluteDestination);
}

bool NarrationLibrary::CreateFolder(const SB::Path& absoluteFolder)
{
    return m_index.MakeFolder(absoluteFolder, "CreateFolder");
}

bool NarrationLibrary::RenameFile(const SB::Path& from, const SB::Path& to)
{
    return m_index.Rename(from, to);
}

bool NarrationLibrary::MoveFilePath(const SB::Path& from, const SB::Path& to, int newIndex)
{
    return m_index.MoveFilePath(from, to, newIndex);
}

void NarrationLibrary::UpdateIndex(int newIndex, int oldIndex, const SB::Path& path)
{
    m_index.UpdateIndex(newIndex, oldIndex, path);
}

bool NarrationLibrary::RemoveFile(const SB::Path& path)
{
    return m_index.Remove(path);
}

// --- Queries -----------------------------------------------------------------------

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::vector<std::string> names;
    names.reserve(m_files.size());
    // Follows the order of GetFiles, so the same index refers to the same narration in both.
    // Narrations in different folders can share a name, so names may repeat.
    for (const SB::Path& file : m_files)
        names.push_back(PathString(file.stem()));
    return names;
}

int NarrationLibrary::GetIndexByPath(const SB::Path& path)
{
    return m_index.GetIndexByPath(path);
}

SB::Path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const
{
    const SB::Path name = SB::PathFromUtf8(fileName);
    // Folders are ignored in the comparison, so when two folders hold the same file name, the one
    // earlier in the list wins.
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
    if (!m_index.IsLibraryPath(pathGiven, path) || !SB::FileSystem::IsFile(path, kNarrationLocation))
        return Raster();
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kNarrationLocation);
    if (!file.Valid())
        return Raster();
    NarrationFile record;
    // The full read is needed, since ReadHead leaves the preview empty.
    if (!NarrationFile::Read(file, record) || !record.preview.Valid() || record.preview.GetSize() == 0)
        return Raster();

    // The preview's dimensions are checked against its bytes before the
    // raster is made from them.
    SB::FileHandle& preview = record.preview;
    // The embedded file may not be positioned at its start after the read.
    preview.Seek(0);
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    // The order matters: each check runs only if those before it passed, so the cast sees a type
    // within the enum's range and the size calculation sees no negative dimension. The pixel data
    // is compared with what remains after the four integers: if these take 16 bytes, a 1000-byte
    // preview leaves 984.
    if (!preview.ReadInt(type) || !preview.ReadInt(width) || !preview.ReadInt(height) || !preview.ReadInt(depth) ||
        type < Raster::R8 || type > Raster::RGBAHF || width < 0 || height < 0 || depth < 0 ||
        Raster::GetAlignedDataSize(static_cast<Raster::DataType>(type), glm::ivec3(width, height, depth)) >
            preview.GetSize() - preview.Tell()) {
        Print(LOG_ERROR, "The preview of the narration %s is not a picture.", PathString(Absolute(path)).c_str());
        return Raster();
    }
    // The raster's own reader expects the type and dimensions again, so the stream goes back to
    // the start.
    preview.Seek(0);
    Raster raster;
    SB::ReadFromFile(preview, raster);
    return raster;
}

bool NarrationLibrary::SetThumbnailImage(const SB::Path& pathGiven, const Raster& raster)
{
    SB::Path path;
    if (!m_index.CheckLibraryPath(pathGiven, path, "SetThumbnailImage") ||
        !SB::FileSystem::IsFile(path, kNarrationLocation))
        return false;
    NarrationFile record;
    {
        // The inner scope releases this handle before the narration is rewritten, as an open file
        // can block its own replacement on some systems.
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
    // When this is skipped the new preview keeps size 0, which GetThumbnailImage treats as having
    // no picture.
    if (raster.Valid())
        SB::WriteToFile(record.preview, raster);
    // The other fields go back as they were read. The path does not change, so the index needs no
    // save.
    return WriteNarration(path, record);
}

// --- Callbacks ----------------------------------------------------------------------

void NarrationLibrary::SetNarrationSavedCallback(CSharpCallback* callback)
{
    m_narrationSavedCallback = callback;
    // Clearing the other form keeps at most one active, so an event is not reported through a
    // stale function. Passing null therefore silences both forms.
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

// Only passes the event on; it deletes no file and changes no list. With neither form set it does
// nothing.
void NarrationLibrary::NarrationDeletedFromVR() const
{
    if (m_narrationVRDeleteCallback)
        m_narrationVRDeleteCallback->PerformVoidCallback();
    else if (m_narrationVRDelete)
        m_narrationVRDelete();
}
