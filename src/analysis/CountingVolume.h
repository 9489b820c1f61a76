// CountingVolume: the geometry of a project's block tree as automatic
// counting sees it: the region of interest cut into tiles of at most 256
// voxels per axis that do not run on into a further block, the deepest tree
// node whose box holds a tile, the same region in a node's parent, and the
// texture region of a tile in a node's block.
//
// Project coordinates have their origin at the volume's centre: the volume
// spans minus to plus half the dimensions, and full-resolution voxel i
// begins at i x voxel size - dimension / 2. Nodes are numbered breadth
// first: child j of node i is i x arity + 1 + j; in an octree (arity 8) bits
// 0, 1 and 2 of j choose the upper half along x, y and z, in a quadtree
// (arity 4) bits 0 and 1 choose x and y and the child keeps its parent's z.
//
// A plain value; its functions are pure and safe on any thread.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// A tile of the region of interest: full-resolution voxels [start, end) and
// its box in project coordinates.
struct CountingTile {
    glm::ivec3 start{0};
    glm::ivec3 end{0};
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    glm::vec3 centre{0.0f};
};

// A box relative to a node's minimum corner, divided per axis by the node's
// scale (the full-resolution voxels one voxel of its texture spans).
struct NodeRegion {
    int32_t node = 0;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// Where a tile lies in a node's block texture: its first voxel, its size
// (a multiple of 4 per axis) and the full-resolution voxels per texture
// voxel.
struct TextureRegion {
    glm::ivec3 start{0};
    glm::ivec3 size{0};
    glm::vec3 scale{1.0f};
};

struct CountingVolume {
    glm::ivec3 blockSize{1};
    glm::vec3 dimensions{0.0f};
    glm::vec3 voxelSize{1.0f};
    int32_t pyramidHeight = 0;
    int32_t arity = 8;

    // The longest tile along an axis, in voxels.
    static constexpr int kMaxTile = 256;

    // The tiles of the box [roiMin, roiMax] (project coordinates), x
    // outermost, then y, then z. A tile ends where the next block begins;
    // the tiling ends where it would not advance.
    std::vector<CountingTile> Tiles(const glm::vec3& roiMin, const glm::vec3& roiMax) const;

    // The deepest node whose box holds [min, max], with the box as that
    // node's region, and the node's level (the root is 0).
    NodeRegion FindContainingNode(const glm::vec3& min, const glm::vec3& max, int32_t& level) const;
    // The node's region turned, in place, into the same region of its parent.
    void MoveToParentNode(NodeRegion& region) const;
    // Full-resolution voxels per texture voxel of a node at `level`.
    glm::vec3 NodeScale(int32_t level) const;
    TextureRegion TextureRegionOf(const NodeRegion& region, int32_t level) const;

private:
    bool IsOctree() const { return arity == 8; }
};
