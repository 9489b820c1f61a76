// Test support for the surface meshes: stored mesh records built by hand,
// and the application as the meshes see it.
#pragma once

#include "meshes/MCMesh.h"
#include "meshes/MeshCoreHost.h"
#include "meshes/SurfaceMesh.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

// The application as the meshes see it: the main and the attached project's
// managers, one placement, the current mesh set, a world state that is
// driven while `driven` is set (its surface opacities, mesh transforms and
// cut offset), the placement's scale, and what the multiplayer client was sent.
class RecordingMeshCore : public IMeshCore {
public:
    MeshManager* GetProjectMeshManager(bool attached) override { return attached ? attachedManager : mainManager; }
    glm::mat4 GetProjectPlacement(bool attached) override { return attached ? glm::mat4(1.0f) : placement; }
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform) override
    {
        sharedTransforms.emplace_back(name, transform);
    }
    void UpdateSurfaceGlobalOpacity(float opacity) override { sharedOpacities.push_back(opacity); }
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities) override
    {
        sharedTagOpacities.push_back(opacities);
    }
    bool GetDrivenSurfaceOpacities(std::map<std::string, float>& tagOpacities, float& globalOpacity) override
    {
        if (!driven)
            return false;
        tagOpacities = worldTagOpacities;
        globalOpacity = worldGlobalOpacity;
        return true;
    }
    MeshSet* GetCurrentMeshSet() override { return currentMeshSet; }
    const std::map<std::string, glm::mat4>* GetDrivingMeshTransforms() override
    {
        return driven ? &worldMeshTransforms : nullptr;
    }
    bool GetDrivingSurfaceCutOffset(float& offset) override
    {
        if (driven)
            offset = worldCutOffset;
        return driven;
    }
    float GetProjectPlacementScale(bool attached) override { return attached ? 1.0f : placementScale; }

    MeshManager* mainManager = nullptr;
    MeshManager* attachedManager = nullptr;
    MeshSet* currentMeshSet = nullptr;
    glm::mat4 placement{1.0f};
    bool driven = false;
    std::map<std::string, float> worldTagOpacities;
    std::map<std::string, glm::mat4> worldMeshTransforms;
    float worldCutOffset = 0.0f;
    float placementScale = 1.0f;
    float worldGlobalOpacity = 1.0f;
    std::vector<std::pair<std::string, glm::mat4>> sharedTransforms;
    std::vector<float> sharedOpacities;
    std::vector<std::map<std::string, float>> sharedTagOpacities;
};

// A new project database in a folder of its own, open while it lives.
class TempProjectDatabase {
public:
    TempProjectDatabase()
    {
        m_db.SetPath(m_dir.Path() / "db");
        EXPECT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    ~TempProjectDatabase() { m_db.CloseDB(); }
    TempProjectDatabase(const TempProjectDatabase&) = delete;
    TempProjectDatabase& operator=(const TempProjectDatabase&) = delete;

    ProjectIO::DBAccessor& Get() { return m_db; }
    // The whole key of a record key in the current experiment.
    std::string Key(const std::string& recordKey) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        return key;
    }

private:
    TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

// Little-endian byte images of stored values.
inline std::string Int32Bytes(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}
inline std::string FloatBytes(std::initializer_list<float> values)
{
    std::string bytes;
    for (float value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

// A stored record of the given vertex words (`words` per vertex) and
// indices, written at `indexSize` bytes (2 or 4), both arrays compressed as
// the store keeps them; the box is left to the caller.
inline ProjectIO::MeshRecord MakeMeshRecord(int32_t words, const std::vector<uint32_t>& vertexWords,
                                            const std::vector<uint32_t>& indices, int32_t indexSize = 2)
{
    ProjectIO::MeshRecord record;
    record.vertexStride = words;
    record.vertexBytes = static_cast<int32_t>(vertexWords.size() * 4);
    EXPECT_TRUE(ProjectIO::CompressMeshArray(vertexWords.data(), vertexWords.size() * 4, record.vertexData));
    record.indexSize = indexSize;
    std::vector<uint8_t> indexBytes(indices.size() * static_cast<size_t>(indexSize));
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indexSize == 2) {
            const uint16_t narrow = static_cast<uint16_t>(indices[i]);
            std::memcpy(&indexBytes[i * 2], &narrow, 2);
        } else {
            std::memcpy(&indexBytes[i * 4], &indices[i], 4);
        }
    }
    record.indexBytes = static_cast<int32_t>(indexBytes.size());
    EXPECT_TRUE(ProjectIO::CompressMeshArray(indexBytes.data(), indexBytes.size(), record.indexData));
    return record;
}

// A new mesh as meshing hands it over: a unit tetrahedron moved by `offset`
// along x, flagged pending, with its CPU arrays and collision model.
inline std::shared_ptr<SurfaceMesh> MakeNewMesh(const std::string& name, float offset)
{
    static const std::atomic<bool> noStop{false};
    MCMesh geometry;
    for (const glm::vec3& p : {glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)}) {
        const glm::vec3 moved = p + glm::vec3(offset, 0.0f, 0.0f);
        MCVertex vertex;
        vertex.x = moved.x;
        vertex.y = moved.y;
        vertex.z = moved.z;
        geometry.vertices.push_back(vertex);
        geometry.GrowBounds(moved);
    }
    geometry.vertexCount = 4;
    geometry.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    geometry.triangleCount = 4;
    geometry.ComputeNormals();
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetGeometry(geometry, noStop);
    return mesh;
}

} // namespace LumivoxTest
