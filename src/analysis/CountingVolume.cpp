/*
 * Cuts a region into tiles and maps each tile to a place in the block tree. Tiles yields boxes in
 * project coordinates, FindContainingNode turns such a box into a node and a region relative to
 * it, and TextureRegionOf turns that region into texture voxels. MoveToParentNode steps a region
 * one level up, where the caller must also lower the level it passes on by one.
 */
#include "analysis/CountingVolume.h"

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Rounds up to a multiple of 4.
int RoundUpTo4(int n)
{
    return (n + 3) / 4 * 4;
}

} // namespace

std::vector<CountingTile> CountingVolume::Tiles(const glm::vec3& roiMin, const glm::vec3& roiMax) const
{
    const glm::vec3 half = dimensions * 0.5f;
    const glm::ivec3 n((roiMax - roiMin) / voxelSize);
    const glm::ivec3 start((roiMin + half) / voxelSize);
    const glm::ivec3 end((roiMax + half) / voxelSize);
    const glm::ivec3 tile = glm::min(n, glm::ivec3(kMaxTile));

    // A tile's end on one axis: cut at the region's end and at the end of
    // the block the tile starts in. A tile that ran on into a further block
    // would only be held whole by a coarser node, and be counted on its
    // texture at a fraction of the resolution.
    const auto tileEnd = [&](int axis, int s) {
        const int b = blockSize[axis];
        // The last term is the next block border: with blocks of 128, a tile starting at 300 ends
        // at 384 at the latest.
        return std::min({s + tile[axis], end[axis], (s / b + 1) * b});
    };

    std::vector<CountingTile> tiles;
    for (int ox = 0; ox < n.x;) {
        const int sx = start.x + ox;
        const int ex = tileEnd(0, sx);
        // The start, the end and n are truncated separately, so the end can be reached before n
        // voxels are covered; without this exit the loop would never advance.
        if (ex <= sx)
            return tiles;
        for (int oy = 0; oy < n.y;) {
            const int sy = start.y + oy;
            const int ey = tileEnd(1, sy);
            if (ey <= sy)
                return tiles;
            for (int oz = 0; oz < n.z;) {
                const int sz = start.z + oz;
                const int ez = tileEnd(2, sz);
                if (ez <= sz)
                    return tiles;
                CountingTile t;
                t.start = glm::ivec3(sx, sy, sz);
                t.end = glm::ivec3(ex, ey, ez);
                t.min = glm::vec3(t.start) * voxelSize - half;
                t.max = glm::vec3(t.end) * voxelSize - half;
                t.centre = (t.min + t.max) * 0.5f;
                tiles.push_back(t);
                // Continues from the tile's actual end, so a tile cut at a block border is
                // followed by one that starts there.
                oz = ez - start.z;
            }
            oy = ey - start.y;
        }
        ox = ex - start.x;
    }
    return tiles;
}

glm::vec3 CountingVolume::NodeScale(int32_t level) const
{
    // The scale is 1 at the deepest level and doubles with each level up: height 3 and level 1
    // give 4. A quadtree does not shrink z, so that axis stays at 1.
    const float s = std::ldexp(1.0f, pyramidHeight - level);
    return glm::vec3(s, s, IsOctree() ? s : 1.0f);
}

NodeRegion CountingVolume::FindContainingNode(const glm::vec3& min, const glm::vec3& max, int32_t& level) const
{
    int32_t node = 0;
    level = 0;
    glm::vec3 boxMin = dimensions * -0.5f;
    glm::vec3 boxMax = dimensions * 0.5f;
    bool found = true;
    // Descends from the root until the deepest level, or until no child holds the whole box
    // because it straddles a dividing plane.
    while (level < pyramidHeight && found) {
        found = false;
        const glm::vec3 halfSize = (boxMax - boxMin) * 0.5f;
        for (int32_t j = 0; j < arity; ++j) {
            glm::vec3 childMin = boxMin;
            glm::vec3 childMax = boxMax;
            for (int axis = 0; axis < 3; ++axis) {
                if (axis == 2 && !IsOctree())
                    continue;
                childMin[axis] = boxMin[axis] + ((j >> axis) & 1 ? halfSize[axis] : 0.0f);
                childMax[axis] = childMin[axis] + halfSize[axis];
            }
            // Touching edges count as inside, so a box that ends exactly on the dividing plane
            // still fits the lower child.
            if (glm::all(glm::lessThanEqual(childMin, min)) && glm::all(glm::lessThanEqual(max, childMax))) {
                node = node * arity + 1 + j;
                boxMin = childMin;
                boxMax = childMax;
                ++level;
                found = true;
                break;
            }
        }
    }
    const glm::vec3 scale = NodeScale(level);
    return NodeRegion{node, (min - boxMin) / scale, (max - boxMin) / scale};
}

// The region's node must not be the root, which has no parent.
void CountingVolume::MoveToParentNode(NodeRegion& region) const
{
    const int32_t slot = (region.node - 1) % arity;
    // A child's extent divided by its own scale is the same at all levels, so one offset serves
    // any node. With a dimension of 1024 and height 2 it is 256: position 100 in an upper child
    // becomes (100 + 256) / 2 = 178 in the parent. The halving reflects the parent's doubled
    // scale.
    const glm::vec3 finest = dimensions * std::ldexp(1.0f, -pyramidHeight);
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == 2 && !IsOctree())
            continue;
        const float offset = static_cast<float>((slot >> axis) & 1) * finest[axis];
        region.min[axis] = (region.min[axis] + offset) * 0.5f;
        region.max[axis] = (region.max[axis] + offset) * 0.5f;
    }
    region.node = (region.node - 1) / arity;
}

TextureRegion CountingVolume::TextureRegionOf(const NodeRegion& region, int32_t level) const
{
    TextureRegion texture;
    // The region is already divided by the node's scale, so the full-resolution voxel size gives
    // texture voxels here.
    const glm::vec3 first = region.min / voxelSize;
    const glm::vec3 last = region.max / voxelSize;
    for (int axis = 0; axis < 3; ++axis) {
        const float start = std::roundf(first[axis]);
        texture.start[axis] = static_cast<int>(start);
        // Both ends are rounded before subtracting: 10.4 to 15.2 starts at 10 with 5 voxels, which
        // become 8. The size can thus reach up to 3 voxels past the tile.
        texture.size[axis] = RoundUpTo4(static_cast<int>(std::roundf(last[axis]) - start));
    }
    texture.scale = NodeScale(level);
    return texture;
}
