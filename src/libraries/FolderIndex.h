// FolderIndex: the index of a library kept as a folder tree below the
// application's program-data folder (the narrations, the supplemental
// files). It holds every entry's position among the entries of its own
// folder (0 first) and the list of the library's folders, reads and writes
// the index file beside the tree, builds that file from the tree at the
// first start, and carries out the changes that move positions: a new
// folder, a removal, a rename, a move and a reorder. The owning library
// keeps its files' lists itself (one list, or one per kind) and tells the
// index where a file goes.
//
// Every path is relative to the program-data folder and starts with the
// library's root folder ("narration/Trips/Talk.vxn"); an operation refuses,
// logged, a path that would leave it. The index file is a styled JSON array
// of {"index", "path"} objects in path order (null when empty), replaced
// whole on every save, so a failed save keeps the old file. A file that
// does not parse is kept aside (".unreadable") once.
//
// Ownership: a member of its library, which it outlives never. Thread
// safety: the application thread only; the mutex keeps one read or write of
// the index file whole and guards nothing else.
#pragma once

#include "libraries/LibraryPaths.h"

#include "foundation/IFile.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Libraries {

class FolderIndex {
public:
    using PathList = std::vector<SB::Path>;
    // Folders nested deeper than this below the root folder are taken for a
    // loop of links and not followed.
    static constexpr int kMaxFolderDepth = 64;

    // How one library names and walks its tree.
    struct Layout {
        // The owning class, for messages ("NarrationLibrary").
        const char* owner;
        // The folder below the program-data folder; also the library's name
        // in messages ("narration").
        const char* rootFolder;
        const char* indexFileName;
        // A folder's content is collected newest first (by creation time)
        // instead of in listing order.
        bool collectNewestFirst = false;
        // Names that are not entries: what an interrupted save left beside
        // a file. Such names are left out of every listing and of the index.
        bool (*isLeftover)(const std::string& name) = nullptr;
    };
    // Where the owning library keeps its files.
    struct Files {
        // The list a file of that path belongs in.
        std::function<PathList&(const SB::Path&)> listOf;
        // Whether an entry of the index file is a folder (the file names no
        // kind: the library tells by the path).
        std::function<bool(const SB::Path&)> namesFolder;
        // Empties every list of files.
        std::function<void()> clear;
    };

    FolderIndex(const Layout& layout, Files files);
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    const char* Root() const { return m_layout.rootFolder; }
    // The index file's absolute path.
    SB::Path IndexFile() const;
    // A path the library may touch: relative, below the root folder, without
    // "." or ".." components; `normal` receives it without a trailing
    // separator. The checked form logs a refusal as "<owner>::<operation>".
    bool IsLibraryPath(const SB::Path& path, SB::Path& normal) const;
    bool CheckLibraryPath(const SB::Path& path, SB::Path& normal, const char* operation) const;
    // Whether the library path is a folder on disk.
    bool IsFolder(const SB::Path& relative) const;

    // The names of a library folder in listing order, leftovers left out.
    std::vector<std::string> ListFolder(const SB::Path& relativeFolder) const;
    // Appends the sub-folders and files below `absoluteFolder`, each
    // sub-folder followed at once by its own contents, in the layout's order.
    void CollectFolderContents(const SB::Path& absoluteFolder, PathList& folders, PathList& files) const;

    // The index file into the positions and lists: without one, the tree is
    // scanned (listing order, depth first) and saved first. Unreadable: the
    // lists are as they were and `errors` says why; the owner logs it where
    // it happened and then calls KeepUnreadable. Read: the lists are refilled
    // from the file on top of the positions held.
    IndexFileState Reload(std::string& errors);
    void KeepUnreadable();
    // Writes the index file; false (logged) when it could not be replaced.
    bool Save();

    IndexMap& Positions() { return m_positions; }
    const IndexMap& Positions() const { return m_positions; }
    PathList& Folders() { return m_folders; }
    const PathList& Folders() const { return m_folders; }
    // The entry's position, entered as 0 when it had none.
    int& IndexOf(const SB::Path& path) { return IndexEntry(m_positions, path); }
    // The same for a path from outside: one that leaves the library gets 0
    // and is not kept.
    int GetIndexByPath(const SB::Path& path);
    // Whether the library knows the path: on disk, with a position, or in a
    // list.
    bool IsTaken(const SB::Path& relative);

    // The changes; each saves the index when it changed something and
    // leaves everything as it was (logged) when it refuses.
    //
    // Creates a folder (an absolute path below the root folder) and places it
    // last in its parent; one already on disk keeps a position it has.
    bool MakeFolder(const SB::Path& absoluteFolder, const char* operation);
    // Deletes an entry, or a folder with everything in it, and closes the
    // gap among its siblings. Refused for an entry without a position.
    bool Remove(const SB::Path& path);
    // Renames or moves an entry, or a folder with everything below it, each
    // keeping its position. Refused when `from` has no position, `to` is
    // taken, or the file system refuses (the target's folder must exist).
    bool Rename(const SB::Path& from, const SB::Path& to);
    // Gives the entry known under `to` (renamed from `from`, or `from`
    // itself) the position `newIndex` in its folder, closing the gap it left
    // in `from`'s folder. Refused when `to` has no position.
    bool MoveFilePath(const SB::Path& from, const SB::Path& to, int newIndex);
    // Moves an entry within its folder from `oldIndex` to `newIndex`, the
    // entries between shifting by one; false, nothing saved, for equal
    // indices or a refused path.
    bool UpdateIndex(int newIndex, int oldIndex, const SB::Path& path);

private:
    void Scan(const SB::Path& absoluteFolder, int depth);
    void Collect(const SB::Path& absoluteFolder, PathList& folders, PathList& files, int depth) const;
    // The folder's names as the file system lists them, leftovers left out.
    std::vector<std::string> Listing(const SB::Path& absoluteFolder, bool newestFirst) const;
    void List(const SB::Path& relative, bool folder);
    void MovePosition(const SB::Path& from, const SB::Path& to);

    const Layout m_layout;
    const Files m_files;
    IndexMap m_positions;
    PathList m_folders;
    std::mutex m_mutex;
};

} // namespace Libraries
