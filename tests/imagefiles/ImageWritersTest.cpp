// PNG pictures from Rasters, read back with libpng itself: upright rows,
// padded raster rows, 16-bit samples in the file's byte order, and no bytes
// at all where no sound file can be made.
#include "imagefiles/ImageWriters.h"

#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;

namespace {

struct DecodedPNG {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = -1;
    int bitDepth = 0;
    int channels = 0;
    // Samples row by row, top row first, as numbers (16-bit samples joined
    // from the file's big-endian pairs).
    std::vector<std::vector<uint32_t>> rows;
};

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->bytes->size())
        png_error(png, "read past the end");
    std::copy_n(reader->bytes->data() + reader->at, length, out);
    reader->at += length;
}

bool DecodeInto(const std::vector<uint8_t>& bytes, DecodedPNG& decoded)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colorType = png_get_color_type(png, info);
    decoded.bitDepth = png_get_bit_depth(png, info);
    decoded.channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const uint32_t samples = decoded.width * static_cast<uint32_t>(decoded.channels);
    for (uint32_t y = 0; y < decoded.height; ++y) {
        std::vector<uint32_t> row(samples);
        for (uint32_t s = 0; s < samples; ++s)
            row[s] = decoded.bitDepth == 16 ? (uint32_t(rows[y][2 * s]) << 8) | rows[y][2 * s + 1] : rows[y][s];
        decoded.rows.push_back(std::move(row));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

DecodedPNG Decode(const std::vector<uint8_t>& bytes)
{
    DecodedPNG decoded;
    decoded.ok = !bytes.empty() && DecodeInto(bytes, decoded);
    return decoded;
}

// Distinct samples everywhere, with different high and low bytes in 16-bit
// samples, so that a flipped, shifted or byte-swapped picture shows.
uint32_t Sample(int x, int y, int c, int bits)
{
    const uint32_t small = uint32_t(1 + x * 16 + y * 5 + c * 3);
    return bits == 16 ? 0x1000u * uint32_t(c + 1) + small * 7 : small;
}

Raster MakePicture(Raster::DataType type, int width, int height)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    const int channels = int(Raster::GetChannelCount(type));
    const int bits = int(Raster::GetBytesPerVoxel(type)) * 8 / channels;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = r.GetScanLinePtr(y, 0);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t value = Sample(x, y, c, bits);
                if (bits == 16) {
                    row[(x * channels + c) * 2] = uint8_t(value & 0xff);
                    row[(x * channels + c) * 2 + 1] = uint8_t(value >> 8);
                } else {
                    row[x * channels + c] = uint8_t(value);
                }
            }
    }
    return r;
}

struct FormatRow {
    const char* name;
    Raster::DataType type;
    int width;
    int height;
    int colorType;
    int bitDepth;
};

// Widths chosen so that most raster rows carry padding.
constexpr FormatRow kFormats[] = {
    {"R8", Raster::R8, 5, 3, PNG_COLOR_TYPE_GRAY, 8},
    {"R16", Raster::R16, 3, 2, PNG_COLOR_TYPE_GRAY, 16},
    {"RG8", Raster::RG8, 3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"RG16", Raster::RG16, 3, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"RGB8", Raster::RGB8, 3, 2, PNG_COLOR_TYPE_RGB, 8},
    {"RGBA8", Raster::RGBA8, 2, 3, PNG_COLOR_TYPE_RGBA, 8},
};

TEST(ImageWritersTest, Raster2PNGStoresEachTypeUprightWithItsSamples)
{
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const Raster picture = MakePicture(row.type, row.width, row.height);
        const DecodedPNG png = Decode(Raster2PNG(picture));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, uint32_t(row.width));
        EXPECT_EQ(png.height, uint32_t(row.height));
        EXPECT_EQ(png.colorType, row.colorType);
        EXPECT_EQ(png.bitDepth, row.bitDepth);
        const int channels = int(Raster::GetChannelCount(row.type));
        ASSERT_EQ(png.channels, channels);
        // The file's first row is the raster's last one.
        for (int i = 0; i < row.height; ++i)
            for (int x = 0; x < row.width; ++x)
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(png.rows[size_t(i)][size_t(x * channels + c)],
                              Sample(x, row.height - 1 - i, c, row.bitDepth))
                        << "file row " << i << ", x " << x << ", channel " << c;
    }
}

TEST(ImageWritersTest, Raster2PNGGivesNoBytesWhereNoSoundFileCanBeMade)
{
    struct Row {
        const char* name;
        Raster picture;
        const char* logged;
    };
    const Row rows[] = {
        {"no picture", Raster(), "the picture is empty"},
        {"no pixels", Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(0, 4, 1)), "the picture is empty"},
        {"float samples", Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)), "has no PNG form"},
        {"16-bit colour", Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(4, 4, 1)), "has no PNG form"},
        // Wider than the encoder accepts: its error ends the encoding.
        {"too wide", Raster::ConstructEmpty(Raster::R8, glm::ivec3(1000001, 1, 1)), "PNG encoding failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_TRUE(Raster2PNG(row.picture).empty());
        EXPECT_TRUE(log.Contains("E: ")) << log.Text();
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
    }
}

TEST(ImageWritersTest, Raster2PNGReportsAVolumeAndWritesItsFirstSlice)
{
    Raster volume = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                volume.GetScanLinePtr(y, z)[x] = uint8_t(100 * z + 10 * y + x);
    std::vector<std::string> dialogs;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        dialogs.push_back(request.text);
        return SB::HeadlessMessageBoxAnswer(request.style);
    });
    const DecodedPNG png = Decode(Raster2PNG(volume));
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("This function is only for images"), std::string::npos) << dialogs[0];
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.height, 2u);
    EXPECT_EQ(png.rows[0], (std::vector<uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(png.rows[1], (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ImageWritersTest, WritePngFileWritesNowOrOnThePoolAndNothingForAPictureWithoutBytes)
{
    LumivoxTest::TempDir dir;
    const Raster picture = MakePicture(Raster::RGB8, 3, 2);
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(WritePngFile(picture, dir / "now.png", SB::Location::WorkingDir, false));
    EXPECT_TRUE(WritePngFile(picture, dir / "later.png", SB::Location::WorkingDir, true));
    TaskManager::GetInstance().WaitUntilIdle();
    for (const char* name : {"now.png", "later.png"}) {
        SCOPED_TRACE(name);
        const DecodedPNG png = Decode(read(dir / name));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 3u);
        EXPECT_EQ(png.rows[0][0], Sample(0, 1, 0, 8));
    }

    LogCapture log;
    EXPECT_FALSE(WritePngFile(Raster(), dir / "empty.png", SB::Location::WorkingDir, false));
    EXPECT_FALSE(WritePngFile(picture, dir / "missing" / "folder.png", SB::Location::WorkingDir, false));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    EXPECT_TRUE(log.Contains("cannot be written")) << log.Text();

    // A picture reaches its name only when complete: when nothing can be
    // written beside it (a folder stands at its temporary name), the earlier
    // picture is kept whole.
    const std::vector<uint8_t> earlier = read(dir / "now.png");
    std::filesystem::create_directory(dir / "now.png.tmp");
    EXPECT_FALSE(WritePngFile(MakePicture(Raster::RGB8, 5, 4), dir / "now.png", SB::Location::WorkingDir, false));
    EXPECT_EQ(read(dir / "now.png"), earlier);
}

} // namespace
