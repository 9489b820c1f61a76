/*
 * Turns a STEP file into triangles by running the reader program and taking over its list of
 * corners, and on request stores the result in the project. ReadSTEP checks the coordinates that
 * came back and numbers the corners; ImportSTEP adds the logging and the write to the database.
 * When ReadSTEP returns false the mesh has been emptied, so a caller finds no partial geometry.
 */
#include "meshes/StepMeshImporter.h"

#include "meshes/MeshStorage.h"
#include "meshes/StepReaderProcess.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <numeric>
#include <string>
#include <vector>

namespace Meshes {

bool StepImportAvailable()
{
    return !StepReaderProgram().empty();
}

bool ReadSTEP(const std::string& fullPath, ImportedMesh& mesh, std::string& error)
{
    mesh = ImportedMesh();
    const std::string& program = StepReaderProgram();
    if (program.empty()) {
        error = "STEP mesh files are not supported in this build";
        return false;
    }
    if (!RunStepReader(program, fullPath, ConfigManager::GetIntVariable("stepReaderSeconds"), mesh.positions,
                       error)) {
        mesh = ImportedMesh();
        return false;
    }
    // The reader hands over the corners of its triangles in order.
    for (size_t k = 0; k < mesh.positions.size(); ++k) {
        const glm::vec3& p = mesh.positions[k];
        for (const float value : {p.x, p.y, p.z}) {
            if (!IsUsableCoordinate(value)) {
                // Both numbers count from 0: position 7 is reported as corner 1 of triangle 2 (7 %
                // 3 and 7 / 3).
                error = "corner " + std::to_string(k % 3) + " of triangle " + std::to_string(k / 3) +
                        " of the tessellated shapes: " + CoordinateProblem(value);
                mesh = ImportedMesh();
                return false;
            }
        }
    }
    // One index per corner, so six positions give 0 to 5; corners shared by neighbouring triangles
    // are not merged.
    mesh.indices.resize(mesh.positions.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);
    return true;
}

bool ImportSTEP(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
                std::string* reason)
{
    ImportedMesh mesh;
    std::string error;
    if (!ReadSTEP(fullPath, mesh, error)) {
        Print(LOG_WARNING, "Error reading STEP file %s: %s", fullPath.c_str(), error.c_str());
        VXLOG_LOCATION();
        if (reason)
            *reason = error;
        return false;
    }
    if (WriteImportedToProject(db, meshName, mesh))
        return true;
    if (reason)
        *reason = "the mesh cannot be stored in the project";
    return false;
}

} // namespace Meshes
