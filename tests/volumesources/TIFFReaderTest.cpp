#include "volumesources/OpeningFunctions.h"
#include "volumesources/TIFFReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ReaderTestSupport.h"
#include "TIFFTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::TempDir;
using RasterTestSupport::AssertionRecorder;
using ReaderTestSupport::WholePlane;
using RasterTestSupport::Get;
using TIFFTestSupport::DefaultSample;
using TIFFTestSupport::Layout;
using TIFFTestSupport::WriteTIFF;

namespace {

int RunQuietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

template <typename T>
T At(const Raster& r, int x, int y, int c = 0)
{
    return Get<T>(r, x, y, 0, c);
}

// The exception's kind and message for whatever opening `path` throws.
std::pair<int, std::string> OpenError(const std::string& path)
{
    try {
        OpenTIFF(path);
    } catch (const TIFFReader::TIFFException<0>& e) {
        return {0, e.GetMessage()};
    } catch (const TIFFReader::TIFFException<4>& e) {
        return {4, e.GetMessage()};
    }
    return {-1, ""};
}

// Overwrites the value of a SHORT or LONG tag of page `page` in a
// little-endian file, as a damaged or lying header would have it.
void PatchTag(const std::filesystem::path& path, uint32_t page, uint16_t tag, uint32_t value)
{
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    auto read = [&](long at, void* out, size_t size) {
        std::fseek(f, at, SEEK_SET);
        ASSERT_EQ(std::fread(out, 1, size, f), size);
    };
    uint32_t ifd = 0;
    read(4, &ifd, 4);
    for (uint32_t p = 0;; ++p) {
        uint16_t count = 0;
        read(long(ifd), &count, 2);
        if (p == page) {
            for (uint16_t i = 0; i < count; ++i) {
                const long entry = long(ifd) + 2 + 12 * i;
                uint16_t fields[2] = {0, 0};
                read(entry, fields, 4);
                if (fields[0] != tag)
                    continue;
                std::fseek(f, entry + 8, SEEK_SET);
                const uint16_t shortValue = static_cast<uint16_t>(value);
                ASSERT_EQ(fields[1] == TIFF_SHORT ? std::fwrite(&shortValue, 2, 1, f) : std::fwrite(&value, 4, 1, f),
                          1u);
                std::fclose(f);
                return;
            }
            FAIL() << "no tag " << tag << " on page " << page;
        }
        read(long(ifd) + 2 + 12 * count, &ifd, 4);
        ASSERT_NE(ifd, 0u) << "no page " << page;
    }
}

} // namespace

TEST(TIFFReaderTest, HeaderSizesTheFileDoesNotBackAreRefused)
{
    // A plane delivers four channels at most; 65535 samples per pixel once
    // sized gigabyte strip buffers for a page of a few hundred bytes.
    TempDir dir;
    Layout five;
    five.samples = 5;
    WriteTIFF(dir / "five.tif", five, 1);
    // Pages of 65288 x 65287 whose strips hold a few hundred bytes, raw
    // or deflated (at most 1032 bytes out per byte in).
    WriteTIFF(dir / "raw.tif", Layout(), 1);
    PatchTag(dir / "raw.tif", 0, TIFFTAG_IMAGEWIDTH, 65288);
    PatchTag(dir / "raw.tif", 0, TIFFTAG_IMAGELENGTH, 65287);
    Layout deflated;
    deflated.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTIFF(dir / "deflated.tif", deflated, 1);
    PatchTag(dir / "deflated.tif", 0, TIFFTAG_IMAGELENGTH, 65287);
    PatchTag(dir / "deflated.tif", 0, TIFFTAG_ROWSPERSTRIP, 65287);

    struct Row {
        const char* file;
        const char* message;
    };
    const Row rows[] = {
        {"five.tif", "Does not support 5 samples per pixel (at most 4)"},
        {"raw.tif", "Its strips hold 192 bytes, too few for a page of 65288 x 65287 pixels (4262457656 bytes)"},
        {"deflated.tif", "too few for a page of 16 x 65287 pixels (1044592 bytes)"},
    };
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto [kind, message] = OpenError((dir / row.file).string());
        EXPECT_EQ(kind, 4);
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
        EXPECT_TRUE(log.Contains((dir / row.file).string())) << "the log names the file";
    }

    // A later page of another size is refused when it is read, not read
    // into the first page's plane.
    WriteTIFF(dir / "pages.tif", Layout(), 2);
    PatchTag(dir / "pages.tif", 1, TIFFTAG_IMAGEWIDTH, 8);
    DataProvider pages = OpenTIFF((dir / "pages.tif").string());
    EXPECT_TRUE(WholePlane(pages, 0).Valid());
    try {
        WholePlane(pages, 1);
        FAIL() << "the second page was read";
    } catch (const TIFFReader::TIFFException<4>& e) {
        EXPECT_EQ(e.GetMessage(), "Page 1 (8 x 12, 1 samples of 8 bits) differs from the first page");
    }
}

TEST(TIFFReaderTest, MultiPageFileIsOneFrameOfPagesInHostOrderAcrossStrips)
{
    TempDir dir;
    Layout l;
    l.bits = 16;
    l.rowsPerStrip = 5; // strips of 5, 5 and 2 rows
    l.compression = COMPRESSION_LZW;
    l.bigEndian = true;
    WriteTIFF(dir / "stack.tif", l, 8);

    DataProvider p = OpenTIFF((dir / "stack.tif").string());
    EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 8));
    EXPECT_EQ(p.GetFrameCount(), 1);
    EXPECT_EQ(p.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_FALSE(p.HasSupportOfArbitraryReads());
    EXPECT_EQ(p.GetVoxelDimensions(), glm::vec3(1.0f));

    Raster plane = p.ReadBlock(glm::ivec3(0, 0, 5), glm::ivec3(16, 12, 1), 0);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(plane.GetDataType(), Raster::R16);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(At<uint16_t>(plane, x, y), DefaultSample(5, x, y, 0)) << x << "," << y;
}

TEST(TIFFReaderTest, OnlyWholePlanesInsideTheSourceAreServed)
{
    TempDir dir;
    WriteTIFF(dir / "stack.tif", Layout{}, 6);
    DataProvider p = OpenTIFF((dir / "stack.tif").string());

    AssertionRecorder asserts;
    EXPECT_FALSE(p.ReadBlock(glm::ivec3(0, 0, 5), glm::ivec3(16, 12, 2), 0).Valid());
    EXPECT_FALSE(p.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(15, 12, 1), 0).Valid());
    EXPECT_TRUE(asserts.Saw("Reading arbitrary block from tiff not supported"));
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_FALSE(WholePlane(p, 6).Valid());
    EXPECT_FALSE(WholePlane(p, 0, 1).Valid());
    EXPECT_EQ(asserts.Count(), 4u);
    EXPECT_TRUE(WholePlane(p, 5).Valid());
}

// Bands of whole rows of a plane are served whatever the strips, decoding
// only the strips they cross; the reader offers them to the conversion only
// when a page has at least eight strips, so that a band decodes little more
// than its own rows, and says a band is cheap to read again only when its
// strips are not compressed. Signed samples and included channels apply to a band as
// to a plane. Rows stored as the raster holds them are decoded straight into
// it where a strip lies inside the band, through the strip buffer where one
// crosses its edge: both give the same rows.
TEST(TIFFReaderTest, BandsOfWholeRowsMatchThePlane)
{
    struct Case {
        uint32_t rowsPerStrip;
        uint16_t compression;
        uint16_t sampleFormat;
        uint16_t samples;
        bool offered;
    };
    const Case cases[] = {
        {1, COMPRESSION_NONE, SAMPLEFORMAT_UINT, 2, true},
        {1, COMPRESSION_LZW, SAMPLEFORMAT_INT, 2, true},
        {5, COMPRESSION_LZW, SAMPLEFORMAT_UINT, 2, false},
        {12, COMPRESSION_NONE, SAMPLEFORMAT_UINT, 2, false},
        {1, COMPRESSION_NONE, SAMPLEFORMAT_UINT, 1, true},
        {5, COMPRESSION_NONE, SAMPLEFORMAT_INT, 1, false},
        {5, COMPRESSION_LZW, SAMPLEFORMAT_UINT, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowsPerStrip << " rows per strip, compression " << c.compression
                                        << ", " << c.samples << " samples");
        TempDir dir;
        Layout l;
        l.bits = 16;
        l.samples = c.samples;
        l.rowsPerStrip = c.rowsPerStrip;
        l.compression = c.compression;
        l.sampleFormat = c.sampleFormat;
        WriteTIFF(dir / "stack.tif", l, 3);
        TIFFReader reader;
        reader.OpenFile((dir / "stack.tif").string());
        if (c.samples == 2)
            reader.SetIncludedChannels({1});
        EXPECT_EQ(reader.HasSupportOfRowBandReads(), c.offered);
        EXPECT_EQ(reader.RereadsRowBandsCheaply(), c.compression == COMPRESSION_NONE);
        const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(16, 12, 1), 0);
        ASSERT_TRUE(plane.Valid());
        if (c.samples == 1 && c.sampleFormat == SAMPLEFORMAT_UINT)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(At<uint16_t>(plane, x, y), DefaultSample(2, x, y, 0)) << x << "," << y;
        for (const glm::ivec2 band : {glm::ivec2(0, 12), glm::ivec2(3, 7), glm::ivec2(11, 1), glm::ivec2(5, 5)}) {
            const Raster rows = reader.ReadBlock(glm::ivec3(0, band.x, 2), glm::ivec3(16, band.y, 1), 0);
            ASSERT_TRUE(rows.Valid());
            ASSERT_EQ(rows.GetSize(), glm::ivec3(16, band.y, 1));
            for (int y = 0; y < band.y; ++y)
                EXPECT_EQ(std::memcmp(rows.GetScanLinePtr(y, 0), plane.GetScanLinePtr(band.x + y, 0), 32), 0)
                    << "row " << band.x + y;
        }
        AssertionRecorder asserts;
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 8, 2), glm::ivec3(16, 5, 1), 0).Valid());
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, -1, 2), glm::ivec3(16, 3, 1), 0).Valid());
        EXPECT_EQ(asserts.Count(), 2u);
    }
}

// Rows whose strips hold them as a band delivers them (no compression,
// every sample in order, unsigned, in this machine's byte order) are read
// from the file straight into the spans given for each row, whatever the
// strips: strips crossing the band's edges, a last strip shorter than the
// others, one row per strip. They are the band's rows byte for byte.
// Anything else, and spans that do not hold a row exactly, is left to the
// band read with nothing written.
TEST(TIFFReaderTest, RowsReadInPlaceAreTheBandsRows)
{
    struct Case {
        const char* what;
        uint16_t bits;
        uint16_t samples;
        uint16_t sampleFormat;
        uint32_t rowsPerStrip;
        uint16_t compression;
        bool bigEndian;
        std::vector<int32_t> channels; // included; empty: all
        bool series;                   // single-page files as the planes
        bool inPlace;
    };
    const Case cases[] = {
        {"RGB, 5 rows per strip", 8, 3, SAMPLEFORMAT_UINT, 5, COMPRESSION_NONE, false, {}, false, true},
        {"16-bit, a row per strip", 16, 1, SAMPLEFORMAT_UINT, 1, COMPRESSION_NONE, false, {}, false, true},
        {"float, 7 rows per strip", 32, 1, SAMPLEFORMAT_IEEEFP, 7, COMPRESSION_NONE, false, {}, false, true},
        {"16-bit files of a series", 16, 1, SAMPLEFORMAT_UINT, 5, COMPRESSION_NONE, false, {}, true, true},
        {"16-bit big-endian", 16, 1, SAMPLEFORMAT_UINT, 5, COMPRESSION_NONE, true, {}, false, false},
        {"8-bit big-endian", 8, 1, SAMPLEFORMAT_UINT, 5, COMPRESSION_NONE, true, {}, false, true},
        {"RGB, LZW", 8, 3, SAMPLEFORMAT_UINT, 5, COMPRESSION_LZW, false, {}, false, false},
        {"signed 16-bit", 16, 1, SAMPLEFORMAT_INT, 5, COMPRESSION_NONE, false, {}, false, false},
        {"RGB, channels picked", 8, 3, SAMPLEFORMAT_UINT, 5, COMPRESSION_NONE, false, {2, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Layout l;
        l.bits = c.bits;
        l.samples = c.samples;
        l.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        l.sampleFormat = c.sampleFormat;
        l.rowsPerStrip = c.rowsPerStrip;
        l.compression = c.compression;
        l.bigEndian = c.bigEndian;
        TIFFReader reader;
        if (c.series) {
            std::vector<std::string> files;
            for (uint32_t page = 0; page < 3; ++page) {
                files.push_back((dir / ("plane" + std::to_string(page) + ".tif")).string());
                WriteTIFF(files.back(), l, 1, [page](uint32_t, uint32_t x, uint32_t y, uint32_t s) {
                    return DefaultSample(page, x, y, s);
                });
            }
            reader.OpenFiles(files, false);
        } else {
            WriteTIFF(dir / "stack.tif", l, 3);
            reader.OpenFile((dir / "stack.tif").string());
        }
        reader.SetIncludedChannels(c.channels);
        const size_t bpv = reader.GetBytesPerVoxel();
        for (const glm::ivec2 band : {glm::ivec2(0, 12), glm::ivec2(3, 7), glm::ivec2(11, 1), glm::ivec2(4, 5)}) {
            SCOPED_TRACE(testing::Message() << "rows " << band.x << " to " << band.x + band.y - 1);
            const Raster rows = reader.ReadBlock(glm::ivec3(0, band.x, 2), glm::ivec3(16, band.y, 1), 0);
            ASSERT_TRUE(rows.Valid());
            // Each row in three spans, in buffers of their own: 5 voxels,
            // none, 11 voxels; or, wrongly, 5 and 10.
            for (const bool whole : {true, false}) {
                const size_t widths[3] = {5, 0, whole ? 11u : 10u};
                std::vector<uint8_t> buffers[3];
                for (int k = 0; k < 3; ++k)
                    buffers[k].assign(widths[k] * bpv * size_t(band.y), 0xAB);
                const bool done = reader.ReadRowsInPlace(
                    2, 0, band.x, band.y, [&](int32_t y, std::vector<IReader::RowSpan>& spans) {
                        for (int k = 0; k < 3; ++k)
                            spans.push_back({buffers[k].data() + size_t(y - band.x) * widths[k] * bpv,
                                             widths[k] * bpv});
                    });
                ASSERT_EQ(done, c.inPlace && whole);
                for (int y = 0; y < band.y; ++y) {
                    const uint8_t* expected = rows.GetScanLinePtr(y, 0);
                    for (int k = 0, at = 0; k < 3; at += int(widths[k] * bpv), ++k) {
                        const uint8_t* got = buffers[k].data() + size_t(y) * widths[k] * bpv;
                        for (size_t i = 0; i < widths[k] * bpv; ++i)
                            ASSERT_EQ(got[i], done ? expected[size_t(at) + i] : 0xAB)
                                << "row " << band.x + y << ", span " << k << ", byte " << i;
                    }
                }
            }
        }
    }
}

TEST(TIFFReaderTest, SinglePageFilesAreDepthOrTimePoints)
{
    TempDir dir;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 50; ++i) {
        const auto path = dir / ("plane_" + std::to_string(i) + ".tif");
        WriteTIFF(path, Layout{}, 1, [i](uint32_t, uint32_t x, uint32_t y, uint32_t) { return i + x + y; });
        files.push_back(path.string());
    }

    DataProvider single = OpenTIFF(files[0]);
    EXPECT_EQ(single.GetSize(), glm::ivec3(16, 12, 1));
    EXPECT_EQ(single.GetFrameCount(), 1);

    DataProvider depth = OpenTIFFs(files, false);
    EXPECT_EQ(depth.GetSize(), glm::ivec3(16, 12, 50));
    EXPECT_EQ(depth.GetFrameCount(), 1);
    EXPECT_EQ(At<uint8_t>(WholePlane(depth, 37), 2, 3), 37 + 2 + 3);

    DataProvider frames = OpenTIFFs(files, true);
    EXPECT_EQ(frames.GetSize(), glm::ivec3(16, 12, 1));
    EXPECT_EQ(frames.GetFrameCount(), 50);
    EXPECT_EQ(At<uint8_t>(WholePlane(frames, 0, 41), 2, 3), 41 + 2 + 3);
}

TEST(TIFFReaderTest, MultiPageFilesOfASeriesAreTimePoints)
{
    TempDir dir;
    std::vector<std::string> files;
    for (uint32_t t = 0; t < 3; ++t) {
        const auto path = dir / ("t" + std::to_string(t) + ".tif");
        WriteTIFF(path, Layout{}, 4,
                  [t](uint32_t page, uint32_t x, uint32_t y, uint32_t) { return t * 40 + page * 10 + x + y; });
        files.push_back(path.string());
    }
    DataProvider p = OpenTIFFs(files, false); // several planes per file make frames
    EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 4));
    EXPECT_EQ(p.GetFrameCount(), 3);
    EXPECT_EQ(At<uint8_t>(WholePlane(p, 3, 2), 1, 1), 2 * 40 + 3 * 10 + 2);
}

// A multi-page file assembled by another program from single-page files.
TEST(TIFFReaderTest, ReadsAStackJoinedByTiffcp)
{
    TempDir dir;
    std::string inputs;
    for (uint32_t i = 0; i < 5; ++i) {
        const auto path = dir / ("p" + std::to_string(i) + ".tif");
        WriteTIFF(path, Layout{}, 1, [i](uint32_t, uint32_t x, uint32_t y, uint32_t) { return i * 20 + x + y; });
        inputs += " " + path.string();
    }
    const auto joined = dir / "joined.tif";
    ASSERT_EQ(RunQuietly("tiffcp -c zip -r 3" + inputs + " " + joined.string()), 0);

    DataProvider p = OpenTIFF(joined.string());
    EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 5));
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(At<uint8_t>(WholePlane(p, z), 4, 7), z * 20 + 11) << z;
}

// Written as ImageJ writes hyperstacks: one channel per page, channels
// fastest, counted in the description.
TEST(TIFFReaderTest, ImageJHyperstackInterleavesItsChannelPages)
{
    TempDir dir;
    const auto path = dir / "hyper.tif";
    const std::string script =
        "import numpy as np, tifffile\n"
        "z, c, y, x = np.meshgrid(np.arange(10), np.arange(3), np.arange(12), np.arange(16), indexing='ij')\n"
        "a = (z * 1000 + c * 100 + y * 16 + x).astype(np.uint16)\n"
        "tifffile.imwrite('" + path.string() + "', a, imagej=True)\n";
    ASSERT_EQ(RunQuietly("/usr/bin/python3 -c \"" + script + "\""), 0) << "needs python3-tifffile";

    DataProvider p = OpenTIFF(path.string());
    EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 10));
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(p.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(p.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    Raster plane = WholePlane(p, 7);
    ASSERT_EQ(plane.GetDataType(), Raster::RGB16);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(At<uint16_t>(plane, 5, 4, c), 7000 + c * 100 + 4 * 16 + 5) << c;

    p.SetIncludedChannels({2, 0});
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::TwoChannels);
    plane = WholePlane(p, 9);
    ASSERT_EQ(plane.GetDataType(), Raster::RG16);
    EXPECT_EQ(At<uint16_t>(plane, 1, 0, 0), 9201);
    EXPECT_EQ(At<uint16_t>(plane, 1, 0, 1), 9001);
}

// ImageJ hyperstacks with time points, as tifffile writes them: T x Z
// (x C) pages give T frames of Z planes, never T x Z planes.
TEST(TIFFReaderTest, ImageJHyperstackTimePointsAreFrames)
{
    TempDir dir;
    const std::string script =
        "import numpy as np, tifffile\n"
        "t, z, c, y, x = np.meshgrid(np.arange(3), np.arange(4), np.arange(2), np.arange(12), np.arange(16), "
        "indexing='ij')\n"
        "a = (t * 1000 + z * 100 + c * 50 + y * 2 + x).astype(np.uint16)\n"
        "tifffile.imwrite('" + (dir / "tzc.tif").string() + "', a, imagej=True, metadata={'axes': 'TZCYX'})\n"
        "tifffile.imwrite('" + (dir / "tz.tif").string() + "', a[:, :, 0], imagej=True, metadata={'axes': 'TZYX'})\n";
    std::ofstream(dir / "write.py") << script;
    ASSERT_EQ(RunQuietly("/usr/bin/python3 " + (dir / "write.py").string()), 0) << "needs python3-tifffile";

    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        DataProvider p = OpenTIFF((dir / (channels == 1 ? "tz.tif" : "tzc.tif")).string());
        EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 4));
        EXPECT_EQ(p.GetFrameCount(), 3);
        EXPECT_EQ(p.GetChannelsCount(), channels);
        for (const auto& [t, z] : {std::pair<int, int>{0, 0}, {0, 3}, {1, 2}, {2, 3}}) {
            const Raster plane = p.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(16, 12, 1), t);
            ASSERT_TRUE(plane.Valid()) << t << "," << z;
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(At<uint16_t>(plane, 5, 4, c), t * 1000 + z * 100 + c * 50 + 4 * 2 + 5) << t << "," << z;
        }
    }
}

// Signed samples (SampleFormat 2) are stored as offset binary, the same
// shift in every plane whatever its smallest sample, and the reader says how
// to map them back; nothing wraps.
TEST(TIFFReaderTest, SignedSamplesAreOffsetBinaryInEveryPlane)
{
    TempDir dir;
    for (const uint16_t bits : {uint16_t(8), uint16_t(16)}) {
        SCOPED_TRACE(bits);
        Layout l;
        l.bits = bits;
        l.sampleFormat = SAMPLEFORMAT_INT;
        const int lowest = bits == 8 ? -128 : -32768;
        const int highest = bits == 8 ? 127 : 32767;
        WriteTIFF(dir / "signed.tif", l, 2, [=](uint32_t page, uint32_t x, uint32_t y, uint32_t) {
            if (page == 0)
                return x == 0 && y == 0 ? lowest : -5.0 + x;
            return x == 15 && y == 11 ? highest : 7.0 + x;
        });
        DataProvider p = OpenTIFF((dir / "signed.tif").string());
        EXPECT_EQ(p.GetDataType(), bits == 8 ? ProjectIO::UINT8 : ProjectIO::UINT16);
        const IReader::ValueMapping mapping = p.GetValueMapping();
        EXPECT_EQ(mapping.scale, 1.0);
        EXPECT_EQ(mapping.offset, double(lowest));
        const Raster first = WholePlane(p, 0);
        const Raster second = WholePlane(p, 1);
        const auto source = [&](const Raster& r, int x, int y) {
            const int stored = bits == 8 ? int(At<uint8_t>(r, x, y)) : int(At<uint16_t>(r, x, y));
            return stored * mapping.scale + mapping.offset;
        };
        EXPECT_EQ(source(first, 0, 0), lowest);
        EXPECT_EQ(source(first, 3, 2), -2);
        EXPECT_EQ(source(first, 5, 2), 0);
        EXPECT_EQ(source(second, 3, 2), 10);
        EXPECT_EQ(source(second, 15, 11), highest);
    }
    // Unsigned samples keep their values.
    Layout l;
    WriteTIFF(dir / "plain.tif", l, 1);
    EXPECT_EQ(OpenTIFF((dir / "plain.tif").string()).GetValueMapping(), IReader::ValueMapping());
}

// Descriptions decide between a channel-per-page stack and a plain one; a
// count that is zero or missing never divides the pages.
TEST(TIFFReaderTest, DescriptionCountsDecideTheLayout)
{
    struct Row {
        std::string description;
        uint32_t pages;
        int depth;
        int channels;
    };
    // Descriptions are outside text of any length: counts are read by one
    // scan, leading zeros and all, and digits past an int count nothing.
    const Row rows[] = {
        {"images=4\nchannels=2\nslices=" + std::string(100000, '0') + "2", 4, 2, 2},
        {"images=4\nchannels=" + std::string(60000, '9') + "\nslices=4", 4, 4, 1},
        {"ImageJ=1.53t\nimages=30\nchannels=3\nslices=10\n", 30, 10, 3},
        {"ImageJ=1.53t\nimages=31\nchannels=3\nslices=10\n", 31, 31, 1},
        {"ImageJ=1.53t\nimages=0\nchannels=0\nslices=5\n", 5, 5, 1},
        {"images=1", 1, 1, 1},
        {"images=4\nchannels=\nslices=4", 4, 4, 1},
        {"a plain description", 3, 3, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description.substr(0, 60));
        TempDir dir;
        Layout l;
        l.description = row.description;
        WriteTIFF(dir / "d.tif", l, row.pages);
        DataProvider p = OpenTIFF((dir / "d.tif").string());
        EXPECT_EQ(p.GetSize().z, row.depth);
        EXPECT_EQ(p.GetChannelsCount(), row.channels);
        Raster last = WholePlane(p, row.depth - 1);
        ASSERT_TRUE(last.Valid());
        const uint32_t lastPage = uint32_t(row.depth - 1) * uint32_t(row.channels) + uint32_t(row.channels - 1);
        EXPECT_EQ(At<uint8_t>(last, 3, 2, row.channels - 1), DefaultSample(lastPage, 3, 2, 0));
    }
}

namespace {

// An OME-XML description of one image of 16 x 12 pixels.
std::string OMEDescription(const std::string& order, int c, int z, int t, const std::string& extra = "",
                           const std::string& tiffData = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/"
           "2016-06\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"" + order +
           "\" Type=\"uint8\" SizeX=\"16\" SizeY=\"12\" SizeC=\"" + std::to_string(c) + "\" SizeZ=\"" +
           std::to_string(z) + "\" SizeT=\"" + std::to_string(t) + "\" " + extra +
           "><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/>" + tiffData + "</Pixels></Image></OME>";
}

} // namespace

// An OME-TIFF is read as its XML says: its channels, slices and time points
// from pages in any of the six dimension orders, and its physical sizes.
TEST(TIFFReaderTest, OMETIFFPagesFollowTheirDimensionOrder)
{
    const int C = 2, Z = 3, T = 2;
    for (const std::string order : {"XYCZT", "XYCTZ", "XYZCT", "XYZTC", "XYTCZ", "XYTZC"}) {
        SCOPED_TRACE(order);
        // The page of (c, z, t): the order's third letter steps fastest.
        const auto pageOf = [&](int c, int z, int t) {
            int page = 0;
            for (int i = 4; i >= 2; --i)
                page = order[size_t(i)] == 'C' ? page * C + c : order[size_t(i)] == 'Z' ? page * Z + z : page * T + t;
            return uint32_t(page);
        };
        TempDir dir;
        Layout l;
        l.description = OMEDescription(order, C, Z, T,
                                       "PhysicalSizeX=\"0.25\" PhysicalSizeY=\"0.25\" PhysicalSizeZ=\"1.5\"");
        WriteTIFF(dir / "cells.ome.tif", l, C * Z * T);
        auto reader = std::make_shared<TIFFReader>();
        reader->OpenFile((dir / "cells.ome.tif").string());
        DataProvider p(reader);
        EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, Z));
        EXPECT_EQ(p.GetFrameCount(), T);
        EXPECT_EQ(p.GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.25f, 0.25f, 1.5f));
        EXPECT_EQ(reader->GetVoxelUnit(), "\xCE\xBCm");
        for (int t = 0; t < T; ++t)
            for (int z = 0; z < Z; ++z) {
                const Raster plane = p.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(16, 12, 1), t);
                ASSERT_TRUE(plane.Valid());
                for (int c = 0; c < C; ++c)
                    EXPECT_EQ(At<uint8_t>(plane, 3, 2, c), DefaultSample(pageOf(c, z, t), 3, 2, 0))
                        << "c " << c << " z " << z << " t " << t;
            }
    }
}

// ImageJ calibrates with a unit: pixels per unit in the resolution tags,
// the z spacing in the description; without a unit nothing is calibrated.
TEST(TIFFReaderTest, ImageJDescriptionGivesTheVoxelSize)
{
    struct Row {
        const char* description;
        float resolution;
        glm::vec3 size;
        const char* unit;
    };
    const Row rows[] = {
        {"ImageJ=1.53t\nimages=3\nslices=3\nunit=micron\nspacing=2.5\n", 4.0f, {0.25f, 0.25f, 2.5f}, "\xCE\xBCm"},
        {"ImageJ=1.53t\nimages=3\nslices=3\nunit=\\u00B5m\nspacing=2\n", 2.0f, {0.5f, 0.5f, 2.0f}, "\xCE\xBCm"},
        {"ImageJ=1.53t\nimages=3\nunit=nm\n", 0.0f, {1.0f, 1.0f, 1.0f}, "nm"},
        {"ImageJ=1.53t\nimages=3\nspacing=2.5\n", 4.0f, {1.0f, 1.0f, 1.0f}, ""},
        {"ImageJ=1.53t\nimages=3\nunit=pixel\nspacing=2.5\n", 4.0f, {1.0f, 1.0f, 1.0f}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        TempDir dir;
        Layout l;
        l.description = row.description;
        l.resolution = row.resolution;
        WriteTIFF(dir / "cal.tif", l, 3);
        TIFFReader reader;
        reader.OpenFile((dir / "cal.tif").string());
        EXPECT_EQ(reader.GetVoxelDimensions(), row.size);
        EXPECT_EQ(reader.GetVoxelUnit(), row.unit);
    }
}

// A file that would lose planes is refused when it is opened, with a reason:
// a description counting more images or pages than the file holds, a chain
// of pages cut short, an OME layout the reader cannot follow.
TEST(TIFFReaderTest, FilesThatWouldLosePlanesAreRefused)
{
    TempDir dir;
    struct Row {
        const char* what;
        std::string description;
        uint32_t pages;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"ImageJ counts more", "ImageJ=1.53t\nimages=30\nslices=30\n", 10, "counts 30 images"},
        {"OME counts more", OMEDescription("XYZCT", 2, 5, 1), 8, "describes 10 pages"},
        {"OME set of files", OMEDescription("XYZCT", 1, 2, 1, "",
                                            "<TiffData IFD=\"0\" PlaneCount=\"1\"><UUID FileName=\"other.ome.tif\">"
                                            "urn:uuid:1</UUID></TiffData>"),
         2, "other files"},
        {"OME pages out of order", OMEDescription("XYZCT", 1, 2, 1, "", "<TiffData IFD=\"1\" FirstZ=\"0\"/>"), 2,
         "out of their dimension order"},
        {"OME order unknown", OMEDescription("XYZQT", 1, 2, 1), 2, "DimensionOrder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Layout l;
        l.description = row.description;
        WriteTIFF(dir / "lying.tif", l, row.pages);
        const auto [kind, message] = OpenError((dir / "lying.tif").string());
        EXPECT_EQ(kind, 4);
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
    }

    // Cut at 60 %: the last whole page links to one past the end.
    Layout l;
    l.width = 64;
    l.height = 64;
    WriteTIFF(dir / "whole.tif", l, 20);
    const auto bytes = std::filesystem::file_size(dir / "whole.tif");
    std::filesystem::copy_file(dir / "whole.tif", dir / "cut.tif");
    std::filesystem::resize_file(dir / "cut.tif", bytes * 6 / 10);
    EXPECT_EQ(OpenTIFF((dir / "whole.tif").string()).GetSize().z, 20);
    const auto [kind, message] = OpenError((dir / "cut.tif").string());
    EXPECT_EQ(kind, 4);
    EXPECT_NE(message.find("cut short"), std::string::npos) << message;
}

// A series of files that each hold the channel pages of one plane.
TEST(TIFFReaderTest, SeriesOfChannelPerPageFilesIsOnePlanePerFile)
{
    TempDir dir;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 4; ++i) {
        Layout l;
        l.description = "ImageJ=1.53t\nimages=2\nchannels=2\nslices=1\n";
        const auto path = dir / ("c" + std::to_string(i) + ".tif");
        WriteTIFF(path, l, 2, [i](uint32_t page, uint32_t x, uint32_t, uint32_t) { return i * 10 + page * 100 + x; });
        files.push_back(path.string());
    }
    DataProvider p = OpenTIFFs(files, false);
    EXPECT_EQ(p.GetSize(), glm::ivec3(16, 12, 4));
    EXPECT_EQ(p.GetFrameCount(), 1);
    Raster plane = WholePlane(p, 3);
    ASSERT_EQ(plane.GetDataType(), Raster::RG8);
    EXPECT_EQ(At<uint8_t>(plane, 2, 0, 0), 32);
    EXPECT_EQ(At<uint8_t>(plane, 2, 0, 1), 132);
}

TEST(TIFFReaderTest, RefusesWhatItCannotReadWithItsMessages)
{
    TempDir dir;
    const auto strip = dir / "strip.tif";
    Layout rgb;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    WriteTIFF(strip, rgb, 1);
    ASSERT_EQ(RunQuietly("tiffcp -t -w 16 -l 16 " + strip.string() + " " + (dir / "tiled.tif").string()), 0);
    ASSERT_EQ(RunQuietly("tiffcp -p separate " + strip.string() + " " + (dir / "separate.tif").string()), 0);

    Layout twelve;
    twelve.bits = 12;
    WriteTIFF(dir / "twelve.tif", twelve, 1, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0.0; });
    Layout cmyk;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    WriteTIFF(dir / "cmyk.tif", cmyk, 1);
    Layout signed32;
    signed32.bits = 32;
    signed32.sampleFormat = SAMPLEFORMAT_INT;
    WriteTIFF(dir / "signed32.tif", signed32, 1);
    std::filesystem::path text = dir / "notes.tif";
    { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not a tiff", f); std::fclose(f); }

    struct Row {
        const char* file;
        int kind;
        const char* message;
    };
    const Row rows[] = {
        {"twelve.tif", 4, "Does not support 12 bits per sample"},
        {"tiled.tif", 4, "Sorry, does not support tiled mode. Only strip mode is supported"},
        {"cmyk.tif", 4, "Sorry, can not handle separated mode"},
        {"separate.tif", 4, "Sorry, can not handle separated mode"},
        {"signed32.tif", 4, "Does not support sample format 2 with 32 bits per sample"},
        {"missing.tif", 0, "TIFFReader error"},
        {"notes.tif", 0, "TIFFReader error"},
    };
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto [kind, message] = OpenError((dir / row.file).string());
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(message, row.message);
        EXPECT_TRUE(log.Contains((dir / row.file).string())) << "the log names the file";
    }

    // The text travels in the message accessor, not in what().
    try {
        OpenTIFF((dir / "twelve.tif").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), std::exception().what());
    }
}

TEST(TIFFReaderTest, IncludedChannelsPickAndOrderTheSamples)
{
    TempDir dir;
    Layout rgb;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    const auto red = [](uint32_t, uint32_t, uint32_t, uint32_t s) { return 10.0 + s * 100; }; // R 10, G 110, B 210
    WriteTIFF(dir / "rgb.tif", rgb, 2, red);
    DataProvider p = OpenTIFF((dir / "rgb.tif").string());
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::ThreeChannels);

    struct Row {
        std::vector<int32_t> included;
        Raster::DataType type;
        std::vector<uint8_t> values;
    };
    const Row rows[] = {
        {{2, 0}, Raster::RG8, {210, 10}},
        {{2, 1, 0}, Raster::RGB8, {210, 110, 10}},
        {{1}, Raster::R8, {110}},
        {{}, Raster::RGB8, {10, 110, 210}},
    };
    for (const Row& row : rows) {
        p.SetIncludedChannels(row.included);
        EXPECT_EQ(p.GetChannelsCount(), static_cast<int>(row.values.size()));
        Raster plane = WholePlane(p, 1);
        ASSERT_EQ(plane.GetDataType(), row.type);
        for (size_t c = 0; c < row.values.size(); ++c)
            EXPECT_EQ(At<uint8_t>(plane, 15, 11, int(c)), row.values[c]) << c;
    }

    AssertionRecorder asserts;
    p.SetIncludedChannels({0, 3});
    EXPECT_FALSE(WholePlane(p, 0).Valid());
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(TIFFReaderTest, AlphaSamplesAreSkipped)
{
    TempDir dir;
    Layout rgba;
    rgba.samples = 4;
    rgba.photometric = PHOTOMETRIC_RGB;
    rgba.bits = 16;
    rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    WriteTIFF(dir / "rgba.tif", rgba, 1);
    DataProvider p = OpenTIFF((dir / "rgba.tif").string());
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::ThreeChannels);
    Raster plane = WholePlane(p, 0);
    ASSERT_EQ(plane.GetDataType(), Raster::RGB16);
    for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(At<uint16_t>(plane, x, 5, c), DefaultSample(0, x, 5, c)) << x << "," << c;
}

TEST(TIFFReaderTest, SampleKindsAndPalettes)
{
    TempDir dir;
    Layout f32;
    f32.bits = 32;
    f32.sampleFormat = SAMPLEFORMAT_IEEEFP;
    WriteTIFF(dir / "float.tif", f32, 2, [](uint32_t p, uint32_t x, uint32_t y, uint32_t) { return p + x * 0.25 + y; });
    Layout u32;
    u32.bits = 32;
    WriteTIFF(dir / "uint32.tif", u32, 1, [](uint32_t, uint32_t x, uint32_t y, uint32_t) { return 3000000000.0 + x + y; });
    Layout bilevel;
    bilevel.bits = 1;
    WriteTIFF(dir / "bilevel.tif", bilevel, 1, [](uint32_t, uint32_t x, uint32_t, uint32_t) { return x % 3 == 0; });
    Layout palette;
    palette.palette = true;
    WriteTIFF(dir / "palette.tif", palette, 1);

    DataProvider pf = OpenTIFF((dir / "float.tif").string());
    EXPECT_EQ(pf.GetDataType(), ProjectIO::FLOAT);
    EXPECT_FLOAT_EQ(At<float>(WholePlane(pf, 1), 3, 2), 1 + 0.75f + 2);

    DataProvider pu = OpenTIFF((dir / "uint32.tif").string());
    EXPECT_EQ(pu.GetDataType(), ProjectIO::UINT32);
    EXPECT_EQ(At<uint32_t>(WholePlane(pu, 0), 3, 2), 3000000005u);

    DataProvider pb = OpenTIFF((dir / "bilevel.tif").string());
    EXPECT_EQ(pb.GetDataType(), ProjectIO::UINT8);
    Raster bits = WholePlane(pb, 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(At<uint8_t>(bits, x, 4), x % 3 == 0 ? 255 : 0) << x;

    LogCapture log;
    DataProvider pp = OpenTIFF((dir / "palette.tif").string());
    EXPECT_TRUE(log.Contains("Colormap will be ignored"));
    EXPECT_TRUE(log.Contains("File:"));
    EXPECT_EQ(pp.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(At<uint8_t>(WholePlane(pp, 0), 5, 1), DefaultSample(0, 5, 1, 0));
}

TEST(TIFFReaderTest, InconsistentFileOfASeriesFailsItsReadNamingIt)
{
    TempDir dir;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 4; ++i) {
        Layout l;
        if (i == 1)
            l.width = 20;
        const auto path = dir / ("s" + std::to_string(i) + ".tif");
        WriteTIFF(path, l, 1);
        files.push_back(path.string());
    }
    DataProvider p = OpenTIFFs(files, false);
    AssertionRecorder asserts;
    LogCapture log;
    try {
        WholePlane(p, 1);
        ADD_FAILURE() << "the inconsistent file's plane was read";
    } catch (const TIFFReader::TIFFException<4>& e) {
        EXPECT_NE(e.GetMessage().find(files[1] + " is inconsistent"), std::string::npos) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find("20 x 12"), std::string::npos) << e.GetMessage();
    }
    EXPECT_TRUE(log.Contains("E: TIFF file " + files[1] + " is inconsistent")) << log.Text();
    EXPECT_EQ(asserts.Count(), 0u);
    for (int z : {0, 2, 3})
        EXPECT_TRUE(WholePlane(p, z).Valid()) << z;

    // A file that is gone by the time its plane is read throws from the
    // read, naming it.
    std::filesystem::remove(files[3]);
    DataProvider fresh = OpenTIFFs(files, false);
    try {
        WholePlane(fresh, 3);
        ADD_FAILURE() << "the missing file's plane was read";
    } catch (const TIFFReader::TIFFException<0>& e) {
        EXPECT_EQ(e.GetMessage(), "TIFF file " + files[3] + " cannot be opened");
    }
}

// Many workers read planes of a long series at once; open files stay few.
TEST(TIFFReaderTest, ConcurrentReadsOfALongSeries)
{
    TempDir dir;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 150; ++i) {
        const auto path = dir / ("f" + std::to_string(i) + ".tif");
        Layout l;
        l.bits = 16;
        WriteTIFF(path, l, 1, [i](uint32_t, uint32_t x, uint32_t y, uint32_t) { return i * 100 + x + y; });
        files.push_back(path.string());
    }
    auto openFiles = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    const size_t before = openFiles();
    DataProvider p = OpenTIFFs(files, false);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (int z = t; z < 150; z += 8) {
                    Raster plane = WholePlane(p, z);
                    if (!plane.Valid() || At<uint16_t>(plane, 6, 7) != z * 100 + 13)
                        ++wrong;
                }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each file is read by one worker at a time, so the pool holds at most
    // one handle for each of at most 100 files.
    EXPECT_LE(openFiles(), before + 100);
}

// Pages of a long file are found by the offsets of their directories or by
// reading on from a page before them: whatever the order, the byte order and
// the offset size, and however many threads read at once, each plane must be
// its own page, byte for byte, and a page unlike the first one must be
// refused without harming the others.
TEST(TIFFReaderTest, PagesOfALongFileInAnyOrderFromManyThreads)
{
    TempDir dir;
    constexpr int kPages = 300;
    Layout l;
    l.width = 23; // rows of 46 bytes padded to 48
    l.height = 10;
    l.bits = 16;
    l.rowsPerStrip = 4; // strips of 4, 4 and 2 rows
    struct File {
        const char* name;
        bool bigEndian;
        bool bigTIFF;
        bool damaged; // pages 150 and 220 differ from the first one
    };
    const File files[] = {
        {"little.tif", false, false, false},
        {"damaged.tif", false, false, true},
        {"big-endian.tif", true, false, false},
        {"bigtiff.tif", false, true, false},
        {"bigtiff-big-endian.tif", true, true, false},
    };
    for (const File& file : files) {
        Layout layout = l;
        layout.bigEndian = file.bigEndian;
        layout.bigTIFF = file.bigTIFF;
        WriteTIFF(dir / file.name, layout, kPages);
        if (file.damaged) {
            PatchTag(dir / file.name, 150, TIFFTAG_BITSPERSAMPLE, 8);
            PatchTag(dir / file.name, 220, TIFFTAG_IMAGEWIDTH, 20);
        }
    }
    const std::map<int, std::string> damage = {
        {150, "Page 150 (23 x 10, 1 samples of 8 bits) differs from the first page"},
        {220, "Page 220 (20 x 10, 1 samples of 16 bits) differs from the first page"}};

    auto planeIs = [&](const Raster& plane, int page) {
        if (!plane.Valid() || plane.GetDataType() != Raster::R16 || plane.GetSize() != glm::ivec3(23, 10, 1))
            return false;
        std::vector<uint16_t> row(l.width + 1, 0); // the padding reads as zero
        for (uint32_t y = 0; y < l.height; ++y) {
            for (uint32_t x = 0; x < l.width; ++x)
                row[x] = static_cast<uint16_t>(DefaultSample(static_cast<uint32_t>(page), x, y, 0));
            if (std::memcmp(plane.GetScanLinePtr(static_cast<int>(y), 0), row.data(), row.size() * 2) != 0)
                return false;
        }
        return true;
    };

    // Orders of the pages; each is read by 8 threads taking the next page
    // in turn, so they overtake one another.
    std::vector<int> ascending(kPages);
    for (int i = 0; i < kPages; ++i)
        ascending[static_cast<size_t>(i)] = i;
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> scattered;
    for (int i = 0; i < kPages; ++i)
        scattered.push_back((i * 97 + 31) % kPages); // 97 is prime to 300: each page once
    struct Order {
        const char* name;
        const std::vector<int>& pages;
    };
    const Order orders[] = {{"ascending", ascending}, {"descending", descending}, {"scattered", scattered}};

    AssertionRecorder asserts;
    LogCapture log;
    for (const File& file : files) {
        for (const Order& order : orders) {
            SCOPED_TRACE(std::string(file.name) + ", " + order.name);
            DataProvider reader = OpenTIFF((dir / file.name).string());
            ASSERT_EQ(reader.GetSize(), glm::ivec3(23, 10, kPages));
            // Twice: the second pass finds every page on handles that have
            // read others.
            for (int pass = 0; pass < 2; ++pass) {
                std::atomic<size_t> next{0};
                std::atomic<int> wrong{0};
                std::mutex mutex;
                std::map<int, std::string> refused;
                std::vector<std::thread> workers;
                for (int t = 0; t < 8; ++t)
                    workers.emplace_back([&] {
                        for (size_t i = next++; i < order.pages.size(); i = next++) {
                            const int page = order.pages[i];
                            try {
                                if (!planeIs(WholePlane(reader, page), page))
                                    ++wrong;
                            } catch (const TIFFReader::TIFFException<4>& e) {
                                std::lock_guard<std::mutex> lock(mutex);
                                refused[page] = e.GetMessage();
                            }
                        }
                    });
                for (auto& worker : workers)
                    worker.join();
                EXPECT_EQ(wrong.load(), 0) << "pass " << pass;
                const std::map<int, std::string> none;
                EXPECT_EQ(refused, file.damaged ? damage : none) << "pass " << pass;
            }
        }
    }
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_TRUE(log.Contains("E: TIFF file " + (dir / "damaged.tif").string() + ": Page 150")) << log.Text();
}
