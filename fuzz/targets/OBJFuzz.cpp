// Wavefront OBJ meshes (with a material library of the same name beside them,
// the input again): read, and imported into a project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "meshes/MeshStorage.h"
#include "meshes/ObjMeshImporter.h"

#include <string>

LUMIVOX_FUZZ_TARGET(obj)
{
    const std::string path = LumivoxFuzz::WriteInput("mesh.obj", data, size).string();
    LumivoxFuzz::WriteFile(LumivoxFuzz::RunFolder() / "mesh.mtl", data, size);
    Meshes::ImportedMesh mesh;
    std::string error;
    Meshes::ReadOBJ(path, mesh, error);
    Meshes::ImportOBJ("fuzz", path, LumivoxFuzz::Database());
    return 0;
}
