// Imports one FBX file (binary or text) as one mesh of the project: every
// mesh of the file's scene is concatenated into a single triangle mesh, with
// texture coordinates and one material slot per vertex when every mesh has
// UV set 0 and its materials (at most four per mesh) embed their diffuse
// images. The embedded images are extracted into a private temporary folder
// for this import, stored as the mesh's material stack, and removed.
//
// Plain functions; run on the import thread (they read the file, write
// temporary files and the database).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ofbx {
class Scene;
}

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

struct ImportedMesh;

// The concatenated mesh of a loaded scene. With texture coordinates, each
// material's embedded diffuse image is written into `extractFolder` under a
// name of its own that keeps the image's extension, and its path appended
// to `images`; `materialCount` is the 8-bit counter of the materials handled
// (the slot the vertices carry), so that more than 255 never match `images`. A texture
// problem (no embedded diffuse image, a short one, a file that cannot be
// written) is logged and leaves the mesh without texture coordinates and
// material slots.
void CollectFBXMesh(const ofbx::Scene& scene, const std::filesystem::path& extractFolder, ImportedMesh& mesh,
                    std::vector<std::string>& images, int& materialCount);

// Reads the file, stores the mesh under `meshName` in the current
// experiment, and its material stack when every extracted image is there.
// False, logged with the file and the reason, when the file cannot be read,
// the reader refuses it (an array beyond ofbx::max_array_bytes among
// others), it holds no mesh, a position is not finite or lies beyond
// kMaxMeshCoordinate, or the mesh cannot be stored. `reason`, when given,
// receives why. Extracted images are removed in every case.
bool ImportFBX(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
               std::string* reason = nullptr);

} // namespace Meshes
