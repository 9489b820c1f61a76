// Points of the annotation exchange files: where an exporter puts a point of
// project space, and where an importer stores a point read from such a file.
//
// In memory a point is in project space: voxels from the volume's centre
// times the project's stored voxel size. The database keeps it in voxels
// from the centre. A file holds it in the caller's coordinate frame. The
// importer goes back through the very conversions the exporter made (the
// frame and the stored voxel size, even where the two disagree on the voxel
// size), so that a file the engine wrote reads back to the same points and
// writes out again unchanged.
//
// Private to the annotations library. Plain functions without state; safe on
// any thread.
#pragma once

#include "projectstore/CoordinateFrame.h"

#include <glm/vec3.hpp>

namespace Annotations::detail {

// The point of a file of `frame` for the project-space point `position`.
glm::vec3 ToFilePoint(const ProjectIO::CoordinateFrame& frame, const glm::vec3& position);

// The stored form (voxels from the centre) of the point `filePoint` of a file
// of `frame`, for a project whose stored voxel size is `voxelSize`: the
// stored value s for which ToFilePoint(frame, s * voxelSize) gives
// `filePoint` again, axis by axis; where no float does exactly, the nearest
// one. Values that are not finite are converted without that search.
glm::vec3 StoredFromFilePoint(const ProjectIO::CoordinateFrame& frame, const glm::vec3& filePoint,
                              const glm::vec3& voxelSize);

// The project-space point (StoredFromFilePoint times the voxel size) that the
// managers keep in memory for `filePoint`.
glm::vec3 ProjectFromFilePoint(const ProjectIO::CoordinateFrame& frame, const glm::vec3& filePoint,
                               const glm::vec3& voxelSize);

} // namespace Annotations::detail
