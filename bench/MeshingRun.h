// The meshing run of mesh_set_bench: a written 256^3 project with 8 labels
// meshed at the highest resolution, its wall time beside each stage's total.
#pragma once

#include "BenchSupport.h"

#include <string>

namespace LumivoxBench {

// The block edge of the written project; the project's edge is a power of
// two >= this.
constexpr int kMeshingBlockEdge = 32;

// Writes the project into setup.folder, meshes it on the current GL context
// (shaders found) and prints the figures with the goal's verdict. False,
// after a message, when the project could not be written or opened or the
// run did not make one mesh per label.
bool RunMeshingBench(const ProjectBenchSetup& setup, const std::string& contextDescription);

} // namespace LumivoxBench
