/*
 * Feeds touchpad touches to a wheel and renders a square of the volume into a picture that the
 * project shows as a slice. A touch starts the wheel only while the hand's slab clipping setting
 * is on; Update then advances the wheel and keeps the last two items, so that a reader can tell a
 * step from a standstill. DrawPatch is independent of the wheel: it builds a view with PatchView,
 * renders the octree through it, copies the result and hands the texture to the slice renderer.
 * Init must run before the wheel is used, as it sets the item count.
 */
#include "tools/annotationtools/CutPlaneToolScene.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CutPlane.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <glm/matrix.hpp>

#include <cmath>

namespace {

bool IsFinitePatchView(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

} // namespace

CutPlaneToolScene::CutPlaneToolScene(Tool* tool) : DefaultToolScene(tool)
{
    m_wheel.inertia[0] = true;
    m_wheel.wrap = true;
}

void CutPlaneToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.speed[0] = 0.0f;
    m_currentItem = m_wheel.index[0];
    m_previousItem = m_wheel.index[0];
}

// The setting is stored per hand. Without a controller the hand comes from the tool itself, so the
// lookup works for a null pointer too.
bool CutPlaneToolScene::SlabClipping(const ControllerPtr& controller) const
{
    const bool right = controller ? controller->GetIsRight() : m_tool->m_isRight;
    return ConfigManager::GetBoolVariable(CutPlane::HandKey("useSlabClipping", right).c_str());
}

bool CutPlaneToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonTouch(controller, other, button);
    // The base class has already seen the touch at this point; only the wheel and the return value
    // depend on the setting.
    if (!SlabClipping(controller))
        return false;
    if (button == VRController::TouchpadButton && controller)
        m_wheel.StartTouch(controller->GetAxes()[0]);
    return true;
}

bool CutPlaneToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonUntouch(controller, other, button);
    // The touch ends whatever the setting says now, so a touch begun with slab clipping on cannot
    // keep hold of the wheel after it is switched off.
    if (button == VRController::TouchpadButton)
        m_wheel.EndTouch();
    return SlabClipping(controller);
}

void CutPlaneToolScene::Update(float seconds)
{
    DefaultToolScene::Update(seconds);
    // The wheel divides by the frame time.
    m_wheel.Update(m_tool->m_controller, seconds > 0.0f ? seconds : 1e-3f);
    // The old item has to be saved before the new index is read, otherwise both values would be
    // equal in every frame.
    m_previousItem = m_currentItem;
    m_currentItem = m_wheel.index[0];
}

glm::mat4 CutPlaneToolScene::PatchView(const glm::mat4& modelToWorld, const glm::vec3& centre,
                                       const glm::mat4& orientation, float size)
{
    const auto k = [&](float x, float y, float z) {
        return centre + size * glm::vec3(orientation * glm::vec4(x, y, z, 0.0f));
    };
    const auto w = [&](const glm::vec3& p) { return glm::vec3(modelToWorld * glm::vec4(p, 1.0f)); };
    const glm::vec3 c = w(centre);
    // The columns are the half edge to the right, the half edge along the negative third axis, 1 %
    // of the edge along the second axis, and the centre. The inverse turns them into unit axes.
    // With identity matrices, centre 0 and size 2 they are (1,0,0), (0,0,-1), (0,0.02,0), so the
    // corner (1,0,-1) lands on clip position (1,1,0).
    const glm::mat4 frame(glm::vec4(w(k(0.5f, 0.0f, 0.0f)) - c, 0.0f), glm::vec4(w(k(0.0f, 0.0f, -0.5f)) - c, 0.0f),
                          glm::vec4(w(k(0.0f, 0.01f, 0.0f)) - c, 0.0f), glm::vec4(c, 1.0f));
    return glm::inverse(frame);
}

void CutPlaneToolScene::DrawPatch(const glm::vec3& centre, const glm::mat4& orientation, float size)
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const std::shared_ptr<DataSliceRenderer> slices = project ? project->GetDataSliceRenderer() : nullptr;
    if (!placement || !slices)
        return;
    const glm::mat4 model = placement->GetCorrectedTransform();
    const auto k = [&](float x, float y, float z) {
        return centre + size * glm::vec3(orientation * glm::vec4(x, y, z, 0.0f));
    };
    const auto w = [&](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };
    // A flat patch (no size, or an orientation that cannot be inverted)
    // renders nothing: the view would not be finite.
    const glm::mat4 view = PatchView(model, centre, orientation, size);
    if (!IsFinitePatchView(view))
        return;
    // Creating the framebuffer may change the bindings as well, so they are saved first and
    // restored on the failure path too.
    const SB::FrameOps::SavedBindings saved = SB::FrameOps::SaveBindings();
    if (m_patchFramebuffer.GetName() == SB::FBO::kNotCreated &&
        m_patchFramebuffer.Init(kPatchSize, kPatchSize, false, true, true, false) != 0) {
        SB::FrameOps::RestoreBindings(saved);
        return;
    }

    // Three corners span the slice. In the view they are clip positions (-1,-1), (1,-1) and
    // (-1,1), so their order ties the picture to the square.
    slices->AddSlice(w(k(-0.5f, 0.0f, 0.5f)), 0.0f, glm::ivec4(0));
    slices->AddSlice(w(k(0.5f, 0.0f, 0.5f)), 0.0f, glm::ivec4(0));
    slices->AddSlice(w(k(-0.5f, 0.0f, -0.5f)), 0.0f, glm::ivec4(0));

    // The projection is the identity because the view already ends in clip space. On null the copy
    // is skipped and the slice is still bound with the picture as it was.
    if (SB::FBO* picture = project->GetOctree()->RenderWithCamera(view, glm::mat4(1.0f), false)) {
        picture->BindForReading();
        m_patchFramebuffer.BindForDrawing();
        SB::FrameOps::CopyColour(m_patchFramebuffer.GetName(), glm::ivec2(kPatchSize));
    }
    SB::FrameOps::RestoreBindings(saved);

    slices->SetSliceTexture(m_patchFramebuffer.GetTexture());
    slices->BindPendingSlices();
}
