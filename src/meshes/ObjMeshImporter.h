// Imports one Wavefront OBJ file as one mesh of the project: every shape of
// the file is concatenated into a single triangle mesh (with vertex colours
// and texture coordinates when the file gives them for every vertex) and
// stored under the given mesh name in the current experiment.
//
// A plain function; runs on any thread (it reads the file and writes the
// database).
#pragma once

#include <string>
#include <vector>

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

struct ImportedMesh;

// Reads the OBJ file at `fullPath` and stores the diffuse images of its
// materials with the mesh (SaveMaterialTextures). Material libraries and
// images are read from the file's own folder and below; others are skipped
// with a warning naming them. False, logged with the file and the reason,
// when the file cannot be read, holds no triangles, refers to vertices it
// does not have, gives a face index beyond 32 bits or a position that is not
// finite or beyond kMaxMeshCoordinate (the line named), or cannot be stored;
// nothing is stored then. `reason`, when given, receives why.
bool ImportOBJ(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
               std::string* reason = nullptr);

// The mesh of an OBJ file without storing it; false with the reason in
// `error`. `materialImages`, when given, receives one entry per material of
// its library: the path of its diffuse image, or empty when it names none
// or the file is not there.
bool ReadOBJ(const std::string& fullPath, ImportedMesh& mesh, std::string& error,
             std::vector<std::string>* materialImages = nullptr);

} // namespace Meshes
