/*
 * Checks the arithmetic that links a block tree's path numbers, the node indices within a depth
 * and the block positions, for trees of eight and of four children. Paths number the nodes depth
 * by depth from the root's 0, so a path is the first path of its depth plus the node's index
 * there. The tests compare these mappings with worked values and with each other.
 */
#include "volumesources/BlockTree.h"

#include <gtest/gtest.h>

namespace {

const glm::ivec3 kTreeBlockSize(64, 64, 32);

} // namespace

TEST(BlockTreeTest, FirstPathOfEachDepth)
{
    EXPECT_EQ(GetFirstPathAtDepth(8, 0), 0);
    EXPECT_EQ(GetFirstPathAtDepth(8, 1), 1);
    // The first path equals the number of nodes above that depth: 1 + 8 = 9 here, and 1 + 8 + 64 =
    // 73 for depth 3.
    EXPECT_EQ(GetFirstPathAtDepth(8, 2), 9);
    EXPECT_EQ(GetFirstPathAtDepth(8, 3), 73);
    EXPECT_EQ(GetFirstPathAtDepth(4, 2), 5);
    EXPECT_EQ(GetFirstPathAtDepth(4, 3), 21);
}

TEST(BlockTreeTest, OffsetsFollowTheDigitsOfTheIndex)
{
    struct Row {
        int k, depth, index;
        glm::ivec3 offset;
    };
    // Each base-k digit of the index picks a child, coarsest digit first, and its bits 1, 2 and 4
    // step along x, y and z. Index 20 has the digits 2, 4: y moves two blocks (128) and z one
    // block (32).
    const Row rows[] = {
        {8, 0, 0, {0, 0, 0}},
        {8, 1, 5, {64, 0, 32}},
        {8, 2, 9, {192, 0, 0}},     // digits 1, 1
        {8, 2, 63, {192, 192, 96}}, // digits 7, 7
        {8, 2, 8 * 2 + 4, {0, 128, 32}},
        {4, 1, 3, {64, 64, 0}},
        {4, 2, 15, {192, 192, 0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetBlockOffsetInTree(row.k, kTreeBlockSize, row.depth, row.index), row.offset)
            << "k " << row.k << " depth " << row.depth << " index " << row.index;
}

TEST(BlockTreeTest, TheCellOfEveryNodesOffsetGivesItsIndexBack)
{
    for (int k : {8, 4})
        for (int depth = 0; depth <= 3; ++depth) {
            int64_t nodes = 1;
            for (int d = 0; d < depth; ++d)
                nodes *= k;
            for (int64_t index = 0; index < nodes; ++index) {
                const glm::ivec3 cell = GetBlockOffsetInTree(k, kTreeBlockSize, depth, index) / kTreeBlockSize;
                ASSERT_EQ(GetBlockIndexAtCell(k, depth, cell), index) << "k " << k << " depth " << depth;
            }
        }
    // The position (block.x, 0, block.z) at depth 1 is child 5.
    EXPECT_EQ(GetBlockIndexAtCell(8, 1, glm::ivec3(1, 0, 1)) + GetFirstPathAtDepth(8, 1), 6);
}

TEST(BlockTreeTest, GridTableMapsEveryLeafPositionToItsPath)
{
    std::map<glm::ivec3, int32_t, comparator> table;
    // Depths 0 to 2 hold 73 nodes, and the 64 leaves among them take the paths 9 to 72.
    FillTable(8, table, 0, 0, glm::ivec3(0), 73, 4);
    ASSERT_EQ(table.size(), 64u);
    EXPECT_EQ(table.begin()->first, glm::ivec3(0, 0, 0));
    EXPECT_EQ(table.begin()->second, 9);
    EXPECT_EQ(table.rbegin()->first, glm::ivec3(3, 3, 3));
    EXPECT_EQ(table.rbegin()->second, 72);
    // Every entry agrees with the offsets of the leaves.
    for (const auto& [position, path] : table)
        EXPECT_EQ(GetBlockOffsetInTree(8, kTreeBlockSize, 2, path - 9), position * kTreeBlockSize) << "path " << path;
    // The order is x first, then y, then z.
    EXPECT_EQ(std::next(table.begin())->first, glm::ivec3(0, 0, 1));
}

TEST(BlockTreeTest, PathTableGivesEveryNodeItsPositionAtItsDepth)
{
    std::map<int32_t, glm::ivec4> table;
    FillTable(8, table, 0, 0, glm::ivec3(0), 9);
    // The size is checked before the lookups because operator[] would insert an entry for a
    // missing path.
    ASSERT_EQ(table.size(), 9u);
    EXPECT_EQ(table[0], glm::ivec4(0, 0, 0, 0));
    EXPECT_EQ(table[1], glm::ivec4(0, 0, 0, 1));
    EXPECT_EQ(table[2], glm::ivec4(1, 0, 0, 1));
    EXPECT_EQ(table[8], glm::ivec4(1, 1, 1, 1));

    std::map<int32_t, glm::ivec4> quad;
    FillTable(4, quad, 0, 0, glm::ivec3(0), 21);
    ASSERT_EQ(quad.size(), 21u);
    for (const auto& [path, entry] : quad) {
        EXPECT_EQ(entry.z, 0);
        const int depth = entry.w;
        const glm::ivec3 offset = GetBlockOffsetInTree(4, kTreeBlockSize, depth, path - GetFirstPathAtDepth(4, depth));
        EXPECT_EQ(offset, glm::ivec3(entry) * kTreeBlockSize) << "path " << path;
    }
}
