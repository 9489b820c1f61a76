#include "volumesources/Nd2Library.h"
#include "volumesources/Nd2Reader.h"
#include "volumesources/OpeningFunctions.h"
#include "support/LogCapture.h"
#include "foundation/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using RasterTestSupport::Get;

namespace {

// An ND2 library in memory: one file whose attributes, metadata and loops
// the test sets. Sample k of component c at (x, y) of the plane with
// sequence index i has the value Sample(i, x, y, c).
struct FakeNd2File {
    int width = 5;
    int height = 3;
    int bits = 8;
    int components = 1;
    const char* metadata = nullptr; // null: the library has none
    std::vector<std::pair<std::string, uint32_t>> loops;

    // What the reader did.
    std::vector<std::string> openedPaths;
    std::vector<uint32_t> requestedIndices;
    int closes = 0;
    int freedStrings = 0;
    // Raised by InitPicture and lowered by DestroyPicture, so zero at the end means each picture
    // was released.
    int livePictures = 0;
    bool refuseOpen = false;

    // For index 17, x 4, y 2, c 0 this gives 1700 + 20 + 4 = 1724; an 8-bit sample keeps only the
    // low byte, 188.
    static uint32_t Sample(uint32_t index, int x, int y, int c) { return index * 100 + y * 10 + x + c * 50; }
};

// The fake functions capture nothing and find the current test's file here, so it must be set
// during each call to them.
FakeNd2File* g_file = nullptr;
// Any nonzero value will do, since the fake returns 0 for a refused open.
constexpr Nd2Sdk::FileHandle kHandle = 0x1234;

// Allocates with malloc, terminator included, because FileFreeString releases the text with free.
char* CopyText(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The table is built once and shared by the tests. That works because its functions look at g_file
// when called, not when the table is made.
const Nd2Sdk::Functions& FakeNd2Functions()
{
    static Nd2Sdk::Functions functions = [] {
        Nd2Sdk::Functions f;
        f.FileOpenForReadUtf8 = [](const char* path) -> Nd2Sdk::FileHandle {
            g_file->openedPaths.emplace_back(path);
            return g_file->refuseOpen ? 0 : kHandle;
        };
        f.FileGetAttributes = [](Nd2Sdk::FileHandle file) -> char* {
            EXPECT_EQ(file, kHandle);
            // Built anew on each call, so a test can change the size or sample layout between two
            // opens.
            return CopyText("{\"widthPx\":" + std::to_string(g_file->width) +
                            ",\"heightPx\":" + std::to_string(g_file->height) +
                            ",\"componentCount\":" + std::to_string(g_file->components) +
                            ",\"bitsPerComponentInMemory\":" + std::to_string(g_file->bits) + "}");
        };
        f.FileGetMetadata = [](Nd2Sdk::FileHandle) -> char* {
            return g_file->metadata ? CopyText(g_file->metadata) : nullptr;
        };
        f.FileFreeString = [](char* text) {
            ++g_file->freedStrings;
            std::free(text);
        };
        f.FileGetCoordSize = [](Nd2Sdk::FileHandle) { return static_cast<uint32_t>(g_file->loops.size()); };
        f.FileGetCoordInfo = [](Nd2Sdk::FileHandle, uint32_t coord, char* type, int32_t maxTypeSize) {
            EXPECT_EQ(maxTypeSize, 128);
            // strncpy leaves no terminator if the name fills the buffer; the loop names used here
            // are far shorter than 128.
            std::strncpy(type, g_file->loops.at(coord).first.c_str(), static_cast<size_t>(maxTypeSize));
            return g_file->loops.at(coord).second;
        };
        f.InitPicture = [](Nd2Sdk::Picture* picture, uint32_t width, uint32_t height, uint32_t bits,
                           uint32_t components) -> size_t {
            picture->width = width;
            picture->height = height;
            picture->bitsPerComponent = bits;
            picture->components = components;
            // Whole bytes per sample, then the row is rounded up to a multiple of 4. Five 8-bit
            // pixels take 5 bytes and are padded to 8; five 12-bit pixels take 10 and are padded
            // to 12.
            picture->widthBytes = ((bits + 7) / 8 * components * width + 3) / 4 * 4;
            picture->size = picture->widthBytes * height;
            picture->imageData = std::calloc(picture->size, 1);
            ++g_file->livePictures;
            return picture->size;
        };
        f.FileGetImageData = [](Nd2Sdk::FileHandle, uint32_t index, Nd2Sdk::Picture* picture) -> Nd2Sdk::Result {
            g_file->requestedIndices.push_back(index);
            const uint32_t bytes = (picture->bitsPerComponent + 7) / 8;
            auto* data = static_cast<uint8_t*>(picture->imageData);
            for (uint32_t y = 0; y < picture->height; ++y)
                for (uint32_t x = 0; x < picture->width; ++x)
                    for (uint32_t c = 0; c < picture->components; ++c) {
                        const uint32_t value = FakeNd2File::Sample(index, x, y, c);
                        // Copies the low bytes of the integer, which assumes a little-endian
                        // machine. For 32-bit samples the integer's bits are stored as they are,
                        // not converted to a float.
                        std::memcpy(data + y * picture->widthBytes + (x * picture->components + c) * bytes, &value,
                                    bytes);
                    }
            return Nd2Sdk::Ok;
        };
        f.DestroyPicture = [](Nd2Sdk::Picture* picture) {
            std::free(picture->imageData);
            picture->imageData = nullptr;
            --g_file->livePictures;
        };
        f.FileClose = [](Nd2Sdk::FileHandle file) {
            EXPECT_EQ(file, kHandle);
            ++g_file->closes;
        };
        return f;
    }();
    return functions;
}

class Nd2ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_file = &m_file;
        Nd2Sdk::SetFunctionsForTesting(&FakeNd2Functions());
    }
    void TearDown() override
    {
        // The fake table is taken out before the pointer is cleared, so no fake function can be
        // reached while g_file is null.
        Nd2Sdk::SetFunctionsForTesting(nullptr);
        g_file = nullptr;
    }

    FakeNd2File m_file;
};

// Loops are listed from the outermost to the innermost, and the last one varies fastest in the
// sequence index.
struct LoopOrderRow {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> loops;
    uint32_t expectedIndexOfSlice3Frame2;
    uint32_t expectedIndexOfSlice4Frame2;
};

// With 20 slices outside 5 frames, slice 3 of frame 2 is 3 * 5 + 2 = 17. With the frames outside
// it is 3 + 2 * 20 = 43, and a position loop placed before them leaves that unchanged.
TEST_F(Nd2ReaderTest, LoopOrderChoosesTheSequenceIndexOfEachPlane)
{
    const LoopOrderRow rows[] = {
        {"z outer", {{"ZStackLoop", 20}, {"TimeLoop", 5}}, 3 * 5 + 2, 4 * 5 + 2},
        {"time outer", {{"TimeLoop", 5}, {"ZStackLoop", 20}}, 3 + 2 * 20, 4 + 2 * 20},
        {"other loops ignored", {{"XYPosLoop", 7}, {"TimeLoop", 5}, {"ZStackLoop", 20}}, 43, 44},
    };
    for (const LoopOrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        m_file.loops = row.loops;
        // The file object outlives each row, so the record of the previous row has to be dropped
        // before the exact comparison below.
        m_file.requestedIndices.clear();
        Nd2Reader reader;
        reader.OpenFile("/data/cells.nd2");
        ASSERT_TRUE(reader.LastOpenFileSucceeded());
        EXPECT_EQ(reader.GetSize(), glm::ivec3(5, 3, 20));
        EXPECT_EQ(reader.GetFrameCount(), 5);
        EXPECT_EQ(reader.SequenceIndex(3, 2), row.expectedIndexOfSlice3Frame2);

        // The box starts at slice 3 and is two deep, so exactly slices 3 and 4 must be requested,
        // in that order and once each.
        const Raster block = reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(5, 3, 2), 2);
        EXPECT_EQ(m_file.requestedIndices,
                  (std::vector<uint32_t>{row.expectedIndexOfSlice3Frame2, row.expectedIndexOfSlice4Frame2}));
        EXPECT_EQ(Get<uint8_t>(block, 4, 2, 0),
                  static_cast<uint8_t>(FakeNd2File::Sample(row.expectedIndexOfSlice3Frame2, 4, 2, 0)));
        EXPECT_EQ(Get<uint8_t>(block, 1, 0, 1),
                  static_cast<uint8_t>(FakeNd2File::Sample(row.expectedIndexOfSlice4Frame2, 1, 0, 0)));
    }
    EXPECT_EQ(m_file.livePictures, 0);
}

TEST_F(Nd2ReaderTest, SinglePlaneFileHasOneSliceOneFrameAndUnitVoxels)
{
    // A volume entry without axesCalibration, so the reader has to fall back to a voxel size of 1.
    m_file.metadata = R"({"channels":[{"volume":{"cameraTransformationMatrix":[1,0,0,1]}}]})";
    Nd2Reader reader;
    reader.OpenFile("/data/single.nd2");
    ASSERT_TRUE(reader.LastOpenFileSucceeded());
    EXPECT_EQ(m_file.openedPaths, std::vector<std::string>{"/data/single.nd2"});
    EXPECT_EQ(reader.GetSize(), glm::ivec3(5, 3, 1));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
    // The fake hands out two strings during the open, and both must come back to be freed.
    EXPECT_EQ(m_file.freedStrings, 2); // attributes and metadata

    const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 1), 0);
    EXPECT_EQ(m_file.requestedIndices, std::vector<uint32_t>{0});
    EXPECT_EQ(Get<uint8_t>(plane, 3, 2, 0), FakeNd2File::Sample(0, 3, 2, 0));
}

// The second channel carries a different calibration, so reading the wrong entry would give 9 on
// each axis.
TEST_F(Nd2ReaderTest, VoxelSizeComesFromTheFirstChannelsAxesCalibration)
{
    m_file.metadata = R"({"channels":[{"volume":{"axesCalibration":[0.25,0.5,2.0]}},
                                      {"volume":{"axesCalibration":[9,9,9]}}]})";
    Nd2Reader reader;
    reader.OpenFile("/data/calibrated.nd2");
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 2.0f));
}

struct SampleLayoutRow {
    const char* name;
    int bits;
    int components;
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
};

// Sample width rounds up to a whole type, so 12 bits become UINT16. Five components are reduced to
// one channel, yet the picture still holds five per pixel and the copy must step over the other
// four.
TEST_F(Nd2ReaderTest, SampleLayoutGivesTypeAndChannelsAndEveryComponentIsCopied)
{
    const SampleLayoutRow rows[] = {
        {"12-bit camera", 12, 1, ProjectIO::UINT16, ProjectIO::SingleChannel},
        {"8-bit RGB", 8, 3, ProjectIO::UINT8, ProjectIO::ThreeChannels},
        {"16-bit two channels", 16, 2, ProjectIO::UINT16, ProjectIO::TwoChannels},
        {"float", 32, 1, ProjectIO::FLOAT, ProjectIO::SingleChannel},
        {"five components keep the first", 8, 5, ProjectIO::UINT8, ProjectIO::SingleChannel},
    };
    for (const SampleLayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        m_file.bits = row.bits;
        m_file.components = row.components;
        Nd2Reader reader;
        reader.OpenFile("/data/layout.nd2");
        EXPECT_EQ(reader.GetDataType(), row.type);
        EXPECT_EQ(reader.GetChannelsCount(), row.channels);

        // A box away from the plane's corner: rows of 5 pixels are padded in
        // the picture, so a wrong row pitch shows in the lower row.
        const Raster block = reader.ReadBlock(glm::ivec3(1, 1, 0), glm::ivec3(3, 2, 1), 0);
        // Runs over the channels the reader reports, not the file's components, so in the
        // five-component row only component 0 is compared.
        for (int c = 0; c < row.channels; ++c) {
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    // The box starts at (1, 1), so voxel (0, 0) of the block is pixel (1, 1) of
                    // the plane: 10 + 1 = 11 for component 0.
                    const uint32_t expected = FakeNd2File::Sample(0, x + 1, y + 1, c);
                    if (row.type == ProjectIO::UINT8)
                        EXPECT_EQ(Get<uint8_t>(block, x, y, 0, c), static_cast<uint8_t>(expected));
                    else if (row.type == ProjectIO::UINT16)
                        EXPECT_EQ(Get<uint16_t>(block, x, y, 0, c), expected);
                    else
                        EXPECT_EQ(Get<uint32_t>(block, x, y, 0, c), expected); // the float's bits
                }
            }
        }
    }
}

// The plane is 5 x 3 with two slices, and the box starts at (3, 2, 1). Only x 3 and 4 of row 2 in
// slice 1 lie inside, with the values 123 and 124; slice 2 doesn't exist and must not be
// requested.
TEST_F(Nd2ReaderTest, BoxOutsideThePlanesReadsZeros)
{
    m_file.loops = {{"ZStackLoop", 2}};
    Nd2Reader reader;
    reader.OpenFile("/data/small.nd2");
    const Raster block = reader.ReadBlock(glm::ivec3(3, 2, 1), glm::ivec3(4, 4, 3), 0);
    EXPECT_EQ(m_file.requestedIndices, std::vector<uint32_t>{1});
    EXPECT_EQ(Get<uint8_t>(block, 0, 0, 0), FakeNd2File::Sample(1, 3, 2, 0));
    EXPECT_EQ(Get<uint8_t>(block, 1, 0, 0), FakeNd2File::Sample(1, 4, 2, 0));
    EXPECT_EQ(Get<uint8_t>(block, 2, 0, 0), 0);
    EXPECT_EQ(Get<uint8_t>(block, 0, 1, 0), 0);
    EXPECT_EQ(Get<uint8_t>(block, 0, 0, 1), 0);
}

TEST_F(Nd2ReaderTest, ReopeningClosesTheFirstFileAndResetsItsLoops)
{
    m_file.loops = {{"TimeLoop", 4}, {"ZStackLoop", 6}};
    {
        Nd2Reader reader;
        reader.OpenFile("/data/first.nd2");
        EXPECT_EQ(reader.GetFrameCount(), 4);
        // The next open finds no loops, so a leftover count of 4 frames or 6 slices would show in
        // the checks below.
        m_file.loops.clear();
        reader.OpenFile("/data/second.nd2");
        EXPECT_EQ(m_file.closes, 1);
        EXPECT_EQ(reader.GetSize(), glm::ivec3(5, 3, 1));
        EXPECT_EQ(reader.GetFrameCount(), 1);

        m_file.refuseOpen = true;
        reader.OpenFile("/data/missing.nd2");
        // The second file is closed even though the open that replaces it fails.
        EXPECT_EQ(m_file.closes, 2);
        EXPECT_FALSE(reader.LastOpenFileSucceeded());
        EXPECT_NE(reader.GetLastError().find("cannot open"), std::string::npos);
        // After a failed open a read still returns a block of the requested size, so callers need
        // not handle an empty one.
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(5, 3, 1), 0);
        EXPECT_EQ(block.GetSize(), glm::ivec3(5, 3, 1));
    }
    EXPECT_EQ(m_file.closes, 2); // the refused file had no handle to close
    m_file.refuseOpen = false;
    {
        DataProvider provider = OpenNd2("/data/third.nd2");
        EXPECT_EQ(provider.GetSize(), glm::ivec3(5, 3, 1));
    }
    // Checked after the inner scope, because the file is closed when the provider goes away.
    EXPECT_EQ(m_file.closes, 3);
}

TEST(Nd2LibraryTest, WithoutTheVendorLibraryTheReaderSaysSoAndReadsZeros)
{
    Nd2Sdk::SetFunctionsForTesting(nullptr);
    // With the fake removed this asks for the real library, so the outcome depends on the machine
    // and the test is skipped where one is found.
    if (Nd2Sdk::GetFunctions())
        GTEST_SKIP() << "an ND2 library is installed here";
    LumivoxTest::LogCapture log;
    DataProvider provider = OpenNd2("/data/cells.nd2");
    auto* reader = dynamic_cast<Nd2Reader*>(provider.GetReader().get());
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->LastOpenFileSucceeded());
    EXPECT_NE(reader->GetLastError().find("ND2 reading library is not available"), std::string::npos);
    EXPECT_NE(reader->GetLastError().find("LUMIVOX_ND2_LIBRARY"), std::string::npos);
    EXPECT_TRUE(log.Contains("/data/cells.nd2"));
    const Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    EXPECT_EQ(block.GetSize(), glm::ivec3(2, 2, 1));
}

// The first path cannot be loaded, so the error must name the path. The second library loads but
// lacks the ND2 functions, so the error must name the missing function and the table must stay
// unset.
TEST(Nd2LibraryTest, LoadingNamesWhatIsMissing)
{
    Nd2Sdk::Functions functions;
    std::string error;
    EXPECT_FALSE(Nd2Sdk::LoadFunctions("/nonexistent/libnd2readsdk-shared.so", functions, error));
    EXPECT_NE(error.find("/nonexistent/libnd2readsdk-shared.so"), std::string::npos);
    // A real shared library that is not the ND2 library.
    error.clear();
    EXPECT_FALSE(Nd2Sdk::LoadFunctions("libm.so.6", functions, error));
    EXPECT_NE(error.find("Lim_FileOpenForReadUtf8"), std::string::npos);
    EXPECT_EQ(functions.FileOpenForReadUtf8, nullptr);
}

} // namespace
