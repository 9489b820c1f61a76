/*
 * Draws strokes one at a time through a single pair of GL buffers: for each stroke Draw sets the
 * uniforms, uploads vertices and indices, points the attributes at them and issues one indexed
 * draw. InitShader has to find the program first; until then Draw changes GL state but draws
 * nothing. The state is set once before the loop and holds for all strokes.
 */
#include "render/BrushStrokeRenderer.h"

#include "render/GL.h"
#include "render/GLBuffer.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/VertexAttributes.h"

#include "foundation/Camera.h"
#include "foundation/RenderStatistics.h"

#include <algorithm>
#include <cstddef>

struct BrushStrokeRenderer::Resources {
    // A core-profile context draws nothing from client memory: each stroke
    // is copied into these for its draw.
    SB::GLBuffer vertexBuffer;
    SB::GLBuffer indexBuffer;
    SB::Shader::UniformInfo sunDirection, sunLuminance, skyLuminance, brushMode, smoothing, lastPoint;
};

BrushStrokeRenderer::BrushStrokeRenderer() : m_resources(std::make_unique<Resources>()) {}

// Defined here because destroying the unique_ptr needs the complete Resources type, which the
// header only declares.
BrushStrokeRenderer::~BrushStrokeRenderer() = default;

void BrushStrokeRenderer::InitShader()
{
    m_program = ShaderManager::GetInstance().GetShader("FlatLitBrush.fs", "FlatLitBrush.vs", "FlatLitBrush.gs");
    if (!m_program)
        return;
    // These uniforms are specific to the brush program, so they are looked up once here; the
    // common ones, such as u_WVP, are read from the program's own members in Draw.
    Resources& r = *m_resources;
    r.sunDirection = m_program->GetUniform("u_sunDirection");
    r.sunLuminance = m_program->GetUniform("u_sunLuminance");
    r.skyLuminance = m_program->GetUniform("u_skyLuminance");
    r.brushMode = m_program->GetUniform("u_brushMode");
    r.smoothing = m_program->GetUniform("u_smoothing");
    r.lastPoint = m_program->GetUniform("u_lastPoint");
}

void BrushStrokeRenderer::Draw(const SB::Camera& camera, const std::vector<BrushStroke>& strokes, size_t count)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Replaces the GL_LESS set above, so a fragment at the same depth as the stored one still
    // passes.
    glDepthFunc(GL_LEQUAL);

    Resources& r = *m_resources;
    const glm::mat4& projection = *camera.GetProjectionMatrix();
    const glm::mat4& view = *camera.GetViewMatrix();
    const glm::mat4 world(1.0f);
    // The caller may pass a count beyond the array; the smaller of the two bounds the loop.
    const size_t end = std::min(count, strokes.size());
    for (size_t i = 0; m_program && i < end; ++i) {
        const BrushStroke& stroke = strokes[i];
        if (stroke.indices.size() < 2 || stroke.vertices.empty())
            continue;
        const SB::Shader& program = *m_program;
        SB::UseProgram(program);
        SB::SetUniform(program.u_WVP, projection * view * world);
        SB::SetUniform(program.u_WV, view * world);
        SB::SetUniform(program.u_VP, projection * view);
        SB::SetUniform(program.u_P, projection);
        SB::SetUniform(r.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
        SB::SetUniform(r.sunLuminance, glm::vec3(0.5f));
        SB::SetUniform(r.skyLuminance, glm::vec3(0.8f));
        SB::SetUniform(program.u_eyePosition, camera.GetPosition());
        SB::SetUniform(r.brushMode, stroke.brushMode);
        SB::SetUniform(r.smoothing, kSmoothing);
        // A strip with adjacency over n vertices gives n - 3 segments numbered from 0, so n - 4 is
        // the number of the last: 10 vertices give segments 0 to 6 and the value 6. Below four
        // vertices it is negative, but then no segment is produced.
        SB::SetUniform(r.lastPoint, static_cast<int>(stroke.vertices.size()) - 4);

        // The buffers are made at the first stroke drawn, when a GL context is current, so
        // constructing the renderer needs none.
        if (r.vertexBuffer.IsEmpty()) {
            r.vertexBuffer = SB::GLBuffer::Generate();
            r.indexBuffer = SB::GLBuffer::Generate();
        }
        glBindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer.GetId());
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(stroke.vertices.size() * sizeof(BrushVertex)),
                     stroke.vertices.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indexBuffer.GetId());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(stroke.indices.size() * sizeof(uint32_t)),
                     stroke.indices.data(), GL_STREAM_DRAW);
        // Offsets count from the start of the buffer bound to GL_ARRAY_BUFFER, so the vertex
        // buffer must be bound by now. The colour reads four bytes starting at r, which relies on
        // r, g, b and a being adjacent.
        SB::EnableVertexAttributes(
            {
                {program.a_pos.location, 3, GL_FLOAT, offsetof(BrushVertex, position)},
                {program.a_weight.location, 1, GL_FLOAT, offsetof(BrushVertex, weight)},
                {program.a_normal.location, 3, GL_FLOAT, offsetof(BrushVertex, normal)},
                {program.a_color.location, 4, GL_UNSIGNED_BYTE, offsetof(BrushVertex, r)},
            },
            sizeof(BrushVertex));
        // With an element buffer bound, the null pointer means byte offset 0 in it.
        glDrawElements(GL_LINE_STRIP_ADJACENCY, static_cast<GLsizei>(stroke.indices.size()), GL_UNSIGNED_INT,
                       nullptr);
        SB::DisableVertexAttributes(
            {program.a_pos.location, program.a_weight.location, program.a_normal.location, program.a_color.location});
        RenderStatistics::GetInstance()->AddDrawCall();
        RenderStatistics::GetInstance()->AddPrimitives(static_cast<int>(stroke.indices.size() / 2));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Only culling and the buffer bindings are reset; depth test, blending and sRGB writes stay
    // enabled for whatever draws next.
    glEnable(GL_CULL_FACE);
}
