// The user's library of projects as the projects see it: one entry per
// project name, which an opening project looks up and completes. The data
// libraries implement IVolumeLibrary.
//
// Ownership: the application core owns the one library.
//
// Thread safety: application thread only.
#pragma once

#include <string>
#include <vector>

class IVolumeLibrary {
public:
    struct LibraryEntry {
        std::string path;
        // The library folder the project is filed in (empty: the top level),
        // as the library stores it.
        std::string displayPath;
        std::string name;
        // Base64 PNG; empty when the project has no thumbnail.
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        // The user's notes on the project (exhibit mode picks projects by
        // words in them).
        std::string notes;
        bool local = true;
        // 1 for a project of the second kind the library lists apart; 0
        // otherwise.
        int type = 0;
    };

    virtual ~IVolumeLibrary() = default;
    // A copy of the entry of that name; a default entry when there is none.
    virtual LibraryEntry GetEntry(const std::string& name) const = 0;
    // Whether an entry of that name exists.
    virtual bool HasEntry(const std::string& name) const { return !name.empty() && GetEntry(name).name == name; }
    // The entry whose path is exactly `path`; a default entry (empty name,
    // local) when none is.
    virtual LibraryEntry GetEntryFromPath(const std::string& path) const = 0;
    // Stores the entry under its name (nothing for an empty name), records a
    // non-empty folder, and with `save` saves and reloads the library.
    virtual void PutEntry(const LibraryEntry& entry, const std::string& folder, bool save) = 0;
    // Every entry in library order.
    virtual std::vector<LibraryEntry> GetLibraryEntries() const = 0;
    // The library's folder paths (false) or its synced folders (true), as it
    // stores them.
    virtual std::vector<std::string> GetFolders(bool synced) const = 0;
    // Tells the application that a remote project is being opened.
    virtual void TriggerRemoteProjectOpenedCallback(const std::string& name) const = 0;
};
