// SB::Mesh: an interleaved, indexed triangle mesh, always drawn instanced so
// that one call draws any number of copies, each with its own world matrix
// and colour read from buffer textures (samplers "u_model_matrix_tbo" on
// unit 1 and "u_color_tbo" on unit 0).
//
// Loaders fill the public fields (raw arrays, counts, stride, attribute
// offsets), then call Upload once; the raw arrays may be dropped right
// after. Vertex layout, each attribute at its byte offset (-1 = absent):
// position "a_pos" 3 floats, normal "a_normal" 3 signed bytes (not
// normalised), colour "a_color" 3 floats, "a_uv" and "a_uv2" 2 floats,
// "a_alpha" 1 float. Indices are 32-bit (wins when both are set) or 16-bit.
// Every index must be below the vertex count: Upload reports each one that
// is not, and a mesh with such indices is not drawn.
//
// Ownership: held by std::shared_ptr; owns its raw arrays, its GL objects and
// its collision model (shared with whoever installed it). Not copyable. The
// instance arrays belong to the caller.
//
// Thread safety: none; created, uploaded, drawn and destroyed on the thread
// that owns the GL context.
#pragma once

#include "render/GeometryBuffer.h"
#include "render/MeshInterface.h"

#include <cstdint>
#include <memory>

namespace SB {

class Mesh : public IMesh {
public:
    Mesh();
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void Draw(const Shader& shader) override;
    void SetInstanceMatrices(const float* matrices) override { m_instanceMatrices = matrices; }
    void SetInstanceColors(const float* colors) override { m_instanceColors = colors; }
    void SetInstanceCount(int count) override { m_instanceCount = count; }
    void Upload(bool freeRawData, bool meshFlag) override;
    void UploadInstanceMatrices() override;
    void UploadInstanceColors() override;
    CollisionModel* GetCollisionModel() override { return m_collisionModel.get(); }
    bool IsMesh() const override { return true; }

    const GeometryBuffer& GetGeometryBuffer() const { return m_geometryBuffer; }
    // False after an upload found an index that is not below the vertex count.
    bool HasValidIndices() const { return m_indicesValid; }

    // Installed by the mesh's user (the loaders never build one); released
    // with the mesh.
    std::shared_ptr<CollisionModel> m_collisionModel;
    GeometryBuffer m_geometryBuffer;
    std::unique_ptr<int32_t[]> m_rawIntIndices;
    std::unique_ptr<uint16_t[]> m_rawShortIndices;
    const float* m_instanceMatrices = nullptr;
    const float* m_instanceColors = nullptr;
    std::unique_ptr<uint8_t[]> m_rawVertices; // m_verticesCount * m_vertexStride bytes
    int32_t m_verticesCount = 0;
    int32_t m_indicesCount = 0;               // three per triangle
    int32_t m_instanceCount = 1;
    int32_t m_vertexStride = 0;
    int32_t m_positionOffset = -1;
    int32_t m_normalOffset = -1;
    int32_t m_colorOffset = -1;
    int32_t m_uvOffset = -1;
    int32_t m_uv2Offset = -1;
    int32_t m_alphaOffset = -1;

private:
    // Reports every index that is not below the vertex count; true when
    // there was none.
    template <typename Index> bool CheckIndices(const Index* indices, int level);

    bool m_indicesValid = true;
};

} // namespace SB
