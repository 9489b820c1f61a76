// VolumeLibrary: the user's library of projects, one entry per project name.
// This is the least the projects need until the data libraries are built:
// the entries are kept in memory, and a save is counted instead of written;
// it is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one library.
//
// Thread safety: application thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class VolumeLibrary {
public:
    struct LibraryEntry {
        std::string path;
        std::string name;
        // Base64 PNG; empty when the project has no thumbnail.
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        bool local = true;
    };

    // A copy of the entry of that name; a default entry when there is none.
    LibraryEntry GetEntry(const std::string& name) const
    {
        const auto found = m_entries.find(name);
        return found == m_entries.end() ? LibraryEntry() : found->second;
    }
    // The entry whose path is exactly `path`; a default entry (empty name,
    // local) when none is.
    LibraryEntry GetEntryFromPath(const std::string& path) const
    {
        for (const auto& [name, entry] : m_entries)
            if (entry.path == path)
                return entry;
        return LibraryEntry();
    }
    // Stores the entry under its name (nothing for an empty name), records a
    // non-empty folder, and with `save` saves and reloads the library.
    void PutEntry(const LibraryEntry& entry, const std::string& folder, bool save)
    {
        if (entry.name.empty())
            return;
        m_entries[entry.name] = entry;
        if (!folder.empty())
            m_folders.push_back(folder);
        if (save)
            ++m_saveCount;
    }
    // Calls the host's remote-project-opened callback when one is registered.
    void TriggerRemoteProjectOpenedCallback(const std::string& name) const
    {
        if (m_remoteProjectOpened)
            m_remoteProjectOpened(name);
    }
    void SetRemoteProjectOpenedCallback(std::function<void(const std::string&)> callback)
    {
        m_remoteProjectOpened = std::move(callback);
    }

    // What the tests look at.
    const std::map<std::string, LibraryEntry>& GetEntries() const { return m_entries; }
    const std::vector<std::string>& GetFolders() const { return m_folders; }
    int GetSaveCount() const { return m_saveCount; }

private:
    std::map<std::string, LibraryEntry> m_entries;
    std::vector<std::string> m_folders;
    int m_saveCount = 0;
    std::function<void(const std::string&)> m_remoteProjectOpened;
};
