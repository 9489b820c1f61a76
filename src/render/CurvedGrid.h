// SB::CurvedGrid: a grid of columns x rows vertices, each holding only its
// place (u, v) in [0, 1] x [0, 1], from which a vertex program bends the
// panel it draws (the virtual display's curved views, or a flat rectangle
// on the screen). Indices are 32-bit, two triangles per cell.
//
// Ownership: owns its GL buffers; not copyable.
//
// Thread safety: none; built, drawn and destroyed on the thread that owns
// the GL context. MakeVertices and MakeIndices need no context.
#pragma once

#include "render/GeometryBuffer.h"
#include "render/Shader.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace SB {

class Shader;
class Texture;

class CurvedGrid {
public:
    // The uniforms one panel is drawn with; the program's records of
    // "u_size" and "u_angle" are looked up by the caller once.
    struct Panel {
        glm::mat4 worldViewProjection{1.0f};
        glm::vec2 size{0.0f}; // (radius, half height)
        float angle = 0.0f;   // half angle, radians
        glm::vec4 colour{1.0f};
    };

    // Row-major: vertex j x columns + i holds (i / (columns - 1), j / (rows - 1)).
    static std::vector<float> MakeVertices(int columns, int rows);
    // Per cell with lower-left vertex v: (v, v + 1, v + columns) and
    // (v + 1, v + columns + 1, v + columns).
    static std::vector<uint32_t> MakeIndices(int columns, int rows);

    // Uploads both once; columns and rows must be at least 2.
    void Build(int columns, int rows);
    bool IsBuilt() const { return m_buffer.GetIndexCount() > 0; }
    int GetIndexCount() const { return m_buffer.GetIndexCount(); }

    // Around a run of panels.
    void Bind() const { m_buffer.Bind(); }
    void Unbind() const { m_buffer.Unbind(); }
    // One panel with `program` (current already), its texture on unit 0:
    // "u_WVP", "u_size", "u_angle", "u_color", "u_texture" = 0 and the
    // attribute "a_uv"; one counted indexed draw.
    void Draw(const Shader& program, const Shader::UniformInfo& sizeUniform, const Shader::UniformInfo& angleUniform,
              const Panel& panel, Texture& texture);

private:
    GeometryBuffer m_buffer;
};

} // namespace SB
