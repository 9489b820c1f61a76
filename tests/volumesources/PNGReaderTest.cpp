/*
 * Writes small PNG files with libpng and checks what PNGReader makes of them, both as single
 * pictures and as series in which each file is one z plane. Pattern, Flat and Greys build a
 * PNGImage with known bytes, WritePNG stores it in a temporary directory, and the planes read back
 * are compared with those bytes or with values worked out by hand. The first file of a series
 * fixes the plane's size and layout, so several tests put a good or bad file first on purpose.
 */
#include "volumesources/OpeningFunctions.h"
#include "volumesources/PNGReader.h"
#include "PlaneSeriesTestSupport.h"
#include "projectstore/ProjectIO.h"
#include "foundation/RasterTestSupport.h"
#include "foundation/SizeArithmetic.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using PlaneSeriesTestSupport::ExpectReadFailureNamingTheFile;
using PlaneSeriesTestSupport::ExpectRefusedUnderMemoryLimit;
using PlaneSeriesTestSupport::ReadPlane;
using PlaneSeriesTestSupport::RowBytes;
using PlaneSeriesTestSupport::WriteSeries;
using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::Get;

namespace {

// A picture as PNG stores it: rows of packed samples, 16-bit samples most
// significant byte first.
struct PNGImage {
    uint32_t width = 1;
    uint32_t height = 1;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    // Needs exactly height rows, each long enough for width pixels, since libpng reads that much
    // through bare pointers without knowing the vectors' sizes.
    std::vector<std::vector<uint8_t>> rows;
    // Stays empty for other colour types; WritePNG then leaves out the palette chunk.
    std::vector<png_color> palette;
    bool interlaced = false;
};

// Writes the picture with libpng, as other programs would.
void WritePNG(const std::filesystem::path& path, const PNGImage& image)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Built before setjmp, so a jump out of libpng skips no destructor: nothing that owns memory
    // is created after that point.
    std::vector<png_bytep> rows;
    // libpng takes non-const row pointers even for writing. The pointers refer to the image's own
    // rows, with no copy made.
    for (const auto& row : image.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    // libpng reports an error by jumping back here, where setjmp then returns a value other than
    // 0. The file and the write struct have to be released on this path as well as at the end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes it ahead of the image data.
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    png_write_info(png, info);
    if (image.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// An 8-bit picture whose every byte depends on the position and the seed.
PNGImage Pattern(uint32_t width, uint32_t height, int colorType, int channels, int seed)
{
    PNGImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(width * channels);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(seed * 37 + y * 11 + i * 3);
        image.rows.push_back(row);
    }
    return image;
}

PNGImage Flat(uint32_t width, uint32_t height, int colorType, int bitDepth, int channels, uint8_t value)
{
    PNGImage image;
    image.width = width;
    image.height = height;
    image.bitDepth = bitDepth;
    image.colorType = colorType;
    // Rounds the bits of a row up to whole bytes: 4 grey pixels of 4 bits are 16 bits, and (16 +
    // 7) / 8 gives 2 bytes. The value fills bytes, not samples, so 0x11 at 4 bits means two
    // samples of 1.
    const size_t bytes = (size_t(width) * channels * bitDepth + 7) / 8;
    image.rows.assign(height, std::vector<uint8_t>(bytes, value));
    return image;
}

// Entry i is (10i + 1, 10i + 2, 10i + 3), so the three channels can be told apart. The values fit
// a byte up to entry 25; the tests need 16 entries at most.
std::vector<png_color> Greys(int count)
{
    std::vector<png_color> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back({static_cast<png_byte>(10 * i + 1), static_cast<png_byte>(10 * i + 2),
                           static_cast<png_byte>(10 * i + 3)});
    return palette;
}

} // namespace

// One row of each kind of PNG: how its stored samples arrive in the plane.
TEST(PNGReader, SampleFormatsArriveAsPlaneBytes)
{
    struct Row {
        const char* name;
        int colorType;
        int bitDepth;
        uint32_t width;
        std::vector<uint8_t> stored;
        int paletteEntries;
        Raster::DataType type;
        std::vector<uint8_t> expected;
    };
    // Grey samples below 8 bits are stretched to the full range: 0x1B holds the 2-bit samples 0,
    // 1, 2, 3, which become 0, 85, 170, 255, and 4-bit samples are multiplied by 17. Palette
    // indices are not stretched but looked up, so the same 0x1B gives entries 0 to 3. Unused bits
    // at the end of a row, as in 0x70 for the third 4-bit sample, must be ignored.
    const Row rows[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, 8, {0xA0}, 0, Raster::R8, {255, 0, 255, 0, 0, 0, 0, 0}},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, 4, {0x1B}, 0, Raster::R8, {0, 85, 170, 255}},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, 3, {0x1F, 0x70}, 0, Raster::R8, {17, 255, 119}},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, 3, {0, 128, 255}, 0, Raster::R8, {0, 128, 255}},
        // 258 and 65280: the plane holds them in its own (little-endian) order.
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, 2, {0x01, 0x02, 0xFF, 0x00}, 0, Raster::R16, {0x02, 0x01, 0x00, 0xFF}},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, {10, 20, 30, 40}, 0, Raster::RG8, {10, 20, 30, 40}},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, {0x12, 0x34, 0x56, 0x78}, 0, Raster::RG16,
         {0x34, 0x12, 0x78, 0x56}},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 2, {1, 2, 3, 4, 5, 6}, 0, Raster::RGB8, {1, 2, 3, 4, 5, 6}},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, {1, 2, 3, 4}, 0, Raster::RGBA8, {1, 2, 3, 4}},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, 1, {0, 1, 0, 2, 1, 3}, 0, Raster::RGB16, {1, 0, 2, 0, 3, 1}},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, {0, 1, 0, 2, 0, 3, 0xFF, 0xFE}, 0, Raster::RGBA16,
         {1, 0, 2, 0, 3, 0, 0xFE, 0xFF}},
        // Palette entries i are (10i + 1, 10i + 2, 10i + 3).
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, 3, {2, 0, 1}, 3, Raster::RGB8, {21, 22, 23, 1, 2, 3, 11, 12, 13}},
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, 3, {0xA0}, 2, Raster::RGB8, {11, 12, 13, 1, 2, 3, 11, 12, 13}},
        {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, 4, {0x1B}, 4, Raster::RGB8,
         {1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}},
        {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, 2, {0x1F}, 16, Raster::RGB8, {11, 12, 13, 151, 152, 153}},
    };
    LumivoxTest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PNGImage image;
        image.width = row.width;
        image.bitDepth = row.bitDepth;
        image.colorType = row.colorType;
        image.rows = {row.stored};
        // A count of 0 gives an empty palette, so non-palette rows are written without one.
        image.palette = Greys(row.paletteEntries);
        const auto path = dir / "picture.png";
        WritePNG(path, image);

        PNGReader reader;
        ASSERT_TRUE(reader.OpenFiles({path.string()}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(row.width, 1, 1));
        EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), reader.GetChannelsCount()), row.type);
        const Raster plane = ReadPlane(reader, 0);
        ASSERT_TRUE(plane.Valid());
        EXPECT_EQ(plane.GetDataType(), row.type);
        EXPECT_EQ(plane.GetSize(), glm::ivec3(row.width, 1, 1));
        EXPECT_EQ(RowBytes(plane, 0), row.expected);
    }
}

TEST(PNGReader, SixteenBitSamplesReadAsTheirValues)
{
    LumivoxTest::TempDir dir;
    PNGImage image = Flat(3, 2, PNG_COLOR_TYPE_GRAY, 16, 1, 0);
    // Only the second row is filled. Reading zero from row 0 then shows that the rows are not
    // upside down.
    image.rows[1] = {0x01, 0x02, 0x00, 0x01, 0xFF, 0xFF}; // 258, 1, 65535
    WritePNG(dir / "deep.png", image);
    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles({(dir / "deep.png").string()}));
    const Raster plane = ReadPlane(reader, 0);
    EXPECT_EQ(Get<uint16_t>(plane, 0, 1, 0), 258);
    EXPECT_EQ(Get<uint16_t>(plane, 1, 1, 0), 1);
    EXPECT_EQ(Get<uint16_t>(plane, 2, 1, 0), 65535);
    EXPECT_EQ(Get<uint16_t>(plane, 0, 0, 0), 0);
}

// Three files, 5 RGB pixels wide (rows padded from 15 to 16 bytes), one of
// them interlaced: rows keep the file's order and planes wrap around.
TEST(PNGReader, SeriesPlanesKeepRowOrderAndWrapAround)
{
    LumivoxTest::TempDir dir;
    // Only file 1 is interlaced. It must decode to the same kind of rows as its neighbours, and
    // its own seed keeps it distinct from them.
    const auto series = WriteSeries(
        dir, "plane", ".png", 3,
        [](int i) {
            PNGImage image = Pattern(5, 4, PNG_COLOR_TYPE_RGB, 3, i);
            image.interlaced = i == 1;
            return image;
        },
        WritePNG);
    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles(series.files));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(5, 4, 3));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());

    // With three files, z = 4 wraps to 4 % 3 = 1, the interlaced file again.
    for (int z : {0, 1, 2, 4}) {
        SCOPED_TRACE(z);
        const Raster plane = ReadPlane(reader, z);
        ASSERT_EQ(plane.GetDataType(), Raster::RGB8);
        ASSERT_EQ(plane.GetScanLineSizeAligned(), 16u);
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(RowBytes(plane, y), series.images[z % 3].rows[y]) << "row " << y;
    }
}

TEST(PNGReader, PartialPlaneRequestsAssertAndGiveNothing)
{
    LumivoxTest::TempDir dir;
    WritePNG(dir / "a.png", Pattern(6, 3, PNG_COLOR_TYPE_GRAY, 1, 0));
    PNGReader reader;
    // The same file three times makes a series of 6 x 3 x 3, which is enough because only the
    // shape of the requests matters.
    ASSERT_TRUE(reader.OpenFiles({(dir / "a.png").string(), (dir / "a.png").string(), (dir / "a.png").string()}));

    // Each request breaks the rule of one whole plane in a single way: shifted in x, shifted in y,
    // too narrow, two planes deep, and a negative z.
    const PlaneSeriesTestSupport::BlockRequest requests[] = {
        {{1, 0, 2}, {6, 3, 1}},
        {{0, 1, 0}, {6, 2, 1}},
        {{0, 0, 0}, {5, 3, 1}},
        {{0, 0, 0}, {6, 3, 2}},
        {{0, 0, -1}, {6, 3, 1}},
    };
    PlaneSeriesTestSupport::ExpectOnlyWholePlanesRead(
        reader, requests, "Reading arbitrary block from tiff not supported", {{0, 0, 2}, {6, 3, 1}});
}

// A series whose later files cannot be read, or would not fit the plane the
// first file sized, fails those planes' reads naming the file. A file of
// another bit depth that decodes to the same plane layout
// is read.
TEST(PNGReader, UnfitLaterFilesFailTheirReadsNamingThem)
{
    LumivoxTest::TempDir dir;
    auto path = [&](const char* name) { return (dir / name).string(); };
    WritePNG(path("first.png"), Flat(4, 2, PNG_COLOR_TYPE_GRAY, 8, 1, 7));
    WritePNG(path("wider.png"), Flat(5, 2, PNG_COLOR_TYPE_GRAY, 8, 1, 7));
    WritePNG(path("taller.png"), Flat(4, 3, PNG_COLOR_TYPE_GRAY, 8, 1, 7));
    WritePNG(path("deeper.png"), Flat(4, 2, PNG_COLOR_TYPE_GRAY, 16, 1, 7));
    WritePNG(path("alpha.png"), Flat(4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 7));
    // Two samples of 1 per byte. They are stretched to 8 bits as 1 * 17 = 17, which gives the same
    // layout as first.png, so this file must be accepted.
    WritePNG(path("fourbit.png"), Flat(4, 2, PNG_COLOR_TYPE_GRAY, 4, 1, 0x11));
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the reader opens the file.
        std::ofstream(path("text.png")) << "not a picture";
        // The first half of a good file: its image data stop short.
        WritePNG(path("whole.png"), Pattern(4, 200, PNG_COLOR_TYPE_GRAY, 1, 3));
        std::ifstream in(path("whole.png"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(path("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::vector<std::string> unfit = {"wider.png", "taller.png", "deeper.png", "alpha.png",
                                            "text.png",  "cut.png",    "missing.png"};
    // The two readable files come first, so unfit[i] is plane i + 2. missing.png is listed but
    // never written.
    std::vector<std::string> files = {path("first.png"), path("fourbit.png")};
    for (const auto& name : unfit)
        files.push_back(path(name.c_str()));

    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles(files));
    // Opening succeeds and counts all files, bad ones included, because the size comes from the
    // first file and faults in later ones surface only when their plane is read.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(4, 2, static_cast<int>(files.size())));
    EXPECT_EQ(RowBytes(ReadPlane(reader, 0), 1), std::vector<uint8_t>(4, 7));
    EXPECT_EQ(RowBytes(ReadPlane(reader, 1), 1), std::vector<uint8_t>(4, 17));
    for (size_t i = 0; i < unfit.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(
            ExpectReadFailureNamingTheFile(reader, static_cast<int>(i + 2), files[i + 2]));
}

TEST(PNGReader, UnreadableFirstFileLeavesNoPlanes)
{
    LumivoxTest::TempDir dir;
    const std::string missing = (dir / "missing.png").string();
    LumivoxTest::LogCapture log;
    PNGReader reader;
    EXPECT_FALSE(reader.OpenFiles({missing, missing}));
    EXPECT_TRUE(log.Contains(missing));
    // Width and height stay 0 as no file gave a size, yet the depth still counts the two names in
    // the list.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 2));

    // Set up only after the failed open, so the count of 1 belongs to the read alone. The request
    // of 0 x 0 x 1 matches the reader's size and must still give an invalid raster.
    AssertionRecorder assertions;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
    EXPECT_EQ(assertions.Count(), 1u);
    EXPECT_FALSE(reader.OpenFiles({}));
    EXPECT_TRUE(assertions.Saw("the list of files is empty"));
}

TEST(PNGReader, PlanesTheFileOrTheMemoryLimitCannotHoldAreRefused)
{
    LumivoxTest::TempDir dir;
    const std::string fine = (dir / "fine.png").string();
    WritePNG(fine, Flat(64, 48, PNG_COLOR_TYPE_RGB, 8, 3, 7));
    // The same file stating 100000 x 100000 pixels: its few hundred bytes
    // of deflated rows cannot unpack to 10 GB.
    std::string bytes;
    {
        std::ifstream in(fine, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // PNG numbers are stored most significant byte first: 100000 is 0x000186A0 and is written as
    // 00 01 86 A0.
    auto putBigEndian = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
    // The width is therefore at byte 16 and the height at byte 20.
    putBigEndian(16, 100000);
    putBigEndian(20, 100000);
    uint32_t crc = 0xFFFFFFFFu; // of the IHDR chunk's type and data
    // The checksum covers the 4 type bytes and 13 data bytes, 12 to 28, and is stored right after
    // them at 29. Without a new one, libpng would reject the header for its checksum and the
    // stated size would never be tested.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        // CRC-32 bit by bit: 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise,
        // so the constant is mixed in only for set bits. The result is inverted before it is
        // stored.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    putBigEndian(29, ~crc);
    const std::string claimed = (dir / "claimed.png").string();
    std::ofstream(claimed, std::ios::binary) << bytes;

    // 100000 * 100000 pixels of 3 bytes make the 30000000000 bytes in the message, which is
    // compared with the real length of the file.
    ExpectRefusedUnderMemoryLimit<PNGReader>(claimed, SB::kSizeOverflow,
                                             "PNG file " + claimed + " cannot be read: its 100000x100000 pixels take "
                                             "30000000000 bytes, more than its " + std::to_string(bytes.size()) +
                                                 " bytes can hold");
    // The plane itself is 64 * 48 * 3 = 9216 bytes, and the reader counts twice that, 18432. The
    // limit is one byte short of it, which pins the exact boundary.
    ExpectRefusedUnderMemoryLimit<PNGReader>(
        fine, 18431, "PNG file " + fine + ": reading a plane of 64 x 48 voxels takes 18432 bytes, more than the "
                                          "memory limit of 18431 bytes");
}

TEST(PNGReader, PaletteIndexPastTheEntriesReadsBlack)
{
    LumivoxTest::TempDir dir;
    PNGImage image;
    image.width = 2;
    image.colorType = PNG_COLOR_TYPE_PALETTE;
    image.palette = Greys(2);
    // Four bits can name 16 entries, which is what lets the file hold an index beyond its palette
    // of 2.
    image.bitDepth = 4;
    image.rows = {{0x19}}; // indices 1 and 9; the palette has 2 entries
    WritePNG(dir / "b.png", image);
    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles({(dir / "b.png").string()}));
    EXPECT_EQ(RowBytes(ReadPlane(reader, 0), 0), (std::vector<uint8_t>{11, 12, 13, 0, 0, 0}));
}

// Planes decode on many threads at once, bad files among them, and each
// thread gets its own file's pixels.
TEST(PNGReader, PlanesDecodeOnManyThreadsAtOnce)
{
    LumivoxTest::TempDir dir;
    auto series =
        WriteSeries(dir, "p", ".png", 8, [](int i) { return Pattern(33, 17, PNG_COLOR_TYPE_RGB, 3, i); }, WritePNG);
    // Plane 5 has no file behind it, so its reads must fail without disturbing the reads of other
    // planes going on at the same time.
    series.files[5] = (dir / "missing.png").string();
    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles(series.files));
    LumivoxTest::LogCapture log; // the warnings of the missing file stay out of the output

    // Returns a verdict instead of using EXPECT, since it runs for reads made on several threads.
    // A row is 33 * 3 = 99 bytes, so row padding is exercised as well.
    const auto isRight = [&](const Raster& plane, int z) {
        if (z == 5)
            return !plane.Valid();
        for (int y = 0; y < 17; ++y) {
            if (RowBytes(plane, y) != series.images[z].rows[y])
                return false;
        }
        return true;
    };
    EXPECT_EQ(PlaneSeriesTestSupport::CountWrongConcurrentReads(reader, 8, isRight), 0);
}

TEST(PNGReader, OpenPNGsGivesAProviderOfThePlanes)
{
    LumivoxTest::TempDir dir;
    const PNGImage image = Pattern(3, 2, PNG_COLOR_TYPE_RGB, 3, 5);
    WritePNG(dir / "a.png", image);
    // Listing one file twice gives two planes. The read below takes the second one and checks its
    // second row.
    DataProvider provider = OpenPNGs({(dir / "a.png").string(), (dir / "a.png").string()});
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(3, 2, 2));
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
    // The provider numbers its channel names from 1, while raster channels count from 0.
    EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(3, 2, 1), 0);
    EXPECT_EQ(RowBytes(plane, 1), image.rows[1]);
}
