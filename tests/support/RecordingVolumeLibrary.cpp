#include "support/RecordingVolumeLibrary.h"

namespace LumivoxTest {

void RecordingVolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& folder, bool save)
{
    VolumeLibrary::PutEntry(entry, folder, save);
    if (entry.name.empty())
        return;
    m_stored.push_back(entry);
    if (!folder.empty())
        m_folders.push_back(folder);
    if (save)
        ++m_saveCount;
}

} // namespace LumivoxTest
