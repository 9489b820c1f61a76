// Registration with ITK's readers and writers and the real elastix program,
// on small volumes (32^3) whose series the tests write themselves: TIFF and
// PNG stacks with ITK, a DICOM series with private tags with DCMTK, and a
// float and a 32-bit MetaImage volume. Two tests run elastix to the end, one
// registration each (a shifted series, and a turned and scaled pair whose
// affine stage is read back); the others read and write without it or with
// it missing.
#include "analysis/ElastixRegistration.h"
#include "analysis/ElastixRunner.h"
#include "analysis/RegistrationImages.h"

#include "support/ImageCorrelation.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using LumivoxTest::LogCapture;
using LumivoxTest::NormalisedCrossCorrelation;
using LumivoxTest::ReadText;
using LumivoxTest::ScopedEnv;
using LumivoxTest::TempDir;

namespace {

constexpr int kSize = 32;
using Volume16u = itk::Image<uint16_t, 3>;

// How a moving series lies against the fixed one: turned by `degrees` about
// the z axis through the volume's centre and scaled about it by `scale`,
// then shifted by (x, y, z) voxels.
struct Motion {
    int x = 0, y = 0, z = 0;
    double degrees = 0.0;
    double scale = 1.0;
};

// Six smooth blobs of different sizes spread through the volume, on a
// background of -1000; up to about 20000. Enough structure for the affine
// and B-spline stages to lock on (two blobs alone let the affine one shrink
// the image).
double Value(int x, int y, int z, Motion motion = {})
{
    struct Blob {
        double x, y, z, radius, height;
    };
    static constexpr Blob kBlobs[] = {{8, 9, 10, 4, 20000},  {22, 10, 12, 3, 12000}, {12, 22, 20, 5, 15000},
                                      {24, 23, 8, 3, 9000}, {16, 16, 24, 3, 11000}, {7, 24, 6, 2.5, 8000}};
    // The fixed image's point that the motion takes to (x, y, z).
    const double centre = (kSize - 1) / 2.0;
    const double turn = -motion.degrees * 3.14159265358979323846 / 180.0;
    const double ux = (x - motion.x - centre) / motion.scale, uy = (y - motion.y - centre) / motion.scale;
    const double px = centre + ux * std::cos(turn) - uy * std::sin(turn);
    const double py = centre + ux * std::sin(turn) + uy * std::cos(turn);
    const double pz = centre + (z - motion.z - centre) / motion.scale;
    double value = -1000.0;
    for (const Blob& b : kBlobs) {
        const double d2 = (px - b.x) * (px - b.x) + (py - b.y) * (py - b.y) + (pz - b.z) * (pz - b.z);
        value += b.height * std::exp(-d2 / (2 * b.radius * b.radius));
    }
    return value;
}

// The pixel types the series are stored in, each with the value a voxel
// holds and whether the fixed image is written with its sign bit inverted.
enum class Pixel { Signed16, Unsigned16, Unsigned8, Signed32, Float };

double Stored(Pixel pixel, double value)
{
    switch (pixel) {
    case Pixel::Signed16: return static_cast<int16_t>(value);
    case Pixel::Unsigned16: return static_cast<uint16_t>(value + 1000.0);
    case Pixel::Unsigned8: return static_cast<uint8_t>(value / 100.0 + 10.0);
    case Pixel::Signed32: return static_cast<int32_t>(value * 1000.0);
    case Pixel::Float: return static_cast<float>(value / 7.0);
    }
    return 0.0;
}

template <typename T>
void WriteItkSlice(const std::string& path, Pixel pixel, int z, Motion motion)
{
    using Slice = itk::Image<T, 2>;
    auto slice = Slice::New();
    typename Slice::RegionType region;
    region.SetSize(0, kSize);
    region.SetSize(1, kSize);
    slice->SetRegions(region);
    slice->Allocate();
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            slice->SetPixel({{x, y}}, static_cast<T>(Stored(pixel, Value(x, y, z, motion))));
    auto writer = itk::ImageFileWriter<Slice>::New();
    writer->SetFileName(path);
    writer->SetInput(slice);
    writer->Update();
}

template <typename T>
void WriteItkVolume(const std::string& path, Pixel pixel, Motion motion)
{
    using Volume = itk::Image<T, 3>;
    auto volume = Volume::New();
    typename Volume::RegionType region;
    for (unsigned d = 0; d < 3; ++d)
        region.SetSize(d, kSize);
    volume->SetRegions(region);
    volume->Allocate();
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                volume->SetPixel({{x, y, z}}, static_cast<T>(Stored(pixel, Value(x, y, z, motion))));
    auto writer = itk::ImageFileWriter<Volume>::New();
    writer->SetFileName(path);
    writer->SetInput(volume);
    writer->Update();
}

// One slice of an MR series, unsigned 16-bit, with a private block of the
// series' maker beside the public attributes.
void WriteDicomSlice(const std::string& path, int z, Motion motion, const std::string& studyUid,
                     const std::string& seriesUid)
{
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    char uid[100];
    data->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    data->putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    data->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    data->putAndInsertString(DCM_Modality, "MR");
    data->putAndInsertString(DCM_PatientName, "Phantom^Registration");
    data->putAndInsertString(DCM_InstanceNumber, std::to_string(z + 1).c_str());
    data->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(z)).c_str());
    data->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    data->putAndInsertString(DCM_PixelSpacing, "1\\1");
    data->putAndInsertString(DCM_SliceThickness, "1");
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_Rows, kSize);
    data->putAndInsertUint16(DCM_Columns, kSize);
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    data->putAndInsertUint16(DCM_BitsStored, 16);
    data->putAndInsertUint16(DCM_HighBit, 15);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    data->putAndInsertString(DcmTag(0x0029, 0x0010, EVR_LO), "LUMIVOX REGISTRATION TEST");
    data->putAndInsertString(DcmTag(0x0029, 0x1010, EVR_LO), "private text");
    data->putAndInsertUint16(DcmTag(0x0029, 0x1011, EVR_US), 4242);
    std::vector<Uint16> pixels;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            pixels.push_back(static_cast<Uint16>(Stored(Pixel::Unsigned16, Value(x, y, z, motion))));
    data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    const OFCondition written = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    ASSERT_TRUE(written.good()) << path << ": " << written.text();
}

enum class Format { Tiff, Png, Dicom, MetaVolume };

// Writes a series of kSize slices (one file for the MetaImage volume) into
// folder and gives its files in order.
std::vector<std::string> WriteSeries(const std::filesystem::path& folder, Format format, Pixel pixel,
                                     Motion motion = {})
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    if (format == Format::MetaVolume) {
        files.push_back((folder / "volume.mha").string());
        if (pixel == Pixel::Signed32)
            WriteItkVolume<int32_t>(files.back(), pixel, motion);
        else
            WriteItkVolume<float>(files.back(), pixel, motion);
        return files;
    }
    char uid[100];
    const std::string studyUid = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    const std::string seriesUid = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    for (int z = 0; z < kSize; ++z) {
        char name[32];
        const char* extension = format == Format::Tiff ? "tif" : format == Format::Png ? "png" : "dcm";
        std::snprintf(name, sizeof(name), "z%02d.%s", z, extension);
        files.push_back((folder / name).string());
        if (format == Format::Dicom)
            WriteDicomSlice(files.back(), z, motion, studyUid, seriesUid);
        else if (pixel == Pixel::Signed16)
            WriteItkSlice<int16_t>(files.back(), pixel, z, motion);
        else if (pixel == Pixel::Unsigned16)
            WriteItkSlice<uint16_t>(files.back(), pixel, z, motion);
        else
            WriteItkSlice<uint8_t>(files.back(), pixel, z, motion);
    }
    return files;
}

std::vector<double> ReadVolume(const std::string& path)
{
    auto reader = itk::ImageFileReader<Volume16u>::New();
    reader->SetFileName(path);
    reader->Update();
    const Volume16u* image = reader->GetOutput();
    const auto size = image->GetLargestPossibleRegion().GetSize();
    EXPECT_EQ(size[0], static_cast<size_t>(kSize)) << path;
    EXPECT_EQ(size[1], static_cast<size_t>(kSize)) << path;
    EXPECT_EQ(size[2], static_cast<size_t>(kSize)) << path;
    const uint16_t* buffer = image->GetBufferPointer();
    return std::vector<double>(buffer, buffer + image->GetLargestPossibleRegion().GetNumberOfPixels());
}

// The values of a volume computed voxel by voxel, x fastest.
std::vector<double> Computed(const std::function<double(int, int, int)>& value)
{
    std::vector<double> values;
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                values.push_back(value(x, y, z));
    return values;
}

// What the fixed image's target must hold: the stored values (signed 16-bit
// ones + 32768, their sign bit inverted) rescaled linearly to 0 .. 65535.
std::vector<double> ExpectedFixed(Pixel pixel)
{
    std::vector<double> values = Computed([pixel](int x, int y, int z) {
        return Stored(pixel, Value(x, y, z)) + (pixel == Pixel::Signed16 ? 32768.0 : 0.0);
    });
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double offset = *low, range = *high - *low;
    for (double& v : values)
        v = (v - offset) / range * 65535.0;
    return values;
}

void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    size_t wrong = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::abs(actual[i] - expected[i]) > 1.0 && wrong++ < 5)
            ADD_FAILURE() << what << ": voxel " << i << " is " << actual[i] << ", expected " << expected[i];
    EXPECT_EQ(wrong, 0u) << what;
}

float WaitForTheEnd(ElastixRegistration& registration, std::set<float>* seen = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    float progress = 0.0f;
    while ((progress = registration.GetProgress()) < 1.0f && std::chrono::steady_clock::now() < end) {
        if (seen)
            seen->insert(progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return progress;
}

struct SeriesCase {
    const char* name;
    Format format;
    Pixel pixel;
};

constexpr SeriesCase kSeriesCases[] = {
    {"SignedTiff", Format::Tiff, Pixel::Signed16},
    {"UnsignedPng", Format::Png, Pixel::Unsigned16},
    {"ByteTiff", Format::Tiff, Pixel::Unsigned8},
    {"DicomWithPrivateTags", Format::Dicom, Pixel::Unsigned16},
    {"FloatMetaImage", Format::MetaVolume, Pixel::Float},
    {"Int32MetaImage", Format::MetaVolume, Pixel::Signed32},
};

class ItkSeries : public ::testing::TestWithParam<SeriesCase> {};

} // namespace

// Each series is read with its own pixel type and written as the fixed
// image: unsigned 16-bit, the stored values rescaled to 0 .. 65535. Written
// twice, it is the same both times: the held image stays as read.
TEST_P(ItkSeries, IsReadAndWrittenAsTheFixedImage)
{
    const SeriesCase& c = GetParam();
    TempDir dir;
    std::unique_ptr<RegistrationImages> images = RegistrationImages::Create();
    images->AddSeries(WriteSeries(dir / "series", c.format, c.pixel));
    ASSERT_EQ(images->Count(), 1u);

    const std::string first = (dir / "first.tif").string(), second = (dir / "second.tif").string();
    images->WriteFixed(first);
    images->WriteFixed(second);
    ExpectValues(ReadVolume(first), ExpectedFixed(c.pixel), c.name);
    EXPECT_EQ(ReadText(first), ReadText(second));
}

INSTANTIATE_TEST_SUITE_P(Formats, ItkSeries, ::testing::ValuesIn(kSeriesCases),
                         [](const ::testing::TestParamInfo<SeriesCase>& info) { return info.param.name; });

TEST(ItkRegistration, ASeriesThatCannotBeReadIsRefused)
{
    TempDir dir;
    LumivoxTest::WriteText(dir / "broken.png", "not a PNG");
    std::vector<std::string> files = WriteSeries(dir / "good", Format::Tiff, Pixel::Unsigned16);
    files[5] = (dir / "missing.tif").string();

    ElastixRegistration registration;
    LogCapture log;
    EXPECT_FALSE(registration.AddImageSeries({(dir / "broken.png").string()}));
    EXPECT_FALSE(registration.AddImageSeries(files));
    EXPECT_FALSE(registration.AddImageSeries({}));
    EXPECT_TRUE(log.Contains("broken.png")) << log.Text();
    EXPECT_TRUE(log.Contains("missing.tif")) << log.Text();
    EXPECT_TRUE(registration.WriteRegisteredFiles({}));
    EXPECT_EQ(WaitForTheEnd(registration), 1.0f);
}

// With no elastix on PATH every registration fails: each is logged with its
// target and skipped, the fixed image is still written, the same both times,
// and the progress still reaches 1.
TEST(ItkRegistration, WithoutTheProgramTheFixedImageIsStillWrittenAndEachFailureLogged)
{
    TempDir dir;
    ElastixRegistration registration;
    ASSERT_TRUE(registration.AddImageSeries(WriteSeries(dir / "fixed", Format::Tiff, Pixel::Signed16)));
    ASSERT_TRUE(registration.AddImageSeries(WriteSeries(dir / "moving", Format::Png, Pixel::Unsigned16, {3, 2, 1})));
    std::filesystem::create_directories(dir / "empty bin");
    ScopedEnv path("PATH", (dir / "empty bin").string());

    const std::vector<std::string> targets = {(dir / "fixed.tif").string(), (dir / "moving.tif").string()};
    std::string firstFixed;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        LogCapture log;
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        ASSERT_EQ(WaitForTheEnd(registration), 1.0f);
        EXPECT_TRUE(log.Contains("E: ")) << log.Text();
        EXPECT_TRUE(log.Contains(targets[1])) << log.Text();
        EXPECT_TRUE(log.Contains("elastix")) << log.Text();
        EXPECT_FALSE(std::filesystem::exists(targets[1]));
        if (run == 0)
            firstFixed = ReadText(targets[0]);
        else
            EXPECT_EQ(ReadText(targets[0]), firstFixed);
    }
    ExpectValues(ReadVolume(targets[0]), ExpectedFixed(Pixel::Signed16), "fixed");
}

// The full run, with one registration (three series, as a host gives them,
// are the flat-interface test's): a signed 16-bit TIFF stack as the fixed
// image and its copy shifted by (3, 2, 1) voxels as an unsigned 16-bit PNG
// stack, registered by elastix in a temporary folder under a parent whose
// name holds spaces and quotes, and written into a target whose path does.
TEST(ItkRegistration, RegistersAShiftedSeriesOntoASignedFixedImage)
{
    TempDir dir;
    const Motion shift{3, 2, 1};
    ElastixRegistration registration;
    ASSERT_TRUE(registration.AddImageSeries(WriteSeries(dir / "fixed", Format::Tiff, Pixel::Signed16)));
    ASSERT_TRUE(registration.AddImageSeries(WriteSeries(dir / "moving png", Format::Png, Pixel::Unsigned16, shift)));

    const std::filesystem::path temporary = dir / "temporary 'single' \"double\"";
    std::filesystem::create_directories(temporary);
    const std::filesystem::path out = dir / "out with 'quotes' and \"spaces\"";
    std::filesystem::create_directories(out);
    const std::vector<std::string> targets = {(out / "fixed.tif").string(), (out / "moving.tif").string()};
    std::set<float> seen;
    {
        ScopedEnv tmp("TMPDIR", temporary.string());
        LogCapture log;
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        ASSERT_EQ(WaitForTheEnd(registration, &seen), 1.0f);
        EXPECT_FALSE(log.Contains("E: ")) << log.Text();
    }
    // The registration takes seconds: the step after the fixed image is seen.
    EXPECT_EQ(seen.count(0.1f), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the temporary folder is removed";

    const std::vector<double> fixed = ReadVolume(targets[0]);
    ExpectValues(fixed, ExpectedFixed(Pixel::Signed16), "fixed");
    const double unregistered =
        NormalisedCrossCorrelation(fixed, Computed([shift](int x, int y, int z) { return Value(x, y, z, shift); }));
    const double registered = NormalisedCrossCorrelation(fixed, ReadVolume(targets[1]));
    EXPECT_GT(registered, 0.95);
    EXPECT_GT(registered, unregistered);
}

// The affine stage of the default registration, run by elastix on a pair
// turned by 12 degrees about z and scaled by a tenth (plus a shift): its
// transform, which elastix leaves in the folder, maps the fixed image onto
// the moving one with the turn and the scale. The B-spline stage after it
// would bend a pair it missed into shape too, so the result image alone
// cannot tell. Float volumes of 32^3 keep the run short.
TEST(ItkRegistration, TheAffineStageFindsTheTurnAndTheScale)
{
    const Motion motion{1, -1, 0, 12.0, 1.1};
    PrivateTempFolder folder;
    ASSERT_TRUE(folder.IsValid()) << folder.Error();
    const std::string fixed = folder.File("fixed.mha"), moving = folder.File("moving.mha");
    WriteItkVolume<float>(fixed, Pixel::Float, {});
    WriteItkVolume<float>(moving, Pixel::Float, motion);
    std::string error;
    ASSERT_FALSE(ElastixRunner().Run(folder, fixed, moving, &error).empty()) << error;

    const std::string affine = ReadText(folder.File("TransformParameters.1.txt"));
    EXPECT_NE(affine.find("(Transform \"AffineTransform\")"), std::string::npos) << affine;
    const size_t at = affine.find("(TransformParameters ");
    ASSERT_NE(at, std::string::npos) << affine;
    std::istringstream numbers(affine.substr(at + std::strlen("(TransformParameters ")));
    std::vector<double> parameters;
    for (double value = 0.0; numbers >> value;)
        parameters.push_back(value);
    ASSERT_EQ(parameters.size(), 12u) << affine;
    // Row by row: the matrix that takes a fixed point to its moving one.
    const double turn = motion.degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(turn) * motion.scale, s = std::sin(turn) * motion.scale;
    const double expected[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, motion.scale};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(parameters[static_cast<size_t>(i)], expected[i], 0.03) << "matrix entry " << i << "\n" << affine;
}
