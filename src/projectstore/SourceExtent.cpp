#include "projectstore/SourceExtent.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"

#include <glm/common.hpp>

#include <cmath>

namespace ProjectIO {
namespace {

// vec3 of whole voxel counts.
constexpr char kSourceSizeKey[] = "sourceSize";

} // namespace

void RecordSourceSize(Project& project, const glm::ivec3& size)
{
    project.GetDBAccessor().PutVec3(kSourceSizeKey, glm::vec3(size));
}

glm::ivec3 GetSourceSize(Project& project)
{
    const glm::vec3 covered = project.GetProjectDimensionsInUnitVoxels();
    const glm::vec3 recorded = project.GetDBAccessor().GetVec3(kSourceSizeKey, covered);
    // A size larger than the tree or not positive is not this project's.
    glm::ivec3 size;
    for (int axis = 0; axis < 3; ++axis) {
        const float r = std::round(recorded[axis]);
        size[axis] = static_cast<int>(r >= 1.0f && r <= covered[axis] ? r : std::round(covered[axis]));
    }
    return size;
}

} // namespace ProjectIO
