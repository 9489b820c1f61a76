/*
 * Keeps the user's slides, which are pictures, cards and other files under one root folder, and
 * derives from them the flat list of files to show. The folder index holds folders and positions,
 * while this class holds the files by format and the active directory. A change goes to the index
 * first; once it has succeeded, SetActiveFilesList walks the active directory again, so the list
 * follows the new names and positions. Paths are kept relative to the program-data location and
 * made absolute for disk access.
 */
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

#include <algorithm>
#include <map>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using Libraries::AbsoluteLibraryPath;
using Libraries::ExistsOnDisk;

constexpr SB::Location::Type kSupplementalLocation = SB::Location::ProgramData;
constexpr const char* kSupplementalRoot = SupplementalLibrary::kRootFolder;
constexpr const char* kActiveSupplementalSetting = "activeSupplementalDirectory";

bool IsListed(const std::vector<SB::Path>& items, const SB::Path& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Keeps a list free of duplicates, so that registering the same path again changes nothing.
void AppendUnlisted(std::vector<SB::Path>& items, const SB::Path& item)
{
    if (!IsListed(items, item))
        items.push_back(item);
}

} // namespace

// --- The index -----------------------------------------------------------------

SupplementalLibrary::SupplementalFileFormat SupplementalLibrary::GetFileFormat(const SB::Path& path)
{
    // The name alone decides, without a look at the disk: a file called "notes" is classed as
    // Folder too. Where the difference matters, AddPath and BuildActiveFilesList also ask the
    // index's IsFolder.
    const std::string extension = Libraries::UpperExtension(path);
    if (extension == ".PNG")
        return SupplementalFileFormat::Png;
    if (extension == ".VXC")
        return SupplementalFileFormat::Card;
    if (extension.empty())
        return SupplementalFileFormat::Folder;
    return SupplementalFileFormat::Other;
}

// The index reaches the file lists through these three callbacks: the list a path belongs to,
// whether a path's format is Folder, and the emptying of all lists. They hold `this`, so they are
// valid only while the object stays at its address.
SupplementalLibrary::SupplementalLibrary()
    : m_index({"SupplementalLibrary", kSupplementalRoot, Libraries::k_supplementalLibraryFileName},
              {[this](const SB::Path& path) -> PathList& { return m_files[GetFileFormat(path)]; },
               [](const SB::Path& path) { return GetFileFormat(path) == SupplementalFileFormat::Folder; },
               [this] { m_files.clear(); }})
{
}

void SupplementalLibrary::CollectFolderContents(const SB::Path& absoluteFolder, PathList& folders,
                                                PathList& files) const
{
    m_index.CollectFolderContents(absoluteFolder, folders, files);
}

void SupplementalLibrary::ReloadLibrary()
{
    std::string errors;
    if (m_index.Reload(errors) == Libraries::IndexFileState::Unreadable) {
        VXLOG_WARNING("Failed to parse supplemental library: %s", errors.c_str());
        m_index.KeepUnreadable();
        return; // nothing in memory changes
    }
    // Runs after the index was read, because the walk looks up the positions and registers
    // whatever has none.
    SetActiveFilesList(SB::PathFromUtf8(ConfigManager::GetStringVariable(kActiveSupplementalSetting)));
}

bool SupplementalLibrary::SaveLibrary()
{
    return m_index.Save();
}

// --- The active directory -------------------------------------------------------

void SupplementalLibrary::SetActiveFilesList(const SB::Path& directory)
{
    // The setting is the user's text: it names a folder inside the library
    // or the library's own folder.
    SB::Path folder = SB::Path(kSupplementalRoot);
    // Stays empty for the library's own folder, which is also what a refused directory falls back
    // to.
    SB::Path active;
    if (!directory.empty()) {
        SB::Path normal;
        // For "talks/day1" `normal` becomes the root followed by "talks/day1", and `active` is
        // "talks/day1" again. The root path test looks at `directory` itself, because joining an
        // absolute path with "/" drops the left side.
        if (Libraries::IsLibraryPath(SB::Path(kSupplementalRoot) / directory, kSupplementalRoot, normal, true) &&
            !directory.has_root_path()) {
            folder = normal;
            active = normal.lexically_relative(kSupplementalRoot);
            // The library's own folder relative to itself is "."; it is stored as empty, so that
            // one folder has one spelling in the setting.
            if (active == ".")
                active.clear();
        } else {
            Print(LOG_WARNING,
                  "SupplementalLibrary: the active directory \"%s\" is not inside \"%s\"; \"%s\" itself is used.",
                  SB::PathToUtf8(directory).c_str(), kSupplementalRoot, kSupplementalRoot);
        }
    }
    m_activeFilesList.clear();
    // The methods below pass m_activePath itself as `directory`, so `directory` may change with
    // this assignment and must not be read after it. That is why the new value is built in a local
    // first.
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

// Appends the files of one folder and, at each subfolder's position, that subfolder's files. The
// caller clears m_activeFilesList beforehand, and the depth limit ends the recursion.
void SupplementalLibrary::BuildActiveFilesList(const SB::Path& absoluteFolder, int depth)
{
    if (depth > Libraries::FolderIndex::kMaxFolderDepth) {
        Print(LOG_WARNING, "SupplementalLibrary: %s lies too deep; its files are not among the slides.",
              SB::PathToUtf8(absoluteFolder).c_str());
        return;
    }
    // The lists and positions are keyed by paths relative to the program-data location, so the
    // folder is turned back into that form before any lookup.
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(Libraries::ProgramDataRoot());
    // Items sharing a position (one found on disk unregistered) all stay,
    // in listing order among themselves.
    IndexedPathsMap ordered;
    for (const std::string& name : m_index.ListFolder(relativeFolder)) {
        const SB::Path relative = relativeFolder / name;
        // A file put there by hand is registered at 0, with its kind, so
        // that it can be shown as a slide at once.
        if (m_index.Positions().count(relative) == 0) {
            // This registers in the lists in memory; the walk itself does not call SaveLibrary.
            if (m_index.IsFolder(relative))
                AppendUnlisted(m_index.Folders(), relative);
            else
                AppendUnlisted(m_files[GetFileFormat(relative)], relative);
        }
        ordered.emplace(m_index.IndexOf(relative), relative);
    }
    // With a.png at 0, a folder at 1 holding x.png and y.png, and b.png at 2, the slides are a, x,
    // y, b.
    for (const auto& [index, relative] : ordered) {
        if (m_index.IsFolder(relative))
            BuildActiveFilesList(AbsoluteLibraryPath(relative), depth + 1);
        else
            m_activeFilesList.push_back(relative);
    }
}

// --- Changes -------------------------------------------------------------------------

bool SupplementalLibrary::WriteScaledPicture(const SB::Path& absoluteSource, const SB::Path& destination) const
{
    // Stays invalid when the size read is zero, which the check after the reading block reports; a
    // reader that throws is reported in the handler.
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
        // The longer side is brought to the limit and the proportions stay: a picture twice the
        // limit wide and exactly the limit high gets the factor 0.5, and ends at the limit by half
        // of it. Smaller pictures are not enlarged.
        const float factor = static_cast<float>(kMaxPictureSide) / static_cast<float>(std::max(size.x, size.y));
        const glm::ivec3 scaled(static_cast<int>(static_cast<float>(size.x) * factor),
                                static_cast<int>(static_cast<float>(size.y) * factor), size.z);
        // The conversion to int cuts fractions, so the short side of a very thin picture could
        // become 0; it is held at 1 at least.
        picture = picture.Resize(glm::max(scaled, glm::ivec3(1)), true);
    }
    return WritePngFile(picture, destination, kSupplementalLocation, false);
}

// Brings an outside file into the library's root folder under its own name, then registers it.
// Nothing is registered until the file is known to be written, so a failure leaves the lists and
// positions as they were.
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
    // Reading and writing the same file is avoided here, and a picture already in place is not
    // scaled again.
    if (absoluteSource.lexically_normal() == absoluteDestination.lexically_normal()) {
        // The file is in place already: only its registration is missing.
        return AddPath(destination);
    }
    fs::create_directories(AbsoluteLibraryPath(kSupplementalRoot), error);
    // The count and the presence on disk are taken before the file is written, since afterwards
    // the new name would be among those listed and the position worked out below would be wrong.
    const int count = static_cast<int>(m_index.ListFolder(kSupplementalRoot).size());
    const bool wasOnDisk = ExistsOnDisk(absoluteDestination);
    // A file cannot take the place of a folder, whose contents would still be registered below
    // that path.
    if (wasOnDisk && m_index.IsFolder(destination)) {
        Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s is a folder of the library; %s was not added.",
              SB::PathToUtf8(destination).c_str(), SB::PathToUtf8(absoluteSource).c_str());
        return false;
    }

    bool written = false;
    // Pictures are decoded and written anew, which limits their size and turns away a ".png" that
    // is not one. Other formats are copied byte for byte.
    if (format == SupplementalFileFormat::Png) {
        written = WriteScaledPicture(absoluteSource, destination);
    } else {
        try {
            SB::FileSystem::Copy(absoluteSource, SB::Location::WorkingDir, destination, kSupplementalLocation);
        } catch (const std::exception& failure) {
            Print(LOG_ERROR, "SupplementalLibrary::AddFile: %s", failure.what());
        }
        const uintmax_t sourceSize = fs::file_size(absoluteSource, error);
        // A copy counts as written only when both sizes can be read and agree. This comparison
        // holds for copies alone, as a rewritten picture may well differ in size from its source.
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
    // Positions start at 0. With three names in the folder a new file gets 3, behind them; a file
    // that was one of those three gets 2.
    if (m_index.Positions().count(destination) == 0)
        m_index.Positions()[destination] = wasOnDisk ? std::max(count - 1, 0) : count;
    SaveLibrary();
    // The position has to be set before this call, because the walk takes a path without one as
    // standing at 0.
    SetActiveFilesList(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

// Registers something that already lies in the library, without copying. The index checks the
// given path and hands back the form used from then on. With four names in the folder, this one
// included, a first registration gets position 3.
bool SupplementalLibrary::AddPath(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!m_index.CheckLibraryPath(pathGiven, path, "AddPath"))
        return false;
    const SupplementalFileFormat format = GetFileFormat(path);
    // Both conditions are needed: a file without an extension has the Folder format but is no
    // folder, and so it goes to the file lists.
    if (format == SupplementalFileFormat::Folder && m_index.IsFolder(path))
        AppendUnlisted(m_index.Folders(), path);
    else
        AppendUnlisted(m_files[format], path);
    // Last in its folder, among whose names it is already.
    if (m_index.Positions().count(path) == 0)
        m_index.Positions()[path] = std::max(static_cast<int>(m_index.ListFolder(path.parent_path()).size()) - 1, 0);
    SaveLibrary();
    SetActiveFilesList(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

bool SupplementalLibrary::AddFolder(const SB::Path& absoluteFolder)
{
    return m_index.MakeFolder(absoluteFolder, "AddFolder");
}

// As in the renaming and moving below, the index makes the change and the active list is rebuilt
// only on success; after a refusal the present list still stands.
bool SupplementalLibrary::RemoveFile(const SB::Path& path)
{
    if (!m_index.Remove(path))
        return false;
    SetActiveFilesList(m_activePath);
    return true;
}

bool SupplementalLibrary::RenameFile(const SB::Path& from, const SB::Path& to)
{
    if (!m_index.Rename(from, to))
        return false;
    SetActiveFilesList(m_activePath);
    return true;
}

bool SupplementalLibrary::MoveFilePath(const SB::Path& from, const SB::Path& to, int newIndex)
{
    if (!m_index.MoveFilePath(from, to, newIndex))
        return false;
    SetActiveFilesList(m_activePath);
    return true;
}

void SupplementalLibrary::UpdateIndex(int newIndex, int oldIndex, const SB::Path& path)
{
    // The order of the slides comes from the positions, so a changed position calls for a new walk
    // even though no file was added or removed.
    if (m_index.UpdateIndex(newIndex, oldIndex, path))
        SetActiveFilesList(m_activePath);
}

// --- Queries ---------------------------------------------------------------------------

int SupplementalLibrary::GetIndexByPath(const SB::Path& path)
{
    return m_index.GetIndexByPath(path);
}

// Only the list of the name's own format is searched, and folders are ignored in the comparison:
// of two files with the same name in different folders, the one earlier in the list is returned.
// An empty string means that none was found.
std::string SupplementalLibrary::GetPath(const std::string& fileName) const
{
    const SB::Path name = SB::PathFromUtf8(fileName);
    // Uses find because indexing the map would insert an empty list for an absent format, which a
    // const method cannot do.
    const auto list = m_files.find(GetFileFormat(name));
    if (list == m_files.end())
        return std::string();
    for (const SB::Path& file : list->second)
        if (file.filename() == name)
            return SB::PathToUtf8(file);
    return std::string();
}
