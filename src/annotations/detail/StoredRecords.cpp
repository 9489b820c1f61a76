/*
 * Reads the project's voxel size and the name part of a record key, and logs values that readers
 * reject. The voxel size is checked by length first, then by component, so a partly bad value
 * still gives a usable size.
 */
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
    // Components are judged separately: a stored (4, 0, 40) reads as (4, 1, 40) with one warning.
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
    // The 2 is the length of "::". With experiment "exp1", "exp1::a::b" gives "a::b"; a shorter
    // key gives an empty name, where substr would throw.
    const size_t skip = db.GetExperiment().size() + 2;
    return key.size() >= skip ? key.substr(skip) : std::string();
}

void ReportMalformed(const std::string& key, const char* what)
{
    Print(LOG_ERROR, "The project database value under \"%s\" is not a valid %s; it is skipped.", key.c_str(),
          what);
}

} // namespace Annotations::detail
