// Registration with the real elastix program on small volumes (32^3) whose
// series the test writes with ITK: a signed 16-bit TIFF stack as the fixed
// image, its copy shifted by (3, 2, 1) voxels as an unsigned 16-bit PNG
// stack, and the same shift as a TIFF stack, into targets whose folder name
// has spaces and quotes. One object runs twice, so that a second run is
// seen to write what the first did.
#include "analysis/ElastixRegistration.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

using LumivoxTest::ReadText;
using LumivoxTest::TempDir;

namespace {

constexpr int kSize = 32;
using Slice16s = itk::Image<int16_t, 2>;
using Slice16u = itk::Image<uint16_t, 2>;
using Volume16u = itk::Image<uint16_t, 3>;

// Two smooth blobs, the second offset by shift voxels; -1000 .. ~20000.
double Value(int x, int y, int z, const int shift[3])
{
    const double px = x - shift[0], py = y - shift[1], pz = z - shift[2];
    auto blob = [&](double cx, double cy, double cz, double r, double a) {
        const double d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy) + (pz - cz) * (pz - cz);
        return a * std::exp(-d2 / (2 * r * r));
    };
    return -1000.0 + blob(13, 14, 15, 5, 20000) + blob(20, 18, 14, 3, 12000);
}

template <typename Slice>
void WriteStack(const std::filesystem::path& folder, const std::string& extension, const int shift[3],
                double offset, std::vector<std::string>* files)
{
    std::filesystem::create_directories(folder);
    for (int z = 0; z < kSize; ++z) {
        auto slice = Slice::New();
        typename Slice::RegionType region;
        region.SetSize(0, kSize);
        region.SetSize(1, kSize);
        slice->SetRegions(region);
        slice->Allocate();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                slice->SetPixel({{x, y}}, static_cast<typename Slice::PixelType>(Value(x, y, z, shift) + offset));
        char name[32];
        std::snprintf(name, sizeof(name), "z%02d.%s", z, extension.c_str());
        const std::string path = (folder / name).string();
        auto writer = itk::ImageFileWriter<Slice>::New();
        writer->SetFileName(path);
        writer->SetInput(slice);
        writer->Update();
        files->push_back(path);
    }
}

Volume16u::Pointer Read(const std::string& path)
{
    auto reader = itk::ImageFileReader<Volume16u>::New();
    reader->SetFileName(path);
    reader->Update();
    return reader->GetOutput();
}

// Normalised cross-correlation of two volumes of the same size.
double Correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

std::vector<double> Values(const Volume16u* image)
{
    const auto size = image->GetLargestPossibleRegion().GetSize();
    EXPECT_EQ(size[0], static_cast<size_t>(kSize));
    EXPECT_EQ(size[1], static_cast<size_t>(kSize));
    EXPECT_EQ(size[2], static_cast<size_t>(kSize));
    const uint16_t* buffer = image->GetBufferPointer();
    return std::vector<double>(buffer, buffer + size[0] * size[1] * size[2]);
}

} // namespace

TEST(ItkRegistration, RegistersShiftedSeriesOntoASignedFixedImage)
{
    TempDir dir;
    const int none[3] = {0, 0, 0};
    const int shift[3] = {3, 2, 1};
    std::vector<std::string> fixedFiles, pngFiles, tiffFiles;
    WriteStack<Slice16s>(dir / "fixed", "tif", none, 0.0, &fixedFiles);
    WriteStack<Slice16u>(dir / "moving png", "png", shift, 1000.0, &pngFiles);
    WriteStack<Slice16u>(dir / "moving tif", "tif", shift, 1000.0, &tiffFiles);

    ElastixRegistration registration;
    ASSERT_TRUE(registration.AddImageSeries(fixedFiles));
    ASSERT_TRUE(registration.AddImageSeries(pngFiles));
    ASSERT_TRUE(registration.AddImageSeries(tiffFiles));

    const std::filesystem::path out = dir / "out with 'quotes' and \"spaces\"";
    std::filesystem::create_directories(out);
    const std::vector<std::string> targets = {(out / "fixed.tif").string(), (out / "png.tif").string(),
                                              (out / "tiff.tif").string()};
    std::vector<std::string> firstRun;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        std::set<float> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        float progress = 0.0f;
        while ((progress = registration.GetProgress()) < 1.0f && std::chrono::steady_clock::now() < end) {
            seen.insert(progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(progress, 1.0f);
        // Each registration takes seconds: both steps before the end are seen.
        EXPECT_EQ(seen.count(0.1f), 1u);
        EXPECT_EQ(seen.count(0.1f + 0.45f), 1u);

        std::vector<std::string> contents;
        for (const std::string& target : targets)
            contents.push_back(ReadText(target));
        if (run == 0)
            firstRun = contents;
        else
            EXPECT_EQ(contents[0], firstRun[0]); // the fixed image as read both times
    }

    // The fixed image: each signed value + 32768, rescaled to 0 .. 65535.
    const std::vector<double> fixed = Values(Read(targets[0]));
    double low = 1e9, high = -1e9;
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double v = static_cast<int16_t>(Value(x, y, z, none)) + 32768.0;
                low = std::min(low, v);
                high = std::max(high, v);
            }
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double v = static_cast<int16_t>(Value(x, y, z, none)) + 32768.0;
                ASSERT_NEAR(fixed[(z * kSize + y) * kSize + x], (v - low) / (high - low) * 65535.0, 1.0);
            }

    std::vector<double> shifted;
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                shifted.push_back(Value(x, y, z, shift));
    const double unregisteredCorrelation = Correlation(fixed, shifted);
    for (size_t i = 1; i < 3; ++i) {
        const double registered = Correlation(fixed, Values(Read(targets[i])));
        EXPECT_GT(registered, 0.95) << targets[i];
        EXPECT_GT(registered, unregisteredCorrelation) << targets[i];
    }
}
