/*
 * Turns an ngmesh file into an ImportedMesh and, for the import entry point, hands that mesh to
 * WriteImportedToProject. The reader checks the vertex count against the file size, loads the rest
 * of the file in one read, then decodes positions and corner indices from that buffer. Storing
 * starts only after the whole file has been accepted, so a refused file never reaches the
 * database.
 */
#include "meshes/NgMeshImporter.h"

#include "meshes/MeshStorage.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Meshes {

namespace {

// Positions are stored in eighths of the mesh's units.
constexpr float kPositionScale = 0.125f;

} // namespace

bool ReadNgMesh(const std::string& fullPath, ImportedMesh& mesh, std::string& error)
{
    // Cleared first, so that a failure at any later check leaves the caller an empty mesh and not
    // its previous contents.
    mesh = ImportedMesh();
    SB::FileHandle file = SB::FileSystem::OpenFile(fullPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) {
        error = "the file cannot be opened";
        return false;
    }
    const uint64_t fileSize = file.GetSize();
    int32_t vertexCount = 0;
    if (fileSize < 4 || !file.ReadInt(vertexCount)) {
        error = "the file is too short to hold the vertex count";
        return false;
    }
    if (vertexCount < 0) {
        error = "the vertex count " + std::to_string(vertexCount) + " is negative";
        return false;
    }
    // Computed in 64 bits because 12 times a large int32 count overflows 32 bits. The comparison
    // below also keeps a false count from sizing the buffer.
    const uint64_t positionsEnd = 4 + 12 * static_cast<uint64_t>(vertexCount);
    if (positionsEnd > fileSize) {
        error = std::to_string(vertexCount) + " vertices need " + std::to_string(positionsEnd) +
                " bytes but the file has " + std::to_string(fileSize);
        return false;
    }
    // Division drops trailing bytes: with 2 vertices and 45 bytes, positions end at 28 and the
    // remaining 17 bytes give 4 indices.
    const uint64_t indexCount = (fileSize - positionsEnd) / 4;

    std::vector<char> bytes(static_cast<size_t>(positionsEnd - 4 + indexCount * 4));
    size_t got = 0;
    // The buffer is empty when the count is 0 and no index follows; the read is skipped and the
    // result is an empty mesh, not an error.
    if (!bytes.empty() && (!file.Read(bytes.data(), bytes.size(), &got) || got != bytes.size())) {
        error = "the file ended after " + std::to_string(4 + got) + " of " + std::to_string(fileSize) + " bytes";
        return false;
    }

    mesh.positions.resize(static_cast<size_t>(vertexCount));
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        float xyz[3];
        std::memcpy(xyz, bytes.data() + v * 12, sizeof(xyz));
        for (int axis = 0; axis < 3; ++axis) {
            // The limit applies to the scaled value, the one the mesh will hold.
            const double value = static_cast<double>(xyz[axis]) * kPositionScale;
            if (!IsUsableCoordinate(value)) {
                error = "vertex " + std::to_string(v) + " (at byte " + std::to_string(4 + v * 12) +
                        "): " + CoordinateProblem(value);
                mesh = ImportedMesh();
                return false;
            }
        }
        mesh.positions[v] = glm::vec3(xyz[0], xyz[1], xyz[2]) * kPositionScale;
    }
    // Whole triangles only.
    const size_t cornerCount = static_cast<size_t>(indexCount / 3 * 3);
    mesh.indices.resize(cornerCount);
    const char* indexBytes = bytes.data() + (positionsEnd - 4);
    // Indices of a partial last triangle are not range-checked: of 4 indices only the first 3 are
    // visited.
    for (size_t k = 0; k < cornerCount; ++k) {
        int32_t index;
        std::memcpy(&index, indexBytes + k * 4, sizeof(index));
        if (index < 0 || index >= vertexCount) {
            error = "corner " + std::to_string(k) + " refers to vertex " + std::to_string(index) + " but the file has " +
                    std::to_string(vertexCount);
            mesh = ImportedMesh();
            return false;
        }
        mesh.indices[k] = static_cast<uint32_t>(index);
    }
    return true;
}

bool ImportNgMesh(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
                  std::string* reason)
{
    ImportedMesh mesh;
    std::string error;
    if (!ReadNgMesh(fullPath, mesh, error)) {
        Print(LOG_WARNING, "Error reading ngmesh file: %s ; %s", meshName.c_str(), error.c_str());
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
