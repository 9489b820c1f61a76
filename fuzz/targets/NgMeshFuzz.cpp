// ngmesh meshes (".ng"): read, and imported into a project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "meshes/MeshStorage.h"
#include "meshes/NgMeshImporter.h"

#include <string>

LUMIVOX_FUZZ_TARGET(ngmesh)
{
    const std::string path = LumivoxFuzz::WriteInput("mesh.ng", data, size).string();
    Meshes::ImportedMesh mesh;
    std::string error;
    Meshes::ReadNgMesh(path, mesh, error);
    Meshes::ImportNgMesh("fuzz", path, LumivoxFuzz::Database());
    return 0;
}
