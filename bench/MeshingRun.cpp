// The meshing run of mesh_set_bench: a meshing run over a written 256^3 project (32^3 blocks, 16-bit) holding 8
// labelled spheres: the whole volume meshed at the highest resolution (512
// blocks), as segments, with frames pumped without pause on the application
// thread. The labels are the data's own values, so the run reads, classifies,
// extracts and merges exactly as a mask run does, without a mask edit first.
//
// Prints the run's wall time beside the sum of each stage's time over its
// blocks (block reads with borders, GPU classification, extraction, merge
// with the mesh building) and the goal: the wall time within 1.2 x the
// slowest stage's total, which is what full overlap of the stages gives.
#include "MeshingRun.h"

#include "BenchSupport.h"

#include "meshes/MeshCoreHost.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "volumerender/detail/ComputeSupport.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"
#include "support/GLContextFixture.h"

#include <glm/geometric.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a synthetic octree project on disk, then times the mesh pipeline on it. LabelAt defines
// the spheres by formula, WriteProject samples that formula into the blocks of each level, and
// BlockCoordinate turns the running node number into a block position. RunMeshingBench opens the
// result twice, first for plain reads of the finest level and then for the meshing, which reaches
// it through BenchCore. The label values 1 to 8 tie the written voxels to the ids requested and to
// the mesh count that decides the return value.
constexpr int kBlockEdge = LumivoxBench::kMeshingBlockEdge;
constexpr int kLabels = 8;

// Sphere i of the 8: one per octant, of varying radius.
uint16_t LabelAt(int edge, const glm::ivec3& voxel)
{
    // The voxel centre in unit coordinates, so the spheres keep their proportions for any edge.
    const glm::vec3 p = (glm::vec3(voxel) + 0.5f) / static_cast<float>(edge);
    for (int i = 0; i < kLabels; ++i) {
        // Bits 0, 1 and 2 of i pick the x, y and z side. Neighbouring centres are at least 0.4
        // apart and the two largest radii are 0.204 and 0.192, so the spheres never touch and the
        // first match is the only one.
        const glm::vec3 centre(i & 1 ? 0.72f : 0.28f, i & 2 ? 0.7f : 0.3f, i & 4 ? 0.73f : 0.27f);
        const float radius = 0.12f + 0.012f * static_cast<float>(i);
        if (glm::distance(p, centre) < radius)
            return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

// Nodes are numbered level by level from the root, so a level starts after all coarser ones: 1 + 8
// + 64 = 73 for level 3. Within the level each base-8 digit, lowest first, gives one bit of x, y
// and z. Node 83 at level 3 has index 10, digits 2 then 1, hence block (2, 1, 0).
glm::ivec3 BlockCoordinate(int level, int node)
{
    int first = 0;
    for (int l = 0, p = 1; l < level; ++l, p *= 8)
        first += p;
    int index = node - first;
    glm::ivec3 c(0);
    for (int digit = 0; digit < level; ++digit) {
        const int d = index % 8;
        index /= 8;
        c.x |= (d & 1) << digit;
        c.y |= ((d >> 1) & 1) << digit;
        c.z |= ((d >> 2) & 1) << digit;
    }
    return c;
}

// Requires edge == kBlockEdge << height, such as 32 << 3 = 256; otherwise the spheres are cut off
// or shrunk.
bool WriteProject(const std::filesystem::path& folder, int edge, int height)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "spheres");
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlockEdge), 1, height);
    // Runs on across the levels without a reset, which is the numbering BlockCoordinate undoes.
    int node = 0;
    for (int level = 0; level <= height; ++level) {
        // Coarse levels sample the formula at every stride-th full-resolution voxel instead of
        // averaging, since a mean of two labels would be a different label.
        const int stride = 1 << (height - level);
        const int count = 1 << (3 * level);
        for (int i = 0; i < count; ++i, ++node) {
            Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kBlockEdge));
            const glm::ivec3 origin = BlockCoordinate(level, node) * kBlockEdge;
            for (int z = 0; z < kBlockEdge; ++z)
                for (int y = 0; y < kBlockEdge; ++y) {
                    uint8_t* row = block.GetScanLinePtr(y, z);
                    for (int x = 0; x < kBlockEdge; ++x) {
                        const uint16_t label = LabelAt(edge, (origin + glm::ivec3(x, y, z)) * stride);
                        std::memcpy(row + 2 * x, &label, 2);
                    }
                }
            if (!project.AddBlock(block, 0, node, MemoryReservation(), false))
                return false;
        }
    }
    project.Wait();
    project.FinilizeConversion();
    return true;
}

// Stands in for the application and serves only the unattached project. It does not own the
// manager, which must be set before the core is handed out.
class BenchCore : public IMeshCore {
public:
    MeshManager* GetProjectMeshManager(bool) override { return manager; }
    glm::mat4 GetProjectPlacement(bool) override { return glm::mat4(1.0f); }
    void UpdateMeshTransforms(const std::string&, const glm::mat4&) override {}
    void UpdateSurfaceGlobalOpacity(float) override {}
    bool GetMeshingSource(bool attached, MeshingSource& out) override
    {
        if (attached)
            return false;
        out = source;
        return true;
    }
    MeshManager* manager = nullptr;
    MeshingSource source;
};

} // namespace

bool LumivoxBench::RunMeshingBench(const ProjectBenchSetup& setup, const std::string& contextDescription)
{

    const Clock::time_point writeStart = Clock::now();
    if (!WriteProject(setup.folder, setup.edge, setup.height)) {
        std::printf("Meshing run: the project could not be written\n");
        return false;
    }
    const double writeSeconds = Seconds(writeStart);

    std::unique_ptr<SB::Shader> program = ComputeSupport::LoadComputeProgram("Mask", "shaders/Mask.cs", "STATISTICS_PASS");
    SB::UseProgram(*program);
    SB::SetUniform(program->GetUniform("u_overlapMask"), 0);
    SB::SetUniform(program->GetUniform("u_useColorMap"), 0);
    SB::SetUniform(program->GetUniform("u_nativeThreshold"), glm::vec2(0.0f, 1.0f));

    std::printf("Meshing run: %d^3 project of %d^3 blocks (height %d, written in %.2f s), %d labels, %d pool "
                "workers, %s\n",
                setup.edge, kBlockEdge, setup.height, writeSeconds, kLabels, TaskManager::DefaultWorkerCount(),
                contextDescription.c_str());

    // The bare reads the run cannot avoid: every block of the meshed level
    // once, on this thread, from a freshly opened project.
    double bareReads = 0.0;
    {
        // The folder and file name follow from the name "spheres" given to CreateProject.
        ProjectIO::Project project = ProjectIO::OpenProject(setup.folder / "spheres" / "spheres.vxg");
        int first = 0;
        for (int l = 0, p = 1; l < setup.height; ++l, p *= 8)
            first += p;
        const Clock::time_point start = Clock::now();
        for (int node = first; node < first + (1 << (3 * setup.height)); ++node)
            project.GetBlockSynchronous(0, node, MemoryReservation(), false);
        bareReads = Seconds(start);
    }

    double wall = 0.0, pumpCpu = 0.0;
    int frames = 0;
    size_t meshes = 0;
    MeshManager::MeshingTimes times;
    size_t blocks = 0;
    {
        // Declared before the manager and the set, so it is destroyed after both; each is given
        // its address.
        BenchCore core;
        auto manager = std::make_unique<MeshManager>();
        core.manager = manager.get();
        core.source.project = ProjectIO::OpenProject(setup.folder / "spheres" / "spheres.vxg");
        if (core.source.project.GetStatus() != ProjectIO::PS_VALID) {
            std::printf("Meshing run: the project could not be opened\n");
            return false;
        }
        manager->SetCore(&core);
        auto set = std::make_shared<MeshSet>(&core, false);
        ConfigManager::SetBoolVariable("positiveMask", false);
        ConfigManager::SetBoolVariable("mcHighestRes", true);
        manager->SetUseSegmentation(true);
        manager->SetRoiForMarchingCubes({glm::vec3(0.0f), glm::vec3(1.0f)});
        // The ids match LabelAt's i + 1; 0 is background and is left out.
        std::vector<uint16_t> ids;
        for (int i = 1; i <= kLabels; ++i)
            ids.push_back(static_cast<uint16_t>(i));

        // The clock starts before CreateMeshes, so its cost counts towards the wall time but not
        // towards pumpCpu, which covers Update alone.
        const Clock::time_point start = Clock::now();
        manager->CreateMeshes(set, nullptr, program.get(), ids, 0);
        // The limit of 1200 s ends a run that stalls; the figures are still printed and the mesh
        // count decides the result.
        while (manager->GetHasRunningTasks() && Seconds(start) < 1200.0) {
            const double before = ThreadCpuMicroseconds();
            manager->Update();
            pumpCpu += ThreadCpuMicroseconds() - before;
            ++frames;
        }
        wall = Seconds(start);
        // Copied out here because the manager and the set end with this scope.
        times = manager->GetMeshingTimes();
        meshes = set->CopyMeshOrder().size();
        blocks = manager->GetQueuedRasters().size();
    }

    // For stage sums of 1, 2, 3 and 1 s and a wall time of 3.5 s, the overlap is 7 / 3.5 = 2.00
    // and the ratio 3.5 / 3 = 1.17, which meets the goal.
    const double slowest = std::max(std::max(times.read, times.classify), std::max(times.extract, times.merge));
    std::printf("  meshing run: %zu blocks, %zu meshes in %.3f s wall (%d frames, %.3f s of application-thread "
                "CPU)\n",
                blocks, meshes, wall, frames, pumpCpu * 1e-6);
    std::printf("  bare reads of the level's blocks on one thread: %.3f s\n", bareReads);
    std::printf("  stage sums: block reads %.3f s, GPU classification %.3f s, extraction %.3f s, merge %.3f s\n",
                times.read, times.classify, times.extract, times.merge);
    std::printf("  overlap: (sum of stages) / wall = %.2f; wall / slowest stage = %.2f (goal <= 1.2: %s)\n",
                (times.read + times.classify + times.extract + times.merge) / wall, wall / slowest,
                Verdict(wall <= 1.2 * slowest));
    // The setting is global and would carry over to whatever meshes next in this process.
    ConfigManager::SetBoolVariable("mcHighestRes", false);
    if (meshes != kLabels)
        std::printf("  the run made %zu meshes where %d were expected\n", meshes, kLabels);
    // A missed time goal is only printed; it does not make the run fail.
    return meshes == kLabels;
}
