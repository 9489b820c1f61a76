/*
 * Builds one project database and one matching coordinate frame on first use, then hands out the
 * same objects by reference for the rest of the process.
 */
#include "FuzzDatabase.h"

#include "FuzzTarget.h"

#include "projectstore/KeyFamilies.h"

#include <cstdio>
#include <cstdlib>

namespace LumivoxFuzz {

ProjectIO::DBAccessor& Database()
{
    static ProjectIO::DBAccessor db = [] {
        ProjectIO::DBAccessor opened;
        // Beside the "run" and "home" folders, not inside them: ClearRunFolder empties those,
        // which would delete the files under the open database.
        opened.SetPath(WorkFolder() / "db");
        if (!opened.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
            std::fprintf(stderr, "lumivox fuzz: cannot create the project database\n");
            std::abort();
        }
        // Must equal the voxel size given to the coordinate frame in Frame().
        opened.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2.0f, 2.0f, 4.0f));
        return opened;
    }();
    return db;
}

glm::vec3 Extent()
{
    return glm::vec3(100.0f, 100.0f, 50.0f);
}

const ProjectIO::CoordinateFrame& Frame()
{
    static const ProjectIO::CoordinateFrame frame = [] {
        // With 2 x 2 x 4 voxels, the 100 x 100 x 50 extent measures 200 along each axis.
        ProjectIO::CoordinateFrame made(glm::vec3(2.0f, 2.0f, 4.0f), Extent());
        made.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
        made.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
        return made;
    }();
    return frame;
}

} // namespace LumivoxFuzz
