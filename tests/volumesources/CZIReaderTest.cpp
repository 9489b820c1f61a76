/*
 * Exercises CZIReader on small files that are built in memory, sometimes damaged byte by byte,
 * saved to a temporary directory and opened again. OpenFile takes the description from the header
 * and the metadata, while faults in the directory and the sub-blocks show up only when ReadBlock
 * needs them. Tile bytes are chosen so that a pixel's value tells where it was stored, which lets
 * the tests check mirroring, cropping, channel order and frame choice. Most failures are
 * recognised by their log text, so rewording a message in the reader means changing it here too.
 */
#include "volumesources/CZIReader.h"
#include "volumesources/OpeningFunctions.h"

#include "CZIWriterForTests.h"
#include "ReaderTestSupport.h"
#include "foundation/RasterTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace CZIWriterForTests;
using RasterTestSupport::Get;

// Bytes of a w x h x d tile of 8-bit samples whose value tells its stored row
// (the row's index in the file, counting slices after rows) and column.
std::vector<uint8_t> RowTagged(int w, int h, int d = 1, uint8_t base = 0)
{
    // Values are base + row * 16 + column, so they stay distinct while a tile is at most 16 wide
    // and the sum stays below 256. With base 100, row 2 and column 1 give 133.
    std::vector<uint8_t> bytes;
    for (int row = 0; row < h * d; ++row)
        for (int x = 0; x < w; ++x)
            bytes.push_back(static_cast<uint8_t>(base + row * 16 + x));
    return bytes;
}

class CZIReaderTest : public ::testing::Test {
protected:
    // Saving again under the default name replaces the earlier file, so a test that still has to
    // read from that file must pass another name.
    std::string Save(const CZIFile& file, const std::string& name = "image.czi")
    {
        const std::string path = (m_dir / name).string();
        Write(path, file.bytes);
        return path;
    }

    LumivoxTest::TempDir m_dir;
};

TEST_F(CZIReaderTest, RefusesFilesWithoutHeaderOrPositions)
{
    const std::string xml = Metadata(4, 4, 1, 1, "Gray8");
    // The message is a part of the expected log text. A null damage stands for the case where the
    // file's first segment has the wrong identifier, which is set while building and not patched
    // afterwards.
    struct Case {
        const char* name;
        std::function<void(CZIFile&)> damage;
        const char* message;
    };
    // A segment header takes 32 bytes: a 16-byte identifier and two 64-bit sizes. The header's
    // payload follows, with the directory position at its byte 52 and the metadata position at its
    // byte 60, hence 32 + 52 and 32 + 60. The XML length is the first value after the metadata's
    // own segment header. Cutting the file to 60 bytes ends it before either position.
    const Case cases[] = {
        {"directory first", nullptr, "WARNING: Input file does not start with a ZISRAWFILE segment."},
        {"no directory position", [](CZIFile& f) { Patch<int64_t>(f, 32 + 52, 0); },
         "WARNING: Missing subblock position."},
        {"no metadata position", [](CZIFile& f) { Patch<int64_t>(f, 32 + 60, 0); }, "WARNING: Missing metadata position."},
        {"metadata past the end", [](CZIFile& f) { Patch<int64_t>(f, 32 + 60, 1 << 30); }, "lies outside the file"},
        {"negative metadata position", [](CZIFile& f) { Patch<int64_t>(f, 32 + 60, -64); }, "lies outside the file"},
        {"lying XML size", [](CZIFile& f) { Patch<int32_t>(f, f.metadataPosition + 32, 0x7fffffff); },
         "metadata size 2147483647 runs past the end"},
        {"negative XML size", [](CZIFile& f) { Patch<int32_t>(f, f.metadataPosition + 32, -5); }, "runs past the end"},
        {"truncated header", [](CZIFile& f) { f.bytes.resize(60); }, "ends inside its file header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZIFile file = Build(xml, {Tile(0, 0, 4, 4, 0, RowTagged(4, 4))}, c.damage ? "ZISRAWFILE" : "ZISRAWDIRECTORY");
        if (c.damage)
            c.damage(file);
        LumivoxTest::LogCapture log;
        CZIReader reader;
        EXPECT_FALSE(reader.OpenFile(Save(file)));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // A refused file must leave the reader with an empty description, with nothing kept from
        // the parts that were read before the fault.
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.0f));
        EXPECT_TRUE(reader.GetIncludedChannels().empty());
    }

    LumivoxTest::LogCapture log;
    CZIReader reader;
    EXPECT_FALSE(reader.OpenFile((m_dir / "missing.czi").string()));
    EXPECT_TRUE(log.Contains("cannot be opened")) << log.Text();
}

TEST_F(CZIReaderTest, TakesTheDescriptionFromTheMetadata)
{
    const std::string extra =
        "<Channels><Channel Id=\"Channel:0\" Name=\"DAPI\"/><Channel Id=\"Channel:1\"/></Channels>"
        "<TimeSeries>true</TimeSeries><TileAcquisitionMode>Mosaic</TileAcquisitionMode>"
        "<Scaling><Items><Distance Id=\"X\"><Value>1.0E-07</Value></Distance>"
        "<Distance Id=\"Y\"><Value>2.5e-7</Value></Distance><Distance Id=\"Z\"><Value> 1e-6</Value></Distance>"
        "</Items></Scaling>";
    CZIReader reader;
    // The file has no tiles, so what is checked below can come only from the XML. Its six channels
    // are cut to the first four that are included, while the names follow the two Channel
    // elements, with an empty string for the one that has no Name.
    ASSERT_TRUE(reader.OpenFile(Save(Build(Metadata(300, 200, 7, 6, "Gray16", extra), {}))));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(300, 200, 7));
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"DAPI", ""}));
    EXPECT_EQ(reader.GetFrameCount(), 2);
    EXPECT_TRUE(reader.IsTiled());
    // The Distance values are in metres and the result counts units of 1e-7 m: 2.5e-7 becomes 2.5
    // and 1e-6 becomes 10. The space before the Z value must not stop it from being parsed.
    EXPECT_FLOAT_EQ(reader.GetVoxelDimensions().x, 1.0f);
    EXPECT_FLOAT_EQ(reader.GetVoxelDimensions().y, 2.5f);
    EXPECT_FLOAT_EQ(reader.GetVoxelDimensions().z, 10.0f);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());

    struct Case {
        int sizeC;
        const char* pixelType;
        ProjectIO::DataType type;
        size_t channels;
    };
    // A channel count of 0 and a missing SizeC, which Metadata leaves out for -1, both give one
    // channel. Pixel types are matched by exact case: gray16 gives UINT8, where Gray16 gave UINT16
    // above.
    const Case cases[] = {
        {0, "Gray8", ProjectIO::UINT8, 1},  {-1, "Gray32", ProjectIO::UINT32, 1},
        {2, "Bgr24", ProjectIO::UINT8, 2}, {3, "gray16", ProjectIO::UINT8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelType);
        CZIReader other;
        ASSERT_TRUE(other.OpenFile(Save(Build(Metadata(8, 8, 1, c.sizeC, c.pixelType), {}))));
        EXPECT_EQ(other.GetDataType(), c.type);
        EXPECT_EQ(other.GetIncludedChannels().size(), c.channels);
        EXPECT_EQ(other.GetFrameCount(), 1);
        EXPECT_FALSE(other.IsTiled());
        EXPECT_EQ(other.GetVoxelDimensions(), glm::vec3(0.0f));
    }
}

TEST_F(CZIReaderTest, SizesBeyond32BitsAreRefusedNotCut)
{
    // A size cut to INT_MAX once passed for the file's: 12.9 GB for three
    // rows of a plane.
    struct Case {
        const char* element;
        std::string text;
        const char* logged;
    };
    // The limits are passed by one on either side: 2147483648 and -2147483649 are the nearest
    // values that do not fit 32 bits. The 96 digits come back shortened in the message, and the
    // leading space of the SizeC text is kept in it.
    const Case cases[] = {
        {"SizeX", std::string(96, '9'), "its SizeX of 9999999999999999999999999999999999999999 is out of range."},
        {"SizeY", "2147483648", "its SizeY of 2147483648 is out of range."},
        {"SizeC", " -2147483649", "its SizeC of  -2147483649 is out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::string xml = Metadata(4, 3, 1, 1, "Gray8");
        const std::string open = std::string("<") + c.element + ">";
        // Metadata takes only int sizes, so the oversized text is put in afterwards, between the
        // opening tag and the next '<'.
        const size_t at = xml.find(open) + open.size();
        xml.replace(at, xml.find('<', at) - at, c.text);
        LumivoxTest::LogCapture log;
        CZIReader reader;
        const std::string path = Save(Build(xml, {Tile(0, 0, 4, 3, 0, RowTagged(4, 3))}));
        EXPECT_FALSE(reader.OpenFile(path));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_TRUE(log.Contains("CZI file " + path + ": " + c.logged)) << log.Text();
    }
    // The largest size that fits is taken as it is.
    CZIReader largest;
    ASSERT_TRUE(largest.OpenFile(Save(Build(Metadata(2147483647, 1, 1, 1, "Gray8"), {}))));
    EXPECT_EQ(largest.GetSize(), glm::ivec3(2147483647, 1, 1));
}

TEST_F(CZIReaderTest, TilesAreMirroredWithinTheirOwnBoxes)
{
    // One tile of height 4: the plane's rows are the file's rows 3, 2, 1, 0.
    {
        CZIReader reader;
        const CZIFile file = Build(Metadata(5, 4, 1, 1, "Gray8"), {Tile(0, 0, 5, 4, 0, RowTagged(5, 4))});
        ASSERT_TRUE(reader.OpenFile(Save(file)));
        const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(5, 4, 1), 0);
        ASSERT_TRUE(plane.Valid());
        ASSERT_EQ(plane.GetDataType(), Raster::R8);
        // Stored row r of a tile of height h lands on plane row h - 1 - r, so plane row 0 shows
        // stored row 3 with the values 48 to 52.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Get<uint8_t>(plane, x, y, 0), (3 - y) * 16 + x) << x << "," << y;
    }
    // Two tiles one above the other, each mirrored in its box; a block that
    // covers parts of both crops them.
    {
        CZIReader reader;
        const CZIFile file = Build(Metadata(3, 5, 1, 1, "Gray8"), {Tile(0, 0, 3, 2, 0, RowTagged(3, 2, 1, 0)),
                                                                Tile(0, 2, 3, 3, 0, RowTagged(3, 3, 1, 100))});
        ASSERT_TRUE(reader.OpenFile(Save(file)));
        const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(3, 5, 1), 0);
        // Rows 0 and 1 come from the upper tile's stored rows 1 and 0, rows 2 to 4 from the lower
        // tile's stored rows 2, 1 and 0. Mirroring the plane as a whole would start with the lower
        // tile instead. The 1 added below is the column.
        const int expected[5] = {16, 0, 100 + 32, 100 + 16, 100};
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(Get<uint8_t>(plane, 1, y, 0), expected[y] + 1) << y;
        // The block starts at (1, 1), so its pixel (0, 0) is plane pixel (1, 1), the upper tile's
        // stored row 0. Its pixel (1, 1) is plane pixel (2, 2), the lower tile's stored row 2: 100
        // + 32 + 2 = 134.
        const Raster middle = reader.ReadBlock(glm::ivec3(1, 1, 0), glm::ivec3(2, 2, 1), 0);
        EXPECT_EQ(Get<uint8_t>(middle, 0, 0, 0), 1);
        EXPECT_EQ(Get<uint8_t>(middle, 1, 1, 0), 100 + 32 + 2);
    }
    // A tile of two slices: rows run bottom first, slices inside each row.
    {
        CZIReader reader;
        const CZIFile file = Build(Metadata(2, 2, 2, 1, "Gray8"), {Tile(0, 0, 2, 2, 0, RowTagged(2, 2, 2), 0, 2)});
        ASSERT_TRUE(reader.OpenFile(Save(file)));
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 2), 0);
        // The stored row is (h - 1 - y) * d + z. For y = 0 and z = 1 that is 1 * 2 + 1 = 3, with
        // the value 48.
        EXPECT_EQ(Get<uint8_t>(block, 0, 1, 0), 0);
        EXPECT_EQ(Get<uint8_t>(block, 0, 1, 1), 16);
        EXPECT_EQ(Get<uint8_t>(block, 0, 0, 0), 32);
        EXPECT_EQ(Get<uint8_t>(block, 0, 0, 1), 48);
    }
}

TEST_F(CZIReaderTest, PlacesOnlyWhatOverlapsTheBlock)
{
    // A pyramid level's tile (stored at half size) is not full-resolution data.
    SubBlock pyramid = Tile(0, 0, 8, 4, 0, std::vector<uint8_t>(8, 99));
    // A stored size that differs from the size marks a reduced level: these 8 bytes cover 8 x 4
    // pixels as 4 x 2 samples.
    pyramid.dimensions[0].storedSize = 4;
    pyramid.dimensions[1].storedSize = 2;
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(
        Save(Build(Metadata(8, 4, 1, 1, "Gray8"), {pyramid, Tile(4, 0, 4, 4, 0, std::vector<uint8_t>(16, 200))}))));
    // The capture starts after opening and must stay empty, because skipping a reduced level or a
    // tile that only touches the block is normal and not worth a warning.
    LumivoxTest::LogCapture log;
    // The tile's start equals the block's end: it is met and gives nothing.
    const Raster left = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0);
    ASSERT_TRUE(left.Valid());
    EXPECT_TRUE(ReaderTestSupport::AllZero(left));
    const Raster whole = reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 4, 1), 0);
    // Zero here shows that the reduced tile, filled with 99, was not placed although its box
    // covers this pixel.
    EXPECT_EQ(Get<uint8_t>(whole, 3, 2, 0), 0);
    EXPECT_EQ(Get<uint8_t>(whole, 4, 2, 0), 200);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(CZIReaderTest, CombinesTheIncludedChannels)
{
    // Four equal samples for a 2 x 2 tile, low byte first as the file stores them: 1000 becomes
    // 0xe8, 0x03.
    auto samples16 = [](uint16_t value) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(value & 0xff));
            bytes.push_back(static_cast<uint8_t>(value >> 8));
        }
        return bytes;
    };
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(Save(Build(Metadata(2, 2, 1, 3, "Gray16"),
                                           {Tile(0, 0, 2, 2, 0, samples16(1000)), Tile(0, 0, 2, 2, 1, samples16(2000)),
                                            Tile(0, 0, 2, 2, 2, samples16(3000))}))));
    const Raster all = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    ASSERT_EQ(all.GetDataType(), Raster::RGB16);
    EXPECT_EQ(Get<uint16_t>(all, 1, 1, 0, 0), 1000);
    EXPECT_EQ(Get<uint16_t>(all, 1, 1, 0, 1), 2000);
    EXPECT_EQ(Get<uint16_t>(all, 1, 1, 0, 2), 3000);

    // The list sets the order of the components as well as the choice: file channel 2 becomes
    // component 0, and file channel 0 becomes component 1.
    reader.SetIncludedChannels({2, 0});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    const Raster two = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    ASSERT_EQ(two.GetDataType(), Raster::RG16);
    EXPECT_EQ(Get<uint16_t>(two, 0, 0, 0, 0), 3000);
    EXPECT_EQ(Get<uint16_t>(two, 0, 0, 0, 1), 1000);

    // With five channels the reported count stays at four, and the read gives an invalid raster.
    reader.SetIncludedChannels({0, 1, 2, 3, 4});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0).Valid());
}

TEST_F(CZIReaderTest, TheFrameSelectsItsTimePoint)
{
    CZIReader reader;
    const std::string xml = Metadata(2, 1, 1, 1, "Gray8", "<TimeSeries>1</TimeSeries>");
    // Both tiles cover the same box and differ only in their T dimension, so the frame passed to
    // ReadBlock alone decides which one is seen. With a height of 1, mirroring changes nothing.
    ASSERT_TRUE(reader.OpenFile(Save(Build(xml, {Tile(0, 0, 2, 1, 0, {10, 11}, 0, 1, 0),
                                                 Tile(0, 0, 2, 1, 0, {20, 21}, 0, 1, 1)}))));
    EXPECT_EQ(Get<uint8_t>(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 0), 1, 0, 0), 11);
    EXPECT_EQ(Get<uint8_t>(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 1), 1, 0, 0), 21);
    // Without a time dimension a tile belongs to every frame.
    CZIReader untimed;
    // Tile without a frame writes a scene dimension S in place of T, which leaves the reader no
    // time to compare with.
    ASSERT_TRUE(untimed.OpenFile(Save(Build(xml, {Tile(0, 0, 2, 1, 0, {30, 31})}), "untimed.czi")));
    EXPECT_EQ(Get<uint8_t>(untimed.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 1), 0, 0, 0), 30);
}

TEST_F(CZIReaderTest, RefusesCompressedTiles)
{
    SubBlock compressed = Tile(0, 0, 2, 2, 0, {1, 2, 3, 4});
    compressed.compression = 4; // a JPEG-XR stream, which is not pixels
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(Save(Build(Metadata(4, 2, 1, 1, "Gray8"),
                                           {compressed, Tile(2, 0, 2, 2, 0, {5, 6, 7, 8})}))));
    LumivoxTest::LogCapture log;
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0);
    EXPECT_TRUE(log.Contains("compressed tiles (compression 4) are not supported")) << log.Text();
    // The refused tile leaves its area zero without failing the block. The tile beside it is still
    // placed, and 7 is the first byte of its stored row 1.
    EXPECT_EQ(Get<uint8_t>(plane, 0, 0, 0), 0);
    EXPECT_EQ(Get<uint8_t>(plane, 1, 1, 0), 0);
    EXPECT_EQ(Get<uint8_t>(plane, 2, 0, 0), 7);
}

// Hostile directories and sub-blocks: every lie is logged, the good tile
// before it is still placed, and nothing is read outside the file.
TEST_F(CZIReaderTest, ChecksEverySizeOfTheDirectoryAndItsSubBlocks)
{
    const std::string xml = Metadata(4, 2, 1, 1, "Gray8");
    const std::vector<SubBlock> tiles = {Tile(0, 0, 2, 2, 0, {1, 2, 3, 4}), Tile(2, 0, 2, 2, 0, {5, 6, 7, 8})};
    struct Case {
        const char* name;
        std::function<void(CZIFile&)> damage;
        const char* message;
        bool secondTileLost;
    };
    // An entry has 32 fixed bytes, with the sub-block position at 6 and the dimension count at 28,
    // then 20 bytes for each dimension. A sub-block's payload starts with its metadata size, and
    // its data size lies at 8. The damage is done to the second tile, or to the directory as a
    // whole, so the first tile can show that reading went on.
    const Case cases[] = {
        {"lying entry count", [](CZIFile& f) { Patch<uint32_t>(f, f.directoryPosition + 32, 0xffffffffu); },
         "claims 4294967295 entries", false},
        {"lying dimension count", [](CZIFile& f) { Patch<int32_t>(f, f.entryPositions[1] + 28, 0x7fffffff); },
         "claims 2147483647 dimensions", true},
        {"negative dimension count", [](CZIFile& f) { Patch<int32_t>(f, f.entryPositions[1] + 28, -3); },
         "claims -3 dimensions", true},
        {"lying data size", [](CZIFile& f) { Patch<int64_t>(f, f.subBlockPositions[1] + 32 + 8, int64_t(1) << 40); },
         "does not hold", true},
        {"data smaller than the tile", [](CZIFile& f) { Patch<int64_t>(f, f.subBlockPositions[1] + 32 + 8, 3); },
         "does not hold", true},
        {"lying metadata size", [](CZIFile& f) { Patch<int32_t>(f, f.subBlockPositions[1] + 32, 0x7fffffff); },
         "does not hold", true},
        {"lying tile box",
         [](CZIFile& f) {
             // The second dimension is Y, with its size at 8 and its stored size at 16. Both are
             // changed together, or the tile would look like a reduced level and be skipped
             // without a message. The box then needs 2 * 0x40000000 bytes, while the sub-block has
             // 4.
             Patch<int32_t>(f, f.entryPositions[1] + 32 + 20 + 8, 0x40000000);
             Patch<int32_t>(f, f.entryPositions[1] + 32 + 20 + 16, 0x40000000);
         },
         "does not hold", true},
        {"sub-block past the end", [](CZIFile& f) { Patch<int64_t>(f, f.entryPositions[1] + 6, int64_t(1) << 40); },
         "lies outside the file", true},
        {"directory past the end", [](CZIFile& f) { Patch<int64_t>(f, 32 + 52, int64_t(1) << 40); },
         "directory segment", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZIFile file = Build(xml, tiles);
        c.damage(file);
        CZIReader reader;
        ASSERT_TRUE(reader.OpenFile(Save(file)));
        // Opening succeeds in these cases, and the capture starts only afterwards, so the messages
        // must come from ReadBlock.
        LumivoxTest::LogCapture log;
        const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // Without a directory no tile can be found, so the whole read fails and there are no
        // pixels to compare.
        if (std::string(c.name) == "directory past the end") {
            EXPECT_FALSE(plane.Valid());
            continue;
        }
        ASSERT_TRUE(plane.Valid());
        // Both tiles are two rows high, so plane row 0 shows their stored row 1: 3 in the first
        // tile and 7 in the second.
        EXPECT_EQ(Get<uint8_t>(plane, 0, 0, 0), 3);
        EXPECT_EQ(Get<uint8_t>(plane, 2, 0, 0), c.secondTileLost ? 0 : 7);
    }

    // A file cut inside its last tile.
    CZIFile file = Build(xml, tiles);
    // The cut keeps the sub-block's 32-byte header, its 256 fixed bytes and 2 of its 4 pixel
    // bytes. The metadata lies before the tiles, so the file can still be opened.
    file.bytes.resize(static_cast<size_t>(file.subBlockPositions[1] + 32 + 256 + 2));
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(Save(file, "cut.czi")));
    LumivoxTest::LogCapture log;
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0);
    EXPECT_FALSE(plane.Valid()); // its directory went with the cut
    EXPECT_TRUE(log.Contains("directory segment")) << log.Text();
}

// Wrong segment identifiers behind valid positions only warn on standard
// output; the segments are read as they are.
TEST_F(CZIReaderTest, WrongSegmentIdentifiersOnlyWarn)
{
    CZIFile file = Build(Metadata(2, 1, 1, 1, "Gray8"), {Tile(0, 0, 2, 1, 0, {1, 2})});
    // Each literal fills the 16-byte identifier exactly, counting its own closing zero: 12
    // letters, 3 written zeros and that one.
    std::memcpy(file.bytes.data() + file.metadataPosition, "ZISRAWATTACH\0\0\0", 16);
    std::memcpy(file.bytes.data() + file.directoryPosition, "DELETED\0\0\0\0\0\0\0\0", 16);
    std::memcpy(file.bytes.data() + file.subBlockPositions[0], "SOMETHINGELSE\0\0", 16);
    CZIReader reader;
    ::testing::internal::CaptureStdout();
    const bool opened = reader.OpenFile(Save(file));
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 0);
    // The capture ends before the first ASSERT, which would otherwise leave the test with standard
    // output still redirected.
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    // The warnings have no line ends and follow the order of reading: metadata on opening, then
    // the directory and the sub-block on ReadBlock.
    EXPECT_EQ(output, "WARNING: wrong metadata position.WARNING: Incorrect directory segment ID."
                      "WARNING: Incorrect sub-block segment ID.");
    EXPECT_EQ(Get<uint8_t>(plane, 1, 0, 0), 2);
}

TEST_F(CZIReaderTest, ConcurrentReadsGiveTheSamePlanes)
{
    std::vector<SubBlock> tiles;
    // Each slice has two tiles of three rows. The steps of 64 per slice, 16 per row and 8 per tile
    // keep the values distinct, so a plane mixed up from two slices cannot pass for a right one.
    for (int z = 0; z < 4; ++z)
        for (int ty = 0; ty < 2; ++ty)
            tiles.push_back(Tile(0, ty * 3, 5, 3, 0, RowTagged(5, 3, 1, static_cast<uint8_t>(z * 64 + ty * 8)), z));
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(Save(Build(Metadata(5, 6, 4, 1, "Gray8"), tiles))));
    std::vector<Raster> expected;
    // These planes are read one after another, before any thread starts, and serve as the
    // reference.
    for (int z = 0; z < 4; ++z)
        expected.push_back(reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(5, 6, 1), 0));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // The number t is captured by value because the loop goes on changing it. It also shifts the
    // starting slice, so that threads at the same step ask the shared reader for different slices.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const int z = (i + t) % 4;
                const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(5, 6, 1), 0);
                // The sizes are compared first, so that memcmp never runs past a shorter plane.
                // Threads only count mismatches, and the check follows once they have been joined.
                if (plane.GetDataSize() != expected[z].GetDataSize() ||
                    std::memcmp(plane.GetData(), expected[z].GetData(), plane.GetDataSize()) != 0)
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Ties the reference itself to a known value, since the threads show only that reads agree
    // with each other. Row 5 is stored row 0 of the lower tile, so slice 2 gives 128 + 8 + 4 =
    // 140.
    EXPECT_EQ(Get<uint8_t>(expected[2], 4, 5, 0), 2 * 64 + 8 + 4);
}

TEST_F(CZIReaderTest, OpenCZIGivesAProviderEvenForABadFile)
{
    const DataProvider good = OpenCZI(Save(Build(Metadata(2, 1, 1, 1, "Gray8"), {Tile(0, 0, 2, 1, 0, {1, 2})})));
    ASSERT_TRUE(good.Valid());
    EXPECT_EQ(good.GetSize(), glm::ivec3(2, 1, 1));
    EXPECT_EQ(Get<uint8_t>(const_cast<DataProvider&>(good).ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 0), 1, 0, 0),
              2);
    LumivoxTest::LogCapture log;
    const DataProvider bad = OpenCZI((m_dir / "missing.czi").string());
    // Valid() is true even when the file could not be opened, so a caller has to look at the size,
    // which is zero then.
    ASSERT_TRUE(bad.Valid());
    EXPECT_EQ(bad.GetSize(), glm::ivec3(0));
}

} // namespace
