// Cost of combining two placed projects: two 256^3 16-bit projects (64^3
// blocks) side by side in the scene, read through CombinedVolumeReader in
// 64^3 output blocks on a grid of one world unit (one source voxel per
// output voxel), beside, in the same run, a bare loop that reads the same
// source voxels through GetCustomBlock and places them by the same
// transforms. Both run on one worker and on every core the process may use
// (taskset), over the same slab of output blocks; the figure is output
// voxels per second (two channels each). Goal: the reader within 4x of the
// bare loop.
//
// Run: build-dir/bench/combined_reader_bench [folder]
#include "projects/CombinedVolumeReader.h"
#include "projects/PlacedVoxelProject.h"
#include "projects/VoxelProject.h"

#include "app/core/Core.h"
#include "volumesources/CustomBlocks.h"
#include "volumerender/ITransformation.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"

#include "projectstore/ProjectIO.h"

#include "foundation/FileSystem.h"

#include "support/GLContextFixture.h"

#include "BenchSupport.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vector_relational.hpp>

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 64;
constexpr int kHeight = 2; // 64 << 2 = 256
constexpr int kEdge = kBlock << kHeight;

uint16_t SourceValue(int project, const glm::ivec3& v)
{
    return static_cast<uint16_t>((v.x * 3 + v.y * 5 + v.z * 7 + project * 1000) & 0xFFFF);
}

// The leaf node of block b (breadth-first numbering, child bit 0 = upper x).
int LeafNode(const glm::ivec3& b)
{
    int node = 0;
    for (int level = kHeight - 1; level >= 0; --level) {
        const int child = ((b.x >> level) & 1) | (((b.y >> level) & 1) << 1) | (((b.z >> level) & 1) << 2);
        node = 8 * node + 1 + child;
    }
    return node;
}

bool WriteProject(const std::filesystem::path& folder, const std::string& name, int index)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, kHeight);
    const int blocks = 1 << kHeight;
    for (int bz = 0; bz < blocks; ++bz)
        for (int by = 0; by < blocks; ++by)
            for (int bx = 0; bx < blocks; ++bx) {
                const glm::ivec3 b(bx, by, bz);
                Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kBlock));
                for (int z = 0; z < kBlock; ++z)
                    for (int y = 0; y < kBlock; ++y) {
                        auto* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
                        for (int x = 0; x < kBlock; ++x)
                            row[x] = SourceValue(index, b * kBlock + glm::ivec3(x, y, z));
                    }
                if (!project.AddBlock(block, 0, LeafNode(b), MemoryReservation(), false))
                    return false;
            }
    for (int node = 0; node < 9; ++node)
        project.AddZeroBlock(0, node);
    project.Wait();
    project.FinilizeConversion();
    project.SetVoxelSize(glm::vec3(1.0f));
    return project.GetStatus() == ProjectIO::PS_CONVERSION_DONE;
}

// What the bare loop needs of one project: its file, the inverse placement,
// its box and voxel size.
struct BareSide {
    ProjectIO::Project project;
    glm::mat4 worldToVolume;
    Box box;
    glm::vec3 voxelSize;
};

// One output block the bare way: per project, the source box the block
// meets is read at full resolution in one GetCustomBlock, and every output
// voxel is mapped by the same transform and box test as the reader's.
Raster BareBlock(const std::vector<BareSide>& sides, const glm::vec3& worldMinimum, const glm::vec3& step,
                 const glm::ivec3& offset, const glm::ivec3& size)
{
    Raster out = Raster::ConstructEmpty(Raster::RG16, size);
    for (size_t s = 0; s < sides.size(); ++s) {
        const BareSide& side = sides[s];
        const glm::vec3 volumeCorner = side.box.min / side.voxelSize; // voxels from the centre
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec3 cell(offset + glm::ivec3((corner & 1) ? size.x : 0, (corner & 2) ? size.y : 0,
                                                     (corner & 4) ? size.z : 0));
            const glm::vec3 local(side.worldToVolume * glm::vec4(worldMinimum + cell * step, 1.0f));
            lo = glm::min(lo, local / side.voxelSize - volumeCorner);
            hi = glm::max(hi, local / side.voxelSize - volumeCorner);
        }
        lo = glm::max(glm::floor(lo), glm::vec3(0.0f));
        hi = glm::min(glm::ceil(hi) + 1.0f, glm::vec3(kEdge));
        if (!glm::all(glm::lessThan(lo, hi)))
            continue;
        const Raster source = GetCustomBlock(side.project, 0, kHeight, lo, hi - lo, false);
        const glm::ivec3 extent(hi - lo);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(out.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x) {
                    const glm::vec4 world(worldMinimum + glm::vec3(offset + glm::ivec3(x, y, z)) * step, 1.0f);
                    const glm::vec3 local(side.worldToVolume * world);
                    if (!(glm::all(glm::greaterThan(local, side.box.min)) && glm::all(glm::lessThan(local, side.box.max))))
                        continue;
                    const glm::ivec3 v(glm::floor(local / side.voxelSize - volumeCorner - lo));
                    if (glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, extent)))
                        continue;
                    uint16_t sample;
                    std::memcpy(&sample, source.GetScanLinePtr(v.y, v.z) + 2 * v.x, 2);
                    row[2 * x + s] = sample;
                }
            }
    }
    return out;
}

// Runs `read` over every block offset on `workers` threads; seconds taken.
double RunOver(const std::vector<glm::ivec3>& offsets, int workers, const std::function<void(const glm::ivec3&)>& read)
{
    std::atomic<size_t> next{0};
    const LumivoxBench::Clock::time_point start = LumivoxBench::Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (size_t i = next++; i < offsets.size(); i = next++)
                read(offsets[i]);
        });
    for (std::thread& t : threads)
        t.join();
    return LumivoxBench::Seconds(start);
}

int AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

} // namespace

int main(int argc, char** argv)
{
    using namespace LumivoxBench;
    ProjectBenchSetup setup;
    if (!setup.Parse(argc > 1 ? 2 : 1, argv, "lumivox-combined-reader-bench-", kEdge, kBlock))
        return 2;
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");

    std::printf("Writing two %d^3 16-bit projects in %d^3 blocks...\n", kEdge, kBlock);
    if (!WriteProject(setup.folder, "main", 0) || !WriteProject(setup.folder, "attached", 1)) {
        std::fprintf(stderr, "the projects were not written\n");
        return 1;
    }
    int status = 0;
    {
        Core core(glm::ivec2(Core::kDefaultDPI));
        core.SetProject(std::make_unique<LumivoxTest::PlacedVoxelProject>(&core, false, setup.folder / "main" / "main.vxg",
                                                        glm::vec3(0.0f)));
        core.SetAttachedProject(std::make_unique<LumivoxTest::PlacedVoxelProject>(&core, true, setup.folder / "attached" / "attached.vxg",
                                                                glm::vec3(kEdge, 0.0f, 0.0f)));
        auto reader = std::make_shared<CombinedVolumeReader>(&core);
        if (!reader->GetRefusal().empty()) {
            std::fprintf(stderr, "the reader refused: %s\n", reader->GetRefusal().c_str());
            return 1;
        }
        // One world unit per output voxel: one source voxel each.
        reader->SetSampleMagnitude(glm::length(reader->GetWorldMaximum() - reader->GetWorldMinimum()));
        const glm::ivec3 size = reader->GetSize();
        std::printf("Combined grid %d x %d x %d, %d channels\n", size.x, size.y, size.z,
                    int(reader->GetChannelsCount()));

        std::vector<BareSide> sides;
        for (VoxelProject* project : {BaseProject::ToVoxelProject(core.GetProject()), core.GetAttachedProject()}) {
            ITransformation* placement = project->GetTransformation();
            sides.push_back({ProjectIO::OpenProject(project->GetPathToProjectFile(), ProjectIO::OpenMode::ReadOnly),
                             glm::inverse(placement->GetCorrectedTransform()), placement->GetBox(),
                             project->GetProjectFile().GetVoxelSize()});
        }

        // A slab of output blocks through the middle of both volumes.
        std::vector<glm::ivec3> offsets;
        for (int y = 0; y + kBlock <= size.y; y += kBlock)
            for (int x = 0; x + kBlock <= size.x; x += kBlock)
                offsets.push_back(glm::ivec3(x, y, size.z / 2 - kBlock / 2));
        const double voxels = double(offsets.size()) * kBlock * kBlock * kBlock;
        const glm::ivec3 blockSize(kBlock);

        // Both ways must deliver the same voxels.
        for (const glm::ivec3& offset : {offsets.front(), offsets[offsets.size() / 2 + 1]}) {
            const Raster a = reader->ReadBlock(offset, blockSize, 0);
            const Raster b = BareBlock(sides, reader->GetWorldMinimum(), reader->GetStep(), offset, blockSize);
            const size_t bytes = Raster::GetAlignedDataSize(Raster::RG16, blockSize);
            if (!a.Valid() || std::memcmp(a.GetData(), b.GetData(), bytes) != 0) {
                std::fprintf(stderr, "the reader and the bare loop disagree at (%d, %d, %d)\n", offset.x, offset.y,
                             offset.z);
                status = 1;
            }
        }

        const int cores = AllowedCores();
        std::printf("%-34s %8s %16s %10s\n", "", "workers", "voxels/s", "vs bare");
        for (int workers : {1, cores}) {
            // The bare loop first warms the store's cache for both.
            const double bare = RunOver(offsets, workers, [&](const glm::ivec3& o) {
                BareBlock(sides, reader->GetWorldMinimum(), reader->GetStep(), o, blockSize);
            });
            const double combined =
                RunOver(offsets, workers, [&](const glm::ivec3& o) { reader->ReadBlock(o, blockSize, 0); });
            const double ratio = combined / bare;
            std::printf("%-34s %8d %16.0f\n", "bare GetCustomBlock loop", workers, voxels / bare);
            std::printf("%-34s %8d %16.0f %9.2fx  goal <= 4x: %s\n", "CombinedVolumeReader::ReadBlock", workers,
                        voxels / combined, ratio, Verdict(ratio <= 4.0));
            if (workers == cores && cores == 1)
                break;
        }
        core.CloseProjects();
    }
    setup.RemoveOwnFolder();
    return status;
}
