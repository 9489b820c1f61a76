// FBX files: loaded by the reader, the scene read whole as the scene tools
// read it, and imported into a project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "meshes/FbxMeshImporter.h"

#include "openfbx/FbxSamples.h"

#include <climits>
#include <string>

LUMIVOX_FUZZ_TARGET(fbx)
{
    if (size > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    for (uint64_t flags : {uint64_t(ofbx::LoadFlags::TRIANGULATE), uint64_t(0)}) {
        ofbx::Scene* scene = ofbx::load(data, static_cast<int>(size), flags);
        if (scene) {
            FbxSamples::Walk(*scene);
            scene->destroy();
        }
    }
    const std::string path = LumivoxFuzz::WriteInput("mesh.fbx", data, size).string();
    Meshes::ImportFBX("fuzz", path, LumivoxFuzz::Database());
    return 0;
}
