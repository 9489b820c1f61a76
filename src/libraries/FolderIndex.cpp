/*
 * Keeps the positions, the folder list and the owner's file lists of a library in step with its
 * tree on disk and with the index file. Reload fills them at the start, from a scan when there is
 * no index file yet. MakeFolder, Remove and Rename check the paths, read from disk what they will
 * need, change the disk, then alter positions and lists and save; MoveFilePath and UpdateIndex
 * alter positions alone. The file lists belong to the owner and are reached through m_files. Save,
 * Reload and KeepUnreadable lock one non-recursive mutex, so none may call another under it.
 */
#include "libraries/FolderIndex.h"

#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"

#include <json/value.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Libraries {

namespace {

constexpr SB::Location::Type kLibraryLocation = SB::Location::ProgramData;

std::string Text(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

bool IsListed(const std::vector<SB::Path>& items, const SB::Path& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

} // namespace

// The layout is copied but its texts are plain pointers, so the strings it names must live as long
// as the index.
FolderIndex::FolderIndex(const Layout& layout, Files files) : m_layout(layout), m_files(std::move(files)) {}

SB::Path FolderIndex::IndexFile() const
{
    return ProgramDataRoot() / m_layout.indexFileName;
}

bool FolderIndex::IsLibraryPath(const SB::Path& path, SB::Path& normal) const
{
    // Qualified, because inside the class the bare name finds the two-argument member, which hides
    // the namespace's function.
    return Libraries::IsLibraryPath(path, m_layout.rootFolder, normal);
}

bool FolderIndex::CheckLibraryPath(const SB::Path& path, SB::Path& normal, const char* operation) const
{
    if (IsLibraryPath(path, normal))
        return true;
    Print(LOG_ERROR, "%s::%s: \"%s\" is not a path below \"%s\"; nothing was done", m_layout.owner, operation,
          Text(path).c_str(), m_layout.rootFolder);
    return false;
}

bool FolderIndex::IsFolder(const SB::Path& relative) const
{
    return SB::FileSystem::IsDirectory(relative, kLibraryLocation);
}

// --- Listing -------------------------------------------------------------------------

std::vector<std::string> FolderIndex::Listing(const SB::Path& absoluteFolder, bool newestFirst) const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(Text(absoluteFolder) + "/*", names, newestFirst);
    // Sorted by date, the listing comes oldest first.
    if (newestFirst)
        std::reverse(names.begin(), names.end());
    // Leftovers go before anyone numbers the names, so they take no position and leave no hole.
    if (m_layout.isLeftover)
        names.erase(std::remove_if(names.begin(), names.end(), m_layout.isLeftover), names.end());
    return names;
}

std::vector<std::string> FolderIndex::ListFolder(const SB::Path& relativeFolder) const
{
    return Listing(AbsoluteLibraryPath(relativeFolder), false);
}

void FolderIndex::CollectFolderContents(const SB::Path& absoluteFolder, PathList& folders, PathList& files) const
{
    Collect(absoluteFolder, folders, files, 0);
}

void FolderIndex::Collect(const SB::Path& absoluteFolder, PathList& folders, PathList& files, int depth) const
{
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(ProgramDataRoot());
    for (const std::string& name : Listing(absoluteFolder, m_layout.collectNewestFirst)) {
        const SB::Path relative = relativeFolder / name;
        if (!IsFolder(relative)) {
            files.push_back(relative);
            continue;
        }
        // A folder enters the list before its contents and even at the depth limit, where just the
        // descent is given up: a folder found at depth 64 is listed, what it holds is not.
        folders.push_back(relative);
        if (depth < kMaxFolderDepth)
            Collect(absoluteFolder / name, folders, files, depth + 1);
        else
            Print(LOG_WARNING, "%s: %s lies too deep; what is below it is left out.", m_layout.owner,
                  Text(relative).c_str());
    }
}

// --- The index file ---------------------------------------------------------------------

void FolderIndex::Scan(const SB::Path& absoluteFolder, int depth)
{
    const SB::Path relativeFolder = absoluteFolder.lexically_relative(ProgramDataRoot());
    int index = 0;
    for (const std::string& name : Listing(absoluteFolder, false)) {
        const SB::Path relative = relativeFolder / name;
        // Folders and files share one numbering that restarts in each folder: with A, b and C
        // listed in the root, they get 0, 1 and 2, and the first entry inside A gets 0 again.
        m_positions[relative] = index++;
        if (!IsFolder(relative)) {
            m_files.listOf(relative).push_back(relative);
            continue;
        }
        m_folders.push_back(relative);
        if (depth < kMaxFolderDepth)
            Scan(absoluteFolder / name, depth + 1);
        else
            Print(LOG_WARNING, "%s: %s lies too deep; what is below it is not indexed.", m_layout.owner,
                  Text(relative).c_str());
    }
}

void FolderIndex::List(const SB::Path& relative, bool folder)
{
    PathList& list = folder ? m_folders : m_files.listOf(relative);
    if (!IsListed(list, relative))
        list.push_back(relative);
}

IndexFileState FolderIndex::Reload(std::string& errors)
{
    bool scanned = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!SB::FileSystem::IsFile(m_layout.indexFileName, kLibraryLocation)) {
            // The index is first written by the save that follows, whole: a
            // failed one leaves no index, and the next start scans again,
            // listing each entry once.
            m_files.clear();
            m_folders.clear();
            Scan(AbsoluteLibraryPath(m_layout.rootFolder), 0);
            scanned = true;
        }
    }
    // Save locks the mutex itself, and locking a std::mutex twice on one thread is undefined, so
    // the scan's lock had to end with the block above.
    if (scanned)
        Save();

    std::lock_guard<std::mutex> lock(m_mutex);
    const SB::Path path = IndexFile();
    Json::Value root;
    const IndexFileState state = ReadIndexFile(path, root, errors);
    if (state != IndexFileState::Read)
        return state; // missing: nothing saved yet, the lists stay as the scan left them
    // Emptied only now that the file has been read, so a missing or unreadable one leaves the
    // lists standing. The positions are not emptied: an entry the file does not give keeps the one
    // it had.
    m_files.clear();
    m_folders.clear();
    ForEachIndexEntry(root, path, m_layout.rootFolder, m_layout.rootFolder,
                      [this](const SB::Path& relative, int index) {
                          // An earlier release indexed a leftover as an entry.
                          if (m_layout.isLeftover && m_layout.isLeftover(Text(relative.filename())))
                              return;
                          // A path given twice is listed once, at its last position.
                          m_positions[relative] = index;
                          List(relative, m_files.namesFolder(relative));
                      });
    return state;
}

void FolderIndex::KeepUnreadable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepUnreadableIndexFile(IndexFile(), m_layout.rootFolder);
}

bool FolderIndex::Save()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SaveIndexFile(IndexFile(), m_positions, m_layout.rootFolder);
}

// --- Positions ---------------------------------------------------------------------------

int FolderIndex::GetIndexByPath(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!IsLibraryPath(pathGiven, path))
        return 0;
    return IndexOf(path);
}

bool FolderIndex::IsTaken(const SB::Path& relative)
{
    return ExistsOnDisk(AbsoluteLibraryPath(relative)) || m_positions.count(relative) != 0 ||
           IsListed(m_folders, relative) || IsListed(m_files.listOf(relative), relative);
}

void FolderIndex::MovePosition(const SB::Path& from, const SB::Path& to)
{
    // An entry without a position gets none by a move, where plain indexing of the map would have
    // entered it at 0.
    if (!MoveIndexEntry(m_positions, from, to))
        Print(LOG_WARNING, "%s: \"%s\" had no position; \"%s\" gets none either.", m_layout.owner, Text(from).c_str(),
              Text(to).c_str());
}

// --- Changes ------------------------------------------------------------------------------

bool FolderIndex::MakeFolder(const SB::Path& absoluteFolder, const char* operation)
{
    SB::Path relative;
    if (!LibraryPathOfAbsolute(absoluteFolder, m_layout.rootFolder, relative)) {
        Print(LOG_ERROR, "%s::%s: %s is not inside %s; nothing was made.", m_layout.owner, operation,
              Text(absoluteFolder).c_str(), Text(AbsoluteLibraryPath(m_layout.rootFolder)).c_str());
        return false;
    }
    // Only the lists count as having the folder. One that lies on disk unlisted passes and is
    // adopted below.
    if (IsListed(m_folders, relative) || IsListed(m_files.listOf(relative), relative)) {
        Print(LOG_ERROR, "%s::%s: the library already has %s.", m_layout.owner, operation, Text(relative).c_str());
        return false;
    }
    // Counted before the folder is made, so the number is the first free position when the
    // siblings hold 0 to count - 1.
    const int count = static_cast<int>(ListFolder(relative.parent_path()).size());
    const SB::Path absolute = AbsoluteLibraryPath(relative);
    bool made = false;
    try {
        made = SB::FileSystem::MkDir(absolute);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "%s::%s: %s could not be made: %s", m_layout.owner, operation, Text(absolute).c_str(),
              failure.what());
        return false;
    }
    if (!made && !IsFolder(relative)) {
        Print(LOG_ERROR, "%s::%s: %s is a file.", m_layout.owner, operation, Text(absolute).c_str());
        return false;
    }
    // A folder that was on disk already is counted among its siblings.
    if (made || m_positions.count(relative) == 0)
        m_positions[relative] = made ? count : std::max(count - 1, 0);
    m_folders.push_back(relative);
    Save();
    return true;
}

bool FolderIndex::Remove(const SB::Path& pathGiven)
{
    SB::Path path;
    if (!CheckLibraryPath(pathGiven, path, "RemoveFile"))
        return false;
    // Uses find, not IndexOf, which would enter the unknown path at 0 and so hide that it has no
    // position.
    const auto entry = m_positions.find(path);
    if (entry == m_positions.end()) {
        Print(LOG_ERROR, "%s::RemoveFile: %s has no position; nothing was deleted.", m_layout.owner,
              Text(path).c_str());
        return false;
    }
    // Siblings, kind and contents are read while the entry still exists; after the deletion the
    // disk could no longer tell them.
    const std::vector<std::string> siblings = ListFolder(path.parent_path());
    const bool isFolder = IsFolder(path);
    PathList folders;
    PathList files;
    if (isFolder)
        CollectFolderContents(AbsoluteLibraryPath(path), folders, files);
    SB::FileSystem::Delete(path, kLibraryLocation);
    if (ExistsOnDisk(AbsoluteLibraryPath(path))) {
        Print(LOG_ERROR, "%s::RemoveFile: %s could not be deleted; it keeps its position.", m_layout.owner,
              Text(path).c_str());
        return false;
    }

    // Copied out because the erase makes the iterator invalid. The siblings behind the entry then
    // move up: with a, b, c at 0, 1, 2, removing b brings c to 1.
    const int removedIndex = entry->second;
    m_positions.erase(entry);
    CloseIndexGap(m_positions, siblings, path, removedIndex);
    if (isFolder) {
        RemoveFirst(m_folders, path);
        // Each path below the folder has an entry of its own, so erasing the folder's leaves these
        // behind. No gaps need closing here, as whole folders of siblings go together.
        for (const SB::Path& subFolder : folders) {
            RemoveFirst(m_folders, subFolder);
            m_positions.erase(subFolder);
        }
        for (const SB::Path& file : files) {
            RemoveFirst(m_files.listOf(file), file);
            m_positions.erase(file);
        }
    } else {
        RemoveFirst(m_files.listOf(path), path);
    }
    Save();
    return true;
}

bool FolderIndex::Rename(const SB::Path& fromPath, const SB::Path& toPath)
{
    SB::Path from;
    SB::Path to;
    if (!CheckLibraryPath(fromPath, from, "RenameFile") || !CheckLibraryPath(toPath, to, "RenameFile"))
        return false;
    // Tested before IsTaken, which would refuse the entry's own path as taken.
    if (from == to)
        return true;
    if (m_positions.count(from) == 0) {
        Print(LOG_ERROR, "%s::RenameFile: %s has no position; it keeps its name.", m_layout.owner, Text(from).c_str());
        return false;
    }
    if (IsTaken(to)) {
        Print(LOG_ERROR, "%s::RenameFile: %s exists already; %s keeps its name.", m_layout.owner, Text(to).c_str(),
              Text(from).c_str());
        return false;
    }
    // Asked before the disk changes: afterwards nothing lies under the old path to be examined or
    // walked.
    const bool folder = IsFolder(from);
    PathList folders;
    PathList files;
    if (folder)
        CollectFolderContents(AbsoluteLibraryPath(from), folders, files);
    if (!SB::FileSystem::Rename(from, to, kLibraryLocation)) {
        Print(LOG_ERROR, "%s::RenameFile: %s could not be renamed to %s.", m_layout.owner, Text(from).c_str(),
              Text(to).c_str());
        return false;
    }

    if (folder) {
        for (const SB::Path& subFolder : folders) {
            const SB::Path moved = Rebased(subFolder, from, to);
            MovePosition(subFolder, moved);
            if (RemoveFirst(m_folders, subFolder))
                m_folders.push_back(moved);
        }
        for (const SB::Path& file : files) {
            // Only the leading part changes: with Trips renamed to Tours, narration/Trips/Talk.vxn
            // becomes narration/Tours/Talk.vxn, and a position of 2, counted within its own
            // folder, stays 2.
            const SB::Path moved = Rebased(file, from, to);
            PathList& list = m_files.listOf(file);
            RemoveFirst(list, file);
            list.push_back(moved);
            MovePosition(file, moved);
        }
        MovePosition(from, to);
        RemoveFirst(m_folders, from);
        m_folders.push_back(to);
    } else {
        // A new extension may be a new kind: the file is found under it.
        RemoveFirst(m_files.listOf(from), from);
        List(to, false);
        MovePosition(from, to);
    }
    Save();
    return true;
}

bool FolderIndex::MoveFilePath(const SB::Path& fromPath, const SB::Path& toPath, int newIndex)
{
    SB::Path from;
    SB::Path to;
    if (!CheckLibraryPath(fromPath, from, "MoveFilePath") || !CheckLibraryPath(toPath, to, "MoveFilePath"))
        return false;
    // Looked up under `to`, since Rename has carried the old position there by now; the two paths
    // are equal when only the order changes.
    const auto entry = m_positions.find(to);
    if (entry == m_positions.end()) {
        Print(LOG_ERROR, "%s::MoveFilePath: %s has no position; nothing was moved.", m_layout.owner,
              Text(to).c_str());
        return false;
    }
    const int oldIndex = entry->second;
    // Close first, then open: with a, x, b at 0, 1, 2 and x leaving for another folder, b drops to
    // 1, and the entries there from newIndex on make room.
    CloseIndexGap(m_positions, ListFolder(from.parent_path()), from, oldIndex);
    OpenIndexGap(m_positions, ListFolder(to.parent_path()), to, newIndex);
    m_positions[to] = newIndex;
    Save();
    return true;
}

bool FolderIndex::UpdateIndex(int newIndex, int oldIndex, const SB::Path& pathGiven)
{
    SB::Path path;
    if (newIndex == oldIndex || !CheckLibraryPath(pathGiven, path, "UpdateIndex"))
        return false;
    // With a, b, c at 0, 1, 2, moving a from 0 to 2 brings b to 0 and c to 1. The caller names
    // oldIndex; it is not looked up here.
    MoveWithinFolder(m_positions, ListFolder(path.parent_path()), path, newIndex, oldIndex);
    Save();
    return true;
}

} // namespace Libraries
