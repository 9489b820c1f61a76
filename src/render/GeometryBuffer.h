// SB::GeometryBuffer: the OpenGL objects behind one piece of indexed
// geometry: a vertex buffer, an index buffer, and two buffer textures (with
// their buffers) that carry a colour and a world matrix per instance.
//
// Per-instance data uses GL_RGBA32F buffer textures: colours one texel per
// instance on texture unit 0, matrices four texels (the columns) per
// instance on texture unit 1. Draws are counted in RenderStatistics.
//
// Ownership: owned by one SB::Mesh or SB::Sprite; it owns its buffers and
// buffer textures and frees them when released or destroyed. Neither
// copyable nor movable: the buffer-texture names are held by hand.
//
// Thread safety: none; every call runs on the thread that owns the GL context.
#pragma once

#include "render/GLBuffer.h"

#include <cstdint>

namespace SB {

class GeometryBuffer {
public:
    GeometryBuffer() = default;
    ~GeometryBuffer() { Release(); }
    GeometryBuffer(const GeometryBuffer&) = delete;
    GeometryBuffer& operator=(const GeometryBuffer&) = delete;

    // Deletes existing buffers (as Release does), then generates the vertex
    // and index buffers and the two instance buffers. The counts go back to
    // "nothing uploaded": the new buffers hold no data.
    void Create();
    // Generates the two buffer-texture names (deleting earlier ones).
    void CreateInstanceTextures();
    // Deletes the buffers and buffer textures, unless none were created or
    // the OpenGL functions are gone (at shutdown); nothing is held afterwards.
    void Release();

    // Fills the vertex buffer with vertexCount * stride bytes and the index
    // buffer with indexCount indices of indexSize bytes (2 or 4; another size
    // keeps the index type of the last upload). Create comes first.
    void Upload(const void* vertices, int vertexCount, int stride, const void* indices, int indexCount,
                int indexSize);

    void Bind() const;
    void Unbind() const;
    int GetStride() const { return m_stride; }
    int GetVertexCount() const { return m_vertexCount; }
    int GetIndexCount() const { return m_indexCount; }
    int GetIndexType() const { return m_indexType; }
    int GetInstanceCount() const { return m_instanceCount; }
    void SetInstanceCount(int count) { m_instanceCount = count; }

    void BindInstanceColorBuffer() const;
    void BindInstanceMatrixBuffer() const;
    void UnbindTextureBuffer() const;
    // `count` RGBA float colours (16 bytes each) into the colour buffer
    // texture, left bound on unit 0. The instance count is not changed.
    void UploadInstanceColors(const float* data, int count);
    // `count` column-major 4x4 float matrices (64 bytes each) into the matrix
    // buffer texture, left bound on unit 1 (which stays the active unit);
    // sets the instance count.
    void UploadInstanceMatrices(const float* data, int count);

    // One triangle draw of all indices; counts one draw call and
    // indices / 3 primitives. Nothing happens when no indices were uploaded.
    void Draw();
    // The same, instanced: (indices / 3) * instances primitives.
    void DrawInstanced();

    // Read back `count` indices or `vertexCount` vertices of `wordsPerVertex`
    // 32-bit words; `destination` must hold that many bytes.
    void ReadIndices(void* destination, int count) const;
    void ReadVertices(void* destination, int vertexCount, int wordsPerVertex) const;

    uint32_t GetVertexBuffer() const { return m_buffers[0].GetId(); }
    uint32_t GetIndexBuffer() const { return m_buffers[1].GetId(); }
    uint32_t GetInstanceColorBuffer() const { return m_instanceBuffers[0].GetId(); }
    uint32_t GetInstanceMatrixBuffer() const { return m_instanceBuffers[1].GetId(); }
    uint32_t GetInstanceColorTexture() const { return m_instanceTextures[0]; }
    uint32_t GetInstanceMatrixTexture() const { return m_instanceTextures[1]; }

private:
    int IndexBytes() const;
    bool HasIndices() const;
    void UploadInstanceData(int unit, int which, const float* data, int count, int bytesPerInstance);

    int32_t m_vertexCount = -1;
    int32_t m_indexCount = -1;
    int32_t m_instanceCount = 1;
    int32_t m_stride = -1;
    int32_t m_indexType = -1;
    GLBuffer m_buffers[2];         // vertices, indices
    GLBuffer m_instanceBuffers[2]; // colours, matrices
    // Generated and deleted by one call of count 2.
    uint32_t m_instanceTextures[2] = {0, 0}; // colours, matrices
};

} // namespace SB
