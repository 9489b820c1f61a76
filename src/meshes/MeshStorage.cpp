#include "meshes/MeshStorage.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Log.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Meshes {

namespace {

uint32_t PackBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

uint32_t FloatWord(float value)
{
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

uint8_t NormalByte(float component)
{
    return static_cast<uint8_t>(static_cast<int8_t>(std::floor(component * 127.0f)));
}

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

} // namespace

std::vector<uint32_t> InterleaveVertices(const ImportedMesh& mesh, int32_t& wordsPerVertex)
{
    const size_t count = mesh.positions.size();
    const bool hasColour = mesh.colours.size() == count * 3 && count > 0;
    const bool hasUvs = mesh.uvs.size() == count && count > 0;
    const bool hasBytes = mesh.vertexBytes.size() == count;
    wordsPerVertex = 7 - (hasColour ? 0 : 1) - (hasUvs ? 0 : 2);

    std::vector<glm::vec3> normals(count, glm::vec3(0.0f));
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const glm::vec3& p0 = mesh.positions[i0];
        glm::vec3 face = glm::cross(p0 - mesh.positions[i1], p0 - mesh.positions[i2]);
        normals[i0] += face;
        normals[i1] += face;
        normals[i2] += face;
    }

    std::vector<uint32_t> words;
    words.reserve(count * static_cast<size_t>(wordsPerVertex));
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3& p = mesh.positions[i];
        words.push_back(FloatWord(p.x));
        words.push_back(FloatWord(p.y));
        words.push_back(FloatWord(p.z));
        // A vertex that no triangle uses has no direction: its normal stays 0.
        float length = glm::length(normals[i]);
        glm::vec3 n = length > 0.0f && std::isfinite(length) ? normals[i] / length : glm::vec3(0.0f);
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

bool WriteImportedToProject(ProjectIO::DBAccessor& db, const std::string& name, const ImportedMesh& mesh)
{
    if (name.size() > kMaxMeshNameLength) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": a mesh name may have at most %zu bytes.", name.c_str(),
              kMaxMeshNameLength);
        return false;
    }
    // Both array lengths are stored as int32.
    const size_t limit = static_cast<size_t>(INT32_MAX);
    if (mesh.positions.size() > limit / (7 * 4) || mesh.indices.size() > limit / 4) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": %zu vertices and %zu indices are more than a mesh can hold.",
              name.c_str(), mesh.positions.size(), mesh.indices.size());
        return false;
    }

    ProjectIO::MeshRecord record;
    std::vector<uint32_t> words = InterleaveVertices(mesh, record.vertexStride);
    record.vertexBytes = static_cast<int32_t>(words.size() * 4);

    record.box.minCorner = glm::vec3(1e12f);
    record.box.maxCorner = glm::vec3(-1e24f);
    for (const glm::vec3& p : mesh.positions) {
        record.box.minCorner = glm::min(record.box.minCorner, p);
        record.box.maxCorner = glm::max(record.box.maxCorner, p);
    }

    // Two-byte indices hold vertex numbers up to 65535 only; a mesh with few
    // indices but more vertices than that keeps four-byte ones.
    const uint32_t largest = mesh.indices.empty() ? 0 : *std::max_element(mesh.indices.begin(), mesh.indices.end());
    record.indexSize = largest > 0xFFFF ? 4 : ProjectIO::MeshRecord::IndexSizeFor(mesh.indices.size());
    bool compressed = ProjectIO::CompressMeshArray(words.data(), words.size() * 4, record.vertexData);
    if (record.indexSize == 2) {
        std::vector<uint16_t> narrow(mesh.indices.begin(), mesh.indices.end());
        record.indexBytes = static_cast<int32_t>(narrow.size() * 2);
        compressed = ProjectIO::CompressMeshArray(narrow.data(), narrow.size() * 2, record.indexData) && compressed;
    } else {
        record.indexBytes = static_cast<int32_t>(mesh.indices.size() * 4);
        compressed =
            ProjectIO::CompressMeshArray(mesh.indices.data(), mesh.indices.size() * 4, record.indexData) && compressed;
    }
    if (!compressed)
        return false;

    const std::string meshKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name);
    const std::string boxKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshBoundingBoxes, name);
    const std::string metaKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, name);
    const ProjectIO::MeshSizeRecord size{static_cast<int32_t>(mesh.positions.size()),
                                         static_cast<int32_t>(mesh.indices.size() / 3)};
    bool ok = db.Delete(meshKey);
    ok = Put(db, meshKey, ProjectIO::DBAccessor::EncodeValue(record)) && ok;
    ok = db.Delete(boxKey) && ok;
    ok = Put(db, boxKey, ProjectIO::DBAccessor::EncodeValue(record.box)) && ok;
    ok = Put(db, metaKey, ProjectIO::DBAccessor::EncodeValue(size)) && ok;
    if (!ok)
        Print(LOG_ERROR, "The mesh \"%s\" could not be stored completely.", name.c_str());
    return ok;
}

bool DecodeMeshRecord(const ProjectIO::MeshRecord& record, StoredMesh& mesh, std::string& error)
{
    mesh = StoredMesh();
    if (record.indexSize < 0) {
        error = "there is no such mesh";
        return false;
    }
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
    if ((record.vertexBytes > 0 && !ProjectIO::DecompressMeshArray(record.vertexData, record.vertexBytes, vertexData)) ||
        (record.indexBytes > 0 && !ProjectIO::DecompressMeshArray(record.indexData, record.indexBytes, indexData))) {
        error = "its compressed arrays do not decode";
        return false;
    }

    mesh.wordsPerVertex = record.vertexStride;
    mesh.vertexWords.resize(vertexData.size() / 4);
    std::memcpy(mesh.vertexWords.data(), vertexData.data(), mesh.vertexWords.size() * 4);

    const size_t indexCount = indexData.size() / static_cast<size_t>(record.indexSize);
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
            mesh = StoredMesh();
            return false;
        }
    }
    return true;
}

} // namespace Meshes
