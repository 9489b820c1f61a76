// OctreeDriver: the per-frame render pass. The blocks chosen by Update are
// collected front to back by a traversal of the resident tree and drawn one
// by one through the dense volume renderer, which ray-casts each into its
// colour target and composites the frame over the eye framebuffer.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr uint32_t kRenderBlockUnit = 0;
constexpr GLenum kOctreeDepthUnit = GL_TEXTURE4;

// The height in the data box of the centre of the source's middle plane
// (plane `planes / 2`, counted from 0, as an index into the stack takes
// it) when the box covers `covered` planes: on a voxel's centre the sample
// is that plane's own value, not a blend of two.
float MiddlePlaneInBox(const Box& data, int planes, float covered)
{
    const float middle = (float(std::max(planes, 1) / 2) + 0.5f) / std::max(covered, 1.0f);
    return data.min.z + middle * (data.max.z - data.min.z);
}

// Corner `corner` (bit 0 x, bit 1 y, bit 2 z: max when set) of the box in
// normalised device coordinates under `clip` (model to clip space); false
// when it lies behind the eye, where the projection does not bound the box.
bool ProjectCorner(const Box& box, const glm::mat4& clip, int corner, glm::vec2& ndc)
{
    const glm::vec4 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                      (corner & 4) ? box.max.z : box.min.z, 1.0f);
    const glm::vec4 c = clip * p;
    if (!(c.w > 1e-6f))
        return false;
    ndc = glm::vec2(c) / c.w;
    return true;
}

// The pixels of a `width` x `height` target that the box can cover under
// `clip`, grown by a pixel against rounding; false when a corner lies behind
// the eye.
bool ProjectedPixels(const Box& box, const glm::mat4& clip, int width, int height, glm::ivec4& rect)
{
    glm::vec2 low(1.0f), high(-1.0f);
    for (int corner = 0; corner < 8; ++corner) {
        glm::vec2 ndc;
        if (!ProjectCorner(box, clip, corner, ndc))
            return false;
        low = glm::min(low, ndc);
        high = glm::max(high, ndc);
    }
    low = glm::clamp(low, -1.0f, 1.0f);
    high = glm::clamp(high, -1.0f, 1.0f);
    const int x0 = std::max(0, static_cast<int>(std::floor((low.x * 0.5f + 0.5f) * width)) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor((low.y * 0.5f + 0.5f) * height)) - 1);
    const int x1 = std::min(width, static_cast<int>(std::ceil((high.x * 0.5f + 0.5f) * width)) + 1);
    const int y1 = std::min(height, static_cast<int>(std::ceil((high.y * 0.5f + 0.5f) * height)) + 1);
    rect = glm::ivec4(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    return true;
}

// The box's corners in normalised device coordinates under `clip`; false
// when a corner lies behind or too close to the eye for its projection to
// bound what the box covers.
bool ProjectedCorners(const Box& box, const glm::mat4& clip, std::vector<glm::vec2>& corners)
{
    corners.clear();
    for (int corner = 0; corner < 8; ++corner) {
        glm::vec2 ndc;
        if (!ProjectCorner(box, clip, corner, ndc))
            return false;
        // Far outside the screen the outline would lose its precision.
        if (!(std::abs(ndc.x) < 64.0f && std::abs(ndc.y) < 64.0f))
            return false;
        corners.push_back(ndc);
    }
    return true;
}

bool OverlapsStrictly(const Box& box, const glm::vec3& min, const glm::vec3& max)
{
    return box.min.x < max.x && box.max.x > min.x && box.min.y < max.y && box.max.y > min.y && box.min.z < max.z &&
           box.max.z > min.z;
}

} // namespace

void OctreeDriver::Render(uint32_t depthTexture, bool multisampled, SB::Camera* camera)
{
    if (m_sliceViewsEnabled)
        return;
    // A driver bound without renderer only samples voxels; it has nothing to
    // draw with.
    if (!m_dvr || !m_transformation || !camera || m_nodeCount <= 0)
        return;

    // The ray caster's colour map takes unit 5 once a current project has a
    // ready ray caster; until then the palette of the current render does.
    IVolumeRenderProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
    IRayCaster* caster = current ? current->GetRayCaster() : nullptr;
    const bool rayColorMap = caster && caster->IsReady();
    if (rayColorMap)
        caster->UploadMapTexture();
    else if (m_renderSchemes)
        m_renderSchemes->ApplyCurrentPalette();

    m_lodFactor = camera->GetProjectionScale();

    const GLenum depthTarget = multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    glActiveTexture(kOctreeDepthUnit);
    glBindTexture(depthTarget, depthTexture);

    const Box data = m_transformation->GetBox();
    m_dvr->SetDataExtent(data.max - data.min);

    m_dvr->SetVolumeBlendMode(0);
    m_dvr->SetCompositeBlendMode(4);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // The emission models leave straight colour in the target.
    if (render && (render->IsOptionEnabled("EMISSION") || render->IsOptionEnabled("IMPROVED_EMISSION_MODEL")))
        m_dvr->SetCompositeBlendMode(3);

    const glm::mat4 model = m_transformation->GetCorrectedTransform();
    const glm::mat4 inverseModel = m_transformation->GetInverseCorrectedTransform();
    m_dvr->SetWorldTransforms(inverseModel, model);

    // The dilation step reads the blocks of the previous frame's draw that
    // touch the ROI.
    if (m_dvr->GetDilateState() == 2) {
        std::vector<ROIBlockEntry> regions;
        for (const DrawListEntry& entry : m_drawList) {
            if (!OverlapsStrictly(entry.box, m_roiMin, m_roiMax))
                continue;
            const glm::vec3 low = NormalisedInBox(entry.box.min, data);
            const glm::vec3 high = NormalisedInBox(entry.box.max, data);
            const uint32_t texture =
                entry.node >= 0 && entry.node < m_nodeCount ? m_blockSlots[entry.node].texture.GetTextureID() : 0;
            regions.push_back({low.x, low.y, low.z, high.x, high.y, high.z, texture});
        }
        m_dvr->SetDilateRegions(std::move(regions));
    }

    m_dvr->RunMaskPass();
    RunQueuedMaskOperations();

    m_dvr->BeginFrame(*camera, multisampled, 0, 0);
    m_drawList.clear();

    m_renderViewerPositionModel = RenderViewerInModel();

    if (m_fixedResolutionMode) {
        RenderFixedResolution(camera);
    } else if (m_highQualityMode) {
        RenderHighQuality(camera);
    } else {
        CollectDrawBlocks(0, data.min, data.max);
        DrawNearBlocks(camera);
    }

    if (m_statsRequested || m_colocRequested || m_maskVolumesRequested || m_castRaysRequested ||
        m_maskUpdateRequested)
        RunStatisticsPass();

    m_dvr->EndFrame();

    glActiveTexture(kOctreeDepthUnit);
    // The multisample binding is a binding of its own: leaving it would keep
    // the eye's depth texture bound after the frame.
    if (multisampled)
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void OctreeDriver::DrawBlock(SB::Camera* camera, int32_t node, DrawListEntry& entry, SB::Shader* shaderOverride)
{
    if (!camera || !m_dvr || !m_transformation || node < 0 || node >= m_nodeCount)
        return;
    m_lodCamera = *camera;

    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    SB::Shader* shader = shaderOverride ? shaderOverride : (render ? render->GetShader() : nullptr);
    if (!shader)
        return;

    const glm::mat4 model = m_transformation->GetCorrectedTransform();
    const glm::mat4 clip = *camera->GetProjectionMatrix() * *camera->GetViewMatrix() * model;
    const Frustum frustum = Frustum::FromMatrix(clip);
    if (!frustum.IntersectsBox(entry.box))
        return;

    // A block that shows nothing under the render's sliders changes no
    // pixel; only the render's own programs are known to draw so.
    if (!shaderOverride && render && m_dvr->HasShortcut(kShortcutSkipEmptyBlocks) &&
        !BlockMayShow(*render, m_blockSlots[node].values)) {
        // The block's ray jitter is still drawn, so that the blocks after it
        // are jittered as they would have been.
        m_dvr->SkipBlockNoise();
        // Its mask is edited all the same: the brush and the probe reach
        // what lies under them, shown or not.
        EditBlockMask(node, entry.box);
        return;
    }

    VolumeTexture& texture = m_blockSlots[node].texture;
    texture.Bind(kRenderBlockUnit);

    // The block is drawn in its own frame, centred on the block; the model
    // space is centred on the data box.
    const Box data = m_transformation->GetBox();
    const glm::vec3 blockCentre = (entry.box.min + entry.box.max) * 0.5f;
    const glm::vec3 dataCentre = (data.min + data.max) * 0.5f;
    const glm::mat4 toModel = glm::translate(glm::mat4(1.0f), blockCentre - dataCentre);
    const glm::mat4 toBlock = glm::translate(glm::mat4(1.0f), dataCentre - blockCentre);

    // A model-frame plane in the block's frame, or none for a plane
    // without a normal.
    const auto toBlockPlane = [&toBlock](const glm::vec4& plane, glm::vec4& moved) {
        const glm::vec3 normal(plane);
        const float length2 = glm::dot(normal, normal);
        if (length2 == 0.0f)
            return false;
        // The foot of the plane seen from the origin (for a normal of any
        // length), moved into the block's frame.
        const glm::vec3 onPlane = -plane.w * normal / length2;
        const glm::vec3 foot = glm::vec3(toBlock * glm::vec4(onPlane, 1.0f));
        const glm::vec3 unit = normal / std::sqrt(length2);
        moved = glm::vec4(unit, -glm::dot(unit, foot));
        return true;
    };
    for (int32_t i = 0; i < m_planeCount && i < static_cast<int32_t>(m_cutPlanes.size()); ++i) {
        glm::vec4 moved;
        // A plane without a normal cuts nothing.
        if (!toBlockPlane(m_cutPlanes[static_cast<size_t>(i)], moved))
            moved = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_dvr->SetCutPlane(i, moved);
    }

    m_dvr->SetWorldTransforms(toBlock * m_transformation->GetInverseCorrectedTransform(), model * toModel);
    m_dvr->SetBlockExtent(entry.box.max - entry.box.min);

    if (!shaderOverride && render) {
        m_renderSchemes->ApplyCurrentRender();
        // Apply skips a program that did not link; nothing then to set.
        if (SB::GetCurrentProgram() == static_cast<int>(shader->GetProgram())) {
            IVolumeRenderProject* current = m_core ? m_core->GetCurrentProject() : nullptr;
            IRayCaster* caster = current ? current->GetRayCaster() : nullptr;
            const bool rayColorMap = caster && caster->IsReady();
            ComputeSupport::SetInt(*shader, "u_useHeadClipping", m_useHeadClipping ? 1 : 0);
            ComputeSupport::SetVec3(*shader, "u_bbMin", NormalisedInBox(entry.box.min, data));
            ComputeSupport::SetVec3(*shader, "u_bbMax", NormalisedInBox(entry.box.max, data));
            ComputeSupport::SetInt(*shader, "u_useRayColorMap", rayColorMap ? 1 : 0);
            ComputeSupport::SetVec3(*shader, "u_bbMinObj", entry.box.min);
            ComputeSupport::SetVec3(*shader, "u_bbMaxObj", entry.box.max);
            ComputeSupport::SetMat4(*shader, "u_rayTransform", caster ? caster->GetTransform() : glm::mat4(1.0f));
            // A picture of one plane is drawn as a sheet at its voxel
            // centres, in every render.
            const bool onePlane = m_sourceSize.z == 1;
            ComputeSupport::SetInt(*shader, "u_onePlane", onePlane ? 1 : 0);
            if (onePlane)
                ComputeSupport::SetVec4(*shader, "u_dataPlane",
                                        glm::vec4(0.0f, 0.0f, 1.0f,
                                                  blockCentre.z - MiddlePlaneInBox(data, 1, m_coveredSize.z)));
            // The slice render shows one plane of the data: the first cut
            // plane's where there is one, else the middle plane of the
            // stack. The program is the slice views' too, which set their
            // own slab and turn this off.
            if (render == m_renderSchemes->GetSliceRender()) {
                glm::vec4 plane;
                bool cut = false;
                if (m_planeCount > 0 && !m_cutPlanes.empty())
                    cut = toBlockPlane(m_cutPlanes.front(), plane);
                if (!cut)
                    plane = glm::vec4(0.0f, 0.0f, 1.0f, blockCentre.z - MiddlePlaneInBox(data, m_sourceSize.z, m_coveredSize.z));
                ComputeSupport::SetInt(*shader, "u_slicePlaneOn", 1);
                ComputeSupport::SetVec4(*shader, "u_slicePlane", plane);
            }
        }
    }

    glm::vec3 head(0.0f);
    if (m_core && m_core->GetVRWorldTransform())
        head = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    // The block program discards the rays that miss the block. The renderer
    // draws it over the block's outline where it has one, else over the
    // whole grid; without distortion the colour target is the screen, and
    // the scissor keeps the grid to the block's projected rectangle.
    GLint savedScissor[4] = {0, 0, 0, 0};
    const GLboolean scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);
    glm::ivec4 rect(0);
    int width = 0, height = 0;
    m_dvr->GetColorTarget().GetSize(width, height);
    const bool undistorted = !m_dvr->GetIsFoveatedEnabled() || m_dvr->GetDistortionCoefficient() == 1.0f;
    const bool scissor = undistorted && ProjectedPixels(entry.box, clip, width, height, rect);
    if (scissor) {
        glGetIntegerv(GL_SCISSOR_BOX, savedScissor);
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect.x, rect.y, rect.z, rect.w);
    }
    // The outline bounds the block's pixels in undistorted screen space, so
    // the renderer compares outlines even where the target is distorted;
    // there the rectangle is the whole target.
    const bool outlined = ProjectedCorners(entry.box, clip, m_outlineCorners);
    if (outlined)
        m_dvr->SetBlockOutline(m_outlineCorners);
    glm::ivec4 whole(0, 0, width, height);

    m_dvr->BindColorTargetTexture(scissor ? &rect : (outlined ? &whole : nullptr));
    m_dvr->RenderBlock(*camera, shader, head);

    if (scissor) {
        glScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
        if (!scissorWasOn)
            glDisable(GL_SCISSOR_TEST);
    }

    EditBlockMask(node, entry.box);

    texture.Unbind();
}

void OctreeDriver::EditBlockMask(int32_t node, const Box& box)
{
    if (m_dvr->GetUseBlockMasks())
        UpdateMaskBlock(node, box, m_transformation->GetBox(), Box{m_roiMin, m_roiMax},
                        ConfigManager::GetBoolVariable("eraseCurrentMask"));
    RunQueuedMaskOperations();
}

void OctreeDriver::RunQueuedMaskOperations()
{
    if (!m_dvr->HasQueuedMaskOperations())
        return;
    m_dvr->ProcessMaskQueue();
    // What the edits changed is measured again, one pass a frame.
    m_statsRequested = true;
    m_colocRequested = true;
    m_maskVolumesRequested = true;
}

float OctreeDriver::GetBlockDistance(DrawListEntry& entry)
{
    const glm::vec3 centre = (entry.box.min + entry.box.max) * 0.5f;
    const glm::vec3 half = (entry.box.max - entry.box.min) * 0.5f;
    const glm::vec3 q = glm::abs(m_viewerPositionModel - centre) - half;
    const float outside = glm::length(glm::max(q, glm::vec3(0.0f)));
    const float distance = outside + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    const float scale = m_transformation ? m_transformation->GetScale() : 1.0f;
    return distance * scale;
}

void OctreeDriver::CollectDrawBlocks(int32_t node, const glm::vec3& boxMin, const glm::vec3& boxMax)
{
    const int32_t k = m_treeK;
    const int64_t firstChild = static_cast<int64_t>(k) * node + 1;
    const Box box{boxMin, boxMax};

    bool allReady = true;
    bool allAbsent = true;
    const bool isTreeLeaf = k < 2 || firstChild >= m_nodeCount;
    if (!isTreeLeaf) {
        for (int32_t i = 0; i < k; ++i) {
            const int64_t child = firstChild + i;
            if (child >= m_nodeCount)
                break;
            const bool absent = m_absentBlocks[static_cast<size_t>(child)];
            if (!absent && !m_blockSlots[static_cast<size_t>(child)].texture.HasData())
                allReady = false;
            if (!absent)
                allAbsent = false;
        }
    }

    if (isTreeLeaf || m_leafNodes[static_cast<size_t>(node)] || !allReady || allAbsent) {
        if (!m_absentBlocks[static_cast<size_t>(node)])
            m_drawList.push_back(DrawListEntry{box, node});
        return;
    }

    // Nearest child first, so that the list runs front to back.
    std::array<std::pair<int32_t, Box>, 8> children;
    const int32_t count = OrderedChildren(node, box, children);
    for (int32_t j = 0; j < count; ++j) {
        const Box& child = children[static_cast<size_t>(j)].second;
        CollectDrawBlocks(children[static_cast<size_t>(j)].first, child.min, child.max);
    }
}

int32_t OctreeDriver::OrderedChildren(int32_t node, const Box& box,
                                      std::array<std::pair<int32_t, Box>, 8>& children) const
{
    const int64_t firstChild = static_cast<int64_t>(m_treeK) * node + 1;
    std::array<std::pair<float, int32_t>, 8> order{};
    int32_t count = 0;
    for (int32_t i = 0; i < m_treeK && i < 8; ++i) {
        if (firstChild + i >= m_nodeCount)
            break;
        const Box child = ChildBox(box, i);
        children[static_cast<size_t>(i)] = {static_cast<int32_t>(firstChild + i), child};
        const glm::vec3 centre = (child.min + child.max) * 0.5f;
        order[static_cast<size_t>(count++)] = {glm::length(centre - m_renderViewerPositionModel), i};
    }
    std::sort(order.begin(), order.begin() + count,
              [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) { return a.first < b.first; });
    std::array<std::pair<int32_t, Box>, 8> sorted;
    for (int32_t j = 0; j < count; ++j)
        sorted[static_cast<size_t>(j)] = children[static_cast<size_t>(order[static_cast<size_t>(j)].second)];
    children = sorted;
    return count;
}

glm::vec3 OctreeDriver::RenderViewerInModel() const
{
    glm::vec3 eye = m_explicitViewerPosition;
    if (!m_useViewerPosition && m_core && m_core->GetVRWorldTransform())
        eye = m_core->GetVRWorldTransform()->GetWorldViewerPosition();
    const glm::mat4 inverseModel =
        m_transformation ? m_transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    return glm::vec3(inverseModel * glm::vec4(eye, 1.0f));
}

void OctreeDriver::DrawNearBlocks(SB::Camera* camera)
{
    for (DrawListEntry& entry : m_drawList) {
        if (GetBlockDistance(entry) >= kMaxBlockDistance)
            continue;
        DrawBlock(camera, entry.node, entry, nullptr);
    }
}
