/*
 * Streams the stored slice corners to OpenGL and draws them slice by slice, since two slices may
 * show different textures. Corners wait in the vertex list until they are bound, which turns them
 * into entries holding a vertex index and a shared texture; drawing goes by the entries. A draw
 * first sets the mapping uniforms to neutral values and then lets the project's current render
 * override some of them, so the order of those two steps matters. Init has to fetch the program
 * before the first draw that has a whole slice.
 */
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/detail/ComputeSupport.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/VertexAttributes.h"

#include "foundation/Assert.h"
#include "foundation/Camera.h"
#include "foundation/RenderStatistics.h"

#include <glm/gtc/type_ptr.hpp>

#include <cstddef>
#include <utility>

namespace {

// A location of -1 means the linked program has no such uniform, so callers may pass a looked-up
// location unchecked. No transpose is asked for because glm stores matrices by column, as OpenGL
// expects.
void SetSliceMat4(int location, const glm::mat4& value)
{
    if (location != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

} // namespace

DataSliceRenderer::DataSliceRenderer() = default;

DataSliceRenderer::~DataSliceRenderer() = default;

void DataSliceRenderer::Init()
{
    m_shader = ShaderManager::GetInstance().GetShader("Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs");
}

void DataSliceRenderer::AddSlice(const glm::vec3& position, float value, const glm::ivec4& color)
{
    SliceVertex vertex;
    vertex.x = position.x;
    vertex.y = position.y;
    vertex.z = position.z;
    vertex.value = value;
    // Components outside 0 to 255 wrap instead of clamping: 300 becomes 44 and -1 becomes 255.
    vertex.r = static_cast<uint8_t>(color.r & 0xFF);
    vertex.g = static_cast<uint8_t>(color.g & 0xFF);
    vertex.b = static_cast<uint8_t>(color.b & 0xFF);
    vertex.a = static_cast<uint8_t>(color.a & 0xFF);
    m_vertices.push_back(vertex);
}

void DataSliceRenderer::SetSliceTexture(std::shared_ptr<SB::Texture> texture)
{
    m_sliceTexture = std::move(texture);
}

void DataSliceRenderer::BindPendingSlices()
{
    // Each entry takes its own share of the texture, so a later SetSliceTexture does not change
    // slices already bound. With three corners bound and three more added, the loop makes entries
    // for vertices 3, 4 and 5 and m_firstPending becomes 6.
    const int32_t count = static_cast<int32_t>(m_vertices.size());
    for (int32_t i = m_firstPending; i < count; ++i)
        m_entries.push_back(SliceEntry{i, m_sliceTexture});
    m_firstPending = count;
}

void DataSliceRenderer::Clear()
{
    // These go together: entries index into the vertices, and a stale m_firstPending would leave
    // out corners added afterwards.
    m_vertices.clear();
    m_entries.clear();
    m_firstPending = 0;
}

void DataSliceRenderer::Render(const SB::Camera& camera, IVolumeRenderProject* project)
{
    Draw(camera, glm::mat4(1.0f), project);
}

void DataSliceRenderer::ApplyProjectMapping(IVolumeRenderProject* project) const
{
    // Expects a non-null project, the slice program in use and Draw's neutral values in place,
    // because the modes are only switched on here, not off.
    const SB::Shader& shader = *m_shader;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    auto enabled = [render](const char* option) { return render != nullptr && render->IsOptionEnabled(option); };

    // COLORMAP wins over ZMAP when both are on. With no current render both tests fail, so the
    // project's channel matrix still applies.
    if (enabled("COLORMAP"))
        ComputeSupport::SetInt(shader, "u_mapMode", 1);
    else if (enabled("ZMAP"))
        ComputeSupport::SetInt(shader, "u_mapMode", 2);
    else
        SetSliceMat4(shader.GetUniform("u_colorMatrix").location, project->GetVolumeColorMatrix());

    if (render == nullptr)
        return;
    if (enabled("GRAD"))
        ComputeSupport::SetInt(shader, "u_gradMode", 1);
    if (enabled("COLORRGB")) {
        ComputeSupport::SetInt(shader, "u_rgbaMode", 1);
        // A slider the render lacks leaves its channels at full intensity.
        glm::vec4 rgba(1.0f);
        if (const auto* channels = render->FindVec3Parameter("Intensity"))
            rgba = glm::vec4(channels->GetValue(), rgba.a);
        for (const auto& slider : *render->GetFloatVect()) {
            if (slider.uniform == "u_intensity_alpha") {
                rgba.a = slider.GetValue();
                break;
            }
        }
        ComputeSupport::SetVec4(shader, "u_intensity_rgba", rgba);
    }
    // This is a float slider, looked up apart from the vec3 one of the same name; without it the
    // 1.0 set by Draw stands.
    if (const auto* intensity = render->FindFloatParameter("Intensity"))
        ComputeSupport::SetFloat(shader, "u_intensity", intensity->GetValue());
}

void DataSliceRenderer::Draw(const SB::Camera& camera, const glm::mat4& model, IVolumeRenderProject* project)
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // A slice has to be visible from both sides, so culling stays off until the end.
    glDisable(GL_CULL_FACE);

    // Whole slices only: a trailing group of fewer than three entries would
    // make the program read corners that were never bound.
    const size_t slices = m_entries.size() / 3;
    // Seven entries give 2 slices. The condition below repeats the null check, so nothing is drawn
    // even if a failed assertion lets the program go on.
    VXASSERT(slices == 0 || m_shader != nullptr, "DataSliceRenderer::Draw: Init has not run");
    if (slices > 0 && m_shader != nullptr) {
        const SB::Shader& shader = *m_shader;
        SB::UseProgram(shader);
        SetSliceMat4(shader.u_WV.location, *camera.GetViewMatrix() * model);
        SetSliceMat4(shader.u_P.location, *camera.GetProjectionMatrix());

        if (shader.u_texture.location != -1) {
            glUniform1i(shader.u_texture.location, 0);
            ComputeSupport::SetInt(shader, "u_colormap", 5);
            ComputeSupport::SetInt(shader, "u_mapMode", 0);
            ComputeSupport::SetInt(shader, "u_gradMode", 0);
            ComputeSupport::SetInt(shader, "u_rgbaMode", 0);
            SetSliceMat4(shader.GetUniform("u_colorMatrix").location, glm::mat4(1.0f));
            // Neutral, so that a render without an "Intensity" slider (or no
            // project) does not show the intensity of an earlier draw.
            ComputeSupport::SetFloat(shader, "u_intensity", 1.0f);
        }
        // Has to follow the resets above, which would otherwise wipe out the modes and intensity
        // of the render.
        if (project != nullptr)
            ApplyProjectMapping(project);

        // A fresh store each draw, so the driver need not wait for the draws
        // of the previous eye that still read the old one.
        m_indices.clear();
        m_indices.reserve(slices * 3);
        for (size_t i = 0; i < slices * 3; ++i)
            m_indices.push_back(static_cast<uint32_t>(m_entries[i].vertex));
        if (m_vertexBuffer.IsEmpty()) {
            m_vertexBuffer = SB::GLBuffer::Generate();
            m_indexBuffer = SB::GLBuffer::Generate();
        }
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.GetId());
        // All corners are uploaded, pending ones too, so that the vertex indices kept in the
        // entries stay valid.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_vertices.size() * sizeof(SliceVertex)),
                     m_vertices.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer.GetId());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_indices.size() * sizeof(uint32_t)),
                     m_indices.data(), GL_STREAM_DRAW);

        // The offsets count from the start of the vertex buffer bound above.
        SB::EnableVertexAttributes(
            {
                {shader.a_pos.location, 3, GL_FLOAT, offsetof(SliceVertex, x)},
                {shader.a_weight.location, 1, GL_FLOAT, offsetof(SliceVertex, value)},
                {shader.a_color.location, 4, GL_UNSIGNED_BYTE, offsetof(SliceVertex, r)},
            },
            sizeof(SliceVertex));

        RenderStatistics* statistics = RenderStatistics::GetInstance();
        for (size_t slice = 0; slice < slices; ++slice) {
            // The texture of a slice's first entry counts for the whole slice, even if the other
            // two corners were bound to another one.
            if (const std::shared_ptr<SB::Texture>& texture = m_entries[slice * 3].texture) {
                texture->Bind(0);
            } else {
                // A slice bound without a texture shows nothing of another
                // slice's image.
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            // The pointer is a byte offset into the bound index buffer: slice 2 starts at 2 * 3 *
            // 4 = 24. One triangle goes in and the geometry stage makes the parallelogram of it,
            // hence two primitives in the statistics.
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(slice * 3 * sizeof(uint32_t)));
            statistics->AddDrawCall();
            statistics->AddPrimitives(2);
        }

        SB::DisableVertexAttributes({shader.a_pos.location, shader.a_weight.location, shader.a_color.location});
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    glEnable(GL_CULL_FACE);
}
