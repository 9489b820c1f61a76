// NarrationLibrary: the machine's collection of recorded narrations
// (NarrationFile): a folder tree under "narration" in the application's
// program-data folder, the index "narrationLibrary.json" beside it that
// gives every narration and folder its position among the entries of its
// own folder (0 at the top), and the lists of narrations and folders.
//
// Every path the library takes, keeps or hands out is relative to the
// program-data folder and starts with "narration" ("narration/Trips/Talk.vxn",
// "narration/Trips"). An operation that touches the disk refuses, logged, a
// path that would leave "narration" (absolute, or with a ".." component).
//
// The index is read by ReloadLibrary only; the first reload on a machine
// without it builds it from what lies in the folders. Every change saves it
// whole (".tmp", then ".bak"), so a failed save keeps the old index. A
// narration is rewritten the same way: the new file is written beside it and
// moved into place only when it was written whole. What an interrupted write
// left beside a narration ("Talk.vxn.tmp") is no entry: the listings and the
// index leave it out.
//
// Ownership: the application core owns the library it reloads at start;
// hosts and scripts may make instances of their own on the same files. The
// callback objects belong to the host, which clears them (null) before they
// go.
//
// Thread safety: everything runs on the application thread (hosts call from
// their update turn); the index keeps only its file's read or write whole.
#pragma once

#include "libraries/CSharpCallback.h"
#include "libraries/FolderIndex.h"
#include "libraries/NarrationFile.h"

#include "foundation/FileHandle.h"
#include "foundation/Raster.h"

#include <functional>
#include <string>
#include <vector>

class NarrationLibrary {
public:
    // Empty; nothing is read until ReloadLibrary.
    NarrationLibrary();
    NarrationLibrary(const NarrationLibrary&) = delete;
    NarrationLibrary& operator=(const NarrationLibrary&) = delete;

    // Without an index file, scans the "narration" tree into a new one (in
    // listing order, depth first). Then rebuilds the lists from the index:
    // paths whose extension is ".vxn" in any case are narrations, the others
    // folders. Entries the index no longer has leave the lists but keep
    // their positions. An index that does not parse is logged, copied aside
    // (".unreadable") and left as it is; the lists stay as they were. So is
    // one too deeply nested to be read.
    void ReloadLibrary();
    // Writes the index; false (logged) when it could not be replaced, the
    // old one then being whole. An empty library is written as null.
    bool SaveLibrary();
    // Appends the sub-folders and files below `absoluteFolder`, newest first,
    // each sub-folder followed at once by its own contents.
    void CollectFolderContents(const SB::Path& absoluteFolder, std::vector<SB::Path>& folders,
                               std::vector<SB::Path>& files) const;

    // Writes a new narration at the top of "narration" under the first free
    // name of `name`, `name`2, `name`3, ... (free of every narration in any
    // folder, and of files on disk), tells the saved-with-path callback and
    // returns its path. Empty (logged, nothing changed) when `name` is not a
    // plain file name or the file could not be written.
    SB::Path CreateNarrationFile(int minBuildNumber, const std::string& name, const SB::FileHandle& recording,
                                 int narrationDurationSeconds, const std::vector<std::string>& projectNames,
                                 const std::vector<std::string>& supplementaryFilePaths,
                                 const SB::FileHandle& preview);
    // Rewrites the narration `name` (without extension) in place, in
    // whichever folder it is listed, keeping its position; one not listed is
    // written in "narration" and placed last. False (logged) when the file
    // could not be written: the old one is then untouched.
    bool UpdateNarrationFile(NarrationFile file, const std::string& name);
    // Copies a file into "narration" and places it last. False (logged) when
    // the source is not a file, or the library already has a narration or
    // file of that name.
    bool ImportFile(const SB::Path& absoluteSource);
    // Copies a narration or a folder with everything in it out of the
    // library. False when the copy was not made.
    bool ExportNarration(const SB::Path& source, const SB::Path& absoluteDestination);
    // Creates a folder below "narration" (an absolute path inside the
    // program-data folder) and places it last in its parent. False (logged)
    // when the path is elsewhere or the folder could not be made.
    bool CreateFolder(const SB::Path& absoluteFolder);
    // Renames or moves a narration, or a folder with everything below it,
    // keeping every position. False (logged, nothing changed) when `to`
    // exists on disk or in the lists, or when the rename failed.
    bool RenameFile(const SB::Path& from, const SB::Path& to);
    // Gives the entry known under `to` (renamed from `from`, or `from`
    // itself) the position `newIndex` in its folder, closing the gap it left
    // in `from`'s folder. False (logged, nothing changed) when `to` has no
    // position.
    bool MoveFilePath(const SB::Path& from, const SB::Path& to, int newIndex);
    // Moves an entry within its folder from `oldIndex` to `newIndex`, the
    // entries between shifting by one.
    void UpdateIndex(int newIndex, int oldIndex, const SB::Path& path);
    // Deletes a narration, or a folder with everything in it, and closes the
    // gap. False when the path has no position (nothing is deleted), is
    // refused, or could not be deleted.
    bool RemoveFile(const SB::Path& path);

    std::vector<SB::Path> GetFiles() const { return m_files; }
    std::vector<SB::Path> GetFolders() const { return m_index.Folders(); }
    // The narrations' names without extension, in list order.
    std::vector<std::string> GetFileNames() const;
    // The entry's position; a path without one gets 0, saved with the next
    // change (a path outside "narration" is given 0 and not kept).
    int GetIndexByPath(const SB::Path& path);
    // The first narration whose file name (with extension) is `fileName`,
    // case-sensitive; else the empty path.
    SB::Path GetPathFromFilename(const std::string& fileName) const;
    bool HasFile(const std::string& fileName) const { return !GetPathFromFilename(fileName).empty(); }
    // Whether a narration in any folder has the name `name` (without
    // extension), byte for byte.
    bool HasCollision(const std::string& name) const;

    // The narration's preview picture; an invalid Raster when it has none or
    // cannot be read.
    Raster GetThumbnailImage(const SB::Path& path) const;
    // Replaces the narration's preview picture (an invalid Raster removes
    // it). False (logged where it is a refusal) when the narration cannot be
    // read or written.
    bool SetThumbnailImage(const SB::Path& path, const Raster& raster);

    // The host's callback objects (not owned; null clears one) or, for C++
    // callers, functions; setting either form replaces the other.
    // Narration saved: nothing calls it yet.
    void SetNarrationSavedCallback(CSharpCallback* callback);
    void SetNarrationSavedCallback(std::function<void()> callback);
    // Narration saved, with its path: called by CreateNarrationFile.
    void SetNarrationStrSavedCallback(CSharpCallback* callback);
    void SetNarrationStrSavedCallback(std::function<void(const std::string&)> callback);
    // Narration deleted in VR: called by NarrationDeletedFromVR.
    void SetNarrationVRDeleteCallback(CSharpCallback* callback);
    void SetNarrationVRDeleteCallback(std::function<void()> callback);
    void NarrationDeletedFromVR() const;

private:
    // Writes a record to a narration's path through a ".tmp" beside it.
    bool WriteNarration(const SB::Path& path, const NarrationFile& record) const;

    std::vector<SB::Path> m_files;
    // The positions, the folders and the index file.
    Libraries::FolderIndex m_index;
    CSharpCallback* m_narrationSavedCallback = nullptr;
    CSharpCallback* m_narrationStrSavedCallback = nullptr;
    CSharpCallback* m_narrationVRDeleteCallback = nullptr;
    std::function<void()> m_narrationSaved;
    std::function<void(const std::string&)> m_narrationStrSaved;
    std::function<void()> m_narrationVRDelete;
};
