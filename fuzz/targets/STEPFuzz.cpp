// STEP meshes (".stp", ".step"): the entity names scanned in this process,
// then read and triangulated by the reader program, and imported into a
// project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "meshes/MeshStorage.h"
#include "meshes/StepMeshImporter.h"
#include "meshes/step/StepEntityNames.h"

#include <string>

LUMIVOX_FUZZ_TARGET(step)
{
    const std::string path = LumivoxFuzz::WriteInput("part.step", data, size).string();
    StepEntityNames::FindFault(path.c_str());
    Meshes::ImportedMesh mesh;
    std::string error;
    Meshes::ReadSTEP(path, mesh, error);
    Meshes::ImportSTEP("fuzz", path, LumivoxFuzz::Database());
    return 0;
}
