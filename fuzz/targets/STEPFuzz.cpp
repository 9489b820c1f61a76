// STEP meshes (".stp", ".step"): read and triangulated, and imported into a
// project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "meshes/MeshStorage.h"
#include "meshes/StepMeshImporter.h"

#include <string>

LUMIVOX_FUZZ_TARGET(step)
{
    const std::string path = LumivoxFuzz::WriteInput("part.step", data, size).string();
    Meshes::ImportedMesh mesh;
    std::string error;
    Meshes::ReadSTEP(path, mesh, error);
    Meshes::ImportSTEP("fuzz", path, LumivoxFuzz::Database());
    return 0;
}
