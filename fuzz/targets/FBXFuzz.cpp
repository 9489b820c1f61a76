// FBX files: loaded by the reader, and the scene read whole, as the mesh
// import and the scene tools read it.
#include "FuzzTarget.h"

#include "openfbx/FbxSamples.h"

#include <climits>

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
    return 0;
}
