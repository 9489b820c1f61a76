// SupplementalLibrary: the pictures, card files (".vxc") and other files
// users show beside a project and in talks, kept in a folder tree under
// "supplemental" in the application's program-data folder. The index
// "supplementalLibrary.json" beside it gives every file and folder its
// position among the entries of its own folder (0 first); one folder, the
// active directory (the setting "activeSupplementalDirectory", relative to
// "supplemental"), gives the slides: its files in index order, each
// sub-folder's files in place of the sub-folder (the active files list).
//
// Every path the library takes, keeps or hands out is relative to the
// program-data folder, joined with "/" and starting with "supplemental"
// ("supplemental/Slides/a.png"). An operation refuses, logged, a path that
// would leave "supplemental" (absolute, or with a ".." component), and one
// that must be registered but is not: nothing changes then.
//
// The index is read by ReloadLibrary only; the first reload on a machine
// without it builds it from what lies in the folders. Every change saves it
// whole through a ".tmp" file, so a failed save keeps the old index.
//
// The change flag is raised whenever the active files list is rebuilt; the
// supplemental file manager clears it once it has taken the new list.
//
// Ownership: the application core owns the library it reloads at start;
// hosts may make instances of their own on the same files.
//
// Thread safety: everything runs on the application thread (hosts call from
// their update turn), so the registers, the active list and the change flag
// need no lock; the index keeps only its file's read or write whole.
#pragma once

#include "libraries/FolderIndex.h"

#include "foundation/IFile.h"

#include <map>
#include <string>
#include <vector>

class SupplementalLibrary {
public:
    // The kind of a path, by its extension alone.
    enum class SupplementalFileFormat : int {
        Other = 0, // any other extension
        Png = 1, // ".png" in any letter case
        Card = 2, // ".vxc" in any letter case
        Folder = 3, // no extension
    };
    using PathList = std::vector<SB::Path>;
    using SupplementalFileMap = std::map<SupplementalFileFormat, PathList>;
    // Where a folder's items are put in order for the active list; items
    // sharing a position keep their listing order.
    using IndexedPathsMap = std::multimap<int, SB::Path>;
    using IndexMap = std::map<SB::Path, int>;
    // A path with its position, for hosts that pass the two together.
    struct SupplementalFileEntry {
        SB::Path path;
        int index = 0;
    };

    // The folder below the program-data folder that holds the library.
    static constexpr const char* kRootFolder = "supplemental";
    // A picture added to the library is scaled down to this many pixels on
    // its longer side.
    static constexpr int kMaxPictureSide = 1080;

    // Empty; nothing is read until ReloadLibrary.
    SupplementalLibrary();
    SupplementalLibrary(const SupplementalLibrary&) = delete;
    SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

    // Without an index file, scans the "supplemental" tree into a new one (in
    // listing order, depth first). Then refills the lists from the index by
    // kind, on top of the positions already held, and rebuilds the active
    // files list from the setting. An index that does not parse is logged,
    // copied aside (".unreadable") and left as it is; nothing in memory
    // changes then.
    void ReloadLibrary();
    // Writes the index; false (logged) when it could not be replaced, the
    // old one then being whole. An empty library is written as null.
    bool SaveLibrary();

    // Copies a file from outside (an absolute path) to the top of
    // "supplemental" and places it last there. A PNG is decoded and written
    // anew, scaled to at most kMaxPictureSide on its longer side; any other
    // file is copied byte for byte. A name the library has already is
    // replaced and keeps its position. False (logged, nothing registered)
    // when the source cannot be read or the file cannot be written.
    bool AddFile(const SB::Path& absoluteSource);
    // Registers a file already lying in its folder below "supplemental",
    // last in that folder. False (logged) for a path outside the library.
    bool AddPath(const SB::Path& path);
    // Creates a folder below "supplemental" (an absolute path inside the
    // program-data folder) and places it last in its parent. False (logged)
    // when the path is elsewhere or the folder could not be made. Leaves
    // the active list and the change flag alone.
    bool AddFolder(const SB::Path& absoluteFolder);
    // Deletes a file, or a folder with everything in it, and closes the gap
    // among its siblings. False (logged, nothing changed) when the path is
    // not registered or could not be deleted.
    bool RemoveFile(const SB::Path& path);
    // Renames or moves a file, or a folder with everything below it; every
    // item keeps its position. False (logged, nothing changed) when `from`
    // is not registered, `to` exists, or the rename failed.
    bool RenameFile(const SB::Path& from, const SB::Path& to);
    // Gives the item now known as `to` (renamed from `from`, or `from`
    // itself) the position `newIndex` in its folder, closing the gap it
    // left in `from`'s folder. False (logged, nothing changed) when `to` is
    // not registered.
    bool MoveFilePath(const SB::Path& from, const SB::Path& to, int newIndex);
    // Moves an item within its folder from `oldIndex` to `newIndex`, the
    // items between shifting by one. Equal indices change and save nothing.
    void UpdateIndex(int newIndex, int oldIndex, const SB::Path& path);

    // Slide shows: a folder packed into one archive (SupplementalSlideShow.cpp).
    // Writes the folder `path` (a library path) as the archive "<target>.vxSlides"
    // (an absolute path without the extension): stored entries for its
    // sub-folders ("Sub/"), its files in collection order ("Sub/b.vxc"), then
    // "indices.json", the styled JSON list of every file's and then every
    // sub-folder's position and relative path (null for an empty folder).
    // A path that is a file is copied to `target` as it is. The archive is
    // replaced only when it was written whole: a file that cannot be read
    // ("Can not create zip file!.") or a target that cannot be written ("Can
    // not create zip file!") is asserted and logged and leaves no archive. A
    // path outside "supplemental" is refused (logged), and a file that is a
    // link to one outside "supplemental" is left out of the archive (logged,
    // named): its bytes are not the library's to pack.
    void ExportSlideShow(const SB::Path& path, const SB::Path& target);
    // Unpacks the archive at `archive` (absolute) into the new folder
    // "supplemental/<stem>", registers its items with the positions the
    // archive gives and the new folder last in "supplemental", and saves the
    // index. Returns the new folder, then every registered item in the
    // archive's order; empty (logged, nothing written or registered) when
    // the archive does not open, is not valid, names an entry or an index
    // path that leaves the new folder, has an index that does not parse (the
    // parser's reason is logged), or when the folder exists already or
    // its name has an extension (the library would take it for a file).
    PathList ImportSlideShow(const SB::Path& archive);

    // Makes `directory` (relative to "supplemental"; empty: "supplemental"
    // itself) the active directory, rebuilds the active files list, keeps the
    // setting and raises the change flag. A file or folder found there
    // unregistered is registered at position 0. A directory that would leave
    // "supplemental" is refused (logged): "supplemental" itself is used.
    void SetActiveFilesList(const SB::Path& directory);
    PathList GetActiveFilesList() const { return m_activeFilesList; }
    SB::Path GetActivePath() const { return m_activePath; }
    bool GetIsActiveDirectoryDirty() const { return m_isActiveDirectoryDirty; }
    void SetIsActiveDirectoryDirty(bool dirty) { m_isActiveDirectoryDirty = dirty; }

    // The kind of a path: its extension (from the last dot of the last
    // component) upper-cased with the global locale.
    static SupplementalFileFormat GetFileFormat(const SB::Path& path);
    SupplementalFileMap GetFiles() const { return m_files; }
    PathList GetFolders() const { return m_index.Folders(); }
    IndexMap GetIndexMap() const { return m_index.Positions(); }
    // The item's position; a path without one gets 0, saved with the next
    // change (a path outside the library is given 0 and not kept).
    int GetIndexByPath(const SB::Path& path);
    // The first registered file of the name's kind whose file name is
    // `fileName`, byte for byte; "" when none is (folders are never found).
    std::string GetPath(const std::string& fileName) const;
    bool HasFile(const std::string& fileName) const { return !GetPath(fileName).empty(); }

    // Appends the sub-folders and files below `absoluteFolder` in listing
    // order, each sub-folder followed at once by its own contents. Changes
    // no register.
    void CollectFolderContents(const SB::Path& absoluteFolder, PathList& folders, PathList& files) const;

private:
    void BuildActiveFilesList(const SB::Path& absoluteFolder, int depth);
    // Writes the picture of a PNG file to `destination`, scaled down as
    // AddFile promises.
    bool WriteScaledPicture(const SB::Path& absoluteSource, const SB::Path& destination) const;

    SupplementalFileMap m_files;
    // The positions, the folders and the index file.
    Libraries::FolderIndex m_index;
    PathList m_activeFilesList;
    // Relative to "supplemental".
    SB::Path m_activePath;
    bool m_isActiveDirectoryDirty = false;
};
