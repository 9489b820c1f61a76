#include "annotations/detail/StoredRecords.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Annotations::detail {

glm::vec3 ReadVoxelSize(const ProjectIO::DBAccessor& db)
{
    glm::vec3 size(1.0f);
    std::string bytes;
    if (!db.IsOpen() || !db.GetRaw(ProjectIO::Keys::kVoxelSize, bytes))
        return size;
    if (bytes.size() != sizeof(float) * 3) {
        Print(LOG_ERROR, "The stored voxel size has %zu bytes instead of 12; using (1, 1, 1).", bytes.size());
        return size;
    }
    glm::vec3 stored;
    std::memcpy(&stored, bytes.data(), sizeof(float) * 3);
    for (int i = 0; i < 3; ++i) {
        if (std::isfinite(stored[i]) && stored[i] > 0.0f)
            size[i] = stored[i];
        else
            Print(LOG_WARNING, "The stored voxel size has the unusable component %f; using 1 for it.",
                  static_cast<double>(stored[i]));
    }
    return size;
}

std::string RecordNameFromKey(const ProjectIO::DBAccessor& db, const std::string& key)
{
    const size_t skip = db.GetExperiment().size() + 2;
    return key.size() >= skip ? key.substr(skip) : std::string();
}

void ReportMalformed(const std::string& key, const char* what)
{
    Print(LOG_ERROR, "The project database value under \"%s\" is not a valid %s; it is skipped.", key.c_str(),
          what);
}

bool RecordWrites::Put(const ProjectIO::DBAccessor& db, const std::string& recordName, std::string bytes)
{
    std::string key;
    if (!db.ExperimentKey(recordName, key))
        return false;
    m_puts.emplace_back(std::move(key), std::move(bytes));
    return true;
}

bool RecordWrites::Apply(ProjectIO::DBAccessor& db, const SB::Path& file) const
{
    const std::string name = SB::PathToUtf8(file);
    for (const std::string& prefix : m_deletions) {
        if (!db.DeletePrefix(prefix)) {
            Print(LOG_ERROR, "Importing %s: the records under \"%s\" could not be deleted.", name.c_str(),
                  prefix.c_str());
            return false;
        }
    }
    for (const std::string& recordName : m_singleDeletions) {
        if (!db.Delete(recordName)) {
            Print(LOG_ERROR, "Importing %s: the record \"%s\" could not be deleted.", name.c_str(),
                  recordName.c_str());
            return false;
        }
    }
    for (const auto& [key, bytes] : m_puts) {
        if (!db.PutRaw(key, bytes)) {
            Print(LOG_ERROR, "Importing %s: the record \"%s\" could not be stored.", name.c_str(), key.c_str());
            return false;
        }
    }
    return true;
}

} // namespace Annotations::detail
