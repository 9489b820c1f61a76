// Custom-region reads: a converted project's block tree addressed by voxel
// coordinates. Where a node lies, which block holds a point at a depth, the
// blocks that cover a box (each with the part of it inside the box), and a
// box assembled into one Raster.
//
// Depth d counts from 0 (the root) to the project's pyramid height (the
// leaves, full resolution); coordinates at depth d are voxels of that depth.
// The tree extent at depth d is 2^d blocks along each axis (one block layer
// along z for a quadtree); boxes may reach past it or start before it, and
// those parts read as zeros.
//
// Stateless: every call works on its own copy of the project handle, on the
// caller's thread; the project's block access is safe for concurrent use.
#pragma once

#include "projectstore/Project.h"
#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>

// A block read from a project and the offset of its first voxel (voxels of
// its depth).
struct Block {
    Raster raster;
    glm::vec3 offset{0.0f, 0.0f, 0.0f};
};

// Called for each block that meets a box: the block, the piece of it inside
// the box, and that piece's corners [lower, upper) in the block's voxels.
// Returning false stops the walk.
using CustomBlockOperation =
    std::function<bool(const Block& block, const Raster& piece, const glm::vec3& lower, const glm::vec3& upper)>;

// The offset of the node with this index within its depth. The frame has no
// effect: every frame shares the tree's geometry.
glm::vec3 GetBlockOffset(ProjectIO::Project project, int32_t frame, int32_t depth, int32_t index);

// The block that holds position (voxels of that depth). Synchronous reads
// decode on this thread without caching; otherwise the block is requested
// through the project's cache and polled until it arrives, and read on this
// thread when it has not arrived within a second (the background load may
// have failed). A block the project does not hold comes back invalid.
Block GetBlockAtPosition(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& position,
                         bool synchronous);

// Visits every block of the depth that meets the box [offset, offset + size)
// once, skipping the parts of the box outside the tree and blocks that cannot
// be read. Returns false as soon as the operation does, else true.
bool OperateOnCustomBlocks(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& offset,
                           const glm::vec3& size, bool synchronous, const CustomBlockOperation& operation);

// The box [offset, offset + size) of the depth as one Raster of the
// project's block type; parts no block covers are zero.
Raster GetCustomBlock(ProjectIO::Project project, int32_t frame, int32_t depth, const glm::vec3& offset,
                      const glm::vec3& size, bool synchronous = false);

// The largest byte in the box [from, to): x selects bytes of each padded row
// (not voxels), y rows and z slices. For one byte per voxel it is the largest
// voxel value. The box is clipped to the raster; an empty box gives 0.
uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& from, const glm::ivec3& to);
