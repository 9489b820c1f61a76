// MouseLight octree descriptions (JSON): parsed and opened as a project over a
// small tree of raster block files made once, whose root and first level are
// then loaded within the memory budget.
#include "FuzzTarget.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/Raster.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kBlockFile[] = "default.raster";

// The tree's folder: a root block and its eight children, 8 x 8 x 4 voxels of
// 16 bits each.
const fs::path& TreeFolder()
{
    static const fs::path folder = [] {
        const fs::path tree = LumivoxFuzz::WorkFolder() / "tree";
        for (int node = 0; node <= 8; ++node) {
            const fs::path nodeFolder = node == 0 ? tree : tree / std::to_string(node);
            fs::create_directories(nodeFolder);
            Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 4));
            for (uint64_t i = 0; i < block.GetDataSize(); ++i)
                block.GetData()[i] = static_cast<uint8_t>(i * 3 + node);
            if (!block.Export((nodeFolder / kBlockFile).string())) {
                std::fprintf(stderr, "mouselight: the block tree could not be written\n");
                std::abort();
            }
        }
        return tree;
    }();
    return folder;
}

} // namespace

LUMIVOX_FUZZ_TARGET(mouselight)
{
    const fs::path& tree = TreeFolder();
    LumivoxFuzz::ClearRunFolder();
    // The database and its archives of the last input go: each input opens afresh.
    std::error_code error;
    for (const char* leftover : {".transform_meta", "transform.vxm", "transform.bak"})
        fs::remove_all(tree / leftover, error);
    const fs::path description = tree / "transform.json";
    if (!LumivoxFuzz::WriteFile(description, data, size))
        return 0;

    ProjectIO::Project project = ProjectIO::OpenMouselight(description);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return 0;
    project.SetMaxCacheSize(LumivoxFuzz::kMemoryLimit);
    project.GetSWCTransform();
    project.GetProjectDimensions();
    const int nodes = project.GetPyramidHeight() > 0 ? 9 : 1;
    for (int node = 0; node < nodes; ++node)
        project.GetBlock(0, node, true);
    project.Wait();
    project.Close();
    return 0;
}
