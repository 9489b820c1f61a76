/*
 * Turns an imported mesh into the compressed record kept in the project database, and turns such a
 * record back into plain arrays. Writing runs through WriteImportedToProject, which checks the
 * mesh, has InterleaveVertices build the vertex words with normals summed from the triangles,
 * compresses them in PackMeshArrays and hands the record to StoreMeshRecords. Reading goes through
 * DecodeMeshRecord, which checks lengths and indices before it hands out a mesh; StoredMeshProblem
 * builds on it and also compares the counts. The functions keep no state between calls: everything
 * passes through the caller's arguments, and packing must come before storing.
 */
#include "meshes/MeshStorage.h"

#include "meshes/MeshRecordReads.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Log.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Meshes {

// Six significant digits keep the text short for any double (1e31 prints as "1e+31"), so the
// 64-byte buffer is ample; NaN and infinities print as words.
std::string CoordinateProblem(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return std::string("the coordinate ") + text + " is not a finite number within +-1e30";
}

namespace {

// Copying the bytes instead of shifting them puts b0 at the lowest address whatever the machine's
// byte order. On a little-endian machine 1, 2, 3, 4 gives 0x04030201.
uint32_t PackBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Keeps the bit pattern, not the numeric value: 1.0f becomes 0x3F800000. This lets floats and
// packed bytes share one array of words.
uint32_t FloatWord(float value)
{
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

// Floor rounds towards minus infinity, so the two signs are not mirror images: 0.5 gives 63, while
// -0.5 gives -64, stored as byte 192. The component must lie within about -1 to 1, because a
// larger result would not fit the signed byte.
uint8_t NormalByte(float component)
{
    return static_cast<uint8_t>(static_cast<int8_t>(std::floor(component * 127.0f)));
}

// Returns false both when no full key can be formed and when the write is refused; only the
// refused write is logged here, with the full key.
bool Put(ProjectIO::DBAccessor& db, const std::string& recordKey, const std::string& value)
{
    std::string key;
    if (!db.ExperimentKey(recordKey, key))
        return false;
    if (!db.PutRaw(key, value)) {
        Print(LOG_ERROR, "Could not store the mesh record \"%s\".", key.c_str());
        return false;
    }
    return true;
}

// Serves both index widths. Negative counts are treated as zero, and the normals are cleared
// first, so earlier contents of the array do not matter.
template <typename Index>
void AccumulateNormals(const glm::vec3* positions, glm::vec3* normals, const Index* indices, int32_t triangleCount,
                       int32_t vertexCount)
{
    const size_t count = static_cast<size_t>(std::max(vertexCount, 0));
    std::fill(normals, normals + count, glm::vec3(0.0f));
    for (size_t t = 0; t < static_cast<size_t>(std::max(triangleCount, 0)); ++t) {
        const size_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const glm::vec3& p0 = positions[i0];
        // For p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0) this is (0,0,1): counterclockwise triangles
        // face the viewer, and the length is twice the area. A triangle of zero area adds nothing.
        const glm::vec3 face = glm::cross(p0 - positions[i1], p0 - positions[i2]);
        normals[i0] += face;
        normals[i1] += face;
        normals[i2] += face;
    }
}

// Compresses the indices at the width of `Stored`, converting them from the
// other width when the mesh holds only those.
template <typename Stored, typename Other>
bool PackIndices(const Stored* indices, const Other* other, size_t count, ProjectIO::MeshRecord& record)
{
    // Declared outside the branch because `indices` may point into it until the compression is
    // done. Narrowing to two bytes drops the high bits, so the caller must already have checked
    // that each index fits.
    std::vector<Stored> converted;
    if (!indices) {
        converted.assign(other, other + count);
        indices = converted.data();
    }
    record.indexBytes = static_cast<int32_t>(count * sizeof(Stored));
    return ProjectIO::CompressMeshArray(indices, count * sizeof(Stored), record.indexData);
}

} // namespace

void AccumulateVertexNormals16(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                               int32_t triangleCount, int32_t vertexCount)
{
    AccumulateNormals(positions, normals, indices, triangleCount, vertexCount);
}

void AccumulateVertexNormals32(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                               int32_t triangleCount, int32_t vertexCount)
{
    AccumulateNormals(positions, normals, indices, triangleCount, vertexCount);
}

std::vector<uint32_t> InterleaveVertices(const ImportedMesh& mesh, int32_t& wordsPerVertex)
{
    const size_t count = mesh.positions.size();
    // An array whose length does not match the vertex count is treated as absent, so the loop
    // below can index it without further checks.
    const bool hasColour = mesh.colours.size() == count * 3 && count > 0;
    const bool hasUvs = mesh.uvs.size() == count && count > 0;
    const bool hasBytes = mesh.vertexBytes.size() == count;
    // Seven words are three of position, one normal, one colour and two texture coordinates.
    // Colour alone gives 5, texture coordinates alone 6, neither 4, so the stride by itself tells
    // which parts are present.
    wordsPerVertex = 7 - (hasColour ? 0 : 1) - (hasUvs ? 0 : 2);

    std::vector<glm::vec3> normals(count, glm::vec3(0.0f));
    AccumulateVertexNormals32(mesh.positions.data(), normals.data(), mesh.indices.data(),
                              static_cast<int32_t>(mesh.indices.size() / 3), static_cast<int32_t>(count));

    std::vector<uint32_t> words;
    words.reserve(count * static_cast<size_t>(wordsPerVertex));
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3& p = mesh.positions[i];
        words.push_back(FloatWord(p.x));
        words.push_back(FloatWord(p.y));
        words.push_back(FloatWord(p.z));
        // A vertex that no triangle uses has no direction: its normal stays 0.
        float length = glm::length(normals[i]);
        // Cross products of very large edges overflow: edges of 1e20 need 1e40, beyond a float.
        // Such a sum has an infinite or NaN length and also gets a zero normal, which keeps
        // NormalByte within its range.
        glm::vec3 n = length > 0.0f && std::isfinite(length) ? normals[i] / length : glm::vec3(0.0f);
        // The same byte goes into the top place of both the normal word and the colour word; it is
        // 0 when the mesh brings none.
        const uint8_t extra = hasBytes ? mesh.vertexBytes[i] : 0;
        words.push_back(PackBytes(NormalByte(n.x), NormalByte(n.y), NormalByte(n.z), extra));
        if (hasColour)
            words.push_back(PackBytes(mesh.colours[3 * i], mesh.colours[3 * i + 1], mesh.colours[3 * i + 2], extra));
        if (hasUvs) {
            words.push_back(FloatWord(mesh.uvs[i].x));
            words.push_back(FloatWord(mesh.uvs[i].y));
        }
    }
    return words;
}

// The name, size and index checks all come before the first database call, so a mesh refused by
// them leaves records already stored under that name as they were.
bool WriteImportedToProject(ProjectIO::DBAccessor& db, const std::string& name, const ImportedMesh& mesh)
{
    if (name.size() > kMaxMeshNameLength) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": a mesh name may have at most %zu bytes.", name.c_str(),
              kMaxMeshNameLength);
        return false;
    }
    // Both array lengths are stored as int32.
    const size_t limit = static_cast<size_t>(INT32_MAX);
    // Uses the widest vertex, 28 bytes, because the real stride is not known yet: at most
    // 76,695,844 vertices pass. The bound also keeps the int32 casts of the counts below in range.
    if (mesh.positions.size() > limit / (7 * 4) || mesh.indices.size() > limit / 4) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": %zu vertices and %zu indices are more than a mesh can hold.",
              name.c_str(), mesh.positions.size(), mesh.indices.size());
        return false;
    }
    // Every importer's triangles are checked here, whatever its own checks.
    const auto outside = std::find_if(mesh.indices.begin(), mesh.indices.end(),
                                      [&mesh](uint32_t index) { return index >= mesh.positions.size(); });
    // The normal accumulation would quietly skip such a triangle, but DecodeMeshRecord would later
    // refuse the whole mesh because of it.
    if (outside != mesh.indices.end()) {
        VXLOG_WARNING("The mesh \"%s\" is not stored: a triangle names vertex %u of %zu.", name.c_str(), *outside,
                      mesh.positions.size());
        return false;
    }

    ProjectIO::MeshRecord record;
    int32_t wordsPerVertex = 0;
    std::vector<uint32_t> words = InterleaveVertices(mesh, wordsPerVertex);

    // A mesh without positions keeps these inverted corners, minimum above maximum, and they are
    // stored as they stand.
    record.box.minCorner = glm::vec3(1e12f);
    record.box.maxCorner = glm::vec3(-1e24f);
    for (const glm::vec3& p : mesh.positions) {
        record.box.minCorner = glm::min(record.box.minCorner, p);
        record.box.maxCorner = glm::max(record.box.maxCorner, p);
    }

    if (!PackMeshArrays(words.data(), mesh.positions.size(), wordsPerVertex, nullptr, mesh.indices.data(),
                        mesh.indices.size(), record))
        return false;
    // The division drops one or two left-over indices, as DecodeMeshRecord does, so 7 indices
    // count as 2 triangles on both sides and StoredMeshProblem finds the counts equal.
    const ProjectIO::MeshSizeRecord size{static_cast<int32_t>(mesh.positions.size()),
                                         static_cast<int32_t>(mesh.indices.size() / 3)};
    // With no colour given, a colour record already stored under this name is not touched.
    return StoreMeshRecords(db, name, record, size, nullptr);
}

bool PackMeshArrays(const void* vertices, size_t vertexCount, int32_t wordsPerVertex, const uint16_t* indices16,
                    const uint32_t* indices32, size_t indexCount, ProjectIO::MeshRecord& record)
{
    const size_t limit = static_cast<size_t>(INT32_MAX);
    const size_t stride = static_cast<size_t>(std::max(wordsPerVertex, 0)) * 4;
    // Dividing the limit instead of multiplying the counts keeps the check itself from
    // overflowing. The indices are measured at four bytes each because their width is chosen only
    // further down.
    if ((stride > 0 && vertexCount > limit / stride) || indexCount > limit / 4) {
        Print(LOG_ERROR, "Cannot store a mesh of %zu vertices and %zu indices: more than a mesh can hold.",
              vertexCount, indexCount);
        return false;
    }
    record.vertexStride = wordsPerVertex;
    record.vertexBytes = static_cast<int32_t>(vertexCount * stride);
    bool compressed = ProjectIO::CompressMeshArray(vertices, vertexCount * stride, record.vertexData);

    // Two-byte indices hold vertex numbers up to 65535 only; a mesh with few
    // indices but more vertices than that keeps four-byte ones.
    record.indexSize = ProjectIO::MeshRecord::IndexSizeFor(indexCount);
    // Without this test, a triangle naming vertex 70000 would be stored as 4464. Indices that
    // arrive as 16-bit need no such test.
    if (record.indexSize == 2 && indices32 &&
        std::any_of(indices32, indices32 + indexCount, [](uint32_t index) { return index > 0xFFFF; }))
        record.indexSize = 4;
    // The first argument's type sets the stored width; when that pointer is null, PackIndices
    // converts from the second.
    const bool indexed = record.indexSize == 2 ? PackIndices(indices16, indices32, indexCount, record)
                                               : PackIndices(indices32, indices16, indexCount, record);
    return indexed && compressed;
}

bool StoreMeshRecords(ProjectIO::DBAccessor& db, const std::string& name, const ProjectIO::MeshRecord& record,
                      const ProjectIO::MeshSizeRecord& size, const glm::vec3* colour)
{
    if (name.size() > kMaxMeshNameLength) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": a mesh name may have at most %zu bytes.", name.c_str(),
              kMaxMeshNameLength);
        return false;
    }
    const std::string meshKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name);
    const std::string boxKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshBoundingBoxes, name);
    // Each call stands before `&& ok`, so a failure does not stop the later writes. A false result
    // can therefore leave some of the records written.
    bool ok = db.Delete(meshKey);
    ok = Put(db, meshKey, ProjectIO::DBAccessor::EncodeValue(record)) && ok;
    ok = db.Delete(boxKey) && ok;
    ok = Put(db, boxKey, ProjectIO::DBAccessor::EncodeValue(record.box)) && ok;
    ok = Put(db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, name), ProjectIO::DBAccessor::EncodeValue(size)) && ok;
    if (colour)
        ok = Put(db, ProjectIO::MeshKey(ProjectIO::Keys::kMeshColors, name), ProjectIO::DBAccessor::EncodeValue(*colour)) &&
             ok;
    if (!ok)
        Print(LOG_ERROR, "The mesh \"%s\" could not be stored completely.", name.c_str());
    return ok;
}

// On every failure `mesh` is left empty, so a caller never sees half a mesh; `error` is written
// only on failure.
bool DecodeMeshRecord(const ProjectIO::MeshRecord& record, StoredMesh& mesh, std::string& error)
{
    mesh = StoredMesh();
    // A negative index size marks a record that was not found. It is tested first, so that a
    // missing mesh is not reported as a damaged one.
    if (record.indexSize < 0) {
        error = "there is no such mesh";
        return false;
    }
    // The range test must come before the remainder, which would otherwise divide by zero for a
    // stride of 0. 100 bytes at 5 words are 5 vertices; at 6 words, 4 bytes are left over and the
    // record is refused.
    if (record.vertexStride < 4 || record.vertexStride > 7 || record.vertexBytes < 0 ||
        record.vertexBytes % (record.vertexStride * 4) != 0) {
        error = "its vertex array is damaged (" + std::to_string(record.vertexBytes) + " bytes of " +
                std::to_string(record.vertexStride) + " words per vertex)";
        return false;
    }
    if ((record.indexSize != 2 && record.indexSize != 4) || record.indexBytes < 0 ||
        record.indexBytes % record.indexSize != 0) {
        error = "its index array is damaged (" + std::to_string(record.indexBytes) + " bytes of " +
                std::to_string(record.indexSize) + "-byte indices)";
        return false;
    }

    std::string vertexData, indexData;
    // An array of length zero is not decompressed, so an empty mesh decodes to empty arrays.
    if ((record.vertexBytes > 0 && !ProjectIO::DecompressMeshArray(record.vertexData, record.vertexBytes, vertexData)) ||
        (record.indexBytes > 0 && !ProjectIO::DecompressMeshArray(record.indexData, record.indexBytes, indexData))) {
        error = "its compressed arrays do not decode";
        return false;
    }

    // The stride and the words must be in place before the index loop, since VertexCount() is
    // computed from both.
    mesh.wordsPerVertex = record.vertexStride;
    mesh.vertexWords.resize(vertexData.size() / 4);
    std::memcpy(mesh.vertexWords.data(), vertexData.data(), mesh.vertexWords.size() * 4);

    const size_t indexCount = indexData.size() / static_cast<size_t>(record.indexSize);
    // Rounds down to whole triangles: 8 indices give 6, and the last two are neither copied nor
    // checked.
    const size_t whole = indexCount / 3 * 3;
    mesh.indices.resize(whole);
    for (size_t k = 0; k < whole; ++k) {
        if (record.indexSize == 2) {
            uint16_t value = 0;
            std::memcpy(&value, indexData.data() + 2 * k, 2);
            mesh.indices[k] = value;
        } else {
            std::memcpy(&mesh.indices[k], indexData.data() + 4 * k, 4);
        }
        if (mesh.indices[k] >= mesh.VertexCount()) {
            error = "a triangle refers to vertex " + std::to_string(mesh.indices[k]) + " of " +
                    std::to_string(mesh.VertexCount());
            // Emptied only after the message is built, because the message reads the index and the
            // vertex count from it.
            mesh = StoredMesh();
            return false;
        }
    }
    return true;
}

// Works on the experiment it is given, and stops at the first problem found: key, record, arrays,
// then counts.
std::string StoredMeshProblem(const ProjectIO::DBAccessor& db, const std::string& experiment, const std::string& name)
{
    std::string key, problem;
    if (!ProjectIO::DBAccessor::FormatKey(experiment, ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name), key))
        return "its name is too long for a record key";
    ProjectIO::MeshRecord record;
    if (!ReadMeshRecord(db, key, record, problem))
        return problem;
    StoredMesh mesh;
    if (!DecodeMeshRecord(record, mesh, problem))
        return problem;
    std::string bytes;
    ProjectIO::MeshSizeRecord size;
    // The counts are compared only when a size record of exactly two int32 values is found and
    // decodes; otherwise this step is passed over and reports nothing.
    if (ProjectIO::DBAccessor::FormatKey(experiment, ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, name), key) &&
        db.GetRaw(key, bytes) && bytes.size() == 8 && ProjectIO::DecodeRecord(std::string_view(bytes), size)) {
        const size_t triangles = mesh.indices.size() / 3;
        // Comparing as int64 makes a negative stored count simply differ, instead of turning into
        // a huge unsigned number.
        if (static_cast<int64_t>(mesh.VertexCount()) != size.vertexCount ||
            static_cast<int64_t>(triangles) != size.triangleCount)
            return "its size record says " + std::to_string(size.vertexCount) + " vertices, " +
                   std::to_string(size.triangleCount) + " triangles but it holds " + std::to_string(mesh.VertexCount()) +
                   " vertices, " + std::to_string(triangles) + " triangles";
    }
    return std::string();
}

} // namespace Meshes
