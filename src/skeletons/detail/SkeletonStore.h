// Private helpers of the skeleton manager for its database records: the
// voxel size, record keys of the current experiment and checked writes.
#pragma once

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Log.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <string>

namespace Skeletons::detail {

// The project's "voxelSize". A stored size that is not positive and finite
// would turn every position into infinities or NaN, so it is replaced by
// (1, 1, 1) with a warning.
inline glm::vec3 ReadVoxelSize(const ProjectIO::DBAccessor& db)
{
    glm::vec3 size = db.GetVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(1.0f));
    for (int i = 0; i < 3; ++i) {
        if (!(size[i] > 0.0f) || !std::isfinite(size[i])) {
            Print(LOG_WARNING, "The project's voxel size (%g, %g, %g) is not usable; skeleton positions use (1, 1, 1).",
                  size.x, size.y, size.z);
            return glm::vec3(1.0f);
        }
    }
    return size;
}

// (x + y + z) times the float nearest one third: the radius scale.
inline float MeanVoxelSize(const glm::vec3& v)
{
    return (v.x + v.y + v.z) * 0.33333334f;
}

// The whole key of a record of the current experiment; logged when too long.
inline bool RecordKey(const ProjectIO::DBAccessor& db, const std::string& recordKey, std::string& key)
{
    return db.ExperimentKey(recordKey, key);
}

template <typename Record>
bool PutRecord(ProjectIO::DBAccessor& db, const std::string& recordKey, const Record& record)
{
    std::string key;
    if (!RecordKey(db, recordKey, key))
        return false;
    if (!db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(record))) {
        Print(LOG_ERROR, "Could not store the skeleton record \"%s\".", key.c_str());
        return false;
    }
    return true;
}

inline bool PutVertex(ProjectIO::DBAccessor& db, const ProjectIO::SkeletonVertexRecord& vertex)
{
    return PutRecord(db, ProjectIO::SkeletonVertexKey(vertex.id), vertex);
}

inline bool PutEdge(ProjectIO::DBAccessor& db, int64_t parentId, int64_t childId)
{
    return PutRecord(db, ProjectIO::SkeletonEdgeKey(parentId, childId), ProjectIO::SkeletonEdgeRecord{parentId, childId});
}

// Removes the experiment's skeleton ("edge::" and "swcVertices::").
inline bool DeleteSkeleton(ProjectIO::DBAccessor& db)
{
    bool edges = db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
    bool vertices = db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
    if (!edges || !vertices)
        Print(LOG_ERROR, "Could not delete the skeleton of the experiment \"%s\".", db.GetExperiment().c_str());
    return edges && vertices;
}

} // namespace Skeletons::detail
