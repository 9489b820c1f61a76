// The automatic display windows measured on a project's blocks: kinds of
// data that a window clipping 30 % at the bottom and nothing at the top
// showed black or as speckles.
#include "projects/DataWindows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kEdge = 32;

// A block of one channel whose voxel i (x fastest) holds value(i).
template <typename T, typename Value> Raster Block(Raster::DataType type, Value value)
{
    Raster block = Raster::ConstructEmpty(type, glm::ivec3(kEdge));
    int i = 0;
    for (int z = 0; z < kEdge; ++z)
        for (int y = 0; y < kEdge; ++y) {
            uint8_t* row = block.GetScanLinePtr(y, z);
            for (int x = 0; x < kEdge; ++x, ++i) {
                const T v = static_cast<T>(value(i));
                std::memcpy(row + x * sizeof(T), &v, sizeof(T));
            }
        }
    return block;
}

} // namespace

TEST(DataWindowsTest, FloatDataWithAFewBrightVoxelsIsWindowedOnTheRest)
{
    // Values from 0.1 to 0.5, and 4 voxels in 32768 (0.012 %) at 1000.
    const Raster block = Block<float>(Raster::RF, [](int i) {
        return i % 8192 == 7 ? 1000.0 : 0.1 + 0.4 * (i % 1000) / 999.0;
    });
    const DataWindows windows = DataWindows::OfBlocks({block}, ProjectIO::FLOAT, 1);
    EXPECT_EQ(windows.channels, 1);
    EXPECT_NEAR(windows.low[0], 0.1, 0.01);
    EXPECT_NEAR(windows.high[0], 0.5, 0.01);
}

TEST(DataWindowsTest, MasksAndLabelsShowFromZeroToTheirHighestValue)
{
    // A 0/255 mask with 3 % set, and labels 1 to 12 over a background of 0,
    // 16-bit; two channels of one project each get their own window.
    const Raster mask = Block<uint8_t>(Raster::R8, [](int i) { return i % 33 == 0 ? 255 : 0; });
    const DataWindows masked = DataWindows::OfBlocks({mask}, ProjectIO::UINT8, 1);
    EXPECT_DOUBLE_EQ(masked.low[0], 0.0);
    EXPECT_DOUBLE_EQ(masked.high[0], 255.0);

    const Raster labels = Block<uint16_t>(Raster::R16, [](int i) { return i % 3 == 0 ? 0 : 1 + i % 12; });
    const DataWindows labelled = DataWindows::OfBlocks({labels}, ProjectIO::UINT16, 1);
    EXPECT_DOUBLE_EQ(labelled.low[0], 0.0);
    EXPECT_DOUBLE_EQ(labelled.high[0], 12.0);
}

TEST(DataWindowsTest, TwelveBitDataIsWindowedWithinItsOwnRangeAndOneValueGetsTheTypes)
{
    const Raster twelveBit = Block<uint16_t>(Raster::R16, [](int i) { return 200 + (i * 7) % 3800; });
    const DataWindows windows = DataWindows::OfBlocks({twelveBit}, ProjectIO::UINT16, 1);
    EXPECT_NEAR(windows.low[0], 200.0, 40.0);
    EXPECT_NEAR(windows.high[0], 4000.0, 40.0);
    EXPECT_LT(windows.high[0], 4000.0) << "the brightest tenth of a per cent saturates";

    const Raster flat = Block<uint16_t>(Raster::R16, [](int) { return 900; });
    const DataWindows plain = DataWindows::OfBlocks({flat}, ProjectIO::UINT16, 1);
    EXPECT_DOUBLE_EQ(plain.low[0], 0.0);
    EXPECT_DOUBLE_EQ(plain.high[0], 65535.0);
    const DataWindows none = DataWindows::OfBlocks({}, ProjectIO::FLOAT, 2);
    EXPECT_EQ(none.channels, 2);
    EXPECT_DOUBLE_EQ(none.high[1], 1.0);
}
