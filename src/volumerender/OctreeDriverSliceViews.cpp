// OctreeDriver: drawing for a camera the caller gives (previews of the
// cut-plane and tracing tools) and the three slice views built on it, which
// show thin orthogonal slabs of the volume as textured slices in the scene.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DataSliceRenderer.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Camera.h"

#include <glm/matrix.hpp>

#include <cmath>

namespace {

constexpr int kSliceSize = 512;
// The slice render of the scheme file.
constexpr int kSliceRenderIndex = 3;

// The value a shader receives from the render's slider of that name, or
// `fallback` when the render has none.
float FloatSlider(RenderSchemes::Render& render, const char* name, float fallback)
{
    const FloatSliderParameter* p = render.FindFloatParameter(name);
    return p ? p->GetValue() : fallback;
}

glm::vec2 Vec2Slider(RenderSchemes::Render& render, const char* name, const glm::vec2& fallback)
{
    const Vec2SliderParameter* p = render.FindVec2Parameter(name);
    return p ? p->GetValue() : fallback;
}

glm::vec3 Vec3Slider(RenderSchemes::Render& render, const char* name, const glm::vec3& fallback)
{
    const Vec3SliderParameter* p = render.FindVec3Parameter(name);
    return p ? p->GetValue() : fallback;
}

glm::vec4 Vec4Slider(RenderSchemes::Render& render, const char* name, const glm::vec4& fallback)
{
    const Vec4SliderParameter* p = render.FindVec4Parameter(name);
    return p ? p->GetValue() : fallback;
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// The slice orientations after the placement's own: none, a quarter turn
// about z, a quarter turn about x (columns as written).
const glm::mat4 kSliceTurns[3] = {
    glm::mat4(1.0f),
    glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1)),
    glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1)),
};

} // namespace

SB::FBO* OctreeDriver::RenderWithCamera(const glm::mat4& view, const glm::mat4& projection, bool useIntensity)
{
    if (!m_dvr || !m_transformation || m_nodeCount <= 0)
        return nullptr;
    m_dvr->SetVolumeBlendMode(0);

    // The pass must not leave its camera behind as the level-of-detail
    // camera: the next Update builds its frustum from that camera's pose,
    // near and far, which a camera made of matrices does not have.
    const SB::Camera lodCamera = m_lodCamera;
    SB::Camera camera = m_lodCamera;
    camera.SetMatrices(view, projection);

    const bool wasFoveated = m_dvr->GetIsFoveatedEnabled();
    m_dvr->SetFoveated(false);

    RenderSchemes::Render* current = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // A scheme without a slice render draws with its current render.
    RenderSchemes::Render* slice = m_renderSchemes && m_renderSchemes->GetRenderCount() > kSliceRenderIndex
                                       ? m_renderSchemes->GetRender(kSliceRenderIndex)
                                       : current;
    SB::Shader* shader = nullptr;
    if (current && slice) {
        const bool rgb = current->IsOptionEnabled("COLORRGB");
        slice->EnableOption("COLORRGB", rgb, true);
        shader = slice->GetShader();
    }
    if (shader) {
        // Drawing with the current render itself, its other sliders (density,
        // stride) must hold its values; the slice render needs none of them.
        if (slice == current)
            current->Apply();
        SB::UseProgram(*shader);
        // The slab of the views' camera chooses what shows, not the plane
        // the main pass draws the slice render with.
        ComputeSupport::SetInt(*shader, "u_slicePlaneOn", 0);
        // Sliders a render lacks are taken as neutral: intensities and
        // contrasts 1, windows and thresholds letting everything through.
        if (current->IsOptionEnabled("COLORRGB")) {
            const glm::vec4 intensities(Vec3Slider(*current, "Intensity", glm::vec3(1.0f)),
                                        FloatSlider(*current, "Intensity  Ch. 4", 1.0f));
            ComputeSupport::SetVec4(*shader, "u_intensity_rgba", useIntensity ? intensities : glm::vec4(1.0f));
            ComputeSupport::SetVec4(*shader, "u_channelContrasts", Vec4Slider(*current, "Contrast", glm::vec4(1.0f)));
            ComputeSupport::SetVec4(*shader, "u_channelThresholdsLow",
                                    Vec4Slider(*current, "RGBA Threshold Low", glm::vec4(0.0f)));
            ComputeSupport::SetVec4(*shader, "u_channelThresholdsHigh",
                                    Vec4Slider(*current, "RGBA Threshold High", glm::vec4(1.0f)));
            ComputeSupport::SetVec4(*shader, "u_channelWindowsLow",
                                    Vec4Slider(*current, "RGBA Window Low", glm::vec4(0.0f)));
            ComputeSupport::SetVec4(*shader, "u_channelWindowsHigh",
                                    Vec4Slider(*current, "RGBA Window High", glm::vec4(1.0f)));
        } else {
            ComputeSupport::SetFloat(*shader, "u_useZMap", current->IsOptionEnabled("ZMAP") ? 1.0f : 0.0f);
        }
        ComputeSupport::SetFloat(*shader, "u_contrast", FloatSlider(*current, "Contrast", 1.0f));
        ComputeSupport::SetFloat(*shader, "u_intensity", useIntensity ? FloatSlider(*current, "Intensity", 1.0f) : 1.0f);
        ComputeSupport::SetVec2(*shader, "u_select", Vec2Slider(*current, "Window", glm::vec2(0.0f, 1.0f)));
        ComputeSupport::SetVec2(*shader, "u_threshold", Vec2Slider(*current, "Threshold", glm::vec2(0.0f, 1.0f)));
    }

    const Box data = m_transformation->GetBox();
    m_dvr->SetDataExtent(data.max - data.min);
    m_dvr->BeginCameraFrame(kSliceSize, kSliceSize);
    m_drawList.clear();
    m_renderViewerPositionModel = RenderViewerInModel();

    if (m_fixedResolutionMode) {
        std::set<int32_t> nodes;
        CollectFixedResolutionBlocks(0, data, nodes);
    } else {
        CollectDrawBlocks(0, data.min, data.max);
    }
    if (shader) {
        for (DrawListEntry& entry : m_drawList) {
            // DrawBlock made another program current for the previous block
            // only when it had no override; this one stays current.
            SB::UseProgram(*shader);
            ComputeSupport::SetVec3(*shader, "u_bbMin", NormalisedInBox(entry.box.min, data));
            ComputeSupport::SetVec3(*shader, "u_bbMax", NormalisedInBox(entry.box.max, data));
            DrawBlock(&camera, entry.node, entry, shader);
        }
    }

    m_dvr->EndCameraFrame();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (wasFoveated)
        m_dvr->SetFoveated(true);
    m_lodCamera = lodCamera;
    return &m_dvr->GetColorTarget();
}

void OctreeDriver::RenderSliceViews()
{
    if (!m_sliceViewsEnabled)
        return;

    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);

    // The slices belong to the project this driver draws; a driver bound
    // without a core draws for itself and has no slices to hand them to.
    IVolumeRenderProject* owner = nullptr;
    if (m_core)
        owner = m_isAttachedProject ? m_core->GetAttachedProject() : m_core->GetMainProject();
    OctreeDriver* driver = owner && owner->GetOctreeDriver() ? owner->GetOctreeDriver() : this;
    ITransformation* transformation = owner && owner->GetTransformation() ? owner->GetTransformation()
                                                                         : m_transformation;
    DataSliceRenderer* slices = owner ? owner->GetDataSlices() : nullptr;
    const glm::mat4 model = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const auto toWorld = [&model](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };

    const float s = m_sliceViewScale;
    const glm::vec3 o = m_sliceViewCenter;
    for (size_t i = 0; i < m_sliceFbos.size() && i < 3; ++i) {
        const glm::mat4 m = m_sliceViewMatrix * kSliceTurns[i];
        const glm::vec3 a(m[0]), b(m[1]), c(m[2]);

        if (slices) {
            slices->AddSlice(toWorld(o + s * (0.5f * c - 0.5f * a)), 0.0f, glm::ivec4(0));
            slices->AddSlice(toWorld(o + s * (0.5f * a + 0.5f * c)), 0.0f, glm::ivec4(0));
            slices->AddSlice(toWorld(o - s * (0.5f * a + 0.5f * c)), 0.0f, glm::ivec4(0));
        }

        // The slab of side s around o in the plane of a and c, 0.02 s thick
        // along b: the clip volume of the identity projection.
        const glm::vec3 origin = toWorld(o);
        const glm::mat4 frame(glm::vec4(toWorld(o + 0.5f * s * a) - origin, 0.0f),
                              glm::vec4(toWorld(o - 0.5f * s * c) - origin, 0.0f),
                              glm::vec4(toWorld(o + 0.01f * s * b) - origin, 0.0f), glm::vec4(origin, 1.0f));
        const glm::mat4 view = glm::inverse(frame);
        // A slab of no size (the scale right after the views are switched
        // on) or a placement that cannot be inverted shows nothing.
        SB::FBO* picture = nullptr;
        if (s != 0.0f && std::isfinite(s) && glm::determinant(frame) != 0.0f && IsFinite(view))
            picture = driver->RenderWithCamera(view, glm::mat4(1.0f), false);

        SB::FBO& target = m_sliceFbos[i];
        if (picture) {
            picture->BindForReading();
            target.BindForDrawing();
            glBlitFramebuffer(0, 0, kSliceSize, kSliceSize, 0, 0, kSliceSize, kSliceSize, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        } else {
            target.BindForDrawing();
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            glViewport(0, 0, kSliceSize, kSliceSize);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        }

        if (slices) {
            slices->SetSliceTexture(target.GetTexture());
            slices->BindPendingSlices();
        }
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}
