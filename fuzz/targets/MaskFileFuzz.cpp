// Octree mask files (".vxk" beside a project's block file): headers, index
// (rebuilt from the records when damaged) and the mask blocks of the first
// levels uploaded as textures.
#include "FuzzGL.h"
#include "FuzzTarget.h"

#include "volumerender/OctreeTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "foundation/ConfigManager.h"

#include <memory>

namespace {

// A project of 5 x 3 x 2 blocks in a tree of height 2 whose block file lies
// in the run folder (where the input becomes its mask file); its voxels are
// never read.
class MaskedProject : public OctreeTest::MemoryProject {
public:
    MaskedProject()
        : MemoryProject({"volume", 8, 2, glm::ivec3(5, 3, 2), ProjectIO::UINT8, 1,
                         LumivoxFuzz::RunFolder() / "volume.vxg"})
    {
    }
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int, int, bool, BlockPredicate) override { return Raster(); }
};

struct Scene {
    OctreeTest::TestCore core;
    UserCoordinateFrameTransformation transformation;
    DenseVoxelRenderer dvr;
    OctreeDriver driver;

    Scene()
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetIntVariable("maxLevel", 0);
        core.probe.SetInjectedTotalKB(uint64_t(2) << 20);
        auto project = std::make_shared<MaskedProject>();
        project->SetPointer(project);
        driver.Init(ProjectIO::Project(project), &transformation, nullptr, &dvr, &core, false);
    }
};

} // namespace

LUMIVOX_FUZZ_TARGET(mask_file)
{
    if (!LumivoxFuzz::GLContextIsCurrent())
        return 0;
    static Scene* scene = new Scene(); // lives with the context
    LumivoxFuzz::WriteInput("volume.vxk", data, size);
    scene->driver.UnloadAllMaskBlocks();
    scene->driver.OpenMaskFile();
    for (int node = 0; node < 9; ++node)
        scene->driver.EnsureMaskBlock(node);
    return 0;
}
