// make_mask_stats_project FOLDER: writes the project FOLDER/stats/stats.vxg
// through the store's conversion calls (32^3 unsigned 16-bit voxels in 16^3
// blocks, voxel size 0.5 x 1 x 2), with region 1 and its mask put straight
// into the database, and prints the current experiment's name. The voxel
// values and mask ids follow the formulas test_mask_stats_flat.py repeats for
// its reference.
#include "volumesources/BlockTree.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr int kEdge = 32;
constexpr int kBlock = 16;

uint16_t Intensity(int x, int y, int z)
{
    return static_cast<uint16_t>((x * 7 + y * 13 + z * 29) % 500);
}

// Box voxel (x, y, z) of the region's 20 x 24 x 16 mask.
uint16_t MaskId(int x, int y, int z)
{
    if ((x + y + z) % 3 == 0)
        return 0;
    return static_cast<uint16_t>(1 + (x / 5 + 2 * (y / 6) + 3 * (z / 4)) % 7);
}

void Put(Raster& raster, int x, int y, int z, uint16_t value)
{
    std::memcpy(raster.GetScanLinePtr(y, z) + x * 2, &value, 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_mask_stats_project FOLDER\n");
        return 2;
    }
    {
        ProjectIO::Project project = ProjectIO::CreateProject(argv[1], "stats");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, 1);
        std::map<glm::ivec3, int32_t, comparator> leaves;
        FillTable(8, leaves, 0, 0, glm::ivec3(0), 9, 2);
        for (const auto& [cell, path] : leaves) {
            Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kBlock));
            for (int z = 0; z < kBlock; ++z)
                for (int y = 0; y < kBlock; ++y)
                    for (int x = 0; x < kBlock; ++x) {
                        const glm::ivec3 p = cell * kBlock + glm::ivec3(x, y, z);
                        Put(block, x, y, z, Intensity(p.x, p.y, p.z));
                    }
            project.AddBlock(block, 0, path, MemoryReservation(), false);
        }
        project.AddZeroBlock(0, 0);
        project.Wait();
        project.FinilizeConversion();
        if (project.GetStatus() != ProjectIO::PS_CONVERSION_DONE) {
            std::fprintf(stderr, "make_mask_stats_project: the conversion failed\n");
            return 1;
        }
    }
    ProjectIO::Project project = ProjectIO::OpenProject(std::string(argv[1]) + "/stats/stats.vxg");
    if (project.GetStatus() != ProjectIO::PS_VALID) {
        std::fprintf(stderr, "make_mask_stats_project: the project does not open\n");
        return 1;
    }
    project.SetVoxelSize(glm::vec3(0.5f, 1.0f, 2.0f));
    project.SetVoxelUnit("nm");

    // Corners about the volume's centre: voxels [6, 26) x [4, 28) x [10, 26).
    RoiMetaRecord record;
    record.id = 1;
    record.minimum = glm::vec3(-10.0f, -12.0f, -6.0f);
    record.maximum = glm::vec3(10.0f, 12.0f, 10.0f);
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(20, 24, 16));
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 20; ++x)
                Put(mask, x, y, z, MaskId(x, y, z));
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    std::string key;
    if (!db.ExperimentKey(ProjectIO::RoiMetaKey(1), key))
        return 1;
    db.PutRoiMetaRecord(key, record);
    if (!db.ExperimentKey(ProjectIO::RoiMaskKey(1), key))
        return 1;
    db.PutRaster(key, mask);
    std::printf("%s\n", project.GetCurrentExperiment().c_str());
    return 0;
}
