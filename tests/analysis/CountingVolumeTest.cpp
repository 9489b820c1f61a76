// The geometry of automatic counting: tiles of the region of interest and
// their ends at block boundaries, the deepest node holding a tile in
// octrees and quadtrees, the same region in the parent, and the texture
// region with its scale.
#include "analysis/CountingVolume.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Voxel ranges [start, end) of the tiles along one axis, in tile order.
struct Range {
    int start;
    int end;
    // Needed both by the duplicate search in AxisRanges and by EXPECT_EQ, which compares whole
    // vectors of ranges element by element.
    bool operator==(const Range& other) const { return start == other.start && end == other.end; }
};

// Collects the distinct ranges along one axis in the order they first appear. An axis range recurs
// for every combination of the other two axes, so a search through the ranges kept so far drops
// the repeats. No tiles give an empty list.
std::vector<Range> AxisRanges(const std::vector<CountingTile>& tiles, int axis)
{
    std::vector<Range> ranges;
    for (const CountingTile& tile : tiles) {
        const Range range{tile.start[axis], tile.end[axis]};
        bool seen = false;
        for (const Range& r : ranges)
            seen = seen || r == range;
        if (!seen)
            ranges.push_back(range);
    }
    return ranges;
}

// Each case lists the expected ranges per axis, and the tile set must be their full grid. A range
// ends at the region's end, at a block boundary or after 256 voxels, whichever comes first: with
// 1024-voxel blocks, y from 20 to 320 splits at 20 + 256 = 276, while 64-voxel blocks cut a region
// starting at 10 at 64, 128 and so on.
TEST(CountingVolume, TilesFollowTheRegionAndPullBackToBlocks)
{
    struct Case {
        const char* name;
        int block;
        int arity;
        glm::ivec3 first; // voxels of the region, [first, last)
        glm::ivec3 last;
        // Expected ranges per axis. When one axis has no voxels there are no tiles at all, so the
        // other two axes must be listed as empty too.
        std::vector<Range> x, y, z;
    };
    const std::vector<Case> cases = {
        {"blocks larger than the region", 1024, 8, {10, 20, 30}, {110, 320, 80},
         {{10, 110}}, {{20, 276}, {276, 320}}, {{30, 80}}},
        {"the same in a quadtree", 1024, 4, {10, 20, 30}, {110, 320, 80},
         {{10, 110}}, {{20, 276}, {276, 320}}, {{30, 80}}},
        {"64-voxel blocks from a boundary: one block per tile", 64, 8, {64, 0, 0}, {448, 8, 4},
         {{64, 128}, {128, 192}, {192, 256}, {256, 320}, {320, 384}, {384, 448}}, {{0, 8}}, {{0, 4}}},
        // Off a boundary the first tile ends where the block it starts in
        // ends; the rest follow the blocks.
        {"64-voxel blocks off a boundary", 64, 8, {10, 0, 0}, {300, 4, 4},
         {{10, 64}, {64, 128}, {128, 192}, {192, 256}, {256, 300}}, {{0, 4}}, {{0, 4}}},
        {"a region that ends inside its first block", 64, 8, {70, 0, 0}, {100, 4, 4}, {{70, 100}}, {{0, 4}}, {{0, 4}}},
        {"no voxels along x", 64, 8, {10, 0, 0}, {10, 4, 4}, {}, {}, {}},
        {"no voxels along y", 64, 8, {10, 0, 0}, {20, 0, 4}, {}, {}, {}},
        {"no voxels along z", 64, 8, {10, 0, 4}, {20, 4, 4}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingVolume volume;
        volume.blockSize = glm::ivec3(c.block);
        // 512 voxels of 0.5 units make a volume 256 units wide, centred on the origin, so half is
        // 128 and voxel 10 starts at 10 * 0.5 - 128 = -123. These values are exact in floating
        // point, which lets the checks below compare positions with EXPECT_EQ.
        volume.dimensions = glm::vec3(512.0f) * 0.5f;
        volume.voxelSize = glm::vec3(0.5f);
        volume.pyramidHeight = 3;
        volume.arity = c.arity;
        const glm::vec3 half = volume.dimensions * 0.5f;
        // The region goes in as positions, not voxels, so Tiles has to recover the voxel indices
        // that the cases are written in.
        const std::vector<CountingTile> tiles = volume.Tiles(glm::vec3(c.first) * volume.voxelSize - half,
                                                             glm::vec3(c.last) * volume.voxelSize - half);
        // Comparing the count with the product shows that each combination of axis ranges occurs;
        // the per-axis lists alone would also match if some combinations were absent.
        EXPECT_EQ(tiles.size(), c.x.size() * c.y.size() * c.z.size());
        EXPECT_EQ(AxisRanges(tiles, 0), c.x);
        EXPECT_EQ(AxisRanges(tiles, 1), c.y);
        EXPECT_EQ(AxisRanges(tiles, 2), c.z);
        for (const CountingTile& tile : tiles) {
            EXPECT_EQ(tile.min, glm::vec3(tile.start) * volume.voxelSize - half);
            EXPECT_EQ(tile.max, glm::vec3(tile.end) * volume.voxelSize - half);
            EXPECT_EQ(tile.centre, (tile.min + tile.max) * 0.5f);
        }
        // x outermost, z innermost.
        for (size_t i = 1; i < tiles.size(); ++i) {
            const glm::ivec3 a = tiles[i - 1].start, b = tiles[i].start;
            // The starts must strictly increase in x, then y, then z, which also rules out the
            // same tile appearing twice.
            EXPECT_TRUE(a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z))));
        }
    }
}

// A tile that spans two blocks is held only by a coarser node, whose texture
// counts it at a fraction of the resolution: every tile of a region, aligned
// to the blocks or not, is held by a node of the finest level.
TEST(CountingVolume, EveryTileOfARegionIsCountedAtTheFinestLevel)
{
    struct Case {
        const char* name;
        int arity;
        glm::ivec3 volumeVoxels;
        glm::ivec3 block;
        // Level of the finest nodes, with the root at level 0. Each level halves a node, so 512
        // voxels at height 3 give 512 / 8 = 64 voxels per finest node, exactly one block. In the
        // quadtree 1024 / 8 = 128, and z stays whole at 16.
        int height;
        glm::ivec3 first; // voxels of the region, [first, last)
        glm::ivec3 last;
    };
    const Case cases[] = {
        {"300 voxels from voxel 0", 8, glm::ivec3(512), glm::ivec3(64), 3, glm::ivec3(0), glm::ivec3(300)},
        {"300 voxels from voxel 60", 8, glm::ivec3(512), glm::ivec3(64), 3, glm::ivec3(60), glm::ivec3(360)},
        {"uneven offsets per axis", 8, glm::ivec3(512), glm::ivec3(64), 3, {1, 63, 130}, {511, 200, 131}},
        {"a whole block from mid-block", 8, glm::ivec3(512), glm::ivec3(64), 3, glm::ivec3(32), glm::ivec3(96)},
        {"quadtree with 128-voxel blocks", 4, {1024, 1024, 16}, {128, 128, 16}, 3, {5, 300, 0}, {900, 1000, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingVolume volume;
        volume.blockSize = c.block;
        // A quarter is exact in binary, so converting voxel bounds to positions adds no rounding
        // that could push a tile across a node's edge.
        volume.voxelSize = glm::vec3(0.25f);
        volume.dimensions = glm::vec3(c.volumeVoxels) * volume.voxelSize;
        volume.pyramidHeight = c.height;
        volume.arity = c.arity;
        const glm::vec3 half = volume.dimensions * 0.5f;
        const std::vector<CountingTile> tiles = volume.Tiles(glm::vec3(c.first) * volume.voxelSize - half,
                                                             glm::vec3(c.last) * volume.voxelSize - half);
        ASSERT_FALSE(tiles.empty());
        int coarser = 0;
        glm::ivec3 covered(0);
        for (const CountingTile& tile : tiles) {
            // Starts below any real level, so a search that left it untouched would be counted as
            // coarser and fail the test.
            int32_t level = -1;
            volume.FindContainingNode(tile.min, tile.max, level);
            // Counted rather than checked per tile, so a failure gives one message with the number
            // of affected tiles out of the total.
            coarser += level < c.height ? 1 : 0;
            EXPECT_TRUE(glm::all(glm::lessThan(tile.start, tile.end)));
            // Keeps the largest end of each axis separately. After the loop it must equal the
            // region's end, 511, 200 and 131 in the case of uneven offsets.
            covered = glm::max(covered, tile.end);
        }
        EXPECT_EQ(coarser, 0) << "of " << tiles.size() << " tiles";
        // The tiles still reach the region's far corner.
        EXPECT_EQ(covered, c.last);
    }
}

// Nodes are numbered breadth first: child i of node n is n * arity + 1 + i, so child 7 of the root
// is node 8 and its child 0 is 8 * 8 + 1 = 65. In the child index the upper half adds 1 for x, 2
// for y and 4 for z; a quadtree has no z part. A box that only touches the middle plane, such as
// one from -64 to 0, still belongs to the child.
TEST(CountingVolume, FindsTheDeepestNodeHoldingABox)
{
    struct Case {
        const char* name;
        int arity;
        int height;
        glm::vec3 dimensions;
        glm::vec3 min, max;
        int node;
        int level;
        // The box measured from the node's low corner, at the node's own resolution. For the root
        // of a tree of height 1 that halves it: a box from -10 to 10 in a 128-unit volume becomes
        // (-10 + 64) / 2 = 27 to (10 + 64) / 2 = 37. On the finest level nothing is divided.
        glm::vec3 regionMin, regionMax;
    };
    const Case cases[] = {
        {"octree child 2: lower x, upper y, lower z", 8, 1, glm::vec3(128.0f), {-64, 0, -64}, {0, 64, 0}, 3, 1,
         {0, 0, 0}, {64, 64, 64}},
        {"octree child 7", 8, 1, glm::vec3(128.0f), {10, 20, 30}, {20, 30, 40}, 8, 1, {10, 20, 30}, {20, 30, 40}},
        {"a box across the middle stays in the root", 8, 1, glm::vec3(128.0f), {-10, -10, -10}, {10, 10, 10}, 0, 0,
         {27, 27, 27}, {37, 37, 37}},
        {"two levels down: child 0 of child 7", 8, 2, glm::vec3(128.0f), {1, 1, 1}, {30, 30, 30}, 8 * 8 + 1, 2,
         {1, 1, 1}, {30, 30, 30}},
        {"quadtree child 1 keeps the whole z", 4, 1, glm::vec3(128.0f, 128.0f, 10.0f), {0, -64, -5}, {64, 0, 5}, 2,
         1, {0, 0, 0}, {64, 64, 10}},
        {"quadtree root scales x and y only", 4, 1, glm::vec3(128.0f, 128.0f, 10.0f), {-10, -10, -5}, {10, 10, 5},
         0, 0, {27, 27, 0}, {37, 37, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingVolume volume;
        volume.blockSize = glm::ivec3(64);
        volume.dimensions = c.dimensions;
        volume.pyramidHeight = c.height;
        volume.arity = c.arity;
        int32_t level = -1;
        const NodeRegion region = volume.FindContainingNode(c.min, c.max, level);
        EXPECT_EQ(region.node, c.node);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(region.min, c.regionMin);
        EXPECT_EQ(region.max, c.regionMax);
    }
}

// Moves a region up one level and compares it with the same box computed directly for the root. In
// the octree case x starts at 8 in the upper child, so the parent adds the child's offset of 64
// and halves: (8 + 64) / 2 = 36. A quadtree leaves z unhalved.
TEST(CountingVolume, AParentHoldsTheRegionAtHalfTheResolution)
{
    struct Case {
        const char* name;
        int arity;
        glm::vec3 dimensions;
        glm::vec3 min, max;
        glm::vec3 scale;
    };
    const Case cases[] = {
        {"octree", 8, glm::vec3(128.0f), {8, -64, 16}, {40, -32, 48}, {2, 2, 2}},
        {"quadtree", 4, glm::vec3(128.0f, 128.0f, 16.0f), {8, -64, -8}, {40, -32, 8}, {2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingVolume volume;
        volume.blockSize = glm::ivec3(64, 64, c.arity == 8 ? 64 : 16);
        volume.dimensions = c.dimensions;
        volume.pyramidHeight = 1;
        volume.arity = c.arity;
        int32_t level = 0;
        NodeRegion region = volume.FindContainingNode(c.min, c.max, level);
        ASSERT_EQ(level, 1);
        // Taken before the move, because MoveToParentNode changes the region in place and the
        // finest size is needed for the last comparison.
        const TextureRegion finest = volume.TextureRegionOf(region, level);
        EXPECT_EQ(finest.scale, glm::vec3(1.0f));
        volume.MoveToParentNode(region);
        EXPECT_EQ(region.node, 0);
        // The root's region of the same box.
        const glm::vec3 expectedMin = (c.min + c.dimensions * 0.5f) / c.scale;
        EXPECT_EQ(region.min, expectedMin);
        EXPECT_EQ(region.max, (c.max + c.dimensions * 0.5f) / c.scale);
        // The region does not carry its level, so the caller has to pass the parent's level, here
        // 0, along with it.
        const TextureRegion parent = volume.TextureRegionOf(region, 0);
        EXPECT_EQ(parent.scale, c.scale);
        EXPECT_EQ(parent.start, glm::ivec3(expectedMin));
        // The sizes are already multiples of 4 on both levels, so padding does not disturb the
        // ratio: 32 voxels become 16 on a halved axis, and the quadtree's 16 along z stay 16.
        EXPECT_EQ(parent.size, finest.size / glm::ivec3(c.scale));
    }
}

TEST(CountingVolume, TextureRegionsArePaddedToWholeWorkGroups)
{
    CountingVolume volume;
    volume.dimensions = glm::vec3(64.0f);
    volume.voxelSize = glm::vec3(0.5f);
    volume.pyramidHeight = 0;
    // Divided by the voxel size of 0.5, the box runs from 2, 4.4 and 0 to 12, 8 and 0.8. Starts
    // round down and ends round up, so partly covered voxels are included: 10, 4 and 1 voxels
    // before the padding to multiples of 4.
    const NodeRegion region{0, glm::vec3(1.0f, 2.2f, 0.0f), glm::vec3(6.0f, 4.0f, 0.4f)};
    const TextureRegion texture = volume.TextureRegionOf(region, 0);
    EXPECT_EQ(texture.start, glm::ivec3(2, 4, 0));
    EXPECT_EQ(texture.size, glm::ivec3(12, 4, 4)); // 10, 4 and 1 rounded up
    EXPECT_EQ(texture.scale, glm::vec3(1.0f));
}

} // namespace
