// A project database for the targets whose imports store records: opened
// once per process in the work folder, with a voxel size of 2 x 2 x 4 as a
// project would have, and the coordinate frame of a 100 x 100 x 50 volume
// measured in voxels from its corner.
#pragma once

#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"

namespace LumivoxFuzz {

ProjectIO::DBAccessor& Database();
const ProjectIO::CoordinateFrame& Frame();
// The volume's size in voxels, as the frame has it.
glm::vec3 Extent();

} // namespace LumivoxFuzz
