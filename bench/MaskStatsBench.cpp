// The mask statistics calculator beside the bare block walk it rides on.
//
// A generated 16-bit volume (512^3 by default) in 64^3 blocks, the whole
// volume as the region of interest and a mask of 1,000 ids covering half
// the voxels (stored at a quarter of the edge, as masks are, and mapped onto
// the box's voxels by the calculation). Printed in the same run: voxels per second of
// MaskStatsCalculator::Calculate, of OperateOnCustomBlocks with a visitor that
// only reads each voxel, and their ratio. Goal: Calculate within 2 x the
// bare walk's time. Each figure is the best of three rounds.
//
// Usage: mask_stats_bench [folder] [edge]
#include "BenchSupport.h"

#include "analysis/MaskStatsCalculator.h"
#include "volumesources/BlockTree.h"
#include "volumesources/CustomBlocks.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The leaf block edge; MakeBlock, the project's Init and the leaf origins in WriteProject must all
// use the same value.
constexpr int kBlock = 64;
constexpr int kRounds = 3;
constexpr int kMaskIds = 1000;

// Fills one leaf from volume coordinates, not block coordinates, so the pattern runs on across
// block borders. The mask 0xFFF keeps values within 0 to 4095: the first voxel of the block at
// origin (64, 0, 0) gets 64 * 3 = 192.
Raster MakeBlock(const glm::ivec3& origin)
{
    // Uninitialised storage is enough here because the loops below write every voxel.
    Raster block = Raster::ConstructUninitialised(Raster::R16, glm::ivec3(kBlock));
    for (int z = 0; z < kBlock; ++z)
        for (int y = 0; y < kBlock; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < kBlock; ++x)
                row[x] = static_cast<uint16_t>(((origin.x + x) * 3 + (origin.y + y) * 5 + (origin.z + z) * 7) & 0xFFF);
        }
    return block;
}

// Cells of 2^3 mask voxels alternate between background and an id; the ids
// change every 8 mask voxels along each axis and repeat after kMaskIds.
Raster MakeMask(int edge)
{
    // Only the voxels that carry an id are written below, so the background depends on the raster
    // starting out empty.
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(edge));
    for (int z = 0; z < edge; ++z)
        for (int y = 0; y < edge; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < edge; ++x)
                if ((x / 2 + y / 2 + z / 2) % 2 == 1)
                    row[x] = static_cast<uint16_t>(1 + (x / 8 + (y / 8) * 16 + (z / 8) * 256) % kMaskIds);
        }
    return mask;
}

// Stores generated data in the leaves only and registers the inner nodes as zero blocks. Returns
// false if a leaf is refused or the conversion does not end as done.
bool WriteProject(const std::filesystem::path& folder, int height)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "bench");
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, height);
    // Counts the nodes of a full octree: height 3 gives 1 + 8 + 64 + 512 = 585.
    int nodes = 0;
    for (int d = 0; d <= height; ++d)
        nodes += 1 << (3 * d);
    std::map<glm::ivec3, int32_t, comparator> leaves;
    // The map pairs each leaf's cell, counted in blocks, with its path in the tree; cell * kBlock
    // is therefore the voxel origin.
    FillTable(8, leaves, 0, 0, glm::ivec3(0), nodes, 1 << height);
    for (const auto& [cell, path] : leaves)
        if (!project.AddBlock(MakeBlock(cell * kBlock), 0, path, MemoryReservation(), false)) {
            std::fprintf(stderr, "block %d was not written\n", path);
            return false;
        }
    // Relies on the inner nodes having the lowest paths: with 585 nodes and 512 leaves, these are
    // 0 to 72.
    for (int path = 0; path < nodes - static_cast<int>(leaves.size()); ++path)
        project.AddZeroBlock(0, path);
    // Pending work has to be finished before the conversion is closed; the status read afterwards
    // is what reveals a failure.
    project.Wait();
    project.FinilizeConversion();
    if (project.GetStatus() != ProjectIO::PS_CONVERSION_DONE) {
        std::fprintf(stderr, "the conversion failed (status %d)\n", project.GetStatus());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace LumivoxBench;
    ProjectBenchSetup setup;
    if (!setup.Parse(argc, argv, "lumivox-mask-stats-bench-", 512, kBlock))
        return 2;
    const int edge = setup.edge;
    // Each factor is widened first, since an edge of 2048 gives 8,589,934,592 voxels, more than a
    // 32-bit int holds.
    const uint64_t voxels = uint64_t(edge) * uint64_t(edge) * uint64_t(edge);

    std::printf("Writing a %d^3 16-bit project in %d^3 blocks...\n", edge, kBlock);
    if (!WriteProject(setup.folder, setup.height))
        return 1;
    // The timings run on a project opened again from its file, not on the object that wrote it.
    ProjectIO::Project project = ProjectIO::OpenProject(setup.folder / "bench" / "bench.vxg");
    if (project.GetStatus() != ProjectIO::PS_VALID) {
        std::fprintf(stderr, "the project does not open\n");
        return 1;
    }
    const std::string experiment = project.GetCurrentExperiment();
    {
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        std::string key;
        RoiMetaRecord record;
        record.id = 1;
        // The box is centred on the origin: an edge of 512 spans -256 to 256, which is the whole
        // volume.
        record.minimum = glm::vec3(-0.5f * float(edge));
        record.maximum = glm::vec3(0.5f * float(edge));
        db.ExperimentKey(ProjectIO::RoiMetaKey(1), key);
        db.PutRoiMetaRecord(key, record);
        db.ExperimentKey(ProjectIO::RoiMaskKey(1), key);
        // The mask goes under the same id, 1, as the record. An edge of 512 gives a mask of 128^3;
        // below 256 the lower limit of 64 applies instead of the quarter.
        db.PutRaster(key, MakeMask(std::max(kBlock, edge / 4)));
    }

    MaskStatsCalculator calculator;
    calculator.SetProject(project);
    const int depth = project.GetPyramidHeight();
    // Start values far above any real time, so the first round always replaces them.
    double walkTime = 1e30, calculateTime = 1e30, maskTime = 1e30;
    // Printing this sum makes the walk's reads count, so they cannot be optimised away. It grows
    // over all the rounds and is not the sum of a single walk.
    uint64_t checksum = 0;
    size_t masks = 0;
    bool calculated = true;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        OperateOnCustomBlocks(project, 0, depth, glm::vec3(0.0f), glm::vec3(float(edge)), true,
                              [&checksum](const Block&, const Raster& part, const glm::vec3& lower,
                                          const glm::vec3& upper) {
                                  // The extent of this part alone; rows and columns are indexed
                                  // from the part's own corner, not the volume's.
                                  const glm::ivec3 e(upper - lower);
                                  // A local sum keeps the inner loop from updating the captured
                                  // variable for every voxel.
                                  uint64_t sum = 0;
                                  for (int z = 0; z < e.z; ++z)
                                      for (int y = 0; y < e.y; ++y) {
                                          const uint16_t* row =
                                              reinterpret_cast<const uint16_t*>(part.GetScanLinePtr(y, z));
                                          for (int x = 0; x < e.x; ++x)
                                              sum += row[x];
                                      }
                                  checksum += sum;
                                  return true;
                              });
        walkTime = std::min(walkTime, Seconds(start));

        start = Clock::now();
        // A separate read, timed only to show its share; its time is not subtracted from
        // Calculate's.
        const Raster mask = project.GetStoredMaskRaster(experiment, 1);
        maskTime = std::min(maskTime, Seconds(start));

        // Drops the previous round's results outside the timed span.
        calculator.Clear();
        start = Clock::now();
        // Calculate stands first so that it still runs after an earlier failure, while one failure
        // keeps the flag false for good.
        calculated = calculator.Calculate(experiment, 1) && calculated;
        calculateTime = std::min(calculateTime, Seconds(start));
        masks = calculator.GetResults().size();
    }

    const double walkRate = double(voxels) / walkTime;
    const double calculateRate = double(voxels) / calculateTime;
    // Compares the two best times, which may come from different rounds: 0.30 s against 0.20 s
    // gives 1.50, within the goal.
    const double ratio = calculateTime / walkTime;
    std::printf("%llu voxels, %zu mask ids measured%s (checksum %llu)\n", static_cast<unsigned long long>(voxels),
                masks, calculated ? "" : ", a calculation FAILED", static_cast<unsigned long long>(checksum));
    std::printf("MaskStatsCalculator::Calculate   %8.1f Mvoxels/s  (%.3f s)\n", calculateRate / 1e6, calculateTime);
    std::printf("  of which the mask read %.3f s\n", maskTime);
    std::printf("bare OperateOnCustomBlocks walk  %8.1f Mvoxels/s  (%.3f s)\n", walkRate / 1e6, walkTime);
    std::printf("Calculate / bare walk (time)     %.2f  (goal <= 2.00: %s)\n", ratio, Verdict(ratio <= 2.0));

    // The project is closed before its folder is removed.
    project.Close();
    setup.RemoveOwnFolder();
    // The exit code reports failed calculations only; missing the speed goal shows in the printed
    // verdict but still returns 0.
    return calculated ? 0 : 1;
}
