// RoiToolLogic's mask phase: the trigger and the per-frame painting,
// probing and previews while the ROI is locked.
#include "tools/annotationtools/RoiToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/RoiToolMaskPasses.h"
#include "tools/annotationtools/RoiToolScene.h"

#include "annotations/MaskStroke.h"
#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/matrix.hpp>

#include <array>

namespace {

constexpr float kPressPulse = 1.0f;
constexpr float kPaintingShade = 0.75f;
constexpr float kCubeAhead = 0.07f;
// The stroke's flag word keeps the mask id in its low eight bits, since ids end at 255. That
// leaves 256 and 512 free to be added on top without disturbing the id.
constexpr uint32_t kStrokeErase = 512;
constexpr uint32_t kStrokeEraseCurrent = 256;
const glm::ivec4 kSelectColour(200, 200, 200, 255);
// Merging shows a bright preview once a first id has been probed and a dim one until then.
const glm::ivec4 kMergeProbedColour(255, 255, 0, 255);
const glm::ivec4 kMergeColour(51, 51, 0, 255);
const glm::ivec4 kDeleteColour(255, 0, 0, 255);
const glm::ivec4 kDilateColour(0, 0, 255, 255);
const glm::ivec4 kNoColour(0, 0, 0, 0);

// The cube's corners: bit 0 of the index picks +x, bit 1 +y, bit 2 +z; the
// twelve triangles of its six faces.
constexpr std::array<int, 36> kCubeTriangles = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};

// The brush orientation in the project's model space.
glm::mat4 CubeOrientation(const VRController& controller, const SB::VRWorldTransform* world,
                          const ITransformation& placement)
{
    const glm::mat4 hand = world ? world->ToWorldMatrix(controller.GetMatrix()) : controller.GetMatrix();
    // The volume's rotation is applied first and the inverse of the hand second, so a model-space
    // direction ends up in the brush's own axes. The volume's scale and position take no part.
    return glm::inverse(hand) * placement.GetRotation();
}

} // namespace

// Ids past 16 reuse the sixteen colours: 16 gives 16, 17 gives 1 again and 255 gives 15.
int RoiToolLogic::MaskColourIndex(int maskId)
{
    // C++ takes the remainder's sign from the dividend: id 0 gives 0.
    return ((maskId - 1) % 16) + 1;
}

// Null means that no mask edit may happen now: a task is running, there is no project, or its ROI
// is not locked yet.
VoxelProject* RoiToolLogic::MaskEditProject() const
{
    if (s_taskRunning)
        return nullptr;
    VoxelProject* project = Project();
    return project && project->GetROIManager()->GetLocked() ? project : nullptr;
}

// On false, both outputs are left as the caller set them, so they must not be used.
bool RoiToolLogic::ProbePlace(VoxelProject& project, glm::vec3& position, float& radius) const
{
    const ITransformation* placement = project.GetTransformation();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!placement || !controller)
        return false;
    position = placement->WorldToModel(GetPointerTipInWorldSpace(controller));
    // The probe has a fixed size in the world, so its model radius shrinks as the volume grows: at
    // scale 2 it is half of kProbeRadius.
    radius = kProbeRadius / placement->GetScale();
    return true;
}

void RoiToolLogic::ProbeAtTip(VoxelProject& project, int mode)
{
    glm::vec3 position;
    float radius = 0.0f;
    if (!ProbePlace(project, position, radius))
        return;
    m_passes->ProbeMask(project, position, radius, mode);
    // With block masks, each probe or paint pass is followed by a reset of the octree's block
    // flags; PaintAtTip does the same.
    if (m_passes->GetUseBlockMasks(project))
        m_passes->ResetMaskBlockFlags(project);
}

bool RoiToolLogic::PressMask(VoxelProject& project)
{
    switch (project.GetROIManager()->GetMaskEditMode()) {
    case kRoiPaint:
        Pulse(kPressPulse);
        break;
    case kRoiSelect:
        m_probeMask();
        // A selection is complete with the press, so the held state ends here and UpdateMask sees
        // no held trigger.
        m_triggerDown = false;
        break;
    // A merge takes two ids. While the probed id is 0 the press looks for the first one; after
    // that it looks for the second, and UpdateMask keeps probing for the second while the trigger
    // is held.
    case kRoiMerge:
        if (m_passes->GetProbedMaskID(project) != 0)
            m_probeSecondMask();
        else
            m_probeMask();
        break;
    case kRoiDelete:
        m_probeMaskToDelete();
        break;
    // Growth starts on the press and is ended by the matching call in ReleaseMask.
    case kRoiDilate:
        m_passes->DilateMasks(project, true);
        break;
    default:
        break;
    }
    return true;
}

void RoiToolLogic::SelectProbedMask(VoxelProject& project)
{
    ROIManager& roi = *project.GetROIManager();
    const uint16_t id = m_passes->GetProbedMaskID(project);
    // Id 0 means that nothing was probed. Leaving early on the current id also avoids marking the
    // menus dirty for no change.
    if (id == 0 || id == roi.GetMaskID())
        return;
    project.SetMaskID(id, false);
    roi.SetAreMenusDirty(true, true);
}

bool RoiToolLogic::ReleaseMask(VoxelProject& project)
{
    Pulse(kPressPulse);
    ROIManager& roi = *project.GetROIManager();
    const int mode = roi.GetMaskEditMode();
    // Selecting edits no voxels, so in that mode the view is refreshed without asking for new mask
    // volumes.
    RefreshMaskView(true, mode == kRoiSelect);
    // Dilation works on the current mask and probes no id, so it returns before the selection step
    // below.
    if (mode == kRoiDilate) {
        roi.SaveRoiMask(false);
        m_passes->DilateMasks(project, false);
        return true;
    }
    // Painting probes nothing and keeps its id; the other modes that get here make the probed id
    // the current one.
    if (mode != kRoiPaint)
        SelectProbedMask(project);
    // After an edit, only the changed blocks are committed when block masks are in use; otherwise
    // the ROI mask is saved through the manager.
    if (mode != kRoiSelect) {
        if (m_passes->GetUseBlockMasks(project))
            m_passes->CommitEditedMaskBlocks(project);
        else
            roi.SaveRoiMask(false);
    }
    return true;
}

// Runs in three steps: repeat the edit while the trigger is held, refresh the mask display if a
// new count is due, then draw the brush preview at the tip. Select and dilate have nothing to
// repeat here.
void RoiToolLogic::UpdateMask(VoxelProject& project)
{
    const ControllerPtr controller = m_tool->m_controller;
    if (!controller)
        return;
    ROIManager& roi = *project.GetROIManager();
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    const int mode = roi.GetMaskEditMode();
    const int brushType = ConfigManager::GetIntVariable("ROIBrushType");
    glm::vec4 colour = m_eraseMode ? glm::vec4(255.0f)
                                   : glm::vec4(GetPaletteColor(MaskColourIndex(roi.GetMaskID())), 255.0f);

    if (m_triggerDown) {
        if (mode == kRoiPaint) {
            // The factor applies to all four channels, alpha included: 255 becomes 191.25, which
            // the later integer conversion cuts to 191.
            colour *= kPaintingShade;
            PaintAtTip(project, brushType);
        } else if (mode == kRoiMerge) {
            m_probeSecondMask();
        } else if (mode == kRoiDelete) {
            m_probeMaskToDelete();
        }
    }

    // The order of the two conditions matters: the ROI manager is asked only while the masks are
    // shown, so nothing is reset while they are hidden or the renderer is gone.
    if (m_passes->GetFillCarved(project, false) && roi.ResetNeedRunCountShader()) {
        m_passes->RequestMaskVolumes(project, true);
        if (RoiToolScene* scene = Scene())
            scene->RefreshMaskDisplay(true, true);
    }

    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    glm::ivec4 preview = kNoColour;
    float size = kProbeRadius;
    switch (mode) {
    case kRoiPaint:
        // Brush type 1 is previewed as a cube and type 0 as the sphere below. The next check
        // returns for every type but 0, so no sphere is drawn over the cube.
        if (brushType == 1)
            DrawCubePreview(project, glm::ivec4(colour));
        if (brushType != 0)
            return;
        preview = glm::ivec4(colour);
        size = m_brushRadius;
        break;
    case kRoiSelect: preview = kSelectColour; break;
    case kRoiMerge: preview = m_passes->GetProbedMaskID(project) != 0 ? kMergeProbedColour : kMergeColour; break;
    case kRoiDelete: preview = kDeleteColour; break;
    case kRoiDilate: preview = kDilateColour; break;
    default: break;
    }
    renderer->AddVertex(tip, size, preview);
    renderer->CommitSWCSpheres();
}

// Paints locally, then sends the same stroke to an active multiplayer session. The controller is
// used unchecked, so the caller must have tested it, as UpdateMask does.
void RoiToolLogic::PaintAtTip(VoxelProject& project, int brushType)
{
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    const ControllerPtr& controller = m_tool->m_controller;
    const glm::vec3 position = placement->WorldToModel(GetPointerTipInWorldSpace(controller));
    const float radius = m_brushRadius / placement->GetScale();
    m_passes->PaintMask(project, position, radius, m_eraseMode, brushType);
    if (m_passes->GetUseBlockMasks(project))
        m_passes->ResetMaskBlockFlags(project);

    MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient();
    if (!client || !client->IsActiveState())
        return;
    MaskStroke stroke;
    // Position and radius are sent in model space, which does not depend on where this user has
    // placed or scaled the volume.
    stroke.positionAndRadius = glm::vec4(position, radius);
    // Erasing with mask 5 gives 512 + 5 = 517, and 773 when eraseCurrentMask is set too.
    stroke.flags = (m_eraseMode ? kStrokeErase : 0u) +
                   (ConfigManager::GetBoolVariable("eraseCurrentMask") ? kStrokeEraseCurrent : 0u) +
                   project.GetROIManager()->GetMaskID();
    stroke.rotation = CubeOrientation(*controller, m_tool->m_core->GetVRWorldTransform(), *placement);
    // A rotation needs only the upper 3x3 part, so the last element carries the brush type.
    // Whoever reads the stroke must not apply the matrix as an ordinary 4x4 transform.
    stroke.rotation[3][3] = static_cast<float>(brushType);
    client->UpdateRoiMask(stroke);
}

void RoiToolLogic::DrawCubePreview(VoxelProject& project, const glm::ivec4& colour)
{
    const ITransformation* placement = project.GetTransformation();
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!placement || !renderer)
        return;
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    // UpdateMask paints before it draws this preview, so the rotation set here serves strokes from
    // the next frame on.
    m_passes->SetCubeRotation(project, CubeOrientation(*controller, world, *placement));

    const float r = m_brushRadius;
    const glm::mat4 frame = controller->GetMatrix();
    std::array<glm::vec3, 8> corners;
    for (int i = 0; i < 8; ++i) {
        // With w at 0 the matrix only rotates the offset, and the controller's position is added
        // afterwards. Corner 5 (binary 101) is (r, -r, r - 0.07): the cube's centre lies 0.07
        // along the controller's negative z axis.
        const glm::vec4 offset((i & 1) ? r : -r, (i & 2) ? r : -r, -kCubeAhead + ((i & 4) ? r : -r), 0.0f);
        const glm::vec3 tracking = glm::vec3(frame * offset) + controller->GetPosition();
        corners[i] = world ? world->ToWorldPoint(tracking) : tracking;
    }
    for (int index : kCubeTriangles)
        renderer->AddVertex(corners[index], r, colour);
    renderer->CommitLitTriangles();
}

void RoiToolLogic::RefreshMaskView(bool alsoOtherHand, bool skipMaskVolumes)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    const bool showMasks = project->GetROIManager()->GetLocked() && m_passes->GetFillCarved(*project, false);
    // The request is sent with false as well, when the masks are hidden or the caller skips the
    // volumes. The display refresh below still gets the real shown state.
    m_passes->RequestMaskVolumes(*project, showMasks && !skipMaskVolumes);
    if (RoiToolScene* scene = Scene())
        scene->RefreshMaskDisplay(showMasks, alsoOtherHand);
}
