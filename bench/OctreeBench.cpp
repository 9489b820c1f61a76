// The octree driver's frame, end to end under the software renderer: a
// generated uint8 volume (1024^3 by default) is written as a native project
// of 64^3 blocks (k = 8), reopened, and driven with 2 GiB of injected video
// memory along a fixed camera path. Printed in one run:
//   - steady-state Update CPU time per frame (p50, p99) and the nodes it visits;
//   - VolumeTexture::Upload of R8 and R16 64^3 blocks beside memcpy of the
//     same bytes;
//   - frames and milliseconds from a cold start until the view is complete
//     (no failed load, no candidate left), beside the store's own
//     asynchronous read time for the blocks that view holds.
// Each figure is held against its goal.
//
// "MB/s" counts 10^6 bytes of raw voxels. The block file is in the OS page
// cache in both cold measurements (it was just written): what is compared is
// the scheduling against the store, not the disk.
//
// Run: build-dir/bench/octree_bench [folder] [edge]
//   folder: where the project is written (default: a fresh folder in the
//           system's temporary directory, removed afterwards);
//   edge:   the volume's edge in voxels, a power of two >= 64 (default 1024).
#include "volumerender/OctreeTestSupport.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "volumerender/VolumeTexture.h"

#include "support/GLContextFixture.h"

#include "BenchSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "render/GL.h"

#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace LumivoxBench;

namespace {

constexpr int kBlock = 64;
constexpr uint64_t kInjectedKB = uint64_t(2) << 20; // 2 GiB
constexpr int kPathFrames = 360;
constexpr float kLodFactor = 1000.0f; // pixels per radian, about a head set's

// Soft shells on a gradient with a little hashed noise: compresses about like
// a fluorescence volume. `step` is the voxel size of the block's level in
// finest voxels, so every level is the same picture.
Raster MakeBlock(int level, int height, uint64_t node)
{
    Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
    const glm::ivec3 origin = BlockFile::BlockCoordinateOfNode(node) * kBlock;
    const int step = 1 << (height - level);
    for (int z = 0; z < kBlock; ++z) {
        for (int y = 0; y < kBlock; ++y) {
            uint8_t* row = block.GetScanLinePtr(y, z);
            const int fz = ((origin.z + z) * step) % 128 - 64;
            const int fy = ((origin.y + y) * step) % 128 - 64;
            uint32_t noise = static_cast<uint32_t>((origin.y + y) * 2654435761u) ^ static_cast<uint32_t>((origin.z + z) * 40503u);
            for (int x = 0; x < kBlock; ++x) {
                const int fx = ((origin.x + x) * step) % 128 - 64;
                const int d2 = fx * fx + fy * fy + fz * fz;
                noise = noise * 1664525u + 1013904223u;
                const int shell = d2 > 1600 && d2 < 3000 ? 150 : 0;
                row[x] = static_cast<uint8_t>(20 + ((origin.z + z) * step >> 4) % 40 + shell + (noise >> 29));
            }
        }
    }
    return block;
}

bool WriteProject(const fs::path& folder, int height)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "bench");
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, height);
    for (int level = 0; level <= height; ++level) {
        const uint64_t first = BlockFile::FirstNodeOfLevel(level);
        const uint64_t count = uint64_t(1) << (3 * level);
        for (uint64_t node = first; node < first + count; ++node) {
            if (!project.AddBlock(MakeBlock(level, height, node), 0, static_cast<int>(node), MemoryReservation(), false)) {
                std::fprintf(stderr, "block %llu was not written\n", static_cast<unsigned long long>(node));
                return false;
            }
        }
    }
    project.Wait();
    project.FinilizeConversion();
    if (project.GetStatus() != ProjectIO::PS_CONVERSION_DONE) {
        std::fprintf(stderr, "the conversion failed (status %d)\n", project.GetStatus());
        return false;
    }
    return true;
}

// The fixed path: an orbit around the volume in its horizontal plane with a
// slow bob, always looking at its centre, one lap per kPathFrames frames.
struct CameraPath {
    glm::vec3 centre{0.0f};
    float radius = 1.0f;

    glm::vec3 At(int frame) const
    {
        const float angle = 6.2831853f * static_cast<float>(frame % kPathFrames) / kPathFrames;
        return centre + glm::vec3(std::cos(angle) * radius, std::sin(angle) * radius,
                                  0.3f * radius * std::sin(2.0f * angle));
    }
};

SB::Camera LodCamera(const CameraPath& path)
{
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetNearFar(0.01f, 100.0f);
    camera.SetPosition(path.At(0));
    camera.LookAt(path.centre);
    camera.SetLookAtMode(true);
    return camera;
}

void Drive(OctreeDriver& driver, const CameraPath& path, int frame)
{
    driver.SetViewerPosition(path.At(frame));
    SB::Camera camera = driver.GetLodCamera();
    camera.SetPosition(path.At(frame));
    camera.LookAt(path.centre);
    driver.SetLodCamera(camera);
    driver.Update();
}

// Nodes the latest Update visited: every visited node is stamped, so they
// are the ones stamped after `before`, the latest stamp before the frame.
int VisitedSince(const OctreeDriver& driver, uint64_t before)
{
    int visited = 0;
    for (int node = 0; node < driver.GetNodeCount(); ++node)
        visited += driver.GetLastUse(node) > before ? 1 : 0;
    return visited;
}

uint64_t LatestStamp(const OctreeDriver& driver)
{
    uint64_t latest = 0;
    for (int node = 0; node < driver.GetNodeCount(); ++node)
        latest = std::max(latest, driver.GetLastUse(node));
    return latest;
}

struct UploadFigures {
    double upload = 0; // MB/s
    double copy = 0;
};

UploadFigures MeasureUpload(Raster::DataType type)
{
    constexpr int kRepeats = 200;
    Raster block = Raster::ConstructEmpty(type, glm::ivec3(kBlock));
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        block.GetData()[i] = static_cast<uint8_t>(i * 7);
    const double bytes = static_cast<double>(block.GetDataSize()) * kRepeats;
    UploadFigures best;
    for (int round = 0; round < 3; ++round) {
        VolumeTexture texture;
        texture.Reset();
        texture.Upload(block); // the first upload allocates the image
        glFinish();
        auto start = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            texture.Upload(block);
        glFinish();
        best.upload = std::max(best.upload, bytes / Seconds(start) / 1e6);

        std::vector<uint8_t> target(block.GetDataSize());
        start = Clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            std::memcpy(target.data(), block.GetData(), block.GetDataSize());
            // Keep the copy from being folded away.
            asm volatile("" : : "r"(target.data()) : "memory");
        }
        best.copy = std::max(best.copy, bytes / Seconds(start) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    ProjectBenchSetup setup;
    if (!setup.Parse(argc, argv, "lumivox-octree-bench-", 1024, kBlock))
        return 2;
    const fs::path& folder = setup.folder;
    const int edge = setup.edge;
    const int height = setup.height;

    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    std::printf("%s\n", context.Description().c_str());

    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetBoolVariable("showSubBoundBoxs", false);

    const int nodes = OctreeDriver::NodeCount(8, height);
    std::printf("Writing a %d^3 uint8 project of %d^3 blocks (k = 8, height %d, %d nodes)...\n", edge, kBlock, height,
                nodes);
    auto start = Clock::now();
    if (!WriteProject(folder, height))
        return 1;
    std::printf("  written in %.1f s\n\n", Seconds(start));
    const fs::path blockFile = folder / "bench" / "bench.vxg";

    // --- Cold start ---------------------------------------------------------------
    // Each phase opens the project afresh and closes it at its end: an open
    // project is shared by path, and its cache with it.
    OctreeTest::TestCore core;
    core.probe.SetInjectedTotalKB(kInjectedKB);
    UserCoordinateFrameTransformation transformation;
    CameraPath path;
    {
        const Box box = transformation.GetBox();
        const glm::mat4 model = transformation.GetCorrectedTransform();
        const glm::vec3 lo(model * glm::vec4(box.min, 1.0f));
        const glm::vec3 hi(model * glm::vec4(box.max, 1.0f));
        path.centre = (lo + hi) * 0.5f;
        path.radius = 1.2f * glm::length(hi - lo) * 0.5f;
    }
    auto open = [&](ProjectIO::Project& project, OctreeDriver& driver) {
        project = ProjectIO::OpenProject(blockFile);
        if (project.GetStatus() != ProjectIO::PS_VALID) {
            std::fprintf(stderr, "the project does not open (status %d)\n", project.GetStatus());
            return false;
        }
        driver.Init(project, &transformation, nullptr, nullptr, &core, false);
        driver.SetUseViewerPosition(true);
        driver.SetLodFactor(kLodFactor);
        driver.SetLodCamera(LodCamera(path));
        return true;
    };

    int coldFrames = 0;
    int firstCleanFrame = -1;
    double coldMs = 0;
    std::vector<int> viewNodes;
    {
        ProjectIO::Project project;
        OctreeDriver driver;
        if (!open(project, driver))
            return 1;
        start = Clock::now();
        for (;;) {
            Drive(driver, path, 0);
            ++coldFrames;
            if (driver.GetFailedLoads() != 0)
                firstCleanFrame = -1;
            else if (firstCleanFrame < 0)
                firstCleanFrame = coldFrames;
            if (driver.GetFailedLoads() == 0 && driver.GetCandidates().empty())
                break;
            if (Seconds(start) > 120) {
                std::fprintf(stderr, "the cold view never completed\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        coldMs = Seconds(start) * 1e3;
        for (int node = 0; node < nodes; ++node)
            if (driver.GetSlot(node).loaded)
                viewNodes.push_back(node);
        driver.UnloadAllBlocks();
    }

    // The store alone: the same blocks, all requested at once, with a cold
    // project cache (the same page cache).
    double storeMs = 0;
    {
        ProjectIO::Project fresh = ProjectIO::OpenProject(blockFile);
        start = Clock::now();
        if (!RequestAndWaitForBlocks(fresh, viewNodes))
            return 1;
        storeMs = Seconds(start) * 1e3;
    }

    // --- Steady state: laps until the path is loaded, then a timed lap ------------
    std::vector<double> updateMs;
    std::vector<double> visited;
    int steadyCandidates = 0;
    uint64_t resident = 0;
    {
        ProjectIO::Project project;
        OctreeDriver driver;
        if (!open(project, driver))
            return 1;
        for (int lap = 0; lap < 50; ++lap) {
            int pending = 0;
            for (int frame = 0; frame < kPathFrames; ++frame) {
                Drive(driver, path, frame);
                pending += static_cast<int>(driver.GetCandidates().size()) + driver.GetFailedLoads();
            }
            if (pending == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int frame = 0; frame < kPathFrames; ++frame) {
            driver.SetViewerPosition(path.At(frame));
            SB::Camera camera = driver.GetLodCamera();
            camera.SetPosition(path.At(frame));
            camera.LookAt(path.centre);
            driver.SetLodCamera(camera);
            const uint64_t before = LatestStamp(driver);
            const auto t0 = Clock::now();
            driver.Update();
            const auto t1 = Clock::now();
            updateMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            visited.push_back(VisitedSince(driver, before));
            steadyCandidates += static_cast<int>(driver.GetCandidates().size());
        }
        resident = driver.GetLoadedBlocks();
        driver.UnloadAllBlocks();
    }

    // --- Uploads ---------------------------------------------------------------------
    const UploadFigures r8 = MeasureUpload(Raster::R8);
    const UploadFigures r16 = MeasureUpload(Raster::R16);

    const double p50 = Percentile(updateMs, 0.50);
    const double p99 = Percentile(updateMs, 0.99);
    std::printf("Update, steady state (%d frames of the path, %llu blocks resident, %d candidates left)\n",
                kPathFrames, static_cast<unsigned long long>(resident), steadyCandidates);
    std::printf("  CPU time per frame          p50 %.4f ms, p99 %.4f ms (goal p99 < 0.22 ms: %s)\n", p50, p99,
                Verdict(p99 < 0.22));
    std::printf("  nodes visited per frame     p50 %.0f, min %.0f, max %.0f\n", Percentile(visited, 0.5),
                *std::min_element(visited.begin(), visited.end()), *std::max_element(visited.begin(), visited.end()));
    std::printf("VolumeTexture::Upload, 64^3 blocks\n");
    std::printf("  R8   %8.0f MB/s   memcpy %8.0f MB/s   %5.1f %% (goal >= 50 %%: %s)\n", r8.upload, r8.copy,
                100.0 * r8.upload / r8.copy, Verdict(r8.upload >= 0.5 * r8.copy));
    std::printf("  R16  %8.0f MB/s   memcpy %8.0f MB/s   %5.1f %% (goal >= 50 %%: %s)\n", r16.upload, r16.copy,
                100.0 * r16.upload / r16.copy, Verdict(r16.upload >= 0.5 * r16.copy));
    std::printf("Cold start to a complete view (%zu blocks)\n", viewNodes.size());
    std::printf("  driver                      %d frames, %.1f ms (first frame without failed loads: %d)\n", coldFrames,
                coldMs, firstCleanFrame);
    std::printf("  store, all requested at once %.1f ms\n", storeMs);
    std::printf("  ratio                       %.2f (goal <= 1.5: %s)\n", coldMs / storeMs, Verdict(coldMs <= 1.5 * storeMs));

    setup.RemoveOwnFolder();
    return 0;
}
