// The block path of rendering and conversion, end to end: a generated 512^3
// 16-bit volume is written as a native project of 64^3 blocks at every level,
// reopened, and its blocks read at random — first from the file (the
// project's cache is cold; the file itself is in the OS page cache, since it
// was just written), then from the cache. Measured in the same run, on the
// same blocks, the raw LZ4 codec: compression on one core and on every core,
// decompression on one core. Each project figure is printed beside the codec
// limit it is held against.
//
// "MB/s" counts 10^6 bytes of raw (uncompressed) voxels.
//
// Run: build-dir/bench/project_bench [folder] [edge]
//   folder: where the project is written (default: a fresh folder in the
//           system's temporary directory, removed afterwards);
//   edge:   the volume's edge in voxels, a power of two >= 64 (default 512).
#include "BenchSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/Raster.h"
#include "foundation/SystemInfo.h"

#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace LumivoxBench;

namespace {

constexpr int kBlock = 64;

double MBps(double bytes, double seconds)
{
    return bytes / seconds / 1e6;
}

struct Block {
    int node = 0;
    Raster raster;
};

// Smooth structures (soft spheres on a gradient) plus low-order noise: about
// what a fluorescence volume compresses like, neither flat nor random.
Raster MakeVolume(int edge)
{
    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(edge));
    const float scale = 512.0f / static_cast<float>(edge);
    for (int z = 0; z < edge; ++z) {
        for (int y = 0; y < edge; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(volume.GetScanLinePtr(y, z));
            uint32_t noise = static_cast<uint32_t>(y * 2654435761u) ^ static_cast<uint32_t>(z * 40503u);
            for (int x = 0; x < edge; ++x) {
                const float fx = static_cast<float>(x % 96) * scale - 48.0f;
                const float fy = static_cast<float>(y % 80) * scale - 40.0f;
                const float fz = static_cast<float>(z % 72) * scale - 36.0f;
                const float d2 = fx * fx + fy * fy + fz * fz;
                const float sphere = d2 < 900.0f ? 2000.0f * (1.0f - d2 / 900.0f) : 0.0f;
                noise = noise * 1664525u + 1013904223u;
                row[x] = static_cast<uint16_t>(100.0f + static_cast<float>(z) * scale + sphere + (noise >> 28));
            }
        }
    }
    return volume;
}

// Every block of every level, cut from the levels made by halving.
std::vector<Block> MakeBlocks(int edge, int height)
{
    std::vector<Raster> levels(height + 1);
    levels[height] = MakeVolume(edge);
    for (int level = height - 1; level >= 0; --level)
        levels[level] = levels[level + 1].DownSample2X();
    std::vector<Block> blocks;
    for (int level = 0; level <= height; ++level) {
        const uint64_t first = BlockFile::FirstNodeOfLevel(level);
        const uint64_t count = uint64_t(1) << (3 * level);
        for (uint64_t node = first; node < first + count; ++node) {
            const glm::ivec3 position = BlockFile::BlockCoordinateOfNode(node) * kBlock;
            blocks.push_back({static_cast<int>(node), levels[level].Crop(position, glm::ivec3(kBlock))});
        }
        levels[level] = Raster(); // no longer needed
    }
    return blocks;
}

struct CodecFigures {
    double rawBytes = 0;
    double packedBytes = 0;
    double compressOneCore = 0; // MB/s
    double compressAllCores = 0;
    double decompressOneCore = 0;
};

// One pass over every block with `threads` threads compressing; raw MB/s.
double CompressPass(const std::vector<Block>& blocks, unsigned threads, double* packedBytes)
{
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> packed{0};
    auto work = [&] {
        std::vector<char> buffer(LZ4_compressBound(static_cast<int>(blocks.front().raster.GetDataSize())));
        uint64_t mine = 0;
        for (size_t i = next++; i < blocks.size(); i = next++) {
            const Raster& r = blocks[i].raster;
            mine += static_cast<uint64_t>(LZ4_compress_default(reinterpret_cast<const char*>(r.GetData()),
                                                               buffer.data(), static_cast<int>(r.GetDataSize()),
                                                               static_cast<int>(buffer.size())));
        }
        packed += mine;
    };
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();
    const double seconds = Seconds(start);
    if (packedBytes)
        *packedBytes = static_cast<double>(packed);
    double raw = 0;
    for (const Block& block : blocks)
        raw += static_cast<double>(block.raster.GetDataSize());
    return MBps(raw, seconds);
}

// The codec's limit: the best of a few passes, each the amount of work one
// project write or read does.
constexpr int kCodecPasses = 5;

CodecFigures MeasureCodec(const std::vector<Block>& blocks)
{
    CodecFigures figures;
    for (const Block& block : blocks)
        figures.rawBytes += static_cast<double>(block.raster.GetDataSize());

    const unsigned cores = static_cast<unsigned>(std::max(1, GetUsableCpuCount()));
    for (int pass = 0; pass < kCodecPasses; ++pass) {
        figures.compressOneCore = std::max(figures.compressOneCore, CompressPass(blocks, 1, &figures.packedBytes));
        figures.compressAllCores = std::max(figures.compressAllCores, CompressPass(blocks, cores, nullptr));
    }

    std::vector<std::vector<char>> packed;
    for (const Block& block : blocks) {
        const Raster& r = block.raster;
        std::vector<char> buffer(LZ4_compressBound(static_cast<int>(r.GetDataSize())));
        const int length = LZ4_compress_default(reinterpret_cast<const char*>(r.GetData()), buffer.data(),
                                                static_cast<int>(r.GetDataSize()), static_cast<int>(buffer.size()));
        buffer.resize(static_cast<size_t>(length));
        packed.push_back(std::move(buffer));
    }
    std::vector<char> out(blocks.front().raster.GetDataSize());
    for (int pass = 0; pass < kCodecPasses; ++pass) {
        const auto start = Clock::now();
        for (const auto& p : packed)
            LZ4_decompress_safe(p.data(), out.data(), static_cast<int>(p.size()), static_cast<int>(out.size()));
        figures.decompressOneCore = std::max(figures.decompressOneCore, MBps(figures.rawBytes, Seconds(start)));
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    ProjectBenchSetup setup;
    if (!setup.Parse(argc, argv, "lumivox-project-bench-", 512, kBlock))
        return 2;
    const fs::path& folder = setup.folder;
    const int edge = setup.edge;
    const int height = setup.height;

    std::printf("Generating a %d^3 16-bit volume and its %d levels...\n", edge, height + 1);
    const std::vector<Block> blocks = MakeBlocks(edge, height);
    // The CPUs this process may use (its affinity mask and quota), which is
    // what the project's pools size themselves by.
    const unsigned cores = static_cast<unsigned>(std::max(1, GetUsableCpuCount()));

    const CodecFigures codec = MeasureCodec(blocks);
    std::printf("%zu blocks of %d^3, %.1f MB raw, LZ4 ratio %.2f, %u usable CPUs\n\n", blocks.size(), kBlock,
                codec.rawBytes / 1e6, codec.rawBytes / codec.packedBytes, cores);
    std::printf("LZ4 (raw codec, same blocks)\n");
    std::printf("  compress, 1 core          %9.0f MB/s\n", codec.compressOneCore);
    std::printf("  compress, %2u threads      %9.0f MB/s\n", cores, codec.compressAllCores);
    std::printf("  decompress, 1 core        %9.0f MB/s\n\n", codec.decompressOneCore);

    // --- Writing ----------------------------------------------------------------
    // Each figure is the best of a few rounds, as the codec's are: the
    // machine may be busy with other work.
    constexpr int kRounds = 3;
    const fs::path blockFile = folder / "bench" / "bench.vxg";
    double writeRate = 0;
    for (int round = 0; round < kRounds; ++round) {
        ProjectIO::Project project = ProjectIO::CreateProject(folder, "bench");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, height);
        const auto start = Clock::now();
        for (const Block& block : blocks)
            project.AddBlock(block.raster, 0, block.node, MemoryReservation(), false);
        project.Wait();
        project.FinilizeConversion();
        writeRate = std::max(writeRate, MBps(codec.rawBytes, Seconds(start)));
        if (project.GetStatus() != ProjectIO::PS_CONVERSION_DONE) {
            std::fprintf(stderr, "the conversion failed (status %d)\n", project.GetStatus());
            return 1;
        }
    }
    std::printf("Project\n");
    std::printf("  write (AddBlock .. finalised)   %9.0f MB/s   %5.1f %% of LZ4 compress on %u threads (goal >= 70 %%: %s)\n",
                writeRate, 100.0 * writeRate / codec.compressAllCores, cores,
                Verdict(writeRate >= 0.7 * codec.compressAllCores));
    std::printf("  block file                      %9.1f MB\n", static_cast<double>(fs::file_size(blockFile)) / 1e6);

    // --- Reading: cold cache, many reads in flight ------------------------------------
    std::mt19937 random(12345);
    std::vector<int> order;
    for (const Block& block : blocks)
        order.push_back(block.node);

    // In flight and one at a time, interleaved round by round on the same
    // CPUs: the machine may be busy with other work, so the pair of each
    // round sees the same load, and the figures are the medians of the
    // rounds (best beside them).
    constexpr int kReadRounds = 7;
    std::vector<double> readRates;
    std::vector<double> syncRates;
    std::vector<double> latencies;
    for (int round = 0; round < kReadRounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        {
            // Read-only: a project opened for writing is shared by path, and
            // the last round's, still held by its finishing reads, would
            // hand out its cached blocks.
            ProjectIO::Project project = ProjectIO::OpenProject(blockFile, ProjectIO::OpenMode::ReadOnly);
            if (project.GetStatus() != ProjectIO::PS_VALID) {
                std::fprintf(stderr, "the project does not open (status %d)\n", project.GetStatus());
                return 1;
            }
            const auto start = Clock::now();
            if (!RequestAndWaitForBlocks(project, order))
                return 1;
            readRates.push_back(MBps(codec.rawBytes, Seconds(start)));

            // --- Warm: every block cached; the renderer's per-frame call ---------------
            if (round < 3) {
                latencies.clear();
                std::uniform_int_distribution<size_t> pick(0, order.size() - 1);
                for (int i = 0; i < 200000; ++i) {
                    const int node = order[pick(random)];
                    const auto t0 = Clock::now();
                    Raster block = project.GetBlock(0, node, false);
                    const auto t1 = Clock::now();
                    if (!block.Valid()) {
                        std::fprintf(stderr, "block %d fell out of the cache\n", node);
                        return 1;
                    }
                    latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                }
            }
        }
        {
            // For comparison: the same cold reads one at a time on this thread.
            ProjectIO::Project project = ProjectIO::OpenProject(blockFile, ProjectIO::OpenMode::ReadOnly);
            if (project.GetStatus() != ProjectIO::PS_VALID) {
                std::fprintf(stderr, "the project does not open (status %d)\n", project.GetStatus());
                return 1;
            }
            const auto start = Clock::now();
            for (int node : order) {
                if (!project.GetBlockSynchronous(0, node, MemoryReservation(), false).Valid()) {
                    std::fprintf(stderr, "block %d could not be read\n", node);
                    return 1;
                }
            }
            syncRates.push_back(MBps(codec.rawBytes, Seconds(start)));
        }
    }
    const double readRate = Percentile(readRates, 0.5);
    const double syncRate = Percentile(syncRates, 0.5);
    const double readBest = *std::max_element(readRates.begin(), readRates.end());
    const double syncBest = *std::max_element(syncRates.begin(), syncRates.end());

    const double p50 = Percentile(latencies, 0.50);
    const double p99 = Percentile(latencies, 0.99);
    std::printf("  cold reads: median of %d interleaved rounds (best)\n", kReadRounds);
    std::printf("  read, cold, all in flight       %9.0f MB/s (%5.0f)  %5.1f %% of LZ4 decompress on 1 core (goal >= 70 %%: %s)\n",
                readRate, readBest, 100.0 * readRate / codec.decompressOneCore,
                Verdict(readRate >= 0.7 * codec.decompressOneCore));
    std::printf("  read, cold, synchronous         %9.0f MB/s (%5.0f)  %5.1f %% of LZ4 decompress on 1 core\n", syncRate,
                syncBest, 100.0 * syncRate / codec.decompressOneCore);
    std::printf("  read, cold, in flight / one at a time   %5.2f (goal >= 1: %s)\n", readRate / syncRate,
                Verdict(readRate >= syncRate));
    std::printf("  cached GetBlock latency         p50 %.3f us, p99 %.3f us (goal < 2 us: %s)\n", p50, p99,
                Verdict(p99 < 2.0));

    setup.RemoveOwnFolder();
    return 0;
}
