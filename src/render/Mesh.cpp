/*
 * Copies raw vertex and index arrays into a GeometryBuffer and draws them instanced. Upload comes
 * first: it creates the GL objects and stores the verdict of CheckIndices in m_indicesValid, which
 * Draw consults before touching GL. Instance matrices and colours travel separately, from caller
 * arrays through the two instance uploads, and Draw combines them with the vertex attributes that
 * both the shader and the mesh have.
 */
#include "render/Mesh.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Log.h"

namespace SB {

Mesh::Mesh() = default;

Mesh::~Mesh() = default;

template <typename Index> bool Mesh::CheckIndices(const Index* indices, int level)
{
    // The loop runs on after a bad index so that each one is logged. With 4 vertices, index 3
    // passes and 4 fails; an empty index list is valid.
    bool valid = true;
    const uint32_t vertices = static_cast<uint32_t>(m_verticesCount);
    for (int32_t i = 0; i < m_indicesCount; ++i) {
        // Taken as unsigned, a negative index is out of range as well.
        if (static_cast<uint32_t>(indices[i]) >= vertices) {
            Print(level, "m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount");
            VXLOG_LOCATION();
            valid = false;
        }
    }
    return valid;
}

void Mesh::Upload(bool freeRawData, bool /*meshFlag*/)
{
    m_geometryBuffer.Create();
    m_geometryBuffer.CreateInstanceTextures();
    m_indicesValid = true;

    // The check and the buffer upload both read the raw array, so they come before its reset. Bad
    // indices do not stop the upload, only later draws. With neither index array set, no geometry
    // is sent.
    if (m_rawIntIndices) {
        m_indicesValid = CheckIndices(m_rawIntIndices.get(), LOG_WARNING);
        m_geometryBuffer.Upload(m_rawVertices.get(), m_verticesCount, m_vertexStride, m_rawIntIndices.get(),
                                m_indicesCount, 4);
        if (!freeRawData) {
            m_geometryBuffer.Unbind();
            return;
        }
        m_rawIntIndices.reset();
    } else if (m_rawShortIndices) {
        m_indicesValid = CheckIndices(m_rawShortIndices.get(), LOG_ERROR);
        m_geometryBuffer.Upload(m_rawVertices.get(), m_verticesCount, m_vertexStride, m_rawShortIndices.get(),
                                m_indicesCount, 2);
        if (!freeRawData) {
            m_geometryBuffer.Unbind();
            return;
        }
        m_rawShortIndices.reset();
    }
    if (freeRawData)
        m_rawVertices.reset();
    m_geometryBuffer.Unbind();
}

void Mesh::UploadInstanceMatrices()
{
    // Reads m_instanceCount matrices, so pointer and count must be set beforehand. Draw uses the
    // count current at that time; raising it calls for a new upload.
    m_geometryBuffer.UploadInstanceMatrices(m_instanceMatrices, m_instanceCount);
}

void Mesh::UploadInstanceColors()
{
    m_geometryBuffer.UploadInstanceColors(m_instanceColors, m_instanceCount);
}

void Mesh::Draw(const Shader& shader)
{
    // Indices past the vertices would make the GPU read outside the vertex
    // buffer; the upload has reported them.
    if (!m_indicesValid)
        return;

    const struct {
        int location;
        int32_t offset;
        GLint components;
        GLenum type;
    } attributes[] = {
        {shader.a_pos.location, m_positionOffset, 3, GL_FLOAT},
        {shader.a_normal.location, m_normalOffset, 3, GL_BYTE},
        {shader.a_color.location, m_colorOffset, 3, GL_FLOAT},
        {shader.a_uv.location, m_uvOffset, 2, GL_FLOAT},
        {shader.a_uv2.location, m_uv2Offset, 2, GL_FLOAT},
        {shader.a_alpha.location, m_alphaOffset, 1, GL_FLOAT},
    };

    m_geometryBuffer.Bind();
    // One slot for each entry of attributes; the two must grow together.
    GLuint enabled[6];
    int enabledCount = 0;
    for (const auto& attribute : attributes) {
        if (attribute.location == -1 || attribute.offset == -1)
            continue;
        const GLuint location = static_cast<GLuint>(attribute.location);
        glEnableVertexAttribArray(location);
        // With a vertex buffer bound, GL takes the last argument as a byte offset into it, so Bind
        // has to come earlier.
        glVertexAttribPointer(location, attribute.components, attribute.type, GL_FALSE, m_vertexStride,
                              reinterpret_cast<const void*>(static_cast<intptr_t>(attribute.offset)));
        // A divisor belongs to the attribute location and outlasts a draw; 0 makes it advance per
        // vertex again.
        glVertexAttribDivisor(location, 0);
        enabled[enabledCount++] = location;
    }
    // The buffer textures themselves were bound by the last instance upload.
    m_geometryBuffer.BindInstanceColorBuffer();
    m_geometryBuffer.BindInstanceMatrixBuffer();

    m_geometryBuffer.SetInstanceCount(m_instanceCount);
    m_geometryBuffer.DrawInstanced();

    m_geometryBuffer.Unbind();
    m_geometryBuffer.UnbindTextureBuffer();
    while (enabledCount > 0)
        glDisableVertexAttribArray(enabled[--enabledCount]);
}

} // namespace SB
