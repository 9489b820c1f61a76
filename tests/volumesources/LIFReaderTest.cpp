/*
 * Builds small LIF files in memory, saves them to a temporary directory and checks what the reader
 * makes of them. The path is the same throughout: an XML description and a list of named memory
 * blocks go into Build, Save puts the bytes on disk, and OpenFile and ReadBlock bring them back as
 * size, type and planes. Blocks are filled with counting bytes, so an expected sample can be
 * worked out from its offset in the block. Later tests alter the bytes or the description before
 * saving, and look for both the logged message and the state the reader is left in.
 */
#include "volumesources/LIFReader.h"
#include "volumesources/OpeningFunctions.h"

#include "LIFWriterForTests.h"
#include "ReaderTestSupport.h"
#include "foundation/RasterTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace {

using namespace LIFWriterForTests;
using RasterTestSupport::Get;

// Samples numbered through the block: sample k holds base + k.
std::vector<uint8_t> Counting(size_t count, uint8_t base = 0)
{
    std::vector<uint8_t> bytes(count);
    // Values wrap at 256, so the 2048-byte block used below repeats its pattern eight times; tests
    // that compare samples stay below the wrap, such as base 100 with 24 samples ending at 123.
    for (size_t k = 0; k < count; ++k)
        bytes[k] = static_cast<uint8_t>(base + k);
    return bytes;
}

// Each test gets its own fixture object and so its own temporary directory, which lives until the
// test ends.
class LIFReaderTest : public ::testing::Test {
protected:
    // Saving again under the default name targets the same path, so a test that still holds a
    // reader on one file passes another name for the next.
    std::string Save(const LIFFile& file, const std::string& name = "image.lif")
    {
        const std::string path = (m_dir / name).string();
        Write(path, file.bytes);
        return path;
    }

    LumivoxTest::TempDir m_dir;
};

TEST_F(LIFReaderTest, ReadsThePlanesOfEveryFrameInBothVersions)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Width 3: raster rows are padded, file rows are not.
        const std::string xml = Description(version, {{8}}, {{3, "3e-006"}, {2, "2e-006"}, {4, "4e-006"}}, 2);
        LIFReader reader;
        reader.OpenFile(Save(Build(version, xml, {{"first", Counting(24, 0)}, {"second", Counting(24, 100)}})));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(3, 2, 4));
        EXPECT_EQ(reader.GetFrameCount(), 2);
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
        EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
        EXPECT_NEAR(reader.GetVoxelDimensions().x, 1e-6f, 1e-12f);
        for (int frame = 0; frame < 2; ++frame)
            for (int z = 0; z < 4; ++z) {
                // A frame is 3 x 2 x 4 = 24 bytes and takes one block. Frame 1, slice 2, pixel (1,
                // 1) is byte 2 * 6 + 1 * 3 + 1 = 16 of the second block, which holds 116.
                const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(3, 2, 1), frame);
                ASSERT_EQ(plane.GetDataType(), Raster::R8);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x)
                        EXPECT_EQ(Get<uint8_t>(plane, x, y, 0), frame * 100 + z * 6 + y * 3 + x);
            }
    }
}

TEST_F(LIFReaderTest, TakesTheDescriptionFromTheXML)
{
    struct Case {
        int resolution;
        ProjectIO::DataType type;
    };
    // The first channel stays at 8 bits while the second varies, so 8 beside 12 must give UINT16
    // for the whole image: one type has to hold both channels. No blocks are needed, since only
    // the description is queried.
    for (const Case& c : {Case{8, ProjectIO::UINT8}, Case{12, ProjectIO::UINT16}, Case{16, ProjectIO::UINT16},
                          Case{32, ProjectIO::UINT32}}) {
        SCOPED_TRACE(c.resolution);
        LIFReader reader;
        reader.OpenFile(Save(Build(2, Description(2, {{8}, {c.resolution}}, {{4}, {4}}), {})));
        EXPECT_EQ(reader.GetDataType(), c.type);
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(reader.GetFrameCount(), 1); // no time stamps
        EXPECT_EQ(reader.GetSize(), glm::ivec3(4, 4, 1));
    }

    // Lengths are read alike under any locale.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string is copied because later setlocale calls may overwrite the storage the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // A null result means the locale is not installed here, and the locale in force is
        // unchanged, so the case is skipped rather than failed.
        if (!std::setlocale(LC_NUMERIC, locale))
            continue;
        SCOPED_TRACE(locale);
        LIFReader reader;
        reader.OpenFile(
            Save(Build(1, Description(1, {{8}}, {{512, "5.12e-004"}, {4, "2.0e-006"}}, 3), {{"a", Counting(2048)}})));
        // Voxel size is the length divided by the number of elements: 5.12e-4 / 512 = 1e-6 and
        // 2.0e-6 / 4 = 5e-7. A parser that expected a decimal comma would stop at the 5 and miss
        // by far more than the tolerance.
        EXPECT_NEAR(reader.GetVoxelDimensions().x, 1e-6f, 1e-12f);
        EXPECT_NEAR(reader.GetVoxelDimensions().y, 5e-7f, 1e-13f);
        // The count comes from the description: three frames are reported though the file has one
        // block.
        EXPECT_EQ(reader.GetFrameCount(), 3);
    }
    // The locale is global to the process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(LIFReaderTest, InterleavesAtMostFourChannels)
{
    // One slice of six channels: channel i is the block's plane i.
    const std::string xml = Description(2, {{8}, {8}, {8}, {8}, {8}, {8}}, {{2}, {2}});
    LIFReader reader;
    reader.OpenFile(Save(Build(2, xml, {{"data", Counting(24)}})));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    ASSERT_EQ(plane.GetDataType(), Raster::RGBA8);
    // Each channel plane is 4 bytes and pixel (1, 1) is its last, so the four channels read 3, 7,
    // 11 and 15. Channels 4 and 5 are dropped.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Get<uint8_t>(plane, 1, 1, 0, c), c * 4 + 3);

    // Two channels and two slices: the channels of a slice follow each other.
    LIFReader stack;
    // A channel's plane is 2 x 1 samples of 2 bytes, 4 bytes in all, and a slice of two channels
    // is 8. Slice 1 therefore starts at byte 8, with its second channel at byte 12. Samples are
    // little-endian.
    const LIFFile stackFile = Build(2, Description(2, {{16}, {16}}, {{2}, {1}, {2}}), {{"data", Counting(32)}});
    stack.OpenFile(Save(stackFile, "stack.lif"));
    const Raster second = stack.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(2, 1, 1), 0);
    ASSERT_EQ(second.GetDataType(), Raster::RG16);
    EXPECT_EQ(Get<uint16_t>(second, 0, 0, 0, 0), 0x0908); // bytes 8, 9: slice 1, channel 0
    EXPECT_EQ(Get<uint16_t>(second, 0, 0, 0, 1), 0x0d0c); // bytes 12, 13: slice 1, channel 1
}

TEST_F(LIFReaderTest, ToleratesAWrongTestValueAndSkipsEmptyBlocks)
{
    const std::string xml = Description(2, {{8}}, {{2}, {1}}, 2);
    LumivoxTest::LogCapture log;
    LIFReader reader;
    reader.OpenFile(Save(Build(2, xml, {{"a", {1, 2}}, {"empty", {}}, {"b", {3, 4}}}, 0x71)));
    EXPECT_TRUE(log.Contains("Incorrect test byte read before header of LIF file. Metadata is not guaranteed."))
        << log.Text();
    // Frame 1 must map to block "b", the second one with data. Counting the empty block as a frame
    // would shift the mapping and lose the 4.
    EXPECT_EQ(Get<uint8_t>(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 1), 1, 0, 0), 4);
    // A frame without a block reads as zeros.
    const Raster missing = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 5);
    ASSERT_TRUE(missing.Valid());
    EXPECT_TRUE(ReaderTestSupport::AllZero(missing));
}

TEST_F(LIFReaderTest, ServesWholePlanesOnly)
{
    LIFReader reader;
    reader.OpenFile(Save(Build(2, Description(2, {{8}}, {{4}, {4}, {2}}), {{"a", Counting(32)}})));
    RasterTestSupport::AssertionRecorder assertions;
    // In turn: a part of a plane, a plane shifted in x, two slices at once, and a slice past the
    // last. Each raises one assertion, which the recorder counts.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(4, 4, 1), 0).Valid());
    EXPECT_EQ(assertions.Count(), 4u);
    EXPECT_TRUE(assertions.Saw("Reading arbitrary block from tiff not supported"));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(4, 4, 1), 0).Valid());
}

TEST_F(LIFReaderTest, RefusesHostileSizes)
{
    const std::string xml = Description(2, {{8}}, {{2}, {2}, {2}});
    struct Case {
        const char* name;
        std::string xml;
        // Left null where the description itself carries the bad value; otherwise it changes the
        // built bytes before they are saved.
        std::function<void(LIFFile&)> damage;
        const char* message;
        bool empty; // the reader refused the file
    };
    // Offset 4 holds the header length. Within a block header the 64-bit memory size is at offset
    // 9 and the name length at 18, so cutting the file at offset 10 leaves one byte of the size.
    const Case cases[] = {
        {"header length past the end", xml, [](LIFFile& f) { Patch<int32_t>(f, 4, 0x7fffffff); }, "header length", true},
        {"negative header length", xml, [](LIFFile& f) { Patch<int32_t>(f, 4, -1); }, "header length", true},
        {"huge planes", Description(2, {{8}}, {{100000}, {100000}}), nullptr, "larger than the file", true},
        {"negative elements", Description(2, {{8}}, {{-4}, {2}}), nullptr, "has -4 elements", true},
        {"unknown version", Description(3, {{8}}, {{2}, {2}}), nullptr, "unknown file version 3", true},
        {"no channels", Description(2, {}, {{2}, {2}}), nullptr, "describes no channels", true},
        {"lying memory size", xml, [](LIFFile& f) { Patch<int64_t>(f, f.blockPositions[0] + 9, int64_t(1) << 40); },
         "claims 1099511627776 bytes", false},
        {"negative memory size", xml, [](LIFFile& f) { Patch<int64_t>(f, f.blockPositions[0] + 9, -8); },
         "claims -8 bytes", false},
        {"lying name length", xml, [](LIFFile& f) { Patch<int32_t>(f, f.blockPositions[0] + 18, 0x7fffffff); },
         "name of 2147483647 characters", false},
        {"truncated block header", xml, [](LIFFile& f) { f.bytes.resize(static_cast<size_t>(f.blockPositions[0] + 10)); },
         "truncated memory block header", false},
        {"block smaller than the planes", xml,
         [](LIFFile& f) {
             // The stated size and the file shrink together from 8 to 6 bytes, so the block header
             // agrees with the file. Slice 0 (bytes 0 to 3) still fits, but slice 1 (bytes 4 to 7)
             // does not.
             Patch<int64_t>(f, f.blockPositions[0] + 9, 6);
             f.bytes.resize(f.bytes.size() - 2);
         },
         "lies outside memory block 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIFFile file = Build(2, c.xml, {{"a", Counting(8)}});
        if (c.damage)
            c.damage(file);
        // Capturing starts before the file is opened, so messages from opening and from reading
        // are both seen.
        LumivoxTest::LogCapture log;
        LIFReader reader;
        reader.OpenFile(Save(file));
        if (c.empty) {
            EXPECT_TRUE(log.Contains(c.message)) << log.Text();
            EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
            EXPECT_EQ(reader.GetChannelsCount(), 0);
            RasterTestSupport::AssertionRecorder assertions;
            EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid());
            continue;
        }
        // The description stands; the damaged block gives zero planes.
        ASSERT_EQ(reader.GetSize(), glm::ivec3(2, 2, 2));
        // Slice 1 is read because in the six-byte case slice 0 would still lie inside the block.
        const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(2, 2, 1), 0);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        ASSERT_TRUE(plane.Valid());
        EXPECT_TRUE(ReaderTestSupport::AllZero(plane));
    }
}

TEST_F(LIFReaderTest, OpenLIFReportsAMissingFile)
{
    LumivoxTest::LogCapture log;
    const DataProvider missing = OpenLIF((m_dir / "missing.lif").string());
    // A file that cannot be opened still yields a valid provider, so callers have to look at the
    // size to notice the failure.
    ASSERT_TRUE(missing.Valid());
    EXPECT_EQ(missing.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains("ERROR: Could not open specified LIF file")) << log.Text();

    const DataProvider good = OpenLIF(Save(Build(1, Description(1, {{8}}, {{2}, {1}}), {{"a", {7, 9}}})));
    EXPECT_EQ(good.GetSize(), glm::ivec3(2, 1, 1));
    EXPECT_EQ(Get<uint8_t>(const_cast<DataProvider&>(good).ReadBlock(glm::ivec3(0), glm::ivec3(2, 1, 1), 0), 1, 0, 0),
              9);
}

} // namespace
