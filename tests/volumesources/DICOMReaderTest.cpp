#include "volumesources/DICOMReader.h"
#include "volumesources/DcmtkModule.h"
#include "volumesources/OpeningFunctions.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "DICOMTestSupport.h"
#include "ReaderTestSupport.h"
#include "foundation/RasterTestSupport.h"

#include <dcmtk/oflog/oflog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::TempDir;
using RasterTestSupport::AssertionRecorder;
using ReaderTestSupport::WholePlane;
using namespace DICOMTestSupport;

namespace {

// The host registers DCMTK's decoders once per process; so do the tests.
class DecoderCodecs : public ::testing::Environment {
public:
    void SetUp() override { DICOMReader::RegisterDecoderCodecs(); }
    void TearDown() override { DICOMReader::CleanupDecoderCodecs(); }
};
::testing::Environment* const g_codecs = ::testing::AddGlobalTestEnvironment(new DecoderCodecs);

std::vector<std::string> Paths(const std::vector<fs::path>& files)
{
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.string());
    return paths;
}

// The plane's voxel bytes without the row padding.
std::vector<uint8_t> Bytes(const Raster& raster)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < raster.GetSize().y; ++y) {
        const uint8_t* row = raster.GetScanLinePtr(y, 0);
        bytes.insert(bytes.end(), row, row + raster.GetScanLineSize());
    }
    return bytes;
}

std::vector<int32_t> Components(const Raster& raster)
{
    const std::vector<uint8_t> bytes = Bytes(raster);
    std::vector<int32_t> values;
    if (Raster::GetComponentKind(raster.GetDataType()) == Raster::KIND_UINT16) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            values.push_back(bytes[i] | (bytes[i + 1] << 8));
    } else {
        values.assign(bytes.begin(), bytes.end());
    }
    return values;
}

int32_t MaxDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    if (a.size() != b.size())
        return 1 << 30;
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

Image Filled(int value, int instance, const std::string& sliceLocation)
{
    Image image;
    image.rows = 3;
    image.columns = 5; // rows of 5 bytes: the raster pads them to 8
    image.allocated = image.stored = 8;
    image.instance = instance;
    image.sliceLocation = sliceLocation;
    image.pixelSpacing = "0.5\\0.25";
    image.sliceThickness = "4.0";
    image.pixels = Pack8(std::vector<int32_t>(15, value));
    return image;
}

// An image whose samples run smoothly across it (lossy JPEG keeps such
// images close), scaled to `maximum`.
std::vector<int32_t> Gradient(int columns, int rows, int samples, int maximum)
{
    std::vector<int32_t> values;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < samples; ++c)
                values.push_back((x + y + c * 5) * maximum / (columns + rows + samples * 5));
    return values;
}

// A DICOM file whose pixel data are the JPEG 2000 codestream of the PGM
// image, split over two fragments.
fs::path WriteJ2K(const TempDir& dir, const std::string& name, int size, int maxValue,
                  const std::vector<int32_t>& values)
{
    std::string pgm = "P5\n" + std::to_string(size) + " " + std::to_string(size) + "\n" + std::to_string(maxValue) + "\n";
    for (int32_t v : values) {
        pgm += static_cast<char>(v >> 8);
        pgm += static_cast<char>(v & 0xFF);
    }
    WriteText(dir / (name + ".pgm"), pgm);
    EXPECT_TRUE(RunTool("opj_compress -i " + ShellQuote(dir / (name + ".pgm")) + " -o " + ShellQuote(dir / (name + ".j2k")) +
                            " -n 2",
                        dir.Path()));
    const auto codestream = ReadBytes(dir / (name + ".j2k"));
    const size_t half = codestream.size() / 2;
    WriteBytes(dir / (name + ".1"), std::vector<uint8_t>(codestream.begin(), codestream.begin() + half));
    WriteBytes(dir / (name + ".2"), std::vector<uint8_t>(codestream.begin() + half, codestream.end()));
    const int bits = maxValue == 4095 ? 12 : 16;
    const std::string dump = "(0002,0010) UI =JPEG2000LosslessOnly\n"
                             "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                             "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.5]\n"
                             "(0020,0013) IS [1]\n"
                             "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                             "(0028,0010) US " + std::to_string(size) + "\n(0028,0011) US " + std::to_string(size) +
                             "\n(0028,0100) US 16\n(0028,0101) US " + std::to_string(bits) +
                             "\n(0028,0102) US " + std::to_string(bits - 1) + "\n(0028,0103) US 0\n"
                             "(7fe0,0010) OB (PixelSequence #=3)\n"
                             "(fffe,e000) pi (no value available)\n"
                             "(fffe,e000) pi =" + (dir / (name + ".1")).string() + "\n"
                             "(fffe,e000) pi =" + (dir / (name + ".2")).string() + "\n"
                             "(fffe,e0dd) na (SequenceDelimitationItem)\n";
    WriteText(dir / (name + ".dump"), dump);
    const fs::path path = dir / (name + ".dcm");
    EXPECT_TRUE(RunTool("dump2dcm " + ShellQuote(dir / (name + ".dump")) + " " + ShellQuote(path), dir.Path()));
    return path;
}

} // namespace

TEST(DICOMReaderTest, SeriesIsOrderedByInstanceNumberAndSpacedBySliceLocation)
{
    TempDir dir;
    const fs::path first = WriteDICOM(dir, "a.dcm", Filled(10, 1, "10.0"));
    const fs::path second = WriteDICOM(dir, "b.dcm", Filled(20, 2, "7.5"));
    const fs::path third = WriteDICOM(dir, "c.dcm", Filled(30, 3, "5.0"));

    auto reader = std::make_shared<DICOMReader>();
    reader->OpenFiles(Paths({third, second, first}));
    EXPECT_EQ(reader->GetFiles(), Paths({first, second, third}));
    DataProvider provider(reader);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(5, 3, 3));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
    // Columns 0.25 apart (x), rows 0.5 (y), slices 10.0 - 7.5 (z).
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 2.5f));
    for (int z = 0; z < 3; ++z) {
        Raster plane = WholePlane(provider, z);
        ASSERT_TRUE(plane.Valid());
        EXPECT_EQ(plane.GetDataType(), Raster::R8);
        EXPECT_EQ(Components(plane), std::vector<int32_t>(15, 10 * (z + 1))) << "plane " << z;
    }

    // The same instance number twice: the later file in the list counts.
    const fs::path again = WriteDICOM(dir, "b2.dcm", Filled(99, 2, "7.5"));
    DataProvider duplicates = OpenDICOMs(Paths({first, second, again}));
    EXPECT_EQ(duplicates.GetSize(), glm::ivec3(5, 3, 2));
    EXPECT_EQ(Components(WholePlane(duplicates, 1)), std::vector<int32_t>(15, 99));

    // Equal or missing slice locations: the slice thickness is the spacing;
    // a single file is 1 deep.
    Image noLocation = Filled(1, 1, "0");
    noLocation.sliceLocation.reset();
    const fs::path d = WriteDICOM(dir, "d.dcm", noLocation);
    noLocation.instance = 2;
    const fs::path e = WriteDICOM(dir, "e.dcm", noLocation);
    EXPECT_EQ(OpenDICOMs(Paths({d, e})).GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 4.0f));
    EXPECT_EQ(OpenDICOMs(Paths({d})).GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 1.0f));
}

// A stated spacing that cannot size a voxel (not finite, beyond 1e30, 0 or
// below) is replaced by 1 with a warning naming the file, the value and why,
// kept as a calibration note for the user; the usable values stay. Two
// slices at the same location take their z from the slice thickness.
TEST(DICOMReaderTest, UnusableSpacingFallsBackToOneWithAWarning)
{
    struct Case {
        const char* pixelSpacing;
        const char* thickness;
        const char* secondLocation;
        glm::vec3 expected;
        const char* note;
    };
    const Case cases[] = {
        {"1e39\\0.25", "4.0", "3e38", {0.25f, 1.0f, 4.0f}, "the row spacing is beyond 1e30"},
        {"1e31\\0.25", "4.0", "3e38", {0.25f, 1.0f, 4.0f}, "the row spacing is beyond 1e30"},
        {"0.5\\inf", "4.0", "3e38", {1.0f, 0.5f, 4.0f}, "the column spacing is beyond 1e30"},
        {"nan", "4.0", "3e38", {1.0f, 1.0f, 4.0f}, "the row spacing nan is not a usable voxel size (not a number)"},
        {"0\\-2", "4.0", "3e38", {1.0f, 1.0f, 4.0f},
         "the column spacing -2 is not a usable voxel size (a voxel size must be above 0)"},
        {"0.5\\0.25", "-3", "3e38", {0.25f, 0.5f, 1.0f}, "the slice thickness -3 is not a usable voxel size"},
        {"0.5\\0.25", "1e40", "3e38", {0.25f, 0.5f, 1.0f}, "the slice thickness is beyond 1e30"},
        // Slice locations 6e38 apart (both stored negated): no finite spacing.
        {"0.5\\0.25", "4.0", "-3e38", {0.25f, 0.5f, 1.0f}, "the slice locations give no usable spacing ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pixelSpacing) + " / " + c.thickness + " / " + c.secondLocation);
        TempDir dir;
        Image image = Filled(5, 1, "3e38");
        image.pixelSpacing = c.pixelSpacing;
        image.sliceThickness = c.thickness;
        Image second = image;
        second.instance = 2;
        second.sliceLocation = c.secondLocation;
        const std::vector<std::string> files = {WriteDICOM(dir, "a.dcm", image).string(),
                                                WriteDICOM(dir, "b.dcm", second).string()};
        LogCapture log;
        DataProvider source = OpenDICOMs(files);
        const glm::vec3 voxel = source.GetVoxelDimensions();
        EXPECT_EQ(voxel, c.expected);
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        EXPECT_TRUE(log.Contains(files.front())) << log.Text();
        const auto* reader = dynamic_cast<const DICOMReader*>(source.GetReader().get());
        ASSERT_NE(reader, nullptr);
        std::string notes;
        for (const std::string& note : reader->GetCalibrationNotes())
            notes += note + "\n";
        EXPECT_NE(notes.find("DICOM file \"" + files.front() + "\": " + c.note), std::string::npos) << notes;
    }
}

TEST(DICOMReaderTest, MultiFrameFileIsOnePlanePerFrame)
{
    TempDir dir;
    Image image;
    image.rows = 2;
    image.columns = 3;
    image.frames = 40;
    std::vector<int32_t> values;
    for (int f = 0; f < 40; ++f)
        for (int i = 0; i < 6; ++i)
            values.push_back(f * 1000 + i);
    image.pixels = Pack16(values);
    DataProvider provider = OpenDICOMs({WriteDICOM(dir, "frames.dcm", image).string()});
    EXPECT_EQ(provider.GetSize(), glm::ivec3(3, 2, 40));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(Components(WholePlane(provider, 7)), std::vector<int32_t>(values.begin() + 42, values.begin() + 48));
    EXPECT_EQ(Components(WholePlane(provider, 39)), std::vector<int32_t>(values.end() - 6, values.end()));
}

// 12-bit samples are scaled to 8 bits and truncated; signed samples are
// stored as offset binary, the same shift in every plane, and the reader
// says how to map them back; big-endian files read
// like their little-endian twins; separate colour planes are interleaved.
TEST(DICOMReaderTest, SamplesAreNormalised)
{
    TempDir dir;
    struct Case {
        const char* name;
        int allocated;
        int stored;
        int signedness;
        int samples;
        int planar;
        std::vector<int32_t> values; // as stored
        Raster::DataType type;
        std::vector<int32_t> expected;
        IReader::ValueMapping mapping;
    };
    const Case cases[] = {
        {"12-bit", 16, 12, 0, 1, 0, {0, 1, 2048, 4095}, Raster::R8, {0, 0, 127, 254}, {1.0 / 0.062271, 0.0}},
        {"16-bit", 16, 16, 0, 1, 0, {0, 258, 40000, 65535}, Raster::R16, {0, 258, 40000, 65535}},
        {"signed 16-bit", 16, 16, 1, 1, 0, {-1024, 0, 1000, -1}, Raster::R16, {31744, 32768, 33768, 32767},
         {1.0, -32768.0}},
        {"signed 16-bit, positive", 16, 16, 1, 1, 0, {5, 0, 1000, 7}, Raster::R16, {32773, 32768, 33768, 32775},
         {1.0, -32768.0}},
        {"signed 12-bit", 16, 12, 1, 1, 0, {-2048, 0, 2047, -1}, Raster::R8, {0, 127, 254, 127},
         {1.0 / 0.062271, -2048.0}},
        {"signed 8-bit", 8, 8, 1, 1, 0, {-128, 0, 127, -1}, Raster::R8, {0, 128, 255, 127}, {1.0, -128.0}},
        {"colour, interleaved", 8, 8, 0, 3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, Raster::RGB8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"colour, planes", 8, 8, 0, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, Raster::RGB8,
         {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = 2;
        image.columns = 2;
        image.allocated = c.allocated;
        image.stored = c.stored;
        image.pixelRepresentation = c.signedness;
        image.samples = c.samples;
        image.planarConfiguration = c.planar;
        image.pixels = c.allocated == 8 ? Pack8(c.values) : Pack16(c.values);
        for (const char* convert : {"", "dcmconv +tb", "dcmconv +ti"}) {
            SCOPED_TRACE(convert);
            DataProvider provider = OpenDICOMs({WriteDICOM(dir, "image.dcm", image, convert).string()});
            Raster plane = WholePlane(provider, 0);
            ASSERT_TRUE(plane.Valid());
            EXPECT_EQ(plane.GetDataType(), c.type);
            EXPECT_EQ(Components(plane), c.expected);
            EXPECT_EQ(provider.GetValueMapping(), c.mapping);
        }
    }

    // Planes of a signed series with different smallest samples keep each
    // value as the same stored value (0 as 32768 in both).
    Image low;
    low.rows = 1;
    low.columns = 4;
    low.pixelRepresentation = 1;
    low.instance = 1;
    low.pixels = Pack16({-1024, -1000, 0, 5});
    Image high = low;
    high.instance = 2;
    high.pixels = Pack16({-10, 0, 10, 20});
    DataProvider series = OpenDICOMs(
        Paths({WriteDICOM(dir, "low.dcm", low), WriteDICOM(dir, "high.dcm", high)}));
    EXPECT_EQ(Components(WholePlane(series, 0)), (std::vector<int32_t>{31744, 31768, 32768, 32773}));
    EXPECT_EQ(Components(WholePlane(series, 1)), (std::vector<int32_t>{32758, 32768, 32778, 32788}));
}

// The file's Rescale Slope and Intercept join the reader's own mapping; the
// stored samples stay those of the plain normalisation. Taken back through
// the mapping, every stored sample gives the file's value x slope +
// intercept.
TEST(DICOMReaderTest, RescaleJoinsTheValueMapping)
{
    TempDir dir;
    struct Case {
        const char* name;
        int stored;
        int signedness;
        const char* rescale; // dump lines
        std::vector<int32_t> values;   // as the file holds them
        std::vector<int32_t> expected; // as stored
        IReader::ValueMapping mapping;
        double slope, intercept;       // what the file's values mean
    };
    const Case cases[] = {
        {"CT stored as HU + 1024", 16, 0, "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n", {0, 24, 1024, 4095},
         {0, 24, 1024, 4095}, {1.0, -1024.0}, 1.0, -1024.0},
        {"signed, shifted and rescaled", 16, 1, "(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n",
         {-2000, 0, 1024, 3071}, {30768, 32768, 33792, 35839}, {1.0, -33792.0}, 1.0, -1024.0},
        {"slope only", 16, 0, "(0028,1053) DS [0.25]\n", {0, 4, 40000, 65535}, {0, 4, 40000, 65535}, {0.25, 0.0},
         0.25, 0.0},
        {"signed with slope and intercept", 16, 1, "(0028,1052) DS [+100]\n(0028,1053) DS [ 2 ]\n",
         {-32768, -1, 0, 32767}, {0, 32767, 32768, 65535}, {2.0, -65436.0}, 2.0, 100.0},
        {"12-bit narrowed and rescaled", 12, 0, "(0028,1052) DS [-1000]\n(0028,1053) DS [2]\n", {0, 2048, 4095, 1},
         {0, 127, 254, 0}, {2.0 / 0.062271, -1000.0}, 2.0, -1000.0},
        {"empty values state nothing", 16, 0, "(0028,1052) DS []\n(0028,1053) DS []\n", {0, 1, 2, 3}, {0, 1, 2, 3},
         {1.0, 0.0}, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = 2;
        image.columns = 2;
        image.stored = c.stored;
        image.pixelRepresentation = c.signedness;
        image.extraLines = c.rescale;
        image.pixels = Pack16(c.values);
        for (const char* convert : {"", "dcmcjpeg +el"}) {
            SCOPED_TRACE(convert);
            DataProvider provider = OpenDICOMs({WriteDICOM(dir, "image.dcm", image, convert).string()});
            const Raster plane = WholePlane(provider, 0);
            ASSERT_TRUE(plane.Valid());
            const std::vector<int32_t> stored = Components(plane);
            EXPECT_EQ(stored, c.expected);
            const IReader::ValueMapping mapping = provider.GetValueMapping();
            EXPECT_NEAR(mapping.scale, c.mapping.scale, 1e-9 * std::fabs(c.mapping.scale));
            EXPECT_NEAR(mapping.offset, c.mapping.offset, 1e-9);
            // 12 bits narrowed to 8 lose the low bits: within one step.
            const double tolerance = c.stored == 12 ? std::fabs(mapping.scale) : 1e-9;
            for (size_t i = 0; i < stored.size(); ++i)
                EXPECT_NEAR(stored[i] * mapping.scale + mapping.offset, c.values[i] * c.slope + c.intercept,
                            tolerance)
                    << "sample " << i;
        }
    }
}

// A project keeps one mapping and the stored values stay the file's, so a
// series whose files rescale differently, or whose rescale cannot be used,
// is refused as a whole, naming the file; files that agree (a slope of 1
// stated or left out) open.
TEST(DICOMReaderTest, SeriesWhoseRescaleCannotBeKeptIsRefused)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<const char*> rescales; // dump lines of instances 1, 2, ...
        int refused;                       // the instance named, -1: opens
        const char* reason;
    };
    const Case cases[] = {
        {"agreeing", {"(0028,1052) DS [-1024]\n", "(0028,1052) DS [-1024.0]\n(0028,1053) DS [1]\n"}, -1, ""},
        {"intercepts differ", {"(0028,1052) DS [-1024]\n", "(0028,1052) DS [-1000]\n"}, 2,
         "as stored x 1 - 1000, but"},
        {"slope differs in the last file",
         {"(0028,1053) DS [0.5]\n", "(0028,1053) DS [0.5]\n", "(0028,1053) DS [0.25]\n"}, 3,
         "as stored x 0.25 + 0, but"},
        {"rescale left out of one file", {"(0028,1052) DS [-1024]\n", ""}, 2, "as stored x 1 + 0, but"},
        {"slope not a number", {"", "(0028,1053) DS [one]\n"}, 2, "Rescale Slope is not a finite number"},
        {"slope 0", {"(0028,1053) DS [0]\n"}, 1, "Rescale Slope is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> files;
        for (size_t i = 0; i < c.rescales.size(); ++i) {
            Image image = Filled(10 + int(i), int(i) + 1, std::to_string(i));
            image.extraLines = c.rescales[i];
            files.push_back(WriteDICOM(dir, std::string(c.name) + std::to_string(i + 1) + ".dcm", image));
        }
        // Given in reverse: the series' order decides which file is named.
        std::reverse(files.begin(), files.end());
        LogCapture log;
        auto reader = std::make_shared<DICOMReader>();
        reader->OpenFiles(Paths(files));
        if (c.refused < 0) {
            EXPECT_EQ(reader->GetOpenError(), "");
            EXPECT_EQ(reader->GetSize().z, int(c.rescales.size()));
            continue;
        }
        const std::string named = files[c.rescales.size() - size_t(c.refused)].string();
        EXPECT_NE(reader->GetOpenError().find("\"" + named + "\""), std::string::npos) << reader->GetOpenError();
        EXPECT_NE(reader->GetOpenError().find(c.reason), std::string::npos) << reader->GetOpenError();
        EXPECT_TRUE(log.Contains(named)) << log.Text();
        EXPECT_EQ(reader->GetSize().z, 0);
    }
}

// JPEG-family pixel data written by DCMTK's encoders decode in memory to the
// original samples (exactly when lossless, closely when lossy).
TEST(DICOMReaderTest, JPEGFamilyPixelDataDecode)
{
    TempDir dir;
    struct Case {
        const char* convert;
        int allocated;
        int stored;
        int samples;
        int tolerance; // in the plane's own units
    };
    const Case cases[] = {
        {"dcmcjpeg +eb", 8, 8, 1, 6},          // baseline
        {"dcmcjpeg +eb", 8, 8, 3, 12},         // baseline, colour
        {"dcmcjpeg +ee", 16, 12, 1, 2},        // extended, 12 bits (compared after scaling to 8 bits)
        {"dcmcjpeg +ep", 8, 8, 1, 6},          // progressive
        {"dcmcjpeg +el", 16, 16, 1, 0},        // lossless, 16 bits
        {"dcmcjpeg +el", 16, 12, 1, 0},        // lossless, 12 bits
        {"dcmcjpeg +el", 8, 8, 3, 0},          // lossless, colour
        {"dcmcjpls", 16, 16, 1, 0},            // JPEG-LS lossless
        {"dcmcjpls +en", 8, 8, 1, 2},          // JPEG-LS near-lossless
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.convert) + ", " + std::to_string(c.stored) + " bits, " + std::to_string(c.samples) +
                     " samples");
        Image image;
        image.rows = 24;
        image.columns = 20;
        image.allocated = c.allocated;
        image.stored = c.stored;
        image.samples = c.samples;
        const std::vector<int32_t> values = Gradient(20, 24, c.samples, (1 << c.stored) - 1);
        image.pixels = c.allocated == 8 ? Pack8(values) : Pack16(values);
        const fs::path path = WriteDICOM(dir, "jpeg.dcm", image, c.convert);

        std::vector<int32_t> expected = values;
        if (c.stored == 12)
            for (int32_t& v : expected)
                v = static_cast<int32_t>(static_cast<float>(v) * 0.062271f);

        LogCapture log;
        DataProvider provider = OpenDICOMs({path.string()});
        EXPECT_EQ(provider.GetSize(), glm::ivec3(20, 24, 1));
        Raster plane = WholePlane(provider, 0);
        ASSERT_TRUE(plane.Valid());
        EXPECT_EQ(Raster::GetChannelCount(plane.GetDataType()), static_cast<uint32_t>(c.samples));
        EXPECT_LE(MaxDifference(Components(plane), expected), c.tolerance) << log.Text();
        // Decoded in memory: no temporary file appears anywhere near.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().find("temp.dcm"), std::string::npos);
    }
}

// JPEG 2000 codestreams split over two fragments: 12-bit samples scale to 8
// bits with 4095 reaching 255.
TEST(DICOMReaderTest, JPEG2000PixelDataDecode)
{
    TempDir dir;
    std::vector<int32_t> values12, values16;
    for (int i = 0; i < 64; ++i) {
        values12.push_back(std::min(4095, i * 65));
        values16.push_back(i * 1000);
    }
    values12.back() = 4095;
    values12[10] = 2048;

    DataProvider twelve = OpenDICOMs({WriteJ2K(dir, "twelve", 8, 4095, values12).string()});
    EXPECT_EQ(twelve.GetSize(), glm::ivec3(8, 8, 1));
    EXPECT_EQ(twelve.GetDataType(), ProjectIO::UINT8);
    std::vector<int32_t> expected;
    for (int32_t v : values12)
        expected.push_back(static_cast<int32_t>(static_cast<float>(v) * 255.0f / 4095.0f));
    const auto plane = Components(WholePlane(twelve, 0));
    EXPECT_EQ(plane, expected);
    ASSERT_EQ(plane.size(), 64u);
    EXPECT_EQ(plane[63], 255);
    EXPECT_EQ(plane[10], 127);

    DataProvider sixteen = OpenDICOMs({WriteJ2K(dir, "sixteen", 8, 65535, values16).string()});
    EXPECT_EQ(sixteen.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(Components(WholePlane(sixteen, 0)), values16);
}

// Files that cannot be read, decoded or that do not fit the series fail
// their planes' reads naming the file; the other planes read normally.
TEST(DICOMReaderTest, UnreadableFilesFailTheirReadsNamingThem)
{
    TempDir dir;
    const fs::path a = WriteDICOM(dir, "a.dcm", Filled(10, 1, "1"));
    const fs::path b = WriteDICOM(dir, "b.dcm", Filled(20, 2, "2"));
    Image wide = Filled(30, 3, "3");
    wide.columns = 6;
    wide.pixels = Pack8(std::vector<int32_t>(18, 30));
    const fs::path c = WriteDICOM(dir, "c.dcm", wide);
    const fs::path d = WriteDICOM(dir, "d.dcm", Filled(40, 4, "4"));

    DataProvider provider = OpenDICOMs(Paths({a, b, c, d}));
    ASSERT_EQ(provider.GetSize(), glm::ivec3(5, 3, 4));
    // b is cut short after the series was opened; c is wider than the series.
    auto bytes = ReadBytes(b);
    bytes.resize(bytes.size() - 4);
    WriteBytes(b, bytes);

    LogCapture log;
    EXPECT_EQ(Components(WholePlane(provider, 0)), std::vector<int32_t>(15, 10));
    for (int z : {1, 2}) {
        log.Clear();
        const std::string file = (z == 1 ? b : c).string();
        try {
            WholePlane(provider, z);
            ADD_FAILURE() << "plane " << z << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        EXPECT_TRUE(log.Contains(file)) << log.Text();
    }
    EXPECT_EQ(Components(WholePlane(provider, 3)), std::vector<int32_t>(15, 40));

    // A file that is not DICOM at all, and one that is gone, in a series.
    WriteText(dir / "notes.dcm", std::string(300, 'x'));
    log.Clear();
    DataProvider mixed = OpenDICOMs(Paths({a, dir / "notes.dcm", dir / "gone.dcm"}));
    EXPECT_TRUE(log.Contains((dir / "notes.dcm").string()));
    EXPECT_TRUE(log.Contains((dir / "gone.dcm").string()));
    EXPECT_EQ(mixed.GetSize().x, 5);

    // JPEG data without the registered decoders decode to nothing.
    Image gray;
    gray.rows = gray.columns = 16;
    gray.allocated = gray.stored = 8;
    const std::vector<int32_t> values = Gradient(16, 16, 1, 255);
    gray.pixels = Pack8(values);
    const fs::path jpeg = WriteDICOM(dir, "jpeg.dcm", gray, "dcmcjpeg +eb");
    DICOMReader::CleanupDecoderCodecs();
    log.Clear();
    DataProvider undecoded = OpenDICOMs({jpeg.string()});
    EXPECT_TRUE(log.Contains(jpeg.string()));
    EXPECT_TRUE(log.Contains("not registered")) << log.Text();
    DICOMReader::RegisterDecoderCodecs();
    DICOMReader::RegisterDecoderCodecs(); // a second call changes nothing
    DataProvider decoded = OpenDICOMs({jpeg.string()});
    EXPECT_LE(MaxDifference(Components(WholePlane(decoded, 0)), values), 6);
}

// DCMTK's diagnostics reach the log, never the terminal: its warnings about
// files that still decode are common and mean nothing to a user. DCMTK is
// loaded by the first file that needs it, here asked for directly.
TEST(DICOMReaderTest, DCMTKDiagnosticsGoToTheLog)
{
    DICOMReader::RegisterDecoderCodecs();
    std::string unavailable;
    ASSERT_NE(DcmtkModule::Get(&unavailable), nullptr) << unavailable;
    LogCapture log;
    testing::internal::CaptureStderr();
    OFLog::getLogger("dcmtk.dcmdata").forcedLog(dcmtk::log4cplus::WARN_LOG_LEVEL, "a test warning from DCMTK");
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(terminal, "");
    EXPECT_TRUE(log.Contains("DCMTK: a test warning from DCMTK")) << log.Text();
}

TEST(DICOMReaderTest, OnlyWholePlanesAreRead)
{
    TempDir dir;
    DataProvider provider = OpenDICOMs({WriteDICOM(dir, "a.dcm", Filled(10, 1, "1")).string()});
    AssertionRecorder assertions;
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 3, 1), 0).Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 2, 1), 0).Valid());
    EXPECT_TRUE(assertions.Saw("Reading arbitrary block from dicom not supported"));
    EXPECT_TRUE(WholePlane(provider, 0).Valid());
}

// Planes of JPEG series decode on many threads and in several readers at
// once, each to its own plane.
TEST(DICOMReaderTest, ConcurrentReadsOfJPEGSeries)
{
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        Image image;
        image.rows = 16;
        image.columns = 16;
        image.allocated = image.stored = 16;
        image.instance = i + 1;
        image.pixels = Pack16(std::vector<int32_t>(256, 1000 * (i + 1)));
        files.push_back(WriteDICOM(dir, "s" + std::to_string(i) + ".dcm", image, "dcmcjpeg +el"));
    }
    std::vector<DataProvider> readers = {OpenDICOMs(Paths(files)), OpenDICOMs(Paths(files))};
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            DataProvider& provider = readers[static_cast<size_t>(t % 2)];
            for (int round = 0; round < 3; ++round)
                for (int z = 0; z < 6; ++z)
                    if (Components(WholePlane(provider, z)) != std::vector<int32_t>(256, 1000 * (z + 1)))
                        ++failures[static_cast<size_t>(t)];
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// The sample files of Debian's pydicom package, written by other toolkits,
// read as pydicom decodes them (after the same normalisation). Where pydicom
// has no decoder (12-bit JPEG, JPEG-LS), DCMTK's own tools decompress the
// file first and pydicom reads the result.
TEST(DICOMReaderTest, PydicomSampleFilesMatchPydicom)
{
    struct Case {
        const char* file;
        Raster::DataType type;
        int tolerance;
        const char* decompress; // a DCMTK tool for the reference, or null
    };
    const Case cases[] = {
        {"CT_small.dcm", Raster::R16, 0, nullptr},
        {"MR_small.dcm", Raster::R16, 0, nullptr},
        {"MR_small_bigendian.dcm", Raster::R16, 0, nullptr},
        {"MR_small_expb.dcm", Raster::R16, 0, nullptr},
        {"MR_small_implicit.dcm", Raster::R16, 0, nullptr},
        {"MR_small_padded.dcm", Raster::R16, 0, nullptr},
        {"ExplVR_BigEnd.dcm", Raster::RGB8, 0, nullptr},
        {"SC_rgb_small_odd.dcm", Raster::RGB8, 0, nullptr},
        {"SC_rgb_jpeg_dcmtk.dcm", Raster::RGB8, 4, nullptr},
        {"SC_rgb_dcmtk_+eb+cy+np.dcm", Raster::RGB8, 4, nullptr},
        {"SC_rgb_small_odd_jpeg.dcm", Raster::RGB8, 4, nullptr},
        {"JPGExtended.dcm", Raster::R8, 0, "dcmdjpeg"},
        {"MR_small_jpeg_ls_lossless.dcm", Raster::R16, 0, "dcmdjpls"},
        {"MR_small_jp2klossless.dcm", Raster::R16, 0, nullptr},
        {"JPEG2000.dcm", Raster::R16, 0, nullptr},
        {"SC_rgb_gdcm_KY.dcm", Raster::RGB8, 0, nullptr},
    };
    TempDir dir;
    std::vector<fs::path> referenceFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = PydicomSample(c.file);
        ASSERT_TRUE(fs::exists(path)) << "python3-pydicom is not installed";
        referenceFiles.push_back(path);
        if (c.decompress) {
            referenceFiles.back() = dir / (std::string(c.file) + ".decompressed.dcm");
            ASSERT_TRUE(RunTool(std::string(c.decompress) + " " + ShellQuote(path) + " " + ShellQuote(referenceFiles.back()),
                                dir.Path()));
        }
    }
    const std::vector<std::vector<uint8_t>> references = PydicomPlanes(dir, referenceFiles);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const fs::path path = PydicomSample(c.file);
        const std::vector<uint8_t>& reference = references[i];
        ASSERT_FALSE(reference.empty());

        LogCapture log;
        DataProvider provider = OpenDICOMs({path.string()});
        Raster plane = WholePlane(provider, 0);
        ASSERT_TRUE(plane.Valid()) << log.Text();
        EXPECT_EQ(plane.GetDataType(), c.type);
        const std::vector<uint8_t> bytes = Bytes(plane);
        ASSERT_EQ(bytes.size(), reference.size());
        if (c.tolerance == 0) {
            EXPECT_TRUE(bytes == reference) << log.Text();
        } else {
            std::vector<int32_t> a(bytes.begin(), bytes.end()), b(reference.begin(), reference.end());
            EXPECT_LE(MaxDifference(a, b), c.tolerance);
        }
    }

}
