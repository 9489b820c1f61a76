/*
 * Converts between node paths, indices within a depth, grid cells and voxel offsets.
 * GetBlockOffsetInTree and GetBlockIndexAtCell process an index digit by digit from the root down,
 * and are inverses for cells inside the grid when the block size is 1. The FillTable overloads
 * recurse over child paths instead.
 */
#include "volumesources/BlockTree.h"

namespace {

// log2 of the arity: the bits of the index that one depth consumes.
int32_t AxesOf(int32_t k)
{
    return k == 8 ? 3 : 2;
}

} // namespace

int64_t GetFirstPathAtDepth(int32_t k, int32_t depth)
{
    int64_t first = 0;
    int64_t layer = 1;
    // Sums the layers above: k = 8, depth 3 gives 1 + 8 + 64 = 73.
    for (int32_t d = 0; d < depth; ++d) {
        first += layer;
        layer *= k;
    }
    return first;
}

glm::ivec3 GetBlockOffsetInTree(int32_t k, const glm::ivec3& blockSize, int32_t depth, int64_t index)
{
    const int32_t axes = AxesOf(k);
    glm::ivec3 offset(0);
    for (int32_t p = depth - 1; p >= 0; --p) {
        // Lowest bit of base-k digit p. For k = 8, depth 2, index 10 (digits 1, 2), the offset is
        // 2 blocks in x and 1 in y.
        const int64_t e = int64_t(1) << (p * axes);
        const int32_t scale = 1 << p;
        if ((index & e) == e)
            offset.x += scale * blockSize.x;
        if ((index & (2 * e)) == 2 * e)
            offset.y += scale * blockSize.y;
        if (k == 8 && (index & (4 * e)) == 4 * e)
            offset.z += scale * blockSize.z;
    }
    return offset;
}

int64_t GetBlockIndexAtCell(int32_t k, int32_t depth, const glm::ivec3& cell)
{
    const int32_t axes = AxesOf(k);
    glm::ivec3 remaining = cell;
    glm::ivec3 extent(1 << depth);
    if (k != 8)
        extent.z = 1;
    int64_t index = 0;
    for (int32_t p = depth - 1; p >= 0; --p) {
        const int64_t digit = int64_t(1) << (p * axes); // k^p
        for (int32_t a = axes - 1; a >= 0; --a) {
            const int32_t half = extent[a] / 2;
            // For k = 4, depth 2, cell (3, 1, 0): the first round adds 4, the second 2 and 1,
            // giving index 7.
            if (remaining[a] >= half) {
                remaining[a] -= half;
                index += (int64_t(1) << a) * digit;
            }
            extent[a] = half;
        }
    }
    return index;
}

void FillTable(int32_t k, std::map<glm::ivec3, int32_t, comparator>& table, int32_t path, int32_t depth,
               glm::ivec3 position, int32_t nodeCount, int32_t gridSize)
{
    // Child spacing in cells of the finest grid: 2, then 1, for gridSize 4. The guard avoids an
    // overflowing shift.
    const int32_t step = depth + 1 < 31 ? gridSize / (1 << (depth + 1)) : 0;
    const int64_t firstChild = int64_t(k) * path + 1;
    // Only the first child is tested, so nodeCount must end on a complete group of siblings.
    if (firstChild < nodeCount) {
        for (int32_t i = 0; i < k; ++i) {
            const glm::ivec3 corner(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            FillTable(k, table, static_cast<int32_t>(firstChild + i), depth + 1, position + step * corner, nodeCount,
                      gridSize);
        }
    } else {
        table[position] = path;
    }
}

void FillTable(int32_t k, std::map<int32_t, glm::ivec4>& table, int32_t path, int32_t depth, glm::ivec3 position,
               int32_t nodeCount)
{
    table[path] = glm::ivec4(position, depth);
    const int64_t firstChild = int64_t(k) * path + 1;
    if (k > 0 && firstChild < nodeCount) {
        for (int32_t i = 0; i < k; ++i) {
            const glm::ivec3 corner(i & 1, (i >> 1) & 1, (i >> 2) & 1);
            // Positions double per depth: child 3 of (1, 0, 1) is (3, 1, 2).
            FillTable(k, table, static_cast<int32_t>(firstChild + i), depth + 1, 2 * position + corner, nodeCount);
        }
    }
}
