/*
 * Makes a flat grid of (u, v) points on the CPU, uploads it once and draws it for one panel after
 * another, with the shape left to the vertex program. Build passes the results of MakeVertices and
 * MakeIndices to one buffer, and Draw does nothing until that has happened. Each Draw sets its
 * panel's uniforms anew, so panels of different size and angle share the same grid.
 */
#include "render/CurvedGrid.h"

#include "render/GL.h"
#include "render/Texture.h"
#include "render/VertexAttributes.h"

namespace SB {

namespace {

constexpr int kStride = 2 * sizeof(float);

} // namespace

std::vector<float> CurvedGrid::MakeVertices(int columns, int rows)
{
    std::vector<float> vertices;
    if (columns < 2 || rows < 2)
        return vertices;
    vertices.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows) * 2);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            // With 3 columns, u runs 0, 0.5, 1; the check for at least 2 keeps the divisor above
            // zero.
            vertices.push_back(static_cast<float>(i) / static_cast<float>(columns - 1));
            vertices.push_back(static_cast<float>(j) / static_cast<float>(rows - 1));
        }
    }
    return vertices;
}

std::vector<uint32_t> CurvedGrid::MakeIndices(int columns, int rows)
{
    std::vector<uint32_t> indices;
    if (columns < 2 || rows < 2)
        return indices;
    indices.reserve(static_cast<size_t>(columns - 1) * static_cast<size_t>(rows - 1) * 6);
    const auto c = static_cast<uint32_t>(columns);
    for (uint32_t j = 0; j + 1 < static_cast<uint32_t>(rows); ++j) {
        for (uint32_t i = 0; i + 1 < c; ++i) {
            // With 3 columns, cell i = 1, j = 0 has v = 1 and gives (1, 2, 4) and (2, 5, 4), both
            // wound the same way.
            const uint32_t v = j * c + i;
            indices.insert(indices.end(), {v, v + 1, v + c, v + 1, v + c + 1, v + c});
        }
    }
    return indices;
}

void CurvedGrid::Build(int columns, int rows)
{
    const std::vector<float> vertices = MakeVertices(columns, rows);
    const std::vector<uint32_t> indices = MakeIndices(columns, rows);
    // Too small a grid returns before any GL call.
    if (indices.empty())
        return;
    m_buffer.Create();
    m_buffer.Upload(vertices.data(), static_cast<int>(vertices.size() / 2), kStride, indices.data(),
                    static_cast<int>(indices.size()), 4);
}

void CurvedGrid::Draw(const Shader& program, const Shader::UniformInfo& sizeUniform,
                      const Shader::UniformInfo& angleUniform, const Panel& panel, Texture& texture)
{
    if (!IsBuilt())
        return;
    SetUniform(program.u_WVP, panel.worldViewProjection);
    SetUniform(program.u_color, panel.colour);
    SetUniform(program.u_texture, 0);
    SetUniform(sizeUniform, panel.size);
    SetUniform(angleUniform, panel.angle);
    texture.Bind(0);
    EnableVertexAttributes({{program.a_uv.location, 2, GL_FLOAT, 0}}, kStride);
    m_buffer.Draw();
    DisableVertexAttributes({program.a_uv.location});
}

} // namespace SB
