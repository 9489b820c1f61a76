// Block-tree arithmetic: how the node paths of a project's block tree map to
// block positions and voxel offsets, without touching a project.
//
// The blocks of one frame are numbered breadth-first from the root 0; the
// children of path p are k p + 1 .. k p + k for arity k (8 for an octree, 4
// for a quadtree, which never subdivides z). Child i lies in the upper half
// along x when bit 0 of i is set, along y for bit 1 and along z for bit 2.
// The paths of depth d start at (k^d - 1) / (k - 1); a node's index within
// its depth, read in base k from the most significant digit, is the child
// chosen at each step from the root.
//
// Pure functions: safe from any thread.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>

// The order of grid positions: by x, then y, then z, each ascending.
struct comparator {
    bool operator()(const glm::ivec3& a, const glm::ivec3& b) const
    {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }
};

// The path of the first node of a depth: (k^depth - 1) / (k - 1); 0 for the root.
int64_t GetFirstPathAtDepth(int32_t k, int32_t depth);

// The offset (voxels of its depth) of the node with this index within its depth.
glm::ivec3 GetBlockOffsetInTree(int32_t k, const glm::ivec3& blockSize, int32_t depth, int64_t index);

// The index within its depth of the node at this grid cell (block indices at
// that depth). Cells outside the grid give the index of the nearest node along
// each axis that falls short of the grid (callers skip such cells).
int64_t GetBlockIndexAtCell(int32_t k, int32_t depth, const glm::ivec3& cell);

// Fills table with the grid position of every leaf (node without children
// among the first nodeCount) below path, mapped to its path. Called with
// (k, table, 0, 0, (0, 0, 0), N, 2^L) for a tree of N nodes whose leaves are
// at depth L, it maps every leaf's block indices to its path.
void FillTable(int32_t k, std::map<glm::ivec3, int32_t, comparator>& table, int32_t path, int32_t depth,
               glm::ivec3 position, int32_t nodeCount, int32_t gridSize);

// Fills table with (x, y, z, depth) for path and every node below it among the
// first nodeCount: its block indices at its own depth, and that depth.
void FillTable(int32_t k, std::map<int32_t, glm::ivec4>& table, int32_t path, int32_t depth, glm::ivec3 position,
               int32_t nodeCount);
