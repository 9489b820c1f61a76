#include "render/GeometryBuffer.h"

#include "render/GL.h"

#include "foundation/Assert.h"
#include "foundation/RenderStatistics.h"

namespace SB {

void GeometryBuffer::Create()
{
    Release();
    for (GLBuffer* buffer : {&m_buffers[0], &m_buffers[1], &m_instanceBuffers[0], &m_instanceBuffers[1]})
        *buffer = GLBuffer::Generate();
    // Counts describe the data of the buffers they were uploaded into; a
    // draw from the new, empty buffers with them would read past their ends.
    m_vertexCount = -1;
    m_indexCount = -1;
}

void GeometryBuffer::CreateInstanceTextures()
{
    if (m_instanceTextures[0] != 0 && GLFunctionsLoaded())
        glDeleteTextures(2, m_instanceTextures);
    glGenTextures(2, m_instanceTextures);
}

void GeometryBuffer::Release()
{
    for (GLBuffer* buffer : {&m_buffers[0], &m_buffers[1], &m_instanceBuffers[0], &m_instanceBuffers[1]})
        buffer->Reset();
    if (!GLFunctionsLoaded())
        return;
    // The buffer textures go with the buffers, so that re-uploading a mesh
    // does not leak two texture names each time.
    if (glDeleteTextures && m_instanceTextures[0] != 0) {
        glDeleteTextures(2, m_instanceTextures);
        m_instanceTextures[0] = m_instanceTextures[1] = 0;
    }
}

int GeometryBuffer::IndexBytes() const
{
    switch (m_indexType) {
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_UNSIGNED_INT:
        return 4;
    default:
        return 0;
    }
}

bool GeometryBuffer::HasIndices() const
{
    return m_indexCount >= 0 && IndexBytes() != 0 && !m_buffers[1].IsEmpty();
}

void GeometryBuffer::Upload(const void* vertices, int vertexCount, int stride, const void* indices, int indexCount,
                            int indexSize)
{
    VXASSERT(!m_buffers[0].IsEmpty(), "GeometryBuffer::Upload: Create was not called");
    VXASSERT(vertexCount >= 0 && stride >= 0 && indexCount >= 0,
             "GeometryBuffer::Upload: negative size (%d vertices of %d bytes, %d indices)", vertexCount, stride,
             indexCount);
    if (m_buffers[0].IsEmpty() || vertexCount < 0 || stride < 0 || indexCount < 0)
        return;

    if (indexSize == 2)
        m_indexType = GL_UNSIGNED_SHORT;
    else if (indexSize == 4)
        m_indexType = GL_UNSIGNED_INT;

    m_stride = stride;
    m_vertexCount = vertexCount;
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0].GetId());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount) * stride, vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    m_indexCount = indexCount;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1].GetId());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * IndexBytes(), indices,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GeometryBuffer::Bind() const
{
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0].GetId());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1].GetId());
}

void GeometryBuffer::Unbind() const
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GeometryBuffer::BindInstanceColorBuffer() const
{
    glBindBuffer(GL_TEXTURE_BUFFER, m_instanceBuffers[0].GetId());
}

void GeometryBuffer::BindInstanceMatrixBuffer() const
{
    glBindBuffer(GL_TEXTURE_BUFFER, m_instanceBuffers[1].GetId());
}

void GeometryBuffer::UnbindTextureBuffer() const
{
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void GeometryBuffer::UploadInstanceData(int unit, int which, const float* data, int count, int bytesPerInstance)
{
    const bool ready = !m_instanceBuffers[which].IsEmpty() && m_instanceTextures[which] != 0;
    VXASSERT(ready, "GeometryBuffer::UploadInstanceData: the instance buffers or textures were not created");
    VXASSERT(count >= 0, "GeometryBuffer::UploadInstanceData: negative instance count %d", count);
    if (!ready || count < 0)
        return;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, m_instanceTextures[which]);
    glBindBuffer(GL_TEXTURE_BUFFER, m_instanceBuffers[which].GetId());
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(count) * bytesPerInstance, data, GL_DYNAMIC_DRAW);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, m_instanceBuffers[which].GetId());
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void GeometryBuffer::UploadInstanceColors(const float* data, int count)
{
    UploadInstanceData(0, 0, data, count, 16);
}

void GeometryBuffer::UploadInstanceMatrices(const float* data, int count)
{
    m_instanceCount = count;
    UploadInstanceData(1, 1, data, count, 64);
}

void GeometryBuffer::Draw()
{
    if (!HasIndices())
        return;
    glDrawElements(GL_TRIANGLES, m_indexCount, static_cast<GLenum>(m_indexType), nullptr);
    RenderStatistics::GetInstance()->AddDrawCall();
    RenderStatistics::GetInstance()->AddPrimitives(m_indexCount / 3);
}

void GeometryBuffer::DrawInstanced()
{
    if (!HasIndices())
        return;
    glDrawElementsInstanced(GL_TRIANGLES, m_indexCount, static_cast<GLenum>(m_indexType), nullptr, m_instanceCount);
    RenderStatistics::GetInstance()->AddDrawCall();
    RenderStatistics::GetInstance()->AddPrimitives(m_indexCount / 3 * m_instanceCount);
}

void GeometryBuffer::ReadIndices(void* destination, int count) const
{
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1].GetId());
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count) * IndexBytes(), destination);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GeometryBuffer::ReadVertices(void* destination, int vertexCount, int wordsPerVertex) const
{
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0].GetId());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertexCount) * wordsPerVertex * 4, destination);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace SB
