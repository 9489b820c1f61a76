// Supervoxels: a 3-D SLIC segmentation of a volume block into compact
// regions of similar intensity, restricted to the voxels a mask marks.
//
// Seeds are placed on a regular grid over the marked voxels (one per cell
// of the size that gives about `segments` cells, moved to the marked voxel
// nearest the cell's centre); k-means then alternates assigning every
// marked voxel to the best centre within twice the grid step and moving the
// centres to the mean of their voxels. The distance weighs intensity
// (normalised to 0 ... 1 by the data type, the mean of the channels) against
// physical distance (voxel index times `spacing`) divided by the grid step
// and multiplied by `compactness`: larger values give rounder segments.
//
// Thread safety: a pure function of its arguments; callable from any
// thread.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

namespace Supervoxels {

// An R16 raster of the image's size: labels 1 to about `segments` where
// `mask` (R8, the image's size) is non-zero, 0 elsewhere. An empty raster
// when the sizes differ, the mask is not R8, the image's type is not an
// integer or float type, `segments` is below 1 or no voxel is marked.
Raster SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness, int segments,
            int iterations = 10);

} // namespace Supervoxels
