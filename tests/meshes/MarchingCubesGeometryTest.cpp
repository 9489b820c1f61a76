/*
 * Checks node numbering and box geometry against values worked out by hand and, for neighbours,
 * against a search through a whole level. The root is node 0 and the children of node n are 8n + 1
 * to 8n + 8; a box holds three minima followed by three maxima. NodeBox gets its boxes from
 * ChildBox, so the neighbour search relies on the halving that ChildBoxesHalveTheirParent tests
 * separately. The sub-box test changes a shared setting and puts it back.
 */
#include "meshes/LinearOctree.h"
#include "meshes/MarchingCubes.h"

#include "support/AssertCapture.h"
#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

namespace {

using MarchingCubes::Box;

// The box of a node of the linear octree, from its path to the root.
Box NodeBox(int node)
{
    if (node == 0)
        return {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    // Node 10 is child 9 % 8 = 1 of node 9 / 8 = 1, so its box spans x 0.25 to 0.5 and y and z 0
    // to 0.25.
    return MarchingCubes::ChildBox(NodeBox((node - 1) / 8), (node - 1) % 8);
}

TEST(LinearOctreeTest, NeighboursOfKnownNodes)
{
    struct Case {
        int node, direction, expected;
    };
    // Node 10 is the x-high child of node 1, so its +x neighbour is the first child of node 2, 8 *
    // 2 + 1 = 17, and adding +y gives 19. Nodes 2 and 45 touch the cube's max x and max z faces.
    // Directions outside 0 to 6 and a negative node give -1 too.
    const Case cases[] = {
        {2, LinearOctree::kPlusX, -1},   {1, LinearOctree::kPlusX, 2},   {9, LinearOctree::kPlusXYZ, 16},
        {9, 7, -1},                      {9, -1, -1},                    {10, LinearOctree::kPlusX, 17},
        {10, LinearOctree::kPlusXY, 19}, {45, LinearOctree::kPlusZ, -1}, {-4, LinearOctree::kPlusX, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinearOctree::Neighbour(c.node, c.direction), c.expected)
            << "node " << c.node << " direction " << c.direction;
    for (int direction = 0; direction <= 7; ++direction)
        EXPECT_EQ(LinearOctree::Neighbour(0, direction), -1) << direction;
}

// Every node of the third level against the geometry: the neighbour's box is
// the node's box moved by one node edge along the direction, or -1 when that
// leaves the unit cube.
TEST(LinearOctreeTest, NeighboursOfAWholeLevelMatchTheirBoxes)
{
    // Indexed by the direction number, so the rows must keep the order of the direction constants.
    const glm::ivec3 steps[7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // Levels 0 to 2 hold 1 + 8 + 64 = 73 nodes, so the third level is 73 to 584.
    const int first = 1 + 8 + 64, last = first + 512;
    for (int node = first; node < last; ++node) {
        const Box box = NodeBox(node);
        for (int direction = 0; direction < 7; ++direction) {
            int expected = -1;
            for (int other = first; other < last && expected < 0; ++other) {
                const Box candidate = NodeBox(other);
                bool moved = true;
                // Comparing the minima is enough because boxes of one level have the same size.
                // The coordinates are multiples of 0.125, which floats hold exactly, so == is
                // reliable here.
                for (int a = 0; a < 3; ++a)
                    moved = moved && candidate[a] == box[a] + 0.125f * static_cast<float>(steps[direction][a]);
                if (moved)
                    expected = other;
            }
            ASSERT_EQ(LinearOctree::Neighbour(node, direction), expected)
                << "node " << node << " direction " << direction;
        }
    }
}

TEST(MarchingCubesGeometryTest, BorderSlabsOfEachDirection)
{
    const glm::ivec3 block(64, 64, 32);
    // Three sizes, then three offsets: the +x slab is one voxel thick and starts at x = 64, just
    // past the block's last voxel 63. Direction 7 is out of range and gives an empty slab.
    const std::array<int, 6> expected[8] = {
        {1, 64, 32, 64, 0, 0}, {64, 1, 32, 0, 64, 0}, {64, 64, 1, 0, 0, 32}, {1, 1, 32, 64, 64, 0},
        {1, 64, 1, 64, 0, 32}, {64, 1, 1, 0, 64, 32}, {1, 1, 1, 64, 64, 32}, {0, 0, 0, 0, 0, 0},
    };
    for (int direction = 0; direction < 8; ++direction)
        EXPECT_EQ(MarchingCubes::BorderSlab(block, direction), expected[direction]) << direction;
}

TEST(MarchingCubesGeometryTest, ChildBoxesHalveTheirParent)
{
    const Box parent{0.0f, 2.0f, 4.0f, 2.0f, 4.0f, 8.0f};
    EXPECT_EQ(MarchingCubes::ChildBox(parent, 0), (Box{0.0f, 2.0f, 4.0f, 1.0f, 3.0f, 6.0f}));
    // Bits 0, 1 and 2 of the index pick the high half in x, y and z: 5 is binary 101, so x and z
    // are high and y is low.
    EXPECT_EQ(MarchingCubes::ChildBox(parent, 5), (Box{1.0f, 2.0f, 6.0f, 2.0f, 3.0f, 8.0f}));
    EXPECT_EQ(MarchingCubes::ChildBox(parent, 6), (Box{0.0f, 3.0f, 6.0f, 1.0f, 4.0f, 8.0f}));

    // An index outside 0 to 7 asserts and returns the parent unchanged; the capture must exist
    // before the two calls to count them.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    EXPECT_EQ(MarchingCubes::ChildBox(parent, 8), parent);
    EXPECT_EQ(MarchingCubes::ChildBox(parent, -1), parent);
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(asserts.Contains("false")) << asserts.All();
}

TEST(MarchingCubesGeometryTest, EnclosingNodeStopsWhereTheRegionStraddlesAMidplane)
{
    struct Case {
        const char* name;
        Box roi;
        int maxLevels;
        int node, depth;
        Box box;
    };
    // The descent goes on while one child holds the whole region. For 0.1 to 0.2 it passes nodes 1
    // and 9 and stops at the midplane 0.125. At 0.9 the last child is taken twice: 8, then 8 * 8 +
    // 8 = 72.
    const Case cases[] = {
        {"straddles 0.125", {0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f}, 5, 9, 2, {0.0f, 0.0f, 0.0f, 0.25f, 0.25f, 0.25f}},
        {"no levels", {0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f}, 0, 0, 0, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}},
        {"straddles the middle", {0.4f, 0.1f, 0.1f, 0.6f, 0.2f, 0.2f}, 5, 0, 0, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}},
        {"limited by the levels", {0.9f, 0.9f, 0.9f, 0.95f, 0.95f, 0.95f}, 2, 72, 2,
         {0.75f, 0.75f, 0.75f, 1.0f, 1.0f, 1.0f}},
        {"child boxes are closed", {0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f}, 3, 2, 1, {0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        // Start values that no case expects show an output that was not written.
        int node = -7, depth = -7;
        EXPECT_EQ(MarchingCubes::FindEnclosingNode(c.roi, c.maxLevels, node, depth), c.box) << c.name;
        EXPECT_EQ(node, c.node) << c.name;
        EXPECT_EQ(depth, c.depth) << c.name;
    }
}

TEST(MarchingCubesGeometryTest, SubBoxIsClampedAndFlagsTheFacesThroughTheNode)
{
    const bool watertight = ConfigManager::GetBoolVariable("watertight");
    const glm::vec3 nodeMin(0.5f, 0.5f, 0.5f);
    struct Case {
        const char* name;
        bool watertight;
        Box roi;
        Box sub;
        MarchingCubes::FaceFlags flags;
    };
    // The node spans 0.5 to 0.75, so a region starting at x = 0.625 cuts it at (0.625 - 0.5) /
    // 0.25 = 0.5. Flags follow the box order, minima first, and a region face lying exactly on a
    // node face sets its flag without shrinking the sub-box.
    const Case cases[] = {
        {"region around the node", true, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {0, 0, 0, 1, 1, 1}, {}},
        {"min x face inside", true, {0.625f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 0, 0, 1, 1, 1},
         {true, false, false, false, false, false}},
        {"faces on the node's faces", true, {0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 0.75f}, {0, 0, 0, 1, 1, 1},
         {false, true, false, false, false, true}},
        {"watertight off", false, {0.625f, 0.5f, 0.0f, 1.0f, 1.0f, 0.75f}, {0.5f, 0, 0, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        ConfigManager::SetBoolVariable("watertight", c.watertight);
        MarchingCubes::FaceFlags flags;
        // Starting from true proves that the call also clears flags.
        flags.fill(true);
        EXPECT_EQ(MarchingCubes::RasterSubBox(c.roi, nodeMin, 0.25f, flags), c.sub) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
    }
    ConfigManager::SetBoolVariable("watertight", watertight);
}

TEST(MarchingCubesGeometryTest, TouchingBoxesOverlap)
{
    const Box a{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        Box b;
        bool overlaps;
    };
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f, 2.0f, 1.0f, 1.0f}, true},      {{0.5f, 0.5f, 0.5f, 0.6f, 0.6f, 0.6f}, true},
        {{1.01f, 0.0f, 0.0f, 2.0f, 1.0f, 1.0f}, false},    {{0.0f, -2.0f, 0.0f, 1.0f, -0.01f, 1.0f}, false},
        {{0.0f, 0.0f, 1.5f, 1.0f, 1.0f, 2.0f}, false},
    };
    for (const Case& c : cases) {
        // Boxes are closed, so sharing the plane x = 1 counts as overlap, and swapping the
        // arguments must not change the answer.
        EXPECT_EQ(MarchingCubes::BoxesOverlap(a, c.b), c.overlaps);
        EXPECT_EQ(MarchingCubes::BoxesOverlap(c.b, a), c.overlaps);
    }
}

} // namespace
