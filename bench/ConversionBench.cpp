// The first job users feel: a TIFF stack converted into a project. A
// generated 16-bit phantom (soft spheres on a gradient with low noise, about
// what a fluorescence stack compresses like) is written as one single-page
// TIFF file per plane, then converted through the TIFF reader and the
// conversion driver. Measured in the same run, on the same files and bytes,
// the two limits the conversion is held against: reading every plane
// through the TIFF reader on every core, and LZ4-compressing the volume's
// bytes on every core. Goal: conversion time <= 1.5 x (read + compress).
//
// The files are read from the page cache in every measurement (they were
// just written), so the figures compare work, not the disk.
// "MB/s" counts 10^6 bytes of raw (uncompressed) input voxels.
//
// Run: build-dir/bench/conversion_bench [folder] [width height depth]
//   folder: where the files and the project go (default: a fresh folder in
//           the system's temporary directory, removed afterwards);
//   size:   default 1024 1024 512.
#include "volumesources/ConversionDriver.h"
#include "volumesources/OpeningFunctions.h"

#include "projectstore/ProjectIO.h"

#include "foundation/Raster.h"

#include <lz4.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MBps(double bytes, double seconds)
{
    return bytes / seconds / 1e6;
}

int Cores()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(i) for i in [0, count) on every core.
template <typename Work>
void ParallelFor(int count, Work work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Cores(); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// One plane of the phantom.
void FillPlane(std::vector<uint16_t>& plane, int width, int height, int z, int depth)
{
    const float scale = 512.0f / static_cast<float>(std::max(depth, 1));
    uint32_t noise = static_cast<uint32_t>(z) * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x % 96) - 48.0f;
            const float fy = static_cast<float>(y % 80) - 40.0f;
            const float fz = static_cast<float>(z % 72) * scale / 4.0f - 36.0f;
            const float d2 = fx * fx + fy * fy + fz * fz;
            const float sphere = d2 < 900.0f ? 2000.0f * (1.0f - d2 / 900.0f) : 0.0f;
            noise = noise * 1664525u + 1013904223u;
            plane[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(100.0f + static_cast<float>(z) * scale + sphere + (noise >> 28));
        }
    }
}

bool WriteTIFF(const std::string& path, const std::vector<uint16_t>& plane, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const int rowsPerStrip = 64;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    bool ok = true;
    for (int row = 0, strip = 0; row < height && ok; row += rowsPerStrip, ++strip) {
        const int rows = std::min(rowsPerStrip, height - row);
        ok = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(strip),
                                   const_cast<uint16_t*>(plane.data() + static_cast<size_t>(row) * width),
                                   static_cast<tmsize_t>(rows) * width * 2) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// The peak resident memory of this process (VmHWM), in bytes; 0 when unknown.
uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// Starts a new peak for VmHWM (Linux: writing 5 to clear_refs).
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv)
{
    TIFFSetWarningHandler(nullptr);
    const bool ownFolder = argc < 2;
    fs::path folder = ownFolder ? fs::temp_directory_path() / ("lumivox-conversion-bench-" + std::to_string(getpid()))
                                : fs::path(argv[1]);
    int width = 1024, height = 1024, depth = 512;
    if (argc >= 5) {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        depth = std::atoi(argv[4]);
    }
    if (width <= 0 || height <= 0 || depth <= 0) {
        std::fprintf(stderr, "usage: %s [folder] [width height depth]\n", argv[0]);
        return 2;
    }
    const fs::path stack = folder / "stack";
    fs::create_directories(stack);
    // The project database's working folder stays inside the bench folder.
    setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);

    const double inputBytes = 2.0 * width * height * depth;
    std::printf("Conversion of a %d x %d x %d 16-bit stack (%d single-page TIFF files, %.0f MB), %d cores\n", width,
                height, depth, depth, inputBytes / 1e6, Cores());

    // --- The stack.
    std::vector<std::string> files(static_cast<size_t>(depth));
    const Clock::time_point writeStart = Clock::now();
    std::atomic<bool> written{true};
    ParallelFor(depth, [&](int z) {
        char name[32];
        std::snprintf(name, sizeof(name), "plane_%05d.tif", z);
        files[static_cast<size_t>(z)] = (stack / name).string();
        std::vector<uint16_t> plane(static_cast<size_t>(width) * height);
        FillPlane(plane, width, height, z, depth);
        if (!WriteTIFF(files[static_cast<size_t>(z)], plane, width, height))
            written = false;
    });
    if (!written) {
        std::fprintf(stderr, "could not write the TIFF files in %s\n", stack.c_str());
        return 1;
    }
    std::printf("  writing the files (not counted)          %8.3f s\n", Seconds(writeStart));

    // --- The conversion.
    ResetPeakResident();
    const uint64_t peakBefore = PeakResidentBytes();
    ConversionDriver driver;
    {
        DataProvider input = OpenTIFFs(files, false);
        driver.SetInput(input);
        driver.SetOutput(ProjectIO::CreateProject(folder, "converted"));
        const Clock::time_point start = Clock::now();
        driver.Start();
        const double total = Seconds(start);
        const uint64_t peak = PeakResidentBytes();
        if (driver.HasFailed()) {
            std::fprintf(stderr, "the conversion failed: %s\n", driver.GetErrorMessage().c_str());
            return 1;
        }
        const ConversionStatistics s = driver.GetStatistics();
        const ConversionPlan plan = driver.GetPlan();
        std::printf("  plan: blocks of %d x %d x %d, %d level(s), %d nodes\n", plan.blockSize.x, plan.blockSize.y,
                    plan.blockSize.z, plan.levels, plan.blockCountPerFrame);
        std::printf("  conversion                               %8.3f s  %8.1f MB/s of input\n", total,
                    MBps(inputBytes, total));
        std::printf("    leaves (read, cut, compress, write)    %8.3f s   (reading: %.3f s summed over workers)\n",
                    s.leafPhaseSeconds, s.readTaskSeconds);
        std::printf("    down-sampling                          %8.3f s   (tasks: %.3f s summed)\n",
                    s.downSamplePhaseSeconds, s.downSampleTaskSeconds);
        std::printf("    compression and writing of the rest    %8.3f s   (handing blocks over: %.3f s summed)\n",
                    s.finishSeconds, s.addBlockTaskSeconds);
        std::printf("    peak resident memory                   %8.1f MB  (%.1f MB before)\n", peak / 1e6,
                    peakBefore / 1e6);

        // --- The limits, on the same files and bytes.
        DataProvider reader = OpenTIFFs(files, false);
        Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(width, height, depth));
        const Clock::time_point readStart = Clock::now();
        ParallelFor(depth, [&](int z) {
            Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(width, height, 1), 0);
            volume.Place(plane, glm::ivec3(0, 0, z));
        });
        const double read = Seconds(readStart);

        // Compressed in pieces of 4 MB spread over every core, each thread
        // packing into one buffer of its own: the codec's best on this machine.
        const uint64_t bytes = volume.GetDataSize();
        const uint64_t piece = 4 << 20;
        const int pieces = static_cast<int>((bytes + piece - 1) / piece);
        std::atomic<uint64_t> packed{0};
        std::atomic<int> nextPiece{0};
        const Clock::time_point compressStart = Clock::now();
        std::vector<std::thread> packers;
        for (int t = 0; t < Cores(); ++t)
            packers.emplace_back([&] {
                std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(piece))));
                for (int i = nextPiece++; i < pieces; i = nextPiece++) {
                    const uint64_t from = static_cast<uint64_t>(i) * piece;
                    const int length = static_cast<int>(std::min(piece, bytes - from));
                    packed += static_cast<uint64_t>(LZ4_compress_default(
                        reinterpret_cast<const char*>(volume.GetData() + from), out.data(), length,
                        static_cast<int>(out.size())));
                }
            });
        for (std::thread& packer : packers)
            packer.join();
        const double compress = Seconds(compressStart);
        const double limit = read + compress;

        // For scale: the packed bytes written to one new file on one thread,
        // as the project's ordered writer does (page cache, no sync).
        const fs::path scratch = folder / "write-test.bin";
        const Clock::time_point writeTestStart = Clock::now();
        if (FILE* out = std::fopen(scratch.c_str(), "wb")) {
            const uint64_t chunk = 64 << 20;
            for (uint64_t done = 0; done < packed; done += chunk)
                std::fwrite(volume.GetData(), 1, static_cast<size_t>(std::min<uint64_t>(chunk, packed - done)), out);
            std::fclose(out);
        }
        const double write = Seconds(writeTestStart);
        fs::remove(scratch);
        std::printf("  reading every plane, every core          %8.3f s  %8.1f MB/s\n", read, MBps(inputBytes, read));
        std::printf("  LZ4 of the same bytes, every core        %8.3f s  %8.1f MB/s (ratio %.2f, pieces of %.0f MB)\n",
                    compress, MBps(inputBytes, compress), static_cast<double>(bytes) / static_cast<double>(packed),
                    piece / 1e6);
        std::printf("  writing the packed bytes, one thread     %8.3f s  %8.1f MB/s of packed bytes\n", write,
                    MBps(static_cast<double>(packed), write));
        std::printf("  conversion / (read + compress)           %8.2f   (goal <= 1.50)\n", total / limit);
        std::printf("  conversion / (read + compress + write)   %8.2f\n", total / (limit + write));
    }
    driver = ConversionDriver();

    ProjectIO::Project project = ProjectIO::OpenProject(folder / "converted");
    const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
    std::printf("  the project reopens %s\n", valid ? "valid" : "NOT VALID");
    project = ProjectIO::Project();

    if (ownFolder) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return valid ? 0 : 1;
}
