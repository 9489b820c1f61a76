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

// Three 8-bit channels are an RGB picture: each channel is shown from 0 to
// 255, so that the picture keeps its colours, however narrow each channel's
// values; three 16-bit channels are windowed apart as ever.
TEST(DataWindowsTest, AnEightBitRGBPictureIsShownAsStored)
{
    struct Row {
        Raster::DataType raster;
        ProjectIO::DataType type;
        bool asStored;
    };
    for (const Row& row : {Row{Raster::RGB8, ProjectIO::UINT8, true}, Row{Raster::RGB16, ProjectIO::UINT16, false}}) {
        SCOPED_TRACE(row.asStored ? "8-bit" : "16-bit");
        // Channel c spreads over 100 values from 60 c + 20.
        Raster block = Raster::ConstructEmpty(row.raster, glm::ivec3(kEdge));
        for (int z = 0; z < kEdge; ++z)
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int value = 20 + 60 * c + (x + y + z + c * 7) % 100;
                        uint8_t* at = block.GetScanLinePtr(y, z) + (x * 3 + c) * (row.asStored ? 1 : 2);
                        if (row.asStored) {
                            *at = static_cast<uint8_t>(value);
                        } else {
                            const uint16_t wide = static_cast<uint16_t>(value);
                            std::memcpy(at, &wide, 2);
                        }
                    }
        const DataWindows windows = DataWindows::OfBlocks({block}, row.type, 3);
        for (int c = 0; c < 3; ++c) {
            if (row.asStored) {
                EXPECT_DOUBLE_EQ(windows.low[c], 0.0) << c;
                EXPECT_DOUBLE_EQ(windows.high[c], 255.0) << c;
            } else {
                EXPECT_GE(windows.low[c], 20.0 + 60 * c) << c;
                EXPECT_LE(windows.high[c], 120.0 + 60 * c) << c;
            }
        }
    }
}
