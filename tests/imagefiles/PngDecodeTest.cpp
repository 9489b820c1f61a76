// PNG pictures read from memory: what Raster2PNG wrote comes back as it
// was, rows bottom first; a header that claims too many pixels, and bytes
// that are no PNG, give no picture.
#include "imagefiles/PngDecode.h"

#include "imagefiles/ImageWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Fills the pixel bytes with x * 7 + y * 31 cut to a byte, so neighbouring bytes and neighbouring
// rows differ: row 0 starts with 0, row 1 with 31 and row 2 with 62. A decoder that swapped
// channels or turned the rows upside down would therefore fail a byte comparison.
Raster Gradient(Raster::DataType type, int width, int height)
{
    Raster picture = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    // The inner loop counts bytes, not pixels: five RGB8 pixels make 15 bytes. Row padding lies
    // beyond this count and is not set here.
    const int bytes = static_cast<int>(picture.GetBytesPerVoxel()) * width;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < bytes; ++x)
            picture.GetScanLinePtr(y, 0)[x] = static_cast<uint8_t>(x * 7 + y * 31);
    return picture;
}

std::string PngOf(const Raster& picture)
{
    const std::vector<uint8_t> bytes = Raster2PNG(picture);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PngDecodeTest, WhatTheWriterEncodedComesBackAsItWas)
{
    for (const Raster::DataType type : {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8}) {
        SCOPED_TRACE(static_cast<int>(type));
        // 5 wide: every row but the RGBA one is padded.
        const Raster picture = Gradient(type, 5, 3);
        const std::string png = PngOf(picture);
        uint32_t width = 0;
        uint32_t height = 0;
        ASSERT_TRUE(ReadPngSize(png, width, height));
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(height, 3u);
        std::string error;
        // The limit of 16 is above both sides of the 5x3 picture, so it cannot be the reason for a
        // failure here.
        const Raster decoded = DecodePng(png, 16, error);
        ASSERT_TRUE(decoded.Valid()) << error;
        EXPECT_EQ(decoded.GetDataType(), type);
        EXPECT_EQ(decoded.GetSize(), picture.GetSize());
        for (int y = 0; y < 3; ++y) {
            const uint8_t* row = picture.GetScanLinePtr(y, 0);
            EXPECT_TRUE(std::equal(row, row + picture.GetScanLineSize(), decoded.GetScanLinePtr(y, 0))) << "row " << y;
        }
    }
}

TEST(PngDecodeTest, TooManyPixelsAndOtherBytesGiveNoPicture)
{
    // One encoded picture serves two rows: whole, its width of 40 exceeds the limit of 39 by just
    // one, and halved it stands for a truncated file.
    const std::string png = PngOf(Gradient(Raster::RGB8, 40, 20));
    struct Row {
        const char* name;
        std::string bytes;
        uint32_t maxSide;
        const char* error;
    };
    const Row rows[] = {
        {"wider than allowed", png, 39, "40x20 pixels"},
        {"not a PNG", std::string("GIF89a and more bytes than a header"), 100, "not a PNG"},
        {"cut short", png.substr(0, png.size() / 2), 100, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(DecodePng(row.bytes, row.maxSide, error).Valid());
        EXPECT_FALSE(error.empty());
        // The row's text needs to be only a part of the message, so the wording around it may
        // change.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

} // namespace
