// VolumeLibrary: the user's library of projects, one entry per project name.
// This is the least the projects need until the data libraries are built:
// the entries are kept in memory and a save writes nothing; it is to be
// replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one library.
//
// Thread safety: application thread only.
#pragma once

#include "projects/LibraryHost.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class VolumeLibrary : public IVolumeLibrary {
public:
    LibraryEntry GetEntry(const std::string& name) const override;
    bool HasEntry(const std::string& name) const override { return m_entries.count(name) != 0; }
    LibraryEntry GetEntryFromPath(const std::string& path) const override;
    void PutEntry(const LibraryEntry& entry, const std::string& folder, bool save) override;
    // Calls the host's remote-project-opened callback when one is registered.
    void TriggerRemoteProjectOpenedCallback(const std::string& name) const override;
    void SetRemoteProjectOpenedCallback(std::function<void(const std::string&)> callback);
    // Every entry in library order (here: by name).
    std::vector<LibraryEntry> GetLibraryEntries() const override;
    std::vector<std::string> GetFolders(bool synced) const override { return m_libraryFolders[synced ? 1 : 0]; }
    // Files a folder path (a second time does nothing); until the library
    // file exists, whoever fills the library declares its folders here.
    void AddFolder(const std::string& path, bool synced);

private:
    std::map<std::string, LibraryEntry> m_entries;
    // The folders projects were added from, in order.
    std::vector<std::string> m_folders;
    // The library's folders and its synced folders, in the order filed.
    std::vector<std::string> m_libraryFolders[2];
    std::function<void(const std::string&)> m_remoteProjectOpened;
};
