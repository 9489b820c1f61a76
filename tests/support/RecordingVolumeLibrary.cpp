/*
 * Passes each entry to the base library first, then records the named ones.
 */
#include "support/RecordingVolumeLibrary.h"

namespace LumivoxTest {

void RecordingVolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save)
{
    VolumeLibrary::PutEntry(entry, hash, save);
    if (entry.name.empty())
        return;
    m_stored.push_back(entry);
    // Entries without a hash are skipped, so positions in the two lists can differ.
    if (!hash.empty())
        m_hashes.push_back(hash);
    if (save)
        ++m_saveCount;
}

} // namespace LumivoxTest
