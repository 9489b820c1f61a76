#include "libraries/VolumeLibrary.h"

#include <algorithm>

IVolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? LibraryEntry() : found->second;
}

IVolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& folder, bool save)
{
    // Saving comes with the library file; the entries live in memory.
    (void)save;
    if (entry.name.empty())
        return;
    m_entries[entry.name] = entry;
    if (!folder.empty())
        m_folders.push_back(folder);
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name) const
{
    if (m_remoteProjectOpened)
        m_remoteProjectOpened(name);
}

void VolumeLibrary::SetRemoteProjectOpenedCallback(std::function<void(const std::string&)> callback)
{
    m_remoteProjectOpened = std::move(callback);
}

std::vector<IVolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const
{
    std::vector<LibraryEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

void VolumeLibrary::AddFolder(const std::string& path, bool synced)
{
    std::vector<std::string>& folders = m_libraryFolders[synced ? 1 : 0];
    if (std::find(folders.begin(), folders.end(), path) == folders.end())
        folders.push_back(path);
}
