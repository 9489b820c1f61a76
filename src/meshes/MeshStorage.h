// The stored form of one surface mesh in the project database ("meshes::",
// "meshBoundingBoxes::", "meshMeta::" and "meshColors::" + the mesh name,
// current experiment) as the importers and SurfaceMesh write it and the
// exporters read it back: interleaved
// vertices (position, packed normal, optional colour word, optional texture
// coordinates) and a triangle list, both LZ4-compressed.
//
// Plain functions over caller-owned values; the database may be shared with
// other threads (each read and write is atomic).
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ProjectIO {
class DBAccessor;
struct MeshRecord;
struct MeshSizeRecord;
}

namespace Meshes {

// The longest mesh name whose record keys fit ("meshBoundingBoxes::" +
// name within 255 bytes).
constexpr size_t kMaxMeshNameLength = 236;

// The largest coordinate an imported position may have: beyond it (and for
// NaN or infinities) the box, the normals and the float32 stored form lose
// all meaning, so the importers refuse such files, naming the place.
constexpr double kMaxMeshCoordinate = 1e30;

inline bool IsUsableCoordinate(double value)
{
    return value >= -kMaxMeshCoordinate && value <= kMaxMeshCoordinate; // false for NaN
}

// "the coordinate <value> is not a finite number within +-1e30", for the
// importers' reasons.
std::string CoordinateProblem(double value);

// A mesh as an importer delivers it.
struct ImportedMesh {
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> indices;      // triangle list
    std::vector<uint8_t> colours;       // 3 bytes per vertex, or empty (no colour word)
    std::vector<glm::vec2> uvs;         // 1 per vertex, or empty (no texture coordinates)
    std::vector<uint8_t> vertexBytes;   // 1 per vertex (the material slot), or empty
};

// Sets `vertexCount` normals to zero, then adds the unnormalised face normal
// (p0 - p1) x (p0 - p2) of each of `triangleCount` triangles to its three
// vertices, so larger triangles weigh more. A triangle naming a vertex at or
// beyond `vertexCount` is skipped.
void AccumulateVertexNormals16(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                               int32_t triangleCount, int32_t vertexCount);
void AccumulateVertexNormals32(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                               int32_t triangleCount, int32_t vertexCount);

// The interleaved vertex array and its stride in words: normals from the
// triangles (larger triangles weigh more), packed as signed bytes x 127.
std::vector<uint32_t> InterleaveVertices(const ImportedMesh& mesh, int32_t& wordsPerVertex);

// Builds the record and writes "meshes::", "meshBoundingBoxes::" (each
// deleted first) and "meshMeta::" of `name`. False, logged, when the name or
// the mesh is too large for the stored form, a triangle names a vertex
// beyond the positions (nothing is stored then), or the database refused a
// write.
bool WriteImportedToProject(ProjectIO::DBAccessor& db, const std::string& name, const ImportedMesh& mesh);

// Fills the arrays of `record`: the vertex array (vertexCount x
// wordsPerVertex words) and the index array, both compressed. The indices
// are stored 16-bit when there are at most 65534 and each fits, 32-bit
// otherwise. The box is the caller's. False, logged, when an array is too
// large for the stored form.
bool PackMeshArrays(const void* vertices, size_t vertexCount, int32_t wordsPerVertex, const uint16_t* indices16,
                    const uint32_t* indices32, size_t indexCount, ProjectIO::MeshRecord& record);

// The writes of one mesh in order: "meshes::" (deleted first), then
// "meshBoundingBoxes::" (deleted first) with the record's box, "meshMeta::"
// and, when `colour` is given, "meshColors::" (0 to 255). False, logged,
// when the name is too long or the database refused a write.
bool StoreMeshRecords(ProjectIO::DBAccessor& db, const std::string& name, const ProjectIO::MeshRecord& record,
                      const ProjectIO::MeshSizeRecord& size, const glm::vec3* colour);

// What the exporters need of a stored mesh.
struct StoredMesh {
    int32_t wordsPerVertex = 0;
    std::vector<uint32_t> vertexWords; // vertex count x wordsPerVertex
    std::vector<uint32_t> indices;     // whole triangles only
    size_t VertexCount() const { return wordsPerVertex > 0 ? vertexWords.size() / static_cast<size_t>(wordsPerVertex) : 0; }
};

// Decompresses and checks a stored record: a stride of 4 to 7 words, an
// index size of 2 or 4, lengths that are whole vertices and indices, and
// indices inside the vertex array. False with the reason in `error`.
bool DecodeMeshRecord(const ProjectIO::MeshRecord& record, StoredMesh& mesh, std::string& error);

// Why the stored mesh `name` of `experiment` cannot be drawn or exported:
// its record is missing or damaged, its arrays do not decode, or its counts
// differ from its size record ("meshMeta::"). Empty when the mesh is whole.
// Decompresses both arrays; nothing is logged.
std::string StoredMeshProblem(const ProjectIO::DBAccessor& db, const std::string& experiment, const std::string& name);

} // namespace Meshes
