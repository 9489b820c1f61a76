// The user's library of projects as the projects see it: one entry per
// project name, which an opening project looks up and completes. The data
// libraries implement IVolumeLibrary.
//
// Ownership: the application core owns the one library.
//
// Thread safety: application thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IVolumeLibrary {
public:
    // One project of the library; a value type, copied freely. Members are
    // in the order the host interface lays them out.
    struct LibraryEntry {
        // 0 dense, 1 sparse (a project of the second kind the library lists
        // apart); stored as the text GetTypeString gives.
        int type = 0;
        // The project file (normally a ".vxg" file; an Imaris file ends in
        // "ims").
        std::string path;
        // The library folder the project is filed in (empty: the top level;
        // nested folders joined with a backslash), as the library stores it.
        std::string displayPath;
        // The user's notes on the project (exhibit mode picks projects by
        // words in them).
        std::string notes;
        // The entry's key in the library; empty in the entry a look-up gives
        // when nothing matches.
        std::string name;
        std::string voxelSize;
        // Base64 PNG; empty when the project has no thumbnail.
        std::string thumbnail;
        // As the project store reports them when the project opens.
        std::string creationDate;
        std::string dataType;
        int32_t grade = 0;
        // Added from the installation's folder of mandatory projects.
        bool mandatory = false;
        // False for a remote project, whose opening the host is told of.
        bool local = true;

        // "dense" for 0, "sparse" for 1, empty for any other value.
        static std::string GetTypeString(int type)
        {
            return type == 0 ? "dense" : type == 1 ? "sparse" : std::string();
        }
    };

    virtual ~IVolumeLibrary() = default;
    // A copy of the entry of that name; a default entry when there is none.
    virtual LibraryEntry GetEntry(const std::string& name) const = 0;
    // Whether an entry of that name exists.
    virtual bool HasEntry(const std::string& name) const { return !name.empty() && GetEntry(name).name == name; }
    // The entry whose path is exactly `path`; a default entry (empty name,
    // local) when none is.
    virtual LibraryEntry GetEntryFromPath(const std::string& path) const = 0;
    // Stores the entry under its name (nothing for an empty name), records
    // a non-empty project hash as naming it, and with `save` saves and
    // reloads the library.
    virtual void PutEntry(const LibraryEntry& entry, const std::string& hash, bool save) = 0;
    // Every entry in library order.
    virtual std::vector<LibraryEntry> GetLibraryEntries() const = 0;
    // The library's folder paths (false) or its synced folders (true), as it
    // stores them.
    virtual std::vector<std::string> GetFolders(bool synced) const = 0;
    // Tells the application that a remote project is being opened.
    virtual void TriggerRemoteProjectOpenedCallback(const std::string& name) const = 0;
};
