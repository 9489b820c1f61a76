#include "volumesources/JPEGReader.h"
#include "volumesources/OpeningFunctions.h"
#include "volumesources/SourceOpener.h"
#include "PlaneSeriesTestSupport.h"
#include "foundation/RasterTestSupport.h"
#include "support/LogCapture.h"
#include "support/SanitizerBuild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h> // after <cstdio>: it needs FILE

using PlaneSeriesTestSupport::AllVoxelsZero;
using PlaneSeriesTestSupport::ExpectReadFailureNamingTheFile;
using PlaneSeriesTestSupport::ExpectRefusedUnderMemoryLimit;
using PlaneSeriesTestSupport::ReadPlane;
using PlaneSeriesTestSupport::WriteSeries;
using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::Get;

namespace {

// A picture to compress: height rows of width x components samples.
struct JPEGImage {
    uint32_t width = 1;
    uint32_t height = 1;
    int components = 1;
    J_COLOR_SPACE colorSpace = JCS_GRAYSCALE;
    std::vector<uint8_t> samples;
    bool progressive = false;

    uint8_t& At(uint32_t x, uint32_t y, int c) { return samples[(size_t(y) * width + x) * components + c]; }
    uint8_t At(uint32_t x, uint32_t y, int c) const { return samples[(size_t(y) * width + x) * components + c]; }
};

// Writes the picture with libjpeg at the highest quality, as other programs
// would (colour files in YCbCr with the library's default subsampling).
void WriteJPEG(const std::filesystem::path& path, const JPEGImage& image)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = image.width;
    compressor.image_height = image.height;
    compressor.input_components = image.components;
    compressor.in_color_space = image.colorSpace;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 100, TRUE);
    if (image.progressive)
        jpeg_simple_progression(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    const size_t stride = size_t(image.width) * image.components;
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(image.samples.data() + stride * compressor.next_scanline);
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::fclose(file);
}

// Blocks of 16 x 16 pixels (whole colour MCUs) in flat colours, which
// survive compression almost unchanged: block (bx, by) has sample
// 40 + 50 bx + 30 by + 20 c + seed, so blocks differ in brightness only and
// the subsampled chroma is the same everywhere.
JPEGImage Blocks(uint32_t width, uint32_t height, int components, J_COLOR_SPACE space, int seed)
{
    JPEGImage image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.colorSpace = space;
    image.samples.resize(size_t(width) * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                image.At(x, y, c) = static_cast<uint8_t>(40 + 50 * (x / 16) + 30 * (y / 16) + 20 * c + seed);
    return image;
}

// The largest difference between the plane and the picture.
int LargestDifference(const Raster& plane, const JPEGImage& image)
{
    int largest = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < image.components; ++c) {
                const int got = Get<uint8_t>(plane, static_cast<int>(x), static_cast<int>(y), 0, c);
                largest = std::max(largest, std::abs(got - int(image.At(x, y, c))));
            }
    return largest;
}

// A 64 x 64 grey picture of noise (its entropy data dominate the file)
// written whole as whole.jpg, and its first half as cut.jpg: the whole file's
// bytes and the cut file's path.
std::pair<std::string, std::string> WriteNoiseCutInHalf(const LumivoxTest::TempDir& dir)
{
    JPEGImage image = Blocks(64, 64, 1, JCS_GRAYSCALE, 0);
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint8_t>((i * 7919) % 251);
    const std::string whole = (dir / "whole.jpg").string();
    WriteJPEG(whole, image);
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string cut = (dir / "cut.jpg").string();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return {bytes, cut};
}

// 36 bytes: a frame of 20039 x 35152 pixels of four components and a scan
// header, without the tables to decode it, which the decoder would pad out:
// 2.8 GB a plane, twice that with the decoded picture. Written into dir as
// claimed.jpg.
std::string WriteClaimedFrame(const LumivoxTest::TempDir& dir)
{
    const uint8_t header[36] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x14, 0x08, 0x89, 0x50, 0x4E, 0x47, 0x04,
                                0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00,
                                0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    const std::string claimed = (dir / "claimed.jpg").string();
    std::ofstream(claimed, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof(header));
    return claimed;
}

} // namespace

// Grey, colour (subsampled chroma), progressive and four-component files.
// Widths that are not multiples of 4 or 8 check the row padding and the
// partial blocks at the edges.
TEST(JPEGReader, FileKindsArriveAsTheirChannels)
{
    struct Row {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        bool progressive;
        Raster::DataType type;
    };
    const Row rows[] = {
        {"grey", 1, JCS_GRAYSCALE, false, Raster::R8},
        {"colour", 3, JCS_RGB, false, Raster::RGB8},
        {"progressive grey", 1, JCS_GRAYSCALE, true, Raster::R8},
        {"progressive colour", 3, JCS_RGB, true, Raster::RGB8},
        // CMYK samples as the library delivers them, in four channels.
        {"CMYK", 4, JCS_CMYK, false, Raster::RGBA8},
    };
    LumivoxTest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JPEGImage image = Blocks(37, 21, row.components, row.space, 3);
        image.progressive = row.progressive;
        const auto path = dir / "picture.jpg";
        WriteJPEG(path, image);

        JPEGReader reader;
        ASSERT_TRUE(reader.OpenFiles({path.string()}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(37, 21, 1));
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(reader.GetChannelsCount(), static_cast<ProjectIO::Channels>(row.components));
        const Raster plane = ReadPlane(reader, 0);
        ASSERT_TRUE(plane.Valid());
        ASSERT_EQ(plane.GetDataType(), row.type);
        EXPECT_LE(LargestDifference(plane, image), 3);
    }
}

// Top and bottom halves differ, so a flipped plane shows; plane 4 of three
// files is the second file's.
TEST(JPEGReader, SeriesPlanesKeepRowOrderAndWrapAround)
{
    LumivoxTest::TempDir dir;
    const auto series =
        WriteSeries(dir, "plane", ".jpg", 3, [](int i) { return Blocks(18, 32, 3, JCS_RGB, 10 * i); }, WriteJPEG);
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles(series.files));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(18, 32, 3));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    for (int z : {0, 1, 2, 4}) {
        SCOPED_TRACE(z);
        const Raster plane = ReadPlane(reader, z);
        EXPECT_LE(LargestDifference(plane, series.images[z % 3]), 3);
    }
}

// Requests other than whole planes or bands of whole rows inside a plane.
TEST(JPEGReader, PartialPlaneRequestsAssertAndGiveNothing)
{
    LumivoxTest::TempDir dir;
    WriteJPEG(dir / "a.jpg", Blocks(6, 3, 1, JCS_GRAYSCALE, 0));
    const std::string file = (dir / "a.jpg").string();
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles({file, file, file}));
    const PlaneSeriesTestSupport::BlockRequest requests[] = {
        {{1, 0, 2}, {6, 3, 1}},
        {{0, 0, 0}, {5, 2, 1}},
        {{0, 2, 0}, {6, 2, 1}},
        {{0, 0, 0}, {6, 3, 3}},
        {{0, 0, -1}, {6, 3, 1}},
    };
    PlaneSeriesTestSupport::ExpectOnlyWholePlanesRead(
        reader, requests, "Reading arbitrary block from a sequence of jpegs is not supported", {{0, 0, 2}, {6, 3, 1}});
}

// Bands of whole rows equal the plane's rows, read in order (each band going
// on from the last), out of order (the file started over) and from copies of
// the reader, as bands or in place (each row split between two places); a
// band of a damaged file fails naming it, and the next band starts over
// cleanly.
TEST(JPEGReader, BandsOfRowsEqualThePlaneInAnyOrder)
{
    LumivoxTest::TempDir dir;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        JPEGImage image = Blocks(48, 80, 3, JCS_RGB, 5);
        image.progressive = progressive;
        const std::string file = (dir / (progressive ? "p.jpg" : "b.jpg")).string();
        WriteJPEG(file, image);
        auto reader = std::make_unique<JPEGReader>();
        ASSERT_TRUE(reader->OpenFiles({file, file}));
        EXPECT_TRUE(reader->HasSupportOfRowBandReads());
        EXPECT_TRUE(reader->ReadsRowBandsInOrder());
        const Raster plane = ReadPlane(*reader, 1);
        const glm::ivec2 bands[] = {{0, 7}, {7, 30}, {37, 43}, {10, 5}, {3, 1}, {79, 1}, {0, 79}, {20, 60}};
        JPEGReader copy(*reader);
        for (JPEGReader* r : {reader.get(), &copy}) {
            for (const glm::ivec2 band : bands) {
                SCOPED_TRACE(testing::Message() << "rows " << band.x << " + " << band.y);
                const Raster rows = r->ReadBlock(glm::ivec3(0, band.x, 1), glm::ivec3(48, band.y, 1), 0);
                ASSERT_TRUE(rows.Valid());
                ASSERT_EQ(rows.GetSize(), glm::ivec3(48, band.y, 1));
                for (int y = 0; y < band.y; ++y)
                    ASSERT_EQ(std::memcmp(rows.GetScanLinePtr(y, 0), plane.GetScanLinePtr(band.x + y, 0), 48 * 3), 0)
                        << "row " << band.x + y;
            }
            for (const glm::ivec2 band : bands) {
                SCOPED_TRACE(testing::Message() << "rows " << band.x << " + " << band.y << " in place");
                std::vector<uint8_t> left(size_t(band.y) * 17 * 3), right(size_t(band.y) * 31 * 3);
                ASSERT_TRUE(r->ReadRowsInPlace(1, 0, band.x, band.y, [&](int32_t y, std::vector<IReader::RowSpan>& spans) {
                    const size_t i = size_t(y - band.x);
                    spans.push_back({left.data() + i * 17 * 3, 17 * 3});
                    spans.push_back({right.data() + i * 31 * 3, 31 * 3});
                }));
                for (int y = 0; y < band.y; ++y) {
                    const uint8_t* row = plane.GetScanLinePtr(band.x + y, 0);
                    ASSERT_EQ(std::memcmp(left.data() + size_t(y) * 17 * 3, row, 17 * 3), 0) << "row " << band.x + y;
                    ASSERT_EQ(std::memcmp(right.data() + size_t(y) * 31 * 3, row + 17 * 3, 31 * 3), 0)
                        << "row " << band.x + y;
                }
            }
            // Rows outside the plane are left to the band read.
            EXPECT_FALSE(r->ReadRowsInPlace(1, 0, 70, 11, [](int32_t, std::vector<IReader::RowSpan>&) {}));
        }
    }

    const std::string cut = WriteNoiseCutInHalf(dir).second;
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles({cut}));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(64, 8, 1), 0).Valid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        LumivoxTest::LogCapture log;
        try {
            reader.ReadBlock(glm::ivec3(0, 8, 0), glm::ivec3(64, 56, 1), 0);
            ADD_FAILURE() << "the rows past the data were read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("remature end"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
    }
    std::vector<uint8_t> rows(size_t(64) * 56);
    EXPECT_THROW(reader.ReadRowsInPlace(0, 0, 8, 56,
                                        [&](int32_t y, std::vector<IReader::RowSpan>& spans) {
                                            spans.push_back({rows.data() + size_t(y - 8) * 64, 64});
                                        }),
                 std::runtime_error);
}

// Later files that cannot be read or would not fit the first file's plane
// fail their reads with an error naming the file.
TEST(JPEGReader, UnfitLaterFilesFailTheirReadsNamingThem)
{
    LumivoxTest::TempDir dir;
    auto path = [&](const char* name) { return (dir / name).string(); };
    WriteJPEG(path("first.jpg"), Blocks(16, 8, 1, JCS_GRAYSCALE, 0));
    WriteJPEG(path("wider.jpg"), Blocks(17, 8, 1, JCS_GRAYSCALE, 0));
    WriteJPEG(path("colour.jpg"), Blocks(16, 8, 3, JCS_RGB, 0));
    std::ofstream(path("text.jpg")) << "not a picture";
    const std::vector<std::string> files = {path("first.jpg"), path("wider.jpg"), path("colour.jpg"),
                                            path("text.jpg"), path("missing.jpg")};
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles(files));
    for (size_t i = 1; i < files.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(
            ExpectReadFailureNamingTheFile(reader, static_cast<int>(i), files[i]));
}

// A file whose compressed data end before its last row is damaged: its
// read fails naming it, whether it was cut short or states a picture far
// larger than its data (found before a plane of that size is allocated).
TEST(JPEGReader, DataEndingBeforeTheLastRowFailTheReadNamingTheFile)
{
    LumivoxTest::TempDir dir;
    const auto [bytes, cut] = WriteNoiseCutInHalf(dir);

    JPEGImage colour = Blocks(32, 32, 3, JCS_RGB, 0);
    colour.progressive = true;
    const std::string progressive = (dir / "progressive.jpg").string();
    WriteJPEG(progressive, colour);
    std::ifstream progressiveIn(progressive, std::ios::binary);
    const std::string progressiveBytes((std::istreambuf_iterator<char>(progressiveIn)), {});
    const std::string progressiveCut = (dir / "progressive-cut.jpg").string();
    std::ofstream(progressiveCut, std::ios::binary) << progressiveBytes.substr(0, progressiveBytes.size() * 2 / 3);

    // The whole file's frame header restated as 12041 x 65338 (2.4 GB a
    // plane): the data run out in the first rows.
    std::string claimedBytes = bytes;
    const size_t frame = claimedBytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    const char size[4] = {char(65338 >> 8), char(65338 & 0xFF), char(12041 >> 8), char(12041 & 0xFF)};
    claimedBytes.replace(frame + 5, 4, size, 4);
    const std::string claimed = (dir / "claimed.jpg").string();
    std::ofstream(claimed, std::ios::binary) << claimedBytes;

    for (const std::string& file : {cut, progressiveCut, claimed}) {
        SCOPED_TRACE(file);
        JPEGReader reader;
        ASSERT_TRUE(reader.OpenFiles({file}));
        const auto start = std::chrono::steady_clock::now();
        ExpectReadFailureNamingTheFile(reader, 0, file);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        try {
            ReadPlane(reader, 0);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("remature end"), std::string::npos) << e.what();
        }
    }
}

// Checking a source before its conversion decodes only the first rows of a
// large plane, so the plane is decoded once, by the conversion: a file whose
// data end after those rows passes the check and fails its whole read.
TEST(JPEGReader, TheSourceCheckDecodesOnlyTheFirstRowsOfALargePlane)
{
    LumivoxTest::TempDir dir;
    const std::string whole = (dir / "whole.jpg").string();
    WriteJPEG(whole, Blocks(4096, 6000, 1, JCS_GRAYSCALE, 0));
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string cut = (dir / "cut.jpg").string();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 9 / 10);

    SourceOpener opener({cut});
    ASSERT_TRUE(opener.FindSeries()) << opener.GetError();
    EXPECT_TRUE(opener.Open()) << opener.GetError();
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles({cut}));
    ExpectReadFailureNamingTheFile(reader, 0, cut);
}

TEST(JPEGReader, UnreadableFirstFileLeavesNoPlanes)
{
    LumivoxTest::TempDir dir;
    const std::string text = (dir / "text.jpg").string();
    std::ofstream(text) << "not a picture";
    LumivoxTest::LogCapture log;
    JPEGReader reader;
    EXPECT_FALSE(reader.OpenFiles({text}));
    EXPECT_TRUE(log.Contains(text));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 1));
    AssertionRecorder assertions;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
    EXPECT_EQ(assertions.Count(), 1u);
}

// Opening a file starts its decode: the claimed frame, within the memory
// limit, is refused at once with the decoder's reason (it has no
// quantisation table); a picture that decodes opens.
TEST(JPEGReader, AHeaderWithoutItsTablesIsRefusedWhenOpened)
{
    LumivoxTest::TempDir dir;
    const std::string claimed = WriteClaimedFrame(dir);
    LumivoxTest::LogCapture log;
    JPEGReader reader;
    reader.SetMemoryLimit(uint64_t(8) << 30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.OpenFiles({claimed}));
    if (!LumivoxTest::kAddressSanitizer)
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 1));
    EXPECT_NE(reader.GetLastError().find("Quantization table 0x00 was not defined"), std::string::npos)
        << reader.GetLastError();
    EXPECT_TRUE(log.Contains(claimed)) << log.Text();

    const std::string fine = (dir / "fine.jpg").string();
    WriteJPEG(fine, Blocks(32, 16, 3, JCS_RGB, 0));
    JPEGReader fineReader;
    ASSERT_TRUE(fineReader.OpenFiles({fine}));
    EXPECT_EQ(fineReader.GetSize(), glm::ivec3(32, 16, 1));
}

TEST(JPEGReader, PlanesBeyondTheMemoryLimitAreRefusedBeforeAnythingIsAllocated)
{
    LumivoxTest::TempDir dir;
    const std::string claimed = WriteClaimedFrame(dir);
    JPEGImage small;
    small.width = 20;
    small.height = 10;
    small.samples.assign(200, 128);
    const std::string fine = (dir / "fine.jpg").string();
    WriteJPEG(fine, small);

    ExpectRefusedUnderMemoryLimit<JPEGReader>(claimed, uint64_t(256) << 20,
                                              "JPEG file " + claimed + ": reading a plane of 20039 x 35152 voxels takes "
                                              "5635568640 bytes, more than the memory limit of 268435456 bytes");
    ExpectRefusedUnderMemoryLimit<JPEGReader>(
        fine, 399, "JPEG file " + fine + ": reading a plane of 20 x 10 voxels takes 400 bytes, more than the "
                                         "memory limit of 399 bytes");
    JPEGReader reader;
    reader.SetMemoryLimit(400);
    ASSERT_TRUE(reader.OpenFiles({fine}));
    EXPECT_TRUE(ReadPlane(reader, 0).Valid());
}

// Each plane read has its own decompressor and error jump: many threads,
// failing files among them, each get their own file's pixels.
TEST(JPEGReader, PlanesDecodeOnManyThreadsAtOnce)
{
    LumivoxTest::TempDir dir;
    auto series = WriteSeries(dir, "p", ".jpg", 8, [](int i) { return Blocks(40, 24, 3, JCS_RGB, 5 * i); }, WriteJPEG);
    series.files[3] = (dir / "text.jpg").string();
    std::ofstream(series.files[3]) << "not a picture";
    JPEGReader reader;
    ASSERT_TRUE(reader.OpenFiles(series.files));
    LumivoxTest::LogCapture log;

    const auto isRight = [&](const Raster& plane, int z) {
        return z == 3 ? !plane.Valid() : LargestDifference(plane, series.images[z]) <= 3;
    };
    EXPECT_EQ(PlaneSeriesTestSupport::CountWrongConcurrentReads(reader, 8, isRight), 0);
}

TEST(JPEGReader, OpenJPEGsGivesAProviderOfThePlanes)
{
    LumivoxTest::TempDir dir;
    JPEGImage image = Blocks(20, 10, 1, JCS_GRAYSCALE, 1);
    WriteJPEG(dir / "a.jpg", image);
    DataProvider provider = OpenJPEGs({(dir / "a.jpg").string(), (dir / "a.jpg").string()});
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(20, 10, 2));
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"Channel 1"}));
    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(20, 10, 1), 0);
    EXPECT_LE(LargestDifference(plane, image), 3);
}
