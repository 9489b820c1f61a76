/*
 * Checks the reader of Imaris files, which are HDF5 files with a fixed tree of resolution levels,
 * time points and channels. Most tests describe a volume in a FixtureSpec, write it, open it
 * through OpenHDF5 and compare the blocks read with the value the pattern gives for each voxel.
 * Several change the file with plain HDF5 calls in between, and close every handle before the
 * reader opens it. Failures take two forms: a file refused on opening leaves an unopened reader
 * with a logged reason, while data found bad later make the read throw. The last tests cover the
 * separate check program, concurrent reads and a file written by h5py.
 */
#include "volumesources/HDF5Reader.h"
#include "volumesources/OpeningFunctions.h"

#include "projectstore/SWCGraph.h"

#include "foundation/HelperProgram.h"
#include "foundation/RasterTestSupport.h"
#include "foundation/SizeArithmetic.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "volumesources/ImarisTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ImarisTestSupport::AssertLog;
using ImarisTestSupport::ExpectBlockMatches;
using ImarisTestSupport::FixtureSpec;
using ImarisTestSupport::LevelSize;
using ImarisTestSupport::LinkOutside;
using ImarisTestSupport::PatternValue;
using ImarisTestSupport::StoreOutside;
using ImarisTestSupport::WriteFixture;
using RasterTestSupport::Get;

// Write and Open are the two steps nearly every test starts with. The folder belongs to one test,
// so file names need to differ only within a test.
class HDF5ReaderTest : public ::testing::Test {
protected:
    std::string Write(const FixtureSpec& spec, const std::string& name = "volume.ims")
    {
        const std::string path = (m_dir / name).string();
        WriteFixture(path, spec);
        return path;
    }
    // Returns a pointer to the native reader that shares ownership with the provider's reader, so
    // it stays valid when a later Open replaces m_provider. A refused file still gives a valid
    // provider; callers must ask IsOpen to learn whether the file was accepted.
    std::shared_ptr<HDF5Reader> Open(const std::string& path)
    {
        DataProvider provider = OpenHDF5(path);
        EXPECT_TRUE(provider.Valid());
        m_provider = provider;
        return std::shared_ptr<HDF5Reader>(provider.GetReader(), provider.GetNativeHDF5Reader());
    }

    LumivoxTest::TempDir m_dir;
    // Holds the provider of the most recent Open, so that a test can query the same file through
    // the provider as well.
    DataProvider m_provider;
};

TEST_F(HDF5ReaderTest, ReadsTheShapeAndGeometryOfAnImarisFile)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(1000, 800, 10);
    spec.levels = 4;
    spec.frames = 2;
    // The extent is wider than zero to maximum on x and z, so a reader that ignored the minimum
    // would compute a wrong voxel size.
    spec.extMin = glm::vec3(-10.0f, 0.0f, 5.0f);
    spec.extMax = glm::vec3(490.0f, 1600.0f, 25.0f);
    auto reader = Open(Write(spec));
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(reader->GetSize(), glm::ivec3(1000, 800, 10));
    EXPECT_EQ(reader->GetResolutionLayersCount(), 4);
    EXPECT_EQ(reader->GetFrameCount(), 2);
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(reader->GetBytesPerVoxel(), 2u);
    EXPECT_TRUE(reader->HasSupportOfArbitraryReads());
    // Extent over voxel count per axis: (490 + 10) / 1000 = 0.5, 1600 / 800 = 2 and (25 - 5) / 10
    // = 2.
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.5f, 2.0f, 2.0f));
    // "um" becomes the Latin-1 micro sign and "m".
    EXPECT_EQ(reader->GetUnits(), std::string("\xB5m", 2));
    // The provider reaches the same reader.
    EXPECT_EQ(m_provider.GetNativeHDF5Reader(), reader.get());
    EXPECT_EQ(m_provider.GetResolutionLayersCount(), 4);
}

TEST_F(HDF5ReaderTest, KeepsUnitsOtherThanMicrometreAsWritten)
{
    FixtureSpec spec;
    spec.unit = "nm";
    EXPECT_EQ(Open(Write(spec))->GetUnits(), "nm");
}

TEST_F(HDF5ReaderTest, BlocksHoldEachLevelsDataAndZerosOutsideIt)
{
    // Four levels, each half the one before: x runs 1000, 500, 250, 125.
    FixtureSpec spec;
    spec.size = glm::ivec3(1000, 800, 10);
    spec.levels = 4;
    auto reader = Open(Write(spec));
    struct Case {
        glm::ivec3 offset;
        glm::ivec3 size;
        int level;
    };
    // Offsets count voxels of the level being read, not of level 0. For the box at (990, 795, 8)
    // only 10 x 5 x 2 of its 20 x 10 x 4 voxels lie in the volume. For the one at (-3, -2, -1) the
    // first three columns, two rows and one plane are outside, and voxel (0, 0, 0) lands at block
    // position (3, 2, 1).
    const Case cases[] = {
        {{0, 0, 0}, {125, 100, 10}, 3},     // the coarsest level is 125 x 100 x 1: z beyond it is 0
        {{375, 300, 0}, {125, 100, 10}, 1}, // inside level 1 (500 x 400 x 5) in x and y
        {{875, 700, 0}, {125, 100, 10}, 0}, // the last block of level 0
        {{990, 795, 8}, {20, 10, 4}, 0},    // reaching beyond every face
        {{-3, -2, -1}, {7, 5, 3}, 0},       // starting before the volume
        {{13, 17, 2}, {9, 3, 1}, 2},        // an odd width (padded rows)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " offset " << c.offset.x << "," << c.offset.y);
        // The arguments after the box are the time point and the level. The block must keep the
        // requested size even where it leaves the volume.
        Raster block = reader->ReadBlock(c.offset, c.size, 0, c.level);
        EXPECT_EQ(block.GetDataType(), Raster::R16);
        EXPECT_EQ(block.GetSize(), c.size);
        ExpectBlockMatches<uint16_t>(block, spec, c.offset, c.level, 0, 0);
    }
    // Without a level: full resolution.
    ExpectBlockMatches<uint16_t>(reader->ReadBlock(glm::ivec3(5, 6, 7), glm::ivec3(8, 8, 3), 0), spec,
                                 glm::ivec3(5, 6, 7), 0, 0, 0);
}

TEST_F(HDF5ReaderTest, ReadsEveryVoxelType)
{
    // bytes is the width given to the fixture; 0 selects float instead of an integer type.
    struct Case {
        int bytes;
        ProjectIO::DataType type;
        Raster::DataType raster;
    };
    const Case cases[] = {{1, ProjectIO::UINT8, Raster::R8},
                          {2, ProjectIO::UINT16, Raster::R16},
                          {4, ProjectIO::UINT32, Raster::R32},
                          {0, ProjectIO::FLOAT, Raster::RF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FixtureSpec spec;
        spec.size = glm::ivec3(33, 20, 6);
        spec.bytes = c.bytes;
        auto reader = Open(Write(spec, "type" + std::to_string(c.bytes) + ".ims"));
        EXPECT_EQ(reader->GetDataType(), c.type);
        // Offset plus size is exactly (33, 20, 6), so the box ends on the last voxel of every
        // axis, and the odd width of 31 has to be handled for each voxel type.
        const glm::ivec3 offset(2, 3, 1);
        Raster block = reader->ReadBlock(offset, glm::ivec3(31, 17, 5), 0, 0);
        EXPECT_EQ(block.GetDataType(), c.raster);
        switch (c.bytes) {
        case 1: ExpectBlockMatches<uint8_t>(block, spec, offset, 0, 0, 0); break;
        case 2: ExpectBlockMatches<uint16_t>(block, spec, offset, 0, 0, 0); break;
        case 4: ExpectBlockMatches<uint32_t>(block, spec, offset, 0, 0, 0); break;
        default:
            // Float voxels hold the pattern plus 0.5, a fraction that would be lost if they passed
            // through an integer type. The first and last voxels of the block are compared: (0, 0,
            // 0) is volume voxel (2, 3, 1), and (30, 16, 4) is (32, 19, 5).
            EXPECT_EQ(Get<float>(block, 0, 0, 0), float(PatternValue(2, 3, 1, 0, 0, 0, 0)) + 0.5f);
            EXPECT_EQ(Get<float>(block, 30, 16, 4), float(PatternValue(32, 19, 5, 0, 0, 0, 0)) + 0.5f);
        }
    }
}

TEST_F(HDF5ReaderTest, OtherWidthsAreLoggedAndRefused)
{
    // message is the part of the log line that names the width and kind of the stored values.
    struct Case {
        hid_t fileType;
        const char* message;
    };
    const Case cases[] = {{H5T_IEEE_F64LE, "8-byte float values"},
                          {H5T_STD_I64LE, "8-byte integer values"},
                          {H5T_STD_U64LE, "8-byte integer values"}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = (m_dir / ("other" + std::to_string(i++) + ".ims")).string();
        hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hid_t intermediate = H5Pcreate(H5P_LINK_CREATE);
        // Lets the single H5Gcreate2 call below create all four groups of the path; without it the
        // call would fail on the first missing parent.
        H5Pset_create_intermediate_group(intermediate, 1);
        hid_t group =
            H5Gcreate2(file, "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0", intermediate, H5P_DEFAULT, H5P_DEFAULT);
        H5Pclose(intermediate);
        // HDF5 lists the slowest axis first, so this is z, y, x: a volume of 3 x 2 x 1 voxels, the
        // size asked for at the end of the loop.
        const hsize_t dims[3] = {1, 2, 3};
        hid_t space = H5Screate_simple(3, dims, nullptr);
        hid_t data = H5Dcreate2(group, "Data", c.fileType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const double values[6] = {1, 2, 3, 40, 50, 300};
        // The memory type is double for every case; HDF5 converts the values to the file type on
        // writing.
        H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(data);
        H5Sclose(space);
        H5Gclose(group);
        H5Fclose(file);

        // Both captures must exist before Open, since the refusal is reported while the file is
        // being opened.
        AssertLog asserts;
        LumivoxTest::LogCapture log;
        auto reader = Open(path);
        // A user's file is refused in the log, never by an assertion.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(log.Contains("E: " + path + " is not a readable Imaris file: unsupported voxel type"))
            << log.Text();
        EXPECT_EQ(reader->GetLastError(), "unsupported voxel type");
        // Narrowing 300 to one byte would hand out wrong voxels.
        EXPECT_FALSE(reader->IsOpen());
        // Reading from a refused file gives an invalid raster rather than a block of zeros, so a
        // caller can tell the two apart.
        EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 1), 0, 0).Valid());
    }
}

TEST_F(HDF5ReaderTest, ALevelOfAnotherWidthReadsAsZeros)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(8, 8, 4);
    spec.levels = 2;
    const std::string path = Write(spec);
    {
        hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t group = H5Gopen2(file, "DataSet/ResolutionLevel 1/TimePoint 0/Channel 0", H5P_DEFAULT);
        // A link name can be used only once per group, so the 16-bit data set is unlinked before a
        // 64-bit one takes its name.
        H5Ldelete(group, "Data", H5P_DEFAULT);
        const hsize_t dims[3] = {2, 4, 4};
        hid_t space = H5Screate_simple(3, dims, nullptr);
        hid_t data = H5Dcreate2(group, "Data", H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        // 32 values fill the 2 x 4 x 4 level. 70000 does not fit 16 bits: clipped it would read as
        // 65535, wrapped as 4464, so the zero expected below shows that nothing was converted.
        const std::vector<uint64_t> values(32, 70000);
        H5Dwrite(data, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
        H5Dclose(data);
        H5Sclose(space);
        H5Gclose(group);
        H5Fclose(file);
    }
    LumivoxTest::LogCapture log;
    auto reader = Open(path);
    // A wrong type in a coarser level does not refuse the file; only level 0 settles the voxel
    // type.
    ASSERT_TRUE(reader->IsOpen());
    Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 1);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(Get<uint16_t>(block, 1, 1, 1), 0);
    // The zeros are not silent: the log has to say why the level could not be used.
    EXPECT_TRUE(log.Contains("another voxel type")) << log.Text();
    // Level 0 is untouched.
    ExpectBlockMatches<uint16_t>(reader->ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 4), 0, 0), spec, glm::ivec3(0), 0,
                                 0, 0);
}

TEST_F(HDF5ReaderTest, AChannelMissingFromALevelReadsAsZeros)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(8, 8, 4);
    spec.levels = 2;
    spec.channels = 2;
    const std::string path = Write(spec);
    {
        hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        // Removes the whole channel group from level 1, while level 0 keeps both channels.
        H5Ldelete(file, "DataSet/ResolutionLevel 1/TimePoint 0/Channel 1", H5P_DEFAULT);
        H5Fclose(file);
    }
    auto reader = Open(path);
    // The channel count stays at two, so the block of level 1 is still interleaved and the missing
    // channel fills its component with zeros.
    ASSERT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 1);
    ASSERT_TRUE(block.Valid());
    // The pattern's arguments are x, y, z, level, time point, channel and the width in bytes.
    EXPECT_EQ(Get<uint16_t>(block, 1, 2, 1, 0), PatternValue(1, 2, 1, 1, 0, 0, 2));
    EXPECT_EQ(Get<uint16_t>(block, 1, 2, 1, 1), 0);
}

// Overwrites the object header of the data set at `path` inside the file,
// so that its link stays and opening it fails, as a damaged file does.
void DamageDataset(const std::string& file, const std::string& path)
{
    // Opened read-only just to look up an address. The handle must be closed before the bytes are
    // changed through a plain stream, so that the library does not hold the file meanwhile.
    hid_t id = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5L_info_t info{};
    ASSERT_GE(H5Lget_info(id, path.c_str(), &info, H5P_DEFAULT), 0);
    H5Fclose(id);
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    // For a hard link the address is where the object's header starts in the file. Overwriting its
    // first 32 bytes ruins the header, but the link in the parent group stays as it was.
    bytes.seekp(std::streamoff(info.u.address));
    bytes << std::string(32, '\xff');
}

// Only a level, time point or channel the file lacks reads as zeros: one it
// names but cannot give refuses the file or the read, naming the data.
TEST_F(HDF5ReaderTest, DataTheFileNamesButCannotGiveAreAnError)
{
    // Two levels and two channels allow the damage to be placed where opening finds it and where
    // only a later read does.
    FixtureSpec spec;
    spec.size = glm::ivec3(8, 8, 4);
    spec.levels = 2;
    spec.channels = 2;

    const std::string atFullResolution = Write(spec, "damaged0.ims");
    // Level 0 is examined for every channel on opening, so damage in channel 1 is enough to refuse
    // the whole file.
    DamageDataset(atFullResolution, "DataSet/ResolutionLevel 0/TimePoint 0/Channel 1/Data");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Open(atFullResolution)->IsOpen());
    EXPECT_TRUE(log.Contains("ResolutionLevel 0/TimePoint 0/Channel 1/Data\" cannot be opened")) << log.Text();
    EXPECT_TRUE(log.Contains(atFullResolution)) << log.Text();

    const std::string atLevel1 = Write(spec, "damaged1.ims");
    DamageDataset(atLevel1, "DataSet/ResolutionLevel 1/TimePoint 0/Channel 1/Data");
    // The same damage in level 1 is not noticed on opening; it comes to light when a read needs
    // that channel.
    auto reader = Open(atLevel1);
    ASSERT_TRUE(reader->IsOpen());
    // ReadBlockOfChannel takes time point, channel, level in that order, so this reads the sound
    // channel 0 of the level whose channel 1 is damaged.
    EXPECT_NO_THROW(reader->ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 0, 1)) << "channel 0 reads";
    try {
        reader->ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 2), 0, 1);
        // Reached only if the read returned normally, which would pass off damaged data as an
        // empty region.
        ADD_FAILURE() << "a damaged channel was read as zeros";
    } catch (const std::runtime_error& e) {
        // The message must carry the file path and the level, time point and channel, because the
        // exception is all the caller gets.
        EXPECT_NE(std::string(e.what()).find(atLevel1), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("level 1, time point 0, channel 1 cannot be opened"), std::string::npos)
            << e.what();
    }
}

TEST_F(HDF5ReaderTest, VoxelSizeIsTheExtentOverTheVoxelCount)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(1024, 16, 4);
    // With the minimum at zero the size is simply 512 / 1024 = 0.5 on x and 1 on the other axes.
    spec.extMin = glm::vec3(0.0f);
    spec.extMax = glm::vec3(512.0f, 16.0f, 4.0f);
    EXPECT_EQ(Open(Write(spec))->GetVoxelDimensions(), glm::vec3(0.5f, 1.0f, 1.0f));
}

TEST_F(HDF5ReaderTest, AnOverlongAttributeTextIsRefused)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(8, 8, 2);
    spec.unit = "um";
    const std::string path = Write(spec);
    {
        hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t image = H5Gopen2(file, "DataSetInfo/Image", H5P_DEFAULT);
        // The fixture has already written a "Unit", and HDF5 does not create a second attribute of
        // the same name on an object.
        H5Adelete(image, "Unit");
        // 2 + 1022 = 1024 bytes, one more than is accepted. Cutting the text and trimming its
        // spaces would give "mm", so the empty unit below shows that the text was refused as a
        // whole.
        ImarisTestSupport::WriteTextAttribute(image, "Unit", "mm" + std::string(1022, ' '));
        H5Gclose(image);
        hid_t channel = H5Gcreate2(file, "DataSetInfo/Channel 1", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ImarisTestSupport::WriteTextAttribute(channel, "Name", std::string(1023, 'n'));
        H5Gclose(channel);
        H5Fclose(file);
    }
    LumivoxTest::LogCapture log;
    auto reader = Open(path);
    // A bad attribute costs only its own value; the file still opens.
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(reader->GetUnits(), "");
    EXPECT_TRUE(log.Contains("\"Unit\" is longer than 1023 bytes")) << log.Text();
    // 1,023 bytes is still accepted.
    EXPECT_EQ(reader->GetChannelNames(), std::vector<std::string>{"Channel 1: " + std::string(1023, 'n')});
}

TEST_F(HDF5ReaderTest, ChannelNamesCountFromOne)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(8, 8, 2);
    spec.channels = 3;
    const std::string path = Write(spec);
    {
        // Names are added for channels 1 and 3 only, so the second entry must come out with its
        // number and an empty name rather than be skipped.
        hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t first = H5Gcreate2(file, "DataSetInfo/Channel 1", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ImarisTestSupport::WriteTextAttribute(first, "Name", "DAPI");
        H5Gclose(first);
        hid_t third = H5Gcreate2(file, "DataSetInfo/Channel 3", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ImarisTestSupport::WriteTextAttribute(third, "Name", "GFP");
        H5Gclose(third);
        H5Fclose(file);
    }
    auto reader = Open(path);
    EXPECT_EQ(reader->GetChannelNames(),
              (std::vector<std::string>{"Channel 1: DAPI", "Channel 2: ", "Channel 3: GFP"}));
    // Indices given here count from zero, the names from one, so index 0 selects "Channel 1". The
    // label keeps the number the channel has in the file.
    reader->SetIncludedChannels({0});
    EXPECT_EQ(reader->GetChannelNames(), std::vector<std::string>{"Channel 1: DAPI"});
}

TEST_F(HDF5ReaderTest, DataRangeUsageIsTheHighestHistogramBinInUse)
{
    // Adds a histogram to one channel of level 0. Bin 0 gets 1000 and the chosen bin 3, the rest
    // stay zero, so `bin` is the highest one in use; it must be below `bins`.
    auto writeHistogram = [](hid_t file, int frame, int channel, int bin, hsize_t bins = 256) {
        const std::string group = "DataSet/ResolutionLevel 0/TimePoint " + std::to_string(frame) + "/Channel " +
                                  std::to_string(channel);
        hid_t parent = H5Gopen2(file, group.c_str(), H5P_DEFAULT);
        hid_t space = H5Screate_simple(1, &bins, nullptr);
        hid_t data = H5Dcreate2(parent, "Histogram", H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        std::vector<uint64_t> counts(bins, 0);
        counts[0] = 1000;
        counts[size_t(bin)] = 3;
        H5Dwrite(data, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data());
        H5Dclose(data);
        H5Sclose(space);
        H5Gclose(parent);
    };
    // The file's own count of time points, and one stating 100000 over its
    // two: only the time points the file holds are looked at, at once.
    for (const int stated : {0, 100000}) {
        SCOPED_TRACE(stated);
        FixtureSpec spec;
        spec.size = glm::ivec3(8, 8, 2);
        spec.frames = 2;
        spec.statedFrames = stated;
        spec.channels = 2;
        const std::string path = Write(spec, "stated-" + std::to_string(stated) + ".ims");
        {
            hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
            writeHistogram(file, 0, 0, 40);
            writeHistogram(file, 1, 0, 51);
            // Channel 1 of frame 0 has no histogram; frame 1's has the wrong
            // length and is not looked at.
            writeHistogram(file, 1, 1, 300, 512);
            H5Fclose(file);
        }
        auto reader = Open(path);
        const auto start = std::chrono::steady_clock::now();
        // The maximum is taken over the time points: bin 40 in the first and 51 in the second give
        // 51 / 255 = 0.2.
        EXPECT_FLOAT_EQ(reader->GetDataRangeUsage(), 51.0f / 255.0f);
        // Probing 100000 time points one by one would be likely to exceed this limit, so it guards
        // the bound on the loop, not the speed of one lookup.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        reader->SetIncludedChannels({1});
        // Channel 1 has only the histogram of the wrong length, which counts as none.
        EXPECT_EQ(reader->GetDataRangeUsage(), 0.0f);
    }
}

TEST_F(HDF5ReaderTest, InterleavesAtMostFourChannelsOrTheIncludedOnes)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(10, 6, 3);
    spec.channels = 6;
    auto reader = Open(Write(spec));
    // Six channels are stored, but without a selection a block carries just the first four.
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
    const glm::ivec3 offset(1, 2, 0);
    Raster all = reader->ReadBlock(offset, glm::ivec3(5, 4, 3), 0, 0);
    EXPECT_EQ(all.GetDataType(), Raster::RGBA16);
    // Block voxel (3, 2, 1) plus the offset (1, 2, 0) is volume voxel (4, 4, 1).
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Get<uint16_t>(all, 3, 2, 1, c), PatternValue(4, 4, 1, 0, 0, c, 2)) << c;

    // The selection applies to reads that follow on the same reader, and the type of the raster
    // shrinks with it from four components to one.
    reader->SetIncludedChannels({2});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::SingleChannel);
    Raster one = reader->ReadBlock(offset, glm::ivec3(5, 4, 3), 0, 0);
    EXPECT_EQ(one.GetDataType(), Raster::R16);
    ExpectBlockMatches<uint16_t>(one, spec, offset, 0, 0, 2);

    // The order of the selection is kept: component 0 is channel 5 and component 1 is channel 0.
    // Channel 5 lies beyond the first four, so a selection is the way to reach it.
    reader->SetIncludedChannels({5, 0});
    Raster two = reader->ReadBlock(offset, glm::ivec3(5, 4, 3), 0, 0);
    EXPECT_EQ(two.GetDataType(), Raster::RG16);
    EXPECT_EQ(Get<uint16_t>(two, 0, 0, 0, 0), PatternValue(1, 2, 0, 0, 0, 5, 2));
    EXPECT_EQ(Get<uint16_t>(two, 0, 0, 0, 1), PatternValue(1, 2, 0, 0, 0, 0, 2));
}

TEST_F(HDF5ReaderTest, CountsAtMostEightLevels)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(1024, 1024, 2);
    // Ten levels are written and eight counted, so the last two are out of reach of a caller that
    // trusts the count.
    spec.levels = 10;
    EXPECT_EQ(Open(Write(spec))->GetResolutionLayersCount(), 8);
}

TEST_F(HDF5ReaderTest, TimePointsBeyondTheFileReadAsZerosWithoutTouchingIt)
{
    FixtureSpec spec;
    spec.frames = 2;
    auto reader = Open(Write(spec));
    // Time points count from zero, so 2 is the first one past the end of a file with two.
    Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 4), 2, 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(block.GetSize(), glm::ivec3(4));
    EXPECT_EQ(block.GetDataType(), Raster::R16);
    const std::vector<uint8_t> bytes = RasterTestSupport::AllBytes(block);
    // Compares all bytes, not a sample, so a block handed out without being cleared would show.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
    ExpectBlockMatches<uint16_t>(reader->ReadBlock(glm::ivec3(0), glm::ivec3(4), 1, 0), spec, glm::ivec3(0), 0, 1, 0);
}

TEST_F(HDF5ReaderTest, ABlockWhoseBytesDoNotFit64BitsIsRefusedUnread)
{
    // 2^20 x 18867 x 1864863099 voxels of 8 bits: 2^65 + 2^20 bytes, 1 MiB
    // if the product wrapped. The data (2 x 2 x 2) lie inside the box, so a
    // read into a wrapped buffer would write its second plane 18867 MiB
    // past it.
    FixtureSpec spec;
    // size is what the data sets hold and statedSize what the attributes claim; the two are kept
    // apart so that a tiny file can ask for a huge box.
    spec.size = glm::ivec3(2);
    spec.statedSize = glm::ivec3(1 << 20, 18867, 1864863099);
    spec.bytes = 1;
    const std::string path = Write(spec);
    auto reader = Open(path);
    ASSERT_TRUE(reader->IsOpen());
    // The reader reports the stated size as it is and the true one separately, so opening succeeds
    // despite the mismatch.
    EXPECT_EQ(reader->GetSize(), spec.statedSize);
    EXPECT_EQ(reader->GetStoredExtent(), glm::ivec3(2));
    // The byte count must come back as the overflow marker, not as the wrapped product of 1 MiB,
    // because an allocation of that size would succeed.
    EXPECT_EQ(reader->GetDataSizeForBlock(spec.statedSize), SB::kSizeOverflow);

    LumivoxTest::LogCapture log;
    // Both ways of reading have to refuse before allocating, and they do so with an invalid raster
    // and a log line instead of an exception.
    EXPECT_FALSE(reader->ReadBlockOfChannel(glm::ivec3(0), spec.statedSize, 0, 0, 0).Valid());
    EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), spec.statedSize, 0, 0).Valid());
    EXPECT_TRUE(log.Contains(path + ": a block of 1048576 x 18867 x 1864863099 voxels cannot be held in memory"))
        << log.Text();
}

TEST_F(HDF5ReaderTest, AWrongLevelIsAnAssertion)
{
    FixtureSpec spec;
    spec.levels = 2;
    auto reader = Open(Write(spec));
    // Created after Open, so only assertions raised by the read are counted.
    AssertLog asserts;
    // The file has levels 0 and 1, so 2 is the first invalid one. Unlike bad file contents, which
    // are logged, a wrong level is an error of the calling code.
    Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4), 0, 2);
    EXPECT_TRUE(asserts.Contains("Wrong resolution layer"));
    // The block is still of the asked size, and empty.
    EXPECT_EQ(block.GetSize(), glm::ivec3(4));
}

TEST_F(HDF5ReaderTest, PointSetsStopAtTheFirstMissingGroupAndStartAtTheCorner)
{
    FixtureSpec spec;
    spec.extMin = glm::vec3(-5.0f, 10.0f, 0.0f);
    spec.points = {{{1.0f, 2.0f, 3.0f, 0.5f}, {-5.0f, 10.0f, 0.0f, 1.0f}}, {{7.0f, 7.0f, 7.0f, 1.0f}}};
    // The second set is stored as number 2. The search for sets ends at the missing number 1, so
    // that set is not found and one set remains.
    spec.pointGroupNumbers = {0, 2}; // no "Points1"
    auto reader = Open(Write(spec));
    const auto counts = reader->GetCounts();
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(counts[0].size(), 2u);
    // Positions are given relative to the minimum corner: (1, 2, 3) - (-5, 10, 0) = (6, -8, 3).
    // The fourth stored value, the radius, is dropped.
    EXPECT_EQ(counts[0][0], glm::vec3(6.0f, -8.0f, 3.0f));
    // A point lying on the corner itself becomes the origin.
    EXPECT_EQ(counts[0][1], glm::vec3(0.0f));
}

TEST_F(HDF5ReaderTest, FilamentGraphsKeepTheirOwnVertices)
{
    FixtureSpec spec;
    spec.extMin = glm::vec3(1.0f, 0.0f, 0.0f);
    FixtureSpec::Filament first;
    // A vertex is x, y, z and the radius, followed by a fifth value that the graph does not take
    // over. Segments refer to vertices by their index within the same filament.
    first.vertices = {{{1, 1, 1, 0.5f, 9}}, {{2, 2, 2, 0.25f, 9}}};
    first.segments = {{{0, 1}}};
    FixtureSpec::Filament second;
    second.vertices = {{{5, 5, 5, 1, 0}}, {{6, 6, 6, 1, 0}}, {{7, 7, 7, 1, 0}}};
    // The second filament has vertices 0 to 2, so the segment to 7 must be dropped. Added to the
    // two vertices of the first filament, its index 7 would not exist in the joined graph either.
    second.segments = {{{0, 1}}, {{1, 2}}, {{2, 7}}}; // the last names no vertex of its group
    spec.filaments = {first, second};
    auto reader = Open(Write(spec));
    const SWCP::Graph graph = reader->GetSWCGraph();
    // The vertices of both filaments are joined into one list, 2 + 3 = 5.
    ASSERT_EQ(graph.vertices.size(), 5u);
    EXPECT_EQ(graph.vertices[0].id, 0);
    EXPECT_DOUBLE_EQ(graph.vertices[0].x, 0.0); // shifted by -ExtMin0
    EXPECT_FLOAT_EQ(graph.vertices[1].radius, 0.25f);
    EXPECT_EQ(graph.vertices[2].id, 2);
    EXPECT_DOUBLE_EQ(graph.vertices[2].y, 5.0);
    // One segment of the first filament and two valid ones of the second.
    ASSERT_EQ(graph.edges.size(), 3u);
    EXPECT_EQ(graph.edges[0].idParent, 0);
    EXPECT_EQ(graph.edges[0].idChild, 1);
    // The indices of the second filament are moved up by the two vertices before it: its segment
    // 0-1 becomes 2-3, and 1-2 becomes 3-4.
    EXPECT_EQ(graph.edges[1].idParent, 2);
    EXPECT_EQ(graph.edges[2].idChild, 4);
    // The reader leaves the roots unset, so users of the graph must not expect them here.
    EXPECT_TRUE(graph.rootIDs.empty());
}

TEST_F(HDF5ReaderTest, AFileWithoutSceneHasNoPointsAndNoGraph)
{
    auto reader = Open(Write(FixtureSpec()));
    EXPECT_TRUE(reader->GetCounts().empty());
    EXPECT_TRUE(reader->GetSWCGraph().vertices.empty());
}

TEST_F(HDF5ReaderTest, MissingGeometryFallsBackToTheData)
{
    FixtureSpec spec;
    spec.size = glm::ivec3(12, 10, 4);
    spec.frames = 3;
    // Without these two groups the file states neither size, extent nor number of time points.
    // Size and time points then come from the data themselves, and the voxel size becomes 1 on
    // each axis.
    spec.imageInfo = false;
    spec.timeInfo = false;
    auto reader = Open(Write(spec));
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(reader->GetSize(), glm::ivec3(12, 10, 4));
    EXPECT_EQ(reader->GetFrameCount(), 3);
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(1.0f));
}

TEST_F(HDF5ReaderTest, AFileThatIsNotHDF5LeavesTheReaderUnopened)
{
    const std::string path = (m_dir / "broken.ims").string();
    std::ofstream(path) << "not an HDF5 file";
    AssertLog asserts;
    LumivoxTest::LogCapture log;
    // Calls OpenHDF5 directly to show what a caller receives for a broken file: a valid provider
    // holding an unopened reader.
    DataProvider provider = OpenHDF5(path);
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_TRUE(log.Contains("E: " + path + " cannot be opened as an HDF5 file")) << log.Text();
    ASSERT_TRUE(provider.Valid());
    HDF5Reader* reader = provider.GetNativeHDF5Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->IsOpen());
    // The getters stay usable on an unopened reader and report zero sizes and counts, so code that
    // loops over them does nothing.
    EXPECT_EQ(reader->GetSize(), glm::ivec3(0));
    EXPECT_EQ(reader->GetFrameCount(), 0);
    EXPECT_EQ(reader->GetResolutionLayersCount(), 0);
    EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(4), 0, 0).Valid());
    EXPECT_TRUE(reader->GetCounts().empty());
    // A missing file as well.
    EXPECT_FALSE(OpenHDF5((m_dir / "missing.ims").string()).GetNativeHDF5Reader()->IsOpen());
}

TEST_F(HDF5ReaderTest, AFileWithoutVoxelDataIsRefused)
{
    const std::string path = (m_dir / "empty.ims").string();
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // The top group alone makes a well-formed HDF5 file, yet with no level, time point and channel
    // there is nothing to read a voxel type from.
    H5Gclose(H5Gcreate2(file, "DataSet", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Fclose(file);
    EXPECT_FALSE(Open(path)->IsOpen());
}

// Values stored outside the file are never read: not the bytes of a local
// file named by external storage, nor the data sets a virtual data set maps,
// nor the data set of another file an external link names.
TEST_F(HDF5ReaderTest, DataStoredOutsideTheFileAreRefused)
{
    // 8192 bytes, as many as 16 x 16 x 16 voxels of 16 bits need. Every voxel would read as 0x5a5a
    // if the file were used.
    const std::string secret = (m_dir / "secret.bin").string();
    std::ofstream(secret, std::ios::binary) << std::string(16 * 16 * 16 * 2, '\x5a');
    FixtureSpec twoChannels;
    twoChannels.channels = 2;
    // A sound Imaris file serves as the target for the virtual data set and for the external link,
    // so these two cannot fail merely because their source is unreadable.
    const std::string source = Write(FixtureSpec{}, "source.ims");
    const std::string sourceData = "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data";
    for (const std::string kind : {"external", "virtual", "link"}) {
        SCOPED_TRACE(kind);
        const bool isVirtual = kind == "virtual";
        const std::string other = kind == "external" ? secret : source;
        // Replaces the data of one channel by a reference to the other file: a link to a data set,
        // or a data set whose values are kept elsewhere.
        const auto storeOutside = [&](const std::string& path, int channel) {
            if (kind == "link")
                LinkOutside(path, channel, other, sourceData);
            else
                StoreOutside(path, channel, other, isVirtual);
        };
        const std::string first = Write(twoChannels, kind + "0.ims");
        // Channel 0 of level 0 is needed to open the file, so the reference there refuses it at
        // once, with the reason in GetLastError.
        storeOutside(first, 0);
        LumivoxTest::LogCapture log;
        const auto refused = Open(first);
        EXPECT_FALSE(refused->IsOpen());
        EXPECT_NE(refused->GetLastError().find("stored outside the file"), std::string::npos)
            << refused->GetLastError();
        EXPECT_TRUE(log.Contains(first)) << log.Text();

        const std::string second = Write(twoChannels, kind + "1.ims");
        // With the reference in channel 1 the file opens, and the sound channel 0 can still be
        // read.
        storeOutside(second, 1);
        const auto reader = Open(second);
        ASSERT_TRUE(reader->IsOpen());
        EXPECT_EQ(Get<uint16_t>(reader->ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4), 0, 0, 0), 1, 0, 0, 0),
                  PatternValue(1, 0, 0, 0, 0, 0, 2));
        try {
            // The refusal comes from the read itself, as an exception naming the file. Zeros would
            // hide from the user that data are missing.
            reader->ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4), 0, 1, 0);
            ADD_FAILURE() << "the data stored outside the file were read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(second), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("stored outside the file"), std::string::npos) << e.what();
        }
    }
}

// A file on which the HDF5 library itself reads past its buffers (a damaged
// layout message of level 0's data) is refused by the check before the
// library sees it in this process.
TEST_F(HDF5ReaderTest, AFileOnWhichTheLibraryFailsIsRefusedByTheCheck)
{
    // The folder comes from a macro set when the tests are compiled, so the test needs no working
    // directory.
    const std::string path = std::string(LUMIVOX_FUZZ_REGRESSIONS) + "/imaris/layout-reads-past-a-heap-object.ims";
    LumivoxTest::LogCapture log;
    DataProvider provider = OpenHDF5(path);
    HDF5Reader* reader = provider.GetNativeHDF5Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->IsOpen());
    // Finding the text at position 0 means that the message starts with it; what follows is left
    // open.
    EXPECT_EQ(reader->GetLastError().find("the HDF5 library fails on its contents (the check exited with status 1)"),
              0u)
        << reader->GetLastError();
    EXPECT_TRUE(log.Contains("E: " + path + " cannot be opened: the HDF5 library fails on its contents"))
        << log.Text();
    // Output of the separate process is carried over into this one's log under its own prefix.
    EXPECT_TRUE(log.Contains("HDF5 check: ")) << "the check's report reaches the log";
    EXPECT_EQ(reader->GetResolutionLayersCount(), 0);
    EXPECT_TRUE(reader->GetCounts().empty());
}

// The check runs the reader over every part of the file and ends well on a
// sound file and on one the reader refuses itself, which then tells why.
TEST_F(HDF5ReaderTest, TheCheckEndsWellOnFilesTheLibraryCanRead)
{
    // An empty path would mean that no check program was found, and the tests below would then run
    // nothing.
    const std::string& program = HDF5Reader::CheckProgram();
    ASSERT_FALSE(program.empty());
    // Several levels, time points and channels plus points and a filament give the check something
    // to visit in each part of the file.
    FixtureSpec spec;
    spec.size = glm::ivec3(24, 16, 8);
    spec.levels = 2;
    spec.frames = 3;
    spec.channels = 2;
    spec.points = {{glm::vec4(1, 2, 3, 1)}};
    FixtureSpec::Filament filament;
    filament.vertices = {{{1, 2, 3, 1, 0}}, {{0, 1, 1, 1, 0}}};
    filament.segments = {{{0, 1}}};
    spec.filaments = {filament};
    const std::string sound = Write(spec, "sound.ims");
    const std::string notHdf5 = (m_dir / "text.ims").string();
    std::ofstream(notHdf5) << "not an HDF5 file";
    // The check takes the process id of its caller first and then the file.
    const std::string caller = std::to_string(getpid());
    for (const std::string& path : {sound, notHdf5}) {
        const HelperProgram::Outcome outcome = HelperProgram::Run(program, {caller, path}, 60, "check: ");
        // A file that is no HDF5 at all counts as a good ending too, since the library rejects it
        // without failing; the refusal is left to the reader.
        EXPECT_TRUE(outcome.Succeeded()) << path << ": " << outcome.Describe(60);
    }
    // Only its caller runs it.
    EXPECT_EQ(HelperProgram::Run(program, {"1", sound}, 60, "check: ").status, 2);
    EXPECT_EQ(HelperProgram::Run(program, {caller}, 60, "check: ").status, 2);

    EXPECT_TRUE(Open(sound)->IsOpen());
    EXPECT_EQ(Open(notHdf5)->GetLastError(), "the HDF5 library cannot open it");

    // A host that ignores SIGCHLD never learns the check's status: its last
    // line tells, and a check that broke off still refuses the file.
    struct sigaction ignore {}, previous{};
    // With SIGCHLD ignored the system discards the status of a finished child, so waiting for it
    // yields none.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    // The results are kept and judged only after the old handler is back, so that the changed
    // signal setting does not reach other tests.
    const bool soundOpens = Open(sound)->IsOpen();
    const std::string damaged = std::string(LUMIVOX_FUZZ_REGRESSIONS) + "/imaris/layout-reads-past-a-heap-object.ims";
    const bool damagedOpens = Open(damaged)->IsOpen();
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(soundOpens);
    EXPECT_FALSE(damagedOpens);
}

// The check asks for every data set the reader can come to open, not only
// what opening reads: a crash at any of them refuses the file, naming how
// the check ended.
TEST_F(HDF5ReaderTest, TheCheckReachesEveryDataSetTheReaderCanOpen)
{
    // Levels, time points and channels are chosen so that the names below include the last of
    // each, which an incomplete walk would miss.
    FixtureSpec spec;
    spec.size = glm::ivec3(16, 8, 4);
    spec.levels = 3;
    spec.frames = 3;
    spec.channels = 2;
    spec.points = {{glm::vec4(1, 2, 3, 1)}};
    FixtureSpec::Filament filament;
    filament.vertices = {{{1, 2, 3, 1, 0}}};
    spec.filaments = {filament};
    const std::string path = Write(spec);
    // Removes the variable when the test ends, also when a failed assertion or an exception ends
    // it early. Left set, it would make checks in later tests crash.
    struct Unset {
        ~Unset() { unsetenv("LUMIVOX_HDF5_CHECK_CRASH_AT"); }
    } unset;
    // Each entry is a part of a data set's path. The first is the last channel of the last time
    // point of the coarsest level; the others cover histograms, points and filaments.
    for (const char* dataSet : {"ResolutionLevel 2/TimePoint 2/Channel 1/Data", "TimePoint 1/Channel 1/Histogram",
                                "CoordsXYZR", "Vertices", "Segments"}) {
        SCOPED_TRACE(dataSet);
        // The check runs as a child process and inherits the variable, which makes it crash on
        // reaching the named data set.
        setenv("LUMIVOX_HDF5_CHECK_CRASH_AT", dataSet, 1);
        LumivoxTest::LogCapture log;
        const auto reader = Open(path);
        EXPECT_FALSE(reader->IsOpen());
        // Signal 6 is SIGABRT. Being told as a crash, it is distinct from an ending with a status.
        EXPECT_EQ(reader->GetLastError().find("the HDF5 library fails on its contents (the check crashed (signal 6))"),
                  0u)
            << reader->GetLastError();
        EXPECT_TRUE(log.Contains("E: " + path + " cannot be opened: ")) << log.Text();
    }
    // Not beyond the time points and channels the file holds.
    setenv("LUMIVOX_HDF5_CHECK_CRASH_AT", "ResolutionLevel 0/TimePoint 3/Channel 0/Data", 1);
    EXPECT_TRUE(Open(path)->IsOpen());
}

TEST_F(HDF5ReaderTest, ConcurrentReadsGetTheirOwnBoxes)
{
    // Three levels and two channels make neighbouring reads differ in data set as well as in
    // position, so a mixed-up read gives a wrong value.
    FixtureSpec spec;
    spec.size = glm::ivec3(64, 64, 16);
    spec.levels = 3;
    spec.channels = 2;
    auto reader = Open(Write(spec));
    // Shared by all the threads, hence atomic.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int level = (t + i) % 3;
                // The offsets fit level 0 but often pass the end of the coarser levels, so both
                // data and zeros are expected among the 120 reads.
                const glm::ivec3 offset((t * 7 + i) % 40, (i * 5) % 40, i % 8);
                Raster block = reader->ReadBlock(offset, glm::ivec3(9, 7, 5), 0, level);
                const glm::ivec3 extent = LevelSize(spec.size, level);
                // The volume position of block voxel (4, 3, 2), the one compared. For t = 0 and i
                // = 5 the level is 2 and the offset (5, 25, 5), which gives (9, 28, 7); that is
                // outside the 16 x 16 x 4 voxels of the level, so 0 is expected.
                const glm::ivec3 p = offset + glm::ivec3(4, 3, 2);
                const bool inside = glm::all(glm::lessThan(p, extent));
                const uint16_t expected = inside ? uint16_t(PatternValue(p.x, p.y, p.z, level, 0, 1, 2)) : 0;
                if (!block.Valid() || Get<uint16_t>(block, 4, 3, 2, 1) != expected)
                    ++failures;
            }
        });
    }
    // The threads use the reader and the counter by reference, so all of them must have ended
    // before the count is read and the locals go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(HDF5ReaderTest, ReportsWhetherTheLibraryLocksItself)
{
    hbool_t safe = 0;
    // Asks the library itself how it was built, as the reference for the reader's own answer.
    H5is_library_threadsafe(&safe);
    EXPECT_EQ(HDF5Reader::LibraryIsThreadSafe(), safe != 0);
    // Taking the lock twice on one thread must not deadlock.
    HDF5Reader::LibraryLock outer;
    // If the lock could not be taken again by its holder, the test would hang on this line.
    HDF5Reader::LibraryLock inner;
}

// A file written by other software (h5py): the attributes are plain strings
// rather than arrays of characters.
TEST_F(HDF5ReaderTest, ReadsAFileWrittenByH5py)
{
    const std::string path = (m_dir / "h5py.ims").string();
    const std::string script = (m_dir / "write.py").string();
    // The script writes its shapes as z, y, x and gives the attributes in different forms: a plain
    // string, an array of single characters and a byte string. The reader has to take each of
    // them. The stream closes at the end of the statement, so the script is complete before Python
    // starts.
    std::ofstream(script) << R"(import sys, h5py, numpy as np
with h5py.File(sys.argv[1], 'w') as f:
    for level, (z, y, x) in enumerate([(4, 20, 30), (2, 10, 15)]):
        data = (np.arange(z * y * x, dtype=np.uint32).reshape(z, y, x) * 3 + level) % 65535
        f.create_dataset('DataSet/ResolutionLevel %d/TimePoint 0/Channel 0/Data' % level, data=data.astype(np.uint16))
    image = f.create_group('DataSetInfo/Image')
    image.attrs['X'] = '30'
    image.attrs.create('Y', np.array([b'2', b'0'], dtype='S1'))
    image.attrs['Z'] = np.bytes_(b'4')
    for axis, extent in enumerate([15.0, 10.0, 8.0]):
        image.attrs['ExtMin%d' % axis] = '0'
        image.attrs['ExtMax%d' % axis] = str(extent)
    image.attrs['Unit'] = 'um'
    f.create_group('DataSetInfo/TimeInfo').attrs['FileTimePoints'] = np.array([b'1'], dtype='S1')
    f.create_dataset('Scene/Content/Points0/CoordsXYZR', data=np.array([[1, 2, 3, 4]], dtype=np.float32))
)";
    // The quotes keep a temporary path with spaces together as one argument.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + path + "'";
    // Stops the test when the script fails, for without the file every check below would fail for
    // a misleading reason.
    ASSERT_EQ(std::system(command.c_str()), 0) << "h5py (python3-h5py) is needed to write this fixture";

    auto reader = Open(path);
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_EQ(reader->GetSize(), glm::ivec3(30, 20, 4));
    EXPECT_EQ(reader->GetResolutionLayersCount(), 2);
    EXPECT_EQ(reader->GetFrameCount(), 1);
    // 15 / 30, 10 / 20 and 8 / 4, from the extents and sizes in the script.
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(reader->GetUnits(), std::string("\xB5m", 2));
    // Reads level 1, which is smaller than level 0 on every axis, so the box passes its end in x,
    // y and z.
    Raster block = reader->ReadBlock(glm::ivec3(10, 5, 1), glm::ivec3(8, 8, 2), 0, 1);
    // Level 1 is 15 x 10 x 2: voxel (10, 5, 1) is element 1 * 150 + 5 * 15 + 10.
    EXPECT_EQ(Get<uint16_t>(block, 0, 0, 0), (235 * 3 + 1) % 65535);
    EXPECT_EQ(Get<uint16_t>(block, 5, 0, 0), 0); // x 15 is beyond level 1
    ASSERT_EQ(reader->GetCounts().size(), 1u);
    // The minimum corner is zero, so the point keeps its coordinates and only the fourth value is
    // dropped.
    EXPECT_EQ(reader->GetCounts()[0][0], glm::vec3(1.0f, 2.0f, 3.0f));
}

} // namespace
