// The curved display grid: vertex places and 32-bit triangle indices.
#include "render/CurvedGrid.h"

#include <gtest/gtest.h>

namespace {

TEST(CurvedGridTest, VerticesRunRowByRowAndCellsMakeTwoTriangles)
{
    EXPECT_EQ(SB::CurvedGrid::MakeVertices(3, 2), (std::vector<float>{0, 0, 0.5f, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1}));
    EXPECT_EQ(SB::CurvedGrid::MakeIndices(3, 2), (std::vector<uint32_t>{0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4}));
    // The display's grid: 29 x 1 cells.
    const std::vector<uint32_t> indices = SB::CurvedGrid::MakeIndices(30, 2);
    ASSERT_EQ(indices.size(), 29u * 6u);
    EXPECT_EQ(indices.back(), 58u);
    // Fewer than two columns or rows make no grid.
    EXPECT_TRUE(SB::CurvedGrid::MakeIndices(1, 2).empty());
    EXPECT_TRUE(SB::CurvedGrid::MakeVertices(2, 1).empty());
}

} // namespace
