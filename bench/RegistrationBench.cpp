// Image registration on larger volumes: a 128^3 fixed image and three
// moving ones (shifted by a few voxels, two also scaled in intensity),
// registered by one ElastixRegistration. Prints the wall time of each
// registration (from the progress steps) and the normalised
// cross-correlation of each moving image to the fixed one before and after.
//
//   registration_bench [size] [folder]
#include "analysis/ElastixRegistration.h"

#include "support/ImageCorrelation.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Volume = itk::Image<uint16_t, 3>;

Volume::Pointer MakeVolume(int size, const double shift[3], double gain)
{
    auto image = Volume::New();
    Volume::RegionType region;
    for (unsigned d = 0; d < 3; ++d)
        region.SetSize(d, size);
    image->SetRegions(region);
    image->Allocate();
    // Six blobs of different sizes spread through the volume (the layout
    // of the registration tests' 32^3 volumes, scaled).
    struct Blob {
        double x, y, z, radius, height;
    };
    static constexpr Blob kBlobs[] = {{8, 9, 10, 4, 20000},  {22, 10, 12, 3, 12000}, {12, 22, 20, 5, 15000},
                                      {24, 23, 8, 3, 9000}, {16, 16, 24, 3, 11000}, {7, 24, 6, 2.5, 8000}};
    const double s = size / 32.0;
    uint16_t* voxel = image->GetBufferPointer();
    for (int z = 0; z < size; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double px = x - shift[0], py = y - shift[1], pz = z - shift[2];
                double value = 500.0;
                for (const Blob& b : kBlobs) {
                    const double dx = px - b.x * s, dy = py - b.y * s, dz = pz - b.z * s, r = b.radius * s;
                    value += b.height * std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * r * r));
                }
                *voxel++ = static_cast<uint16_t>(std::min(65535.0, gain * value));
            }
    return image;
}

void Write(Volume* image, const std::string& path)
{
    auto writer = itk::ImageFileWriter<Volume>::New();
    writer->SetFileName(path);
    writer->SetInput(image);
    writer->Update();
}

std::vector<double> Read(const std::string& path)
{
    auto reader = itk::ImageFileReader<Volume>::New();
    reader->SetFileName(path);
    reader->Update();
    const Volume* image = reader->GetOutput();
    const auto size = image->GetLargestPossibleRegion().GetNumberOfPixels();
    return std::vector<double>(image->GetBufferPointer(), image->GetBufferPointer() + size);
}

// The voxels at least margin voxels inside every face: away from the border
// band where a shifted moving image has no data and the result holds
// elastix's default value 0.
std::vector<double> Interior(const std::vector<double>& values, int size, int margin)
{
    std::vector<double> inner;
    for (int z = margin; z < size - margin; ++z)
        for (int y = margin; y < size - margin; ++y)
            for (int x = margin; x < size - margin; ++x)
                inner.push_back(values[(static_cast<size_t>(z) * size + y) * size + x]);
    return inner;
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 128;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "registration-bench";
    std::filesystem::create_directories(folder);

    const double shifts[4][3] = {{0, 0, 0}, {3, 2, 1}, {-4, 3, 2}, {6, -5, 3}};
    const double gains[4] = {1.0, 1.0, 0.6, 1.3};
    ElastixRegistration registration;
    std::vector<std::string> inputs, targets;
    for (int i = 0; i < 4; ++i) {
        inputs.push_back((folder / ("input" + std::to_string(i) + ".mha")).string());
        targets.push_back((folder / ("output" + std::to_string(i) + ".mha")).string());
        Write(MakeVolume(size, shifts[i], gains[i]).GetPointer(), inputs.back());
        if (!registration.AddImageSeries({inputs.back()})) {
            std::fprintf(stderr, "cannot read %s\n", inputs.back().c_str());
            return 1;
        }
    }

    std::printf("registration of %d^3 volumes onto the first, elastix defaults (translation, affine, B-spline)\n",
                size);
    const auto start = std::chrono::steady_clock::now();
    if (!registration.WriteRegisteredFiles(targets))
        return 1;
    float last = 0.0f;
    auto stepStart = start;
    int registered = 0;
    while (last < 1.0f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const float progress = registration.GetProgress();
        if (progress == last)
            continue;
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - stepStart).count();
        if (last == 0.0f && progress < 0.2f)
            std::printf("  fixed image written: %.2f s\n", seconds);
        else
            std::printf("  registration %d: %.2f s\n", ++registered, seconds);
        stepStart = now;
        last = progress;
    }
    std::printf("  all: %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // The border band is as wide as the largest shift.
    const int margin = 8;
    const std::vector<double> fixed = Read(targets[0]);
    const std::vector<double> fixedInside = Interior(fixed, size, margin);
    for (int i = 1; i < 4; ++i) {
        const std::vector<double> before = Read(inputs[i]), after = Read(targets[i]);
        std::printf("  image %d: normalised cross-correlation to the fixed image %.4f before, %.4f after; "
                    "%d voxels inside the faces %.4f before, %.4f after\n",
                    i, LumivoxTest::NormalisedCrossCorrelation(fixed, before),
                    LumivoxTest::NormalisedCrossCorrelation(fixed, after), margin,
                    LumivoxTest::NormalisedCrossCorrelation(fixedInside, Interior(before, size, margin)),
                    LumivoxTest::NormalisedCrossCorrelation(fixedInside, Interior(after, size, margin)));
    }
    return 0;
}
