/*
 * Turns controller buttons and the pointer tip into edits of the current project's ROI box, and
 * hands over to the mask methods once the ROI is locked. Update highlights the handle near the
 * tip, a trigger press then starts a corner drag, an edge drag or a new box from that highlight,
 * later updates move the box, and the release ends the gesture. The box and the highlighted
 * indices live in the project's ROIManager, which both hands edit, so a hand checks whether the
 * other one owns the box before it touches them. Update also follows a meshing run through the
 * shared s_taskRunning flag and raises the surfaces prompt when the run has finished.
 */
#include "tools/annotationtools/RoiToolLogic.h"

#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/annotationtools/RoiToolMaskPasses.h"
#include "tools/annotationtools/RoiToolScene.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

#include <limits>

namespace {

// In the order of RoiToolLogic::RoiIcon.
constexpr const char* kIconNames[] = {"hide.pvr",      "show.pvr",          "erase.pvr",
                                      "new.pvr",       "checkMark.pvr",     "x.pvr",
                                      "blank.pvr",     "next_icon.pvr",     "previous_icon.pvr",
                                      "Transformation_ResetMesh.pvr"};

// Handle colours: far (blue), near (red) and grabbed (green).
const glm::ivec4 kHandleFar(15, 15, 255, 235);
const glm::ivec4 kHandleNear(255, 15, 15, 235);
const glm::ivec4 kHandleGrabbed(25, 235, 15, 255);
const glm::ivec4 kMarkerColour(255, 0, 0, 127);
// 1 / (kHandleReach - kHandleGrab).
constexpr float kHandleRamp = 5.882353f;
constexpr float kHandleGrabPulse = 2.0f;
// The label's place beside the controller, in its frame.
constexpr float kTipDistance = 0.07f;
constexpr float kLabelSideways = 0.09f;
constexpr float kDataSizeLabelSize = 0.0008f;
// Indices of the virtual display's views, one for each hand, that Update shows while the surfaces
// prompt is open.
constexpr int kRightView = 5;
constexpr int kLeftView = 4;

glm::vec3 ModelToWorld(const glm::mat4& m, const glm::vec3& p)
{
    // The fourth component of 1 makes the matrix's translation apply, as a position needs.
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

bool RoiToolLogic::s_taskRunning = false;

RoiToolLogic::RoiToolLogic(Tool* tool) : ToolComponent(tool), m_passes(std::make_shared<RoiToolMaskPasses>())
{
    // The flag is static, so constructing the tool for one hand also clears it for the other.
    s_taskRunning = false;
}

RoiToolLogic::~RoiToolLogic() = default;

VoxelProject* RoiToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

RadialMenuComponent* RoiToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

RoiToolScene* RoiToolLogic::Scene() const
{
    return m_tool->GetComponent<RoiToolScene>();
}

std::shared_ptr<SB::Texture> RoiToolLogic::Icon(int index)
{
    // Loading happens on first use, and at() throws for an index outside the list instead of
    // reading past it.
    LoadIcons();
    return m_icons.at(static_cast<size_t>(index));
}

bool RoiToolLogic::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

void RoiToolLogic::Pulse(float strength) const
{
    if (m_tool->m_controller)
        m_tool->m_controller->Vibrate(strength, 0);
}

RoiToolLogic* RoiToolLogic::OtherLogic(const ControllerPtr& other) const
{
    // The toolchain is held weakly, so it must be locked first and may be gone.
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    if (!other || !chain)
        return nullptr;
    const std::shared_ptr<Tool> tool = chain->GetActiveTool(other);
    // This tool must not count as the other hand: its own highlight would make OwnsBox true and
    // block its own press.
    if (!tool || tool.get() == m_tool)
        return nullptr;
    return tool->GetComponent<RoiToolLogic>();
}

RoiToolLogic::ControllerPtr RoiToolLogic::OtherController(const ControllerPtr& controller) const
{
    const DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    // A controller that is not the primary one, null included, gets the primary as its
    // counterpart.
    return controller == devices->GetPrimaryController() ? devices->GetSecondaryController()
                                                         : devices->GetPrimaryController();
}

void RoiToolLogic::Init(const pugi::xml_node&)
{
    // The icons wait for the first menu: the tool list is read before a GL
    // context is current.
    m_probeMask = [this] {
        if (VoxelProject* project = MaskEditProject())
            ProbeAtTip(*project, 0);
    };
    m_probeSecondMask = [this] {
        VoxelProject* project = MaskEditProject();
        if (!project)
            return;
        // The pair in force is saved before the probe runs, because the probe may change it and
        // undo needs the earlier ids.
        const std::pair<uint16_t, uint16_t> pair = m_passes->GetIdPair(*project);
        project->GetROIManager()->PushUndoIdPair({pair.first, pair.second});
        ProbeAtTip(*project, 1);
    };
    m_clearProbedMask = [this] {
        if (VoxelProject* project = MaskEditProject())
            m_passes->ClearProbedMaskID(*project);
    };
    m_probeMaskToDelete = [this] {
        VoxelProject* project = MaskEditProject();
        if (!project)
            return;
        // Only the first id is kept for a deletion; 0 takes the place of the second.
        project->GetROIManager()->PushUndoIdPair({m_passes->GetIdPair(*project).first, 0});
        ProbeAtTip(*project, 2);
    };
    m_undoMaskEdit = [this] {
        VoxelProject* project = MaskEditProject();
        if (!project)
            return;
        const ROIManager::IdPair pair = project->GetROIManager()->PopUndoIdPair();
        // A first id of 0 stands for nothing to undo, so the masks and the histogram are left
        // alone.
        if (pair.first == 0)
            return;
        // The ids must be applied before the mask volumes are requested and the histogram and
        // coloc are computed, so that these follow the restored state.
        m_passes->ApplyIdPair(*project, pair);
        m_passes->RequestMaskVolumes(*project, true);
        project->CreateHistogram();
        project->CalculateColoc();
    };
}

bool RoiToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    VoxelProject* project = Project();
    if (!project)
        return false;
    if (button == VRController::TouchpadButton) {
        // The buttons are rebuilt before the radial menu handles the same press, so it opens with
        // current entries. During a meshing run they are left alone, which keeps the Save and
        // Discard prompt from being overwritten.
        if (!s_taskRunning)
            RefreshRadialMenu();
        // The radial menu takes the press too.
        return false;
    }
    if (button != VRController::TriggerButton)
        return false;

    // UpdateBox uses this flag to notice a release that never arrived, so it is set before the
    // phases part.
    m_triggerDown = true;
    ROIManager& roi = *project->GetROIManager();
    if (roi.GetLocked())
        return PressMask(*project);
    // The other hand is at a handle or drawing. The press is consumed without starting a gesture,
    // since two hands moving one box would overwrite each other's bounds.
    if (const RoiToolLogic* otherLogic = OtherLogic(other); otherLogic && otherLogic->OwnsBox())
        return true;
    m_anchorPoint = GetPointerTipInProjectSpace(controller);
    // The indices were set by HighlightHandles in an earlier update and are 0 or more only when
    // the tip was within kHandleGrab. If a box already exists and no handle is highlighted, the
    // press starts nothing.
    if (roi.GetHighlightedCornerIndex() >= 0) {
        m_draggingCorner = true;
        controller->Vibrate(kHandleGrabPulse, 0);
    } else if (roi.GetHighlightedEdgeIndex() >= 0) {
        m_draggingEdge = true;
        controller->Vibrate(kHandleGrabPulse, 0);
    } else if (!roi.GetIsRoiDrawn()) {
        m_drawingRoi = true;
        m_roiChanged = false;
        // The box starts with zero size at the anchor; UpdateBox stretches it to the tip until the
        // trigger is released.
        roi.SetRoiBB(m_anchorPoint, m_anchorPoint, true);
    }
    return true;
}

bool RoiToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    if (!project)
        return false;
    ROIManager& roi = *project->GetROIManager();
    if (button == VRController::GripButton) {
        // Dropping the highlight keeps the next trigger press from grabbing a handle that the
        // pointer may have left.
        if (m_handleHighlighted) {
            roi.HighlightCorner(-1);
            roi.HighlightEdge(-1);
        }
        // Grip ends whichever gesture is under way. The box keeps the bounds it last had.
        m_draggingEdge = m_handleHighlighted = m_draggingCorner = m_drawingRoi = false;
        return true;
    }
    if (button != VRController::TriggerButton)
        return false;

    // Cleared on every path, so the release that UpdateBox issues itself is not repeated in the
    // next frame.
    m_triggerDown = false;
    project->CreateHistogram();
    project->CalculateColoc();
    if (roi.GetLocked())
        return ReleaseMask(*project);
    m_draggingCorner = m_draggingEdge = false;
    roi.SetIsRoiDrawn(true);
    roi.SetPerformRoi(true);
    // The end of a handle drag, or of a press that started nothing, returns false; only a finished
    // drawing claims the release.
    if (!m_drawingRoi)
        return false;
    m_drawingRoi = false;
    // Tells the next pass through UpdateBox to copy the finished box to the attached project.
    m_roiChanged = true;
    m_endPoint = GetPointerTipInProjectSpace(controller);
    roi.SetRoiBB(m_anchorPoint, m_endPoint, true);
    return true;
}

void RoiToolLogic::Update(float)
{
    VoxelProject* project = Project();
    DefaultToolScene* scene = GetScene();
    VirtualDisplay* display = m_tool->m_core ? m_tool->m_core->GetVirtualDisplay() : nullptr;
    if (!project) {
        if (scene)
            scene->SetIndicatorVisible(false);
        // With no project there is nothing to save or discard, so the prompt is dropped and both
        // hands' views are hidden.
        if (m_surfacesPrompt) {
            m_surfacesPrompt = false;
            if (display) {
                display->SetViewVisible(kRightView, false);
                display->SetViewVisible(kLeftView, false);
            }
        }
        // Otherwise a project opened later would receive a release for a press made before it
        // existed.
        m_triggerDown = false;
        return;
    }

    const MeshManager* meshes = project->GetMeshManager();
    // A run passes through two states: meshing while tasks are running or the intensity flag is
    // set, then awaiting until s_taskRunning is cleared. Without a mesh manager a set flag counts
    // as awaiting at once.
    const bool meshing =
        s_taskRunning && meshes && (meshes->GetHasRunningTasks() || meshes->GetIntensityMeshFlag());
    const bool awaiting = s_taskRunning && !meshing;
    const ControllerPtr controller = m_tool->m_controller;
    // The other hand answered the prompt: this hand's radial view closes
    // as if released.
    if (controller && m_surfacesPrompt && !awaiting) {
        // This has to come before m_surfacesPrompt is updated below, because the old value is what
        // shows that the prompt was still open on this hand.
        if (RadialMenuComponent* radial = Radial())
            radial->OnButtonRelease(controller, nullptr, VRController::TouchpadButton);
    }
    // Acting only on a change builds the prompt or the ordinary menu once and not in every frame.
    if (awaiting != m_surfacesPrompt) {
        SetSurfacesPrompt(awaiting);
        m_surfacesPrompt = awaiting;
    }
    if (scene)
        scene->SetIndicatorVisible(meshing);
    if (controller && m_surfacesPrompt && display)
        display->SetViewVisible(controller->GetIsRight() ? kRightView : kLeftView, true);

    const bool locked = project->GetROIManager()->GetLocked();
    m_tool->m_labelVariant = locked ? 1 : 0;
    // While the prompt is open even a locked ROI takes the box path, so the trigger does not edit
    // masks. HighlightHandles offers no handles for a locked ROI, so the box stays unchanged too.
    if (locked && !m_surfacesPrompt)
        UpdateMask(*project);
    else
        UpdateBox(*project);
}

void RoiToolLogic::UpdateBox(VoxelProject& project)
{
    const ControllerPtr controller = m_tool->m_controller;
    const ITransformation* placement = project.GetTransformation();
    if (!controller || !placement)
        return;
    ROIManager& roi = *project.GetROIManager();
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The trigger reads as up although no release was delivered, so the release is issued here;
    // without it the gesture would go on with the trigger up. The size check protects the index
    // into the states.
    if (m_triggerDown && states.size() > VRController::TriggerButton &&
        states[VRController::TriggerButton] < VRController::kPressed)
        OnButtonRelease(controller, OtherController(controller), VRController::TriggerButton);

    const std::vector<glm::vec3> corners = roi.GetRoiCorners();
    // Midpoints keep the order of the edges, so the index of the nearest midpoint is also the
    // index of its edge.
    std::vector<glm::vec3> midpoints;
    for (const auto& edge : roi.GetRoiEdges())
        midpoints.push_back((edge.first + edge.second) * 0.5f);
    // The tip is needed in two spaces: project space for editing the box, and world space for
    // drawing and for measuring handle distances, so that the reach in metres does not change with
    // the project's scale.
    const glm::mat4 modelToWorld = placement->GetCorrectedTransform();
    glm::vec3 tipProject = GetPointerTipInProjectSpace(controller);
    const glm::vec3 tipWorld = GetPointerTipInWorldSpace(controller);

    if (m_drawingRoi) {
        roi.SetRoiBB(m_anchorPoint, tipProject, true);
        roi.SetPerformRoi(true);
    } else if (!corners.empty() && !m_draggingEdge && !m_draggingCorner) {
        // Highlighting pauses during a drag. DragCorner and DragEdge receive only the tip, so the
        // highlighted index must not jump to another handle that comes nearer.
        HighlightHandles(project, corners, midpoints, modelToWorld, tipProject, tipWorld);
    }

    // The core cannot be null here: the project was reached through it.
    Core& core = *m_tool->m_core;
    if (GeometryRenderer* renderer = core.GetGeometryRenderer()) {
        renderer->AddVertex(tipWorld, kMarkerSize, kMarkerColour);
        if (UserGeometrySync* sync = core.GetUserGeometrySync())
            sync->CommitSWCSpheres();
        renderer->CommitSWCSpheres();
    }
    if (roi.GetShowDataSize())
        DrawDataSizeLabel(core.GetLabelTextureFactory(), core.GetGeometryRenderer(), &project);

    if (m_draggingCorner) {
        m_anchorPoint = tipProject;
        roi.DragCorner(tipProject);
        roi.SetPerformRoi(true);
    } else if (m_draggingEdge) {
        m_anchorPoint = tipProject;
        roi.DragEdge(tipProject);
        roi.SetPerformRoi(true);
    }

    // The attached project receives the same bounds during a handle drag and once after a drawing
    // is finished, but not while the box is still being drawn, since m_roiChanged is false until
    // the release.
    if (core.HasBoundProject() && (m_roiChanged || m_draggingCorner || m_draggingEdge)) {
        VoxelProject* attached = core.GetAttachedProject();
        if (ROIManager* attachedRoi = attached ? attached->GetROIManager() : nullptr) {
            attachedRoi->SetRoiBB(roi.GetMin(), roi.GetMax(), true);
            attachedRoi->SetPerformRoi(true);
        }
    }
    if (m_roiChanged) {
        roi.SetPerformRoi(true);
        // Cleared only after the copy above has read it, so the change is passed on exactly once.
        m_roiChanged = false;
    }
}

void RoiToolLogic::HighlightHandles(VoxelProject& project, const std::vector<glm::vec3>& corners,
                                    const std::vector<glm::vec3>& midpoints, const glm::mat4& modelToWorld,
                                    const glm::vec3& tipProject, const glm::vec3& tipWorld)
{
    const DefaultToolDevices* devices = GetDevices();
    // The right hand is paired with the secondary controller and the left with the primary. Should
    // that lead back to this same tool, OtherLogic returns null and highlighting goes on.
    const ControllerPtr other =
        devices ? (IsRight() ? devices->GetSecondaryController() : devices->GetPrimaryController()) : nullptr;
    // The highlighted indices are shared through the ROIManager, so leaving early also avoids
    // clearing the handle that the other hand holds.
    if (const RoiToolLogic* otherLogic = OtherLogic(other); otherLogic && otherLogic->OwnsBox())
        return;

    ROIManager& roi = *project.GetROIManager();
    const bool locked = roi.GetLocked();
    // Infinity stands for an empty list and fails both reach tests below, so corners[c] and
    // midpoints[e] are never read with index -1.
    constexpr float kNone = std::numeric_limits<float>::infinity();
    const int c = FindNearestPoint(tipProject, corners);
    // The nearest handle is chosen in project space, but its distance is measured again in world
    // space for the thresholds.
    const float dc = c >= 0 ? glm::length(tipWorld - ModelToWorld(modelToWorld, corners[c])) : kNone;
    const int e = FindNearestPoint(tipProject, midpoints);
    const float de = e >= 0 ? glm::length(tipWorld - ModelToWorld(modelToWorld, midpoints[e])) : kNone;

    // A corner wins a tie with an edge. At dc = 0.1 and de = 0.15 the corner's sphere is drawn but
    // its index stays -1, as 0.1 is beyond kHandleGrab; a press there grabs nothing, yet
    // m_handleHighlighted already reserves the box for this hand.
    if (dc < kHandleReach && dc <= de && !locked) {
        roi.HighlightCorner(dc < kHandleGrab ? c : -1);
        roi.HighlightEdge(-1);
        m_handleHighlighted = true;
        DrawSphere(ModelToWorld(modelToWorld, corners[c]), kHandleSize, HandleColour(dc));
    } else if (de < kHandleReach && !locked) {
        roi.HighlightEdge(de < kHandleGrab ? e : -1);
        roi.HighlightCorner(-1);
        m_handleHighlighted = true;
        DrawSphere(ModelToWorld(modelToWorld, midpoints[e]), kHandleSize, HandleColour(de));
    } else {
        // Out of reach or locked: clearing both indices makes the next press start no drag.
        roi.HighlightCorner(-1);
        roi.HighlightEdge(-1);
        m_handleHighlighted = false;
    }
}

void RoiToolLogic::DrawSphere(const glm::vec3& world, float size, const glm::ivec4& colour) const
{
    if (GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer()) {
        renderer->AddVertex(world, size, colour);
        renderer->CommitSWCSpheres();
    }
}

glm::ivec4 RoiToolLogic::HandleColour(float distance)
{
    if (distance < kHandleGrab)
        return kHandleGrabbed;
    // Blends linearly from near to far: at 0.115 m the factor is 0.085 x 5.882353 = 0.5, which
    // gives about (135, 15, 135, 235). The factor is not clamped, so callers must keep the
    // distance below kHandleReach, as HighlightHandles does.
    const glm::vec4 near(kHandleNear), far(kHandleFar);
    return glm::ivec4(near + (far - near) * ((distance - kHandleGrab) * kHandleRamp));
}

int RoiToolLogic::FindNearestPoint(const glm::vec3& point, const std::vector<glm::vec3>& points)
{
    int nearest = -1;
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < points.size(); ++i) {
        const float distance = glm::length(points[i] - point);
        // The first point is taken whatever its distance, so a list with entries never yields -1,
        // not even when a distance is infinite or not a number. The strict comparison keeps the
        // earlier of two equal points.
        if (nearest < 0 || distance < best) {
            nearest = static_cast<int>(i);
            best = distance;
        }
    }
    return nearest;
}

void RoiToolLogic::DrawDataSizeLabel(LabelTextureFactory* factory, GeometryRenderer* renderer, VoxelProject* project)
{
    const ControllerPtr controller = m_tool->m_controller;
    if (!factory || !renderer || !project || !controller)
        return;
    const ROIManager& roi = *project->GetROIManager();
    // The size is that of the selected ROI, computed with the project's channel count.
    const std::string text = ROIManager::ConvertROIDataSizeToString(
        roi.GetROIDataSize(roi.GetSelectedRoiID(), project->GetChannelCount()));

    const glm::mat4 frame = controller->GetMatrix();
    glm::vec3 anchor = controller->GetPosition() + glm::vec3(frame * glm::vec4(0.0f, 0.0f, -kTipDistance, 1.0f)) +
                       glm::vec3(frame * glm::vec4(kLabelSideways, 0.0f, 0.0f, 1.0f));
    // The label is moved into world space only when the core has a world transform; otherwise the
    // anchor is used as it stands.
    if (const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform())
        anchor = world->ToWorldPoint(anchor);

    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(72, 72);
    const int style = engine.GetStyleId("Large");
    const glm::ivec4 white(255);
    // Measured with the same text and style that the texture is made from, and after the DPI is
    // set, so the billboard's size fits the rendered text.
    const glm::ivec2 size = engine.GetTextSize(text, white, style);
    std::shared_ptr<SB::Texture> texture =
        factory->GetTexture(text, glm::vec4(white), glm::vec4(0.01f), style, size, false);
    renderer->SetBillboardTexture(std::move(texture), glm::ivec4(size, size / 2));
    renderer->AddVertex(anchor, kDataSizeLabelSize, white);
    renderer->CommitBillboards();
}

void RoiToolLogic::LoadIcons()
{
    // Icon calls this on every request; once the list is filled the textures are not fetched
    // again, and no duplicates shift the indices.
    if (!m_icons.empty())
        return;
    for (const char* name : kIconNames)
        m_icons.push_back(TextureManager::GetInstance().GetTexture(name, 1));
}
