#include "volumesources/CustomBlocks.h"

#include "foundation/RasterTestSupport.h"

#include <gtest/gtest.h>

using RasterTestSupport::Set;

TEST(MaxValueTest, LargestVoxelOfAnEightBitBox)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 4, 3));
    Set<uint8_t>(r, 1, 1, 1, 40);
    Set<uint8_t>(r, 4, 3, 2, 200); // outside the box below
    Set<uint8_t>(r, 0, 0, 0, 90);  // outside too
    Set<uint8_t>(r, 3, 2, 1, 70);
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(1, 1, 1), glm::ivec3(4, 3, 2)), 70);
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(0), glm::ivec3(5, 4, 3)), 200);
    // An empty box (from = to) finds nothing.
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(4, 3, 2), glm::ivec3(4, 3, 2)), 0);
}

TEST(MaxValueTest, TheXRangeSelectsBytesNotVoxels)
{
    // Two bytes per voxel: x in [0, 4) covers the bytes of voxels 0 and 1 only.
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 1, 1));
    Set<uint16_t>(r, 1, 0, 0, 0x0730);
    Set<uint16_t>(r, 3, 0, 0, 0xFFFF);
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(0), glm::ivec3(4, 1, 1)), 0x30);
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(0), glm::ivec3(8, 1, 1)), 0xFF);
    // Rows are padded to 4 bytes: row 1 of a 3-byte-wide raster starts at byte 4.
    Raster rgb = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 1));
    Set<uint8_t>(rgb, 0, 1, 0, 9);
    EXPECT_EQ(GetMaxValue(rgb, glm::ivec3(0, 1, 0), glm::ivec3(1, 2, 1)), 9);
}

TEST(MaxValueTest, BoxesReachingOutsideTheRasterAreClipped)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 3, 3));
    Set<uint8_t>(r, 2, 2, 2, 17);
    EXPECT_EQ(GetMaxValue(r, glm::ivec3(-5), glm::ivec3(100)), 17);
    EXPECT_EQ(GetMaxValue(Raster(), glm::ivec3(0), glm::ivec3(4)), 0);
}
