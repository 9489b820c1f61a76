// SourceExtent: how many voxels the source of a converted project held per
// axis. The block tree covers whole blocks, so its extent may reach past
// the source's far faces (those voxels are zero); what shows a plane of the
// source by its index, or treats a one-plane picture as a picture, needs
// the source's own size.
//
// Free functions on the project's database, on the thread that uses the
// project, as its other database reads and writes.
#pragma once

#include <glm/vec3.hpp>

namespace ProjectIO {

class Project;

// Recorded by the conversion once the blocks are stored.
void RecordSourceSize(Project& project, const glm::ivec3& size);
// The recorded size; for a project that recorded none (converted before it
// was recorded, or by other software), the extent its block tree covers.
glm::ivec3 GetSourceSize(Project& project);

} // namespace ProjectIO
