// Hands the project store the mesh side of its annotation services: the OBJ
// export and the mesh-file import of MeshManager. Call once at start-up,
// before any project opens (the store reads its factories without a lock
// afterwards).
#pragma once

namespace Meshes {

void RegisterServices();

} // namespace Meshes
