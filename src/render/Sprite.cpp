/*
 * Turns a texture rectangle into four vertices and two triangles, uploads them once and draws them
 * with whatever program the caller has made current. Build fills the geometry buffer through the
 * two Make methods, and Draw binds it, points the program's attributes into it and unbinds again.
 * Build therefore has to come first.
 */
#include "render/Sprite.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/VertexAttributes.h"

namespace SB {

namespace {
constexpr int kSpriteStride = 4 * sizeof(float);
constexpr intptr_t kUVOffset = 2 * sizeof(float);
} // namespace

Sprite::~Sprite() = default;

std::unique_ptr<uint16_t[]> Sprite::MakeIndices(int& count)
{
    count = 6;
    // Both triangles share the diagonal from corner 0 to corner 2 and run counter-clockwise, so
    // face culling treats them alike.
    return std::unique_ptr<uint16_t[]>(new uint16_t[6]{0, 2, 1, 0, 3, 2});
}

std::unique_ptr<float[]> Sprite::MakeVertices(const glm::vec2& uvOrigin, const glm::vec2& uvSize, int& count)
{
    const float x = uvOrigin.x, y = uvOrigin.y, w = uvSize.x, h = uvSize.y;
    count = 4;
    return std::unique_ptr<float[]>(new float[16]{
        -1.0f, -1.0f, x,     y + h, // bottom left
        -1.0f, 1.0f,  x,     y,     // top left
        1.0f,  1.0f,  x + w, y,     // top right
        1.0f,  -1.0f, x + w, y + h, // bottom right
    });
}

void Sprite::Build(const glm::vec2& uvOrigin, const glm::vec2& uvSize)
{
    m_textureRect = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    int vertexCount = 0;
    int indexCount = 0;
    // Both Make methods are virtual, so a derived class can supply other data, but its vertices
    // must keep the 16-byte stride.
    const std::unique_ptr<float[]> vertices = MakeVertices(uvOrigin, uvSize, vertexCount);
    const std::unique_ptr<uint16_t[]> indices = MakeIndices(indexCount);
    m_geometryBuffer.Create();
    m_geometryBuffer.Upload(vertices.get(), vertexCount, kSpriteStride, indices.get(), indexCount, 2);
}

void Sprite::Draw(const Shader& shader)
{
    // Before Build there is no vertex layout to point the attributes at.
    if (m_geometryBuffer.GetIndexCount() < 0)
        return;
    // Location -1 means the program has no such uniform.
    if (shader.u_textureTransform.location != -1)
        glUniform4fv(shader.u_textureTransform.location, 1, &m_textureRect.x);
    m_geometryBuffer.Bind();
    EnableVertexAttributes({{shader.a_pos.location, 2, GL_FLOAT, 0},
                            {shader.a_uv.location, 2, GL_FLOAT, static_cast<size_t>(kUVOffset)}},
                           static_cast<size_t>(m_geometryBuffer.GetStride()));
    m_geometryBuffer.Draw();
    DisableVertexAttributes({shader.a_pos.location, shader.a_uv.location});
    m_geometryBuffer.Unbind();
}

} // namespace SB
