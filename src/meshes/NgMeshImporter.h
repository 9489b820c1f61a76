// Imports an ngmesh file (".ng") as one mesh of the project. The format is a
// little-endian int32 vertex count N, N x 3 float32 positions (stored eight
// times larger than the mesh's own units) and, to the end of the file, int32
// triangle corner indices numbered from 0. Trailing bytes that make no whole
// index are ignored; an index count that is not a multiple of three leaves
// the last partial triangle out.
//
// Plain functions; run on any thread (they read the file and write the
// database).
#pragma once

#include <string>

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

struct ImportedMesh;

// The mesh of an ngmesh file without storing it; false with the reason in
// `error` when the file cannot be opened, N is negative, the positions run
// past the end of the file, a read comes up short, or an index lies outside
// 0 .. N - 1, or a position is not finite or lies beyond kMaxMeshCoordinate
// (the vertex named).
bool ReadNgMesh(const std::string& fullPath, ImportedMesh& mesh, std::string& error);

// Reads the file and stores it under `meshName` in the current experiment.
// False, logged as "Error reading ngmesh file: <name>" with the reason, when
// the file is refused; nothing is stored then. `reason`, when given,
// receives why.
bool ImportNgMesh(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
                  std::string* reason = nullptr);

} // namespace Meshes
