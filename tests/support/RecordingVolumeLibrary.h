// Test double: the projects library that also records what was stored: the
// entries put under a name, the folders and how many saves were asked for.
#pragma once

#include "libraries/VolumeLibrary.h"

#include <string>
#include <vector>

namespace LumivoxTest {

class RecordingVolumeLibrary : public VolumeLibrary {
public:
    void PutEntry(const LibraryEntry& entry, const std::string& hash, bool save) override;

    // The entries stored, in order (a nameless entry is not stored).
    const std::vector<LibraryEntry>& GetStoredEntries() const { return m_stored; }
    const std::vector<std::string>& GetRecordedHashes() const { return m_hashes; }
    int GetSaveCount() const { return m_saveCount; }

private:
    std::vector<LibraryEntry> m_stored;
    std::vector<std::string> m_hashes;
    int m_saveCount = 0;
};

} // namespace LumivoxTest
