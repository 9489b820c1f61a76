// VolumeLibrary: the machine-wide library of the projects a user can open,
// one entry per project name, with the library's folders, the hashes that
// name projects for presentations, and the host's callback for remote
// projects. It lives in "LumivoxProjectsLibrary.json" in the program-data
// location, shared by every user and every instance on the machine; an older
// library file is taken over once and never changed.
//
// The file is read only by ReloadLibrary; every change saves it (PutEntry
// when asked to). A save replaces the file whole (".tmp", then ".bak"), so a
// full disk or a crash leaves the old library, and two instances working on
// the same file never leave half of either's write. A file that does not
// parse is copied aside (".unreadable") before anything replaces it.
//
// Ownership: the application core owns the library the application uses;
// hosts and scripts may make instances of their own.
//
// Thread safety: everything runs on the application thread (hosts call from
// their update turn). m_mutex only keeps a file read, migration or write
// whole; it does not make the other operations safe across threads.
#pragma once

#include "libraries/CSharpCallback.h"
#include "projects/LibraryHost.h"

#include "foundation/IFile.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class VolumeLibrary : public IVolumeLibrary {
public:
    using LibraryEntry = IVolumeLibrary::LibraryEntry;

    // Empty; nothing is read until ReloadLibrary.
    VolumeLibrary() = default;
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    // Makes sure the file exists (taking over an older one), rebuilds the
    // library from it, adds the installation's mandatory projects and saves
    // it in the current layout. A file that does not parse leaves the
    // library empty and the file untouched (its copy goes aside first).
    void ReloadLibrary();
    // Writes the library file; false (logged) when it could not be
    // replaced, the old file then being whole.
    bool SaveLibrary();

    // A copy of the entry of that name, or a default entry (empty name).
    LibraryEntry GetEntry(const std::string& name) const override;
    bool HasEntry(const std::string& name) const override { return m_entries.count(name) != 0; }
    // The first entry in name order whose path is `path` byte for byte, or a
    // default entry.
    LibraryEntry GetEntryFromPath(const std::string& path) const override;
    bool HasProjectFile(const std::string& path) const;
    // Every entry in name order.
    std::vector<LibraryEntry> GetLibraryEntries() const override;
    // The entry the hash names; a default entry when the hash, or the entry
    // it names, is unknown.
    LibraryEntry GetProjectByHash(const std::string& hash) const;
    // The first hash in hash order that names the entry, or "".
    std::string GetHashByProject(const std::string& name) const;
    std::vector<std::string> GetFolders(bool synced = false) const override;
    // The absolute path of the library file (made first when missing).
    std::string GetFilePath();

    // Stores a copy of the entry under its name (nothing for an empty name)
    // and a non-empty hash as naming it; with `save`, saves and reloads.
    void PutEntry(const LibraryEntry& entry, const std::string& hash = std::string(), bool save = true) override;
    // Removes the entry and the first hash that names it, then saves and
    // reloads. An unknown name is a caller's error: asserted, and nothing
    // changes.
    void DeleteEntry(const std::string& name);
    // A new entry for the project at `path`, shown in "Library" (or
    // "Library\<folder>"); that folder is listed (and saved) when it was not.
    // The entry itself is returned, not stored.
    LibraryEntry CreateEntryFromPath(const std::string& path, const std::string& name,
                                     const std::string& folder = std::string(), bool synced = false);
    // Renames the project file of the entry whose path is `projectPath` (and
    // its ".vxm" beside it) to `newName` in the same folder, moves the entry
    // and its hash to the new name and saves. Returns the entry's new path;
    // "" (logged where it is a refusal) when no entry has that path, when
    // `newName` is not a plain file name, when an entry or a project file
    // already has that name, or when the file could not be renamed; nothing
    // changes then. An Imaris file keeps its name and path on disk: only the
    // entry's name changes.
    std::string RenameEntry(const std::string& newName, const std::string& projectPath);

    // Lists a folder at the end of the list (a listed one moves there, its
    // listed subfolders are dropped); with `save`, saves.
    void AddFolder(const std::string& folder, bool synced = false, bool save = true);
    // Unlists a folder and its subfolders; with `deleteEntries`, removes the
    // entries shown in them, except that mandatory entries of the plain list
    // move to the top level. With `save`, saves.
    void DeleteFolder(const std::string& folder, bool deleteEntries = true, bool synced = false, bool save = true);
    // Renames a listed folder, its listed subfolders and the display paths
    // of the entries in them, and saves. Nothing changes (and nothing is
    // saved) when the new folder is already listed or the old one is not.
    void UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced = false);

    // The host's callback object (not owned; null clears it) or, for C++
    // callers, a function; setting either replaces the other.
    void SetRemoteProjectOpenedCallback(CSharpCallback* callback);
    void SetRemoteProjectOpenedCallback(std::function<void(const std::string&)> callback);
    // Tells the registered callback that the project `name` (a remote one)
    // is being opened; nothing without a callback.
    void TriggerRemoteProjectOpenedCallback(const std::string& name) const override;

    // A file-system path from UTF-8 text.
    static SB::Path StringToPath(const std::string& text);

private:
    // Makes sure the library file exists: takes over an older file (copied)
    // or writes "{}".
    void InitLibrary();
    // Adds an entry for every project of the installation's "mandatory"
    // folder whose name has none; saves and reloads when it added any.
    void AddMandatoryProjects();
    enum class FileRead { Read, Missing, Unreadable };
    // Reads the library file's text.
    FileRead ReadLibraryFile(std::string& text);
    // Puts a copy of the unreadable library file aside; false when it could
    // not be copied.
    bool KeepUnreadableFile(const std::string& text);

    // Set by InitLibrary when it took over the oldest layout.
    bool m_convertLegacy = false;
    std::map<std::string, LibraryEntry> m_entries;
    // Project hash to entry name; a hash may name a name without an entry.
    std::map<std::string, std::string> m_hashes;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_syncedFolders;
    // Citations read from the file that could not be moved into their
    // project (it did not open): kept in the file until they can be.
    std::map<std::string, std::string> m_unmovedCitations;
    // Set when the file did not parse and its copy could not be put aside:
    // saving would destroy the only copy of the user's entries.
    bool m_saveRefused = false;
    // Held while the file is created, read or written.
    std::mutex m_mutex;
    CSharpCallback* m_remoteProjectOpenedCallback = nullptr;
    std::function<void(const std::string&)> m_remoteProjectOpened;
};
