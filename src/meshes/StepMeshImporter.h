// Imports a STEP file (".stp", ".step") as one mesh of the project: every
// shape the file's roots transfer is triangulated, and the triangles of all
// their faces are gathered, in face order, into one unindexed triangle list
// (each corner its own vertex, indices 0, 1, 2, ...) without colours or
// texture coordinates. Faces placed by a location (assembly instances) are
// moved into the file's coordinates, and reversed faces keep their outward
// winding.
//
// Plain functions; run on any thread (the import thread of a mesh manager).
// OpenCASCADE stays inside the STEP reader program (StepReaderProcess.h),
// run for each file and killed when it takes longer than the setting
// "stepReaderSeconds" (0: no limit); a build without OpenCASCADE, or
// without the program, logs STEP files as unsupported.
#pragma once

#include <string>

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

struct ImportedMesh;

// Whether this build reads STEP files.
bool StepImportAvailable();

// The mesh of a STEP file without storing it. False with the reason in
// `error` when the file cannot be read as STEP ("Failed loading the stp
// file."), or when its shapes give no triangle at all ("No triangulation on
// the shape", e.g. a file of points or curves only), or when a tessellated
// position is not finite or lies beyond kMaxMeshCoordinate (the triangle
// named), or when the reader crashes or runs out of time (see
// RunStepReader).
bool ReadSTEP(const std::string& fullPath, ImportedMesh& mesh, std::string& error);

// Reads the file and stores it under `meshName` in the current experiment.
// False, logged with the file and the reason, when the file is refused or
// the mesh cannot be stored; nothing is stored then.
// `reason`, when given, receives why.
bool ImportSTEP(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
                std::string* reason = nullptr);

} // namespace Meshes
