// A project's database archive (".vxm"): restored into the working database
// when a project without one opens, then every record listed and read.
#include "FuzzTarget.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/FileHandle.h"
#include "foundation/Raster.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A finished project of one 8 x 8 x 8 block, made once; each input is
// restored beside a copy of its block file.
const fs::path& BaseBlockFile()
{
    static const fs::path file = [] {
        const fs::path folder = LumivoxFuzz::WorkFolder() / "base";
        {
            ProjectIO::Project project = ProjectIO::CreateProject(folder, "sample");
            const glm::ivec3 blockSize(8);
            project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, blockSize, 1, 0);
            project.AddBlock(Raster::ConstructEmpty(Raster::R8, blockSize), 0, 0, MemoryReservation(), false);
            project.Wait();
            project.FinilizeConversion();
        }
        const fs::path vxg = folder / "sample" / "sample.vxg";
        if (!fs::is_regular_file(vxg)) {
            std::fprintf(stderr, "vxm_restore: the base project could not be written\n");
            std::abort();
        }
        return vxg;
    }();
    return file;
}

} // namespace

LUMIVOX_FUZZ_TARGET(vxm_restore)
{
    const fs::path& base = BaseBlockFile();
    const fs::path archive = LumivoxFuzz::WriteInput("sample/sample.vxm", data, size);
    fs::copy_file(base, archive.parent_path() / "sample.vxg");
    ProjectIO::Project project = ProjectIO::OpenProject(archive.parent_path() / "sample.vxg");
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    for (ProjectIO::DBAccessor::Iterator it(db, std::string()); it.Valid(); it.Next()) {
        it.GetKey();
        it.GetValueFile();
    }
    project.Close();
    return 0;
}
