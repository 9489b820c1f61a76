/*
 * Turns the length of trigger and touchpad holds into visits, moves and undos on the current
 * project's skeleton. Update runs the hold clocks, then finds and highlights the node under the
 * pointer. A trigger release acts on the node found by the last Update, not on a fresh lookup.
 * Touchpad undos happen inside Update while the pad is held, and leave a flag that tells the
 * release not to move the user.
 */
#include "tools/skeletontools/ProofreadToolLogic.h"

#include "tools/Tool.h"
#include "tools/skeletontools/SWCToolLogic.h"

#include "app/core/Core.h"
#include "foundation/Camera.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "skeletons/SWCManager.h"
#include "skeletons/SkeletonHost.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

// Null without a core or a current project. A non-null result therefore implies a core, which
// MoveToNextNode and DrawHighlight rely on when they use m_core unchecked.
VoxelProject* ProofreadToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

bool ProofreadToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TriggerButton) {
        m_triggerHeld = true;
        m_triggerSeconds = 0.0f;
        return true;
    }
    if (button == VRController::TouchpadButton) {
        m_touchpadHeld = true;
        m_touchpadSeconds = 0.0f;
        return true;
    }
    return false;
}

bool ProofreadToolLogic::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton && button != VRController::TouchpadButton)
        return false;
    VoxelProject* project = Project();
    if (button == VRController::TriggerButton) {
        // Read before the clock is reset below: 0.9 s is a click, exactly 1.0 s is not. The held
        // state is cleared ahead of the project check, so a project that went away during the hold
        // leaves no button stuck.
        const bool click = m_triggerSeconds < kClickSeconds;
        m_triggerHeld = false;
        m_triggerSeconds = 0.0f;
        if (!project)
            return false;
        if (click && m_hoveredNode != -1) {
            SWCManager& skeleton = *project->GetSWCManager();
            const int64_t node = m_hoveredNode;
            m_currentNode = node;
            skeleton.SetVisited(node);
            // The visit is recorded first so that the written file can include it. Without a
            // skeleton project it stays in the manager only.
            if (ISkeletonProject* place = project->GetSkeletonProject())
                skeleton.WriteJSON(*place);
            if (skeleton.IsLeaf(node))
                MoveToNextNode(*project);
        }
        return true;
    }

    const bool undone = m_undoDone;
    m_undoDone = false;
    m_touchpadHeld = false;
    m_touchpadSeconds = 0.0f;
    if (!project)
        return false;
    // The clock restarts at each undo, so elapsed time cannot tell a click from a long hold here;
    // only the flag can.
    if (!undone)
        MoveToNextNode(*project);
    return true;
}

void ProofreadToolLogic::MoveToNextNode(VoxelProject& project)
{
    Core* core = m_tool->m_core;
    ISkeletonProject* place = project.GetSkeletonProject();
    const SB::Camera* camera = core->GetCamera();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // All three are needed for the teleport; if one is absent the user stays in place.
    if (!place || !camera || !world)
        return;
    project.GetSWCManager()->TeleportToNextNode(*place, *camera, world->GetWorldHeadPosition());
}

void ProofreadToolLogic::Update(float seconds)
{
    if (m_triggerHeld)
        m_triggerSeconds += seconds;
    if (m_touchpadHeld)
        m_touchpadSeconds += seconds;
    VoxelProject* project = Project();
    if (!project)
        return;

    UpdateHover(*project);
    DrawHighlight(*project);

    // At most one undo per update, and the overshoot is dropped: a clock of 0.76 s restarts at 0,
    // not 0.01. The flag is set before the attempt, so a hold that found nothing to undo still
    // suppresses the move on release.
    if (m_touchpadHeld && m_touchpadSeconds >= kUndoSeconds) {
        m_undoDone = true;
        m_touchpadSeconds = 0.0f;
        ISkeletonProject* place = project->GetSkeletonProject();
        if (place && project->GetSWCManager()->UndoLastVisit(*place))
            if (const ControllerPtr& controller = m_tool->m_controller)
                controller->Vibrate(kPulseStrength, 0);
    }
}

void ProofreadToolLogic::UpdateHover(VoxelProject& project)
{
    m_hoveredNode = -1;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!controller)
        return;
    SWCManager& skeleton = *project.GetSWCManager();
    const glm::vec3 tip = GetPointerTipInProjectSpace(controller);
    glm::vec3 query = tip;
    const SkeletonPoint nearest = skeleton.GetNearestNode(query);
    const ITransformation* placement = project.GetTransformation();
    const float sw = placement ? placement->GetScale() : 1.0f;
    // The distance is to the node's surface, scaled to world length, and is negative inside the
    // node. With a tip 12 units away, radius 4 and scale 0.001 it is 0.008, which is within reach.
    if ((glm::length(tip - nearest.position) - nearest.radius) * sw >= kHoverDistance)
        return;
    // Only ready nodes can be visited: an empty or unready skeleton answers
    // none.
    if (!skeleton.IsReady(nearest.id))
        return;
    m_hoveredNode = nearest.id;
}

void ProofreadToolLogic::DrawHighlight(VoxelProject& project)
{
    if (m_hoveredNode == -1)
        return;
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    const ITransformation* placement = project.GetTransformation();
    if (!renderer || !placement)
        return;
    SWCManager& skeleton = *project.GetSWCManager();
    const SkeletonPoint node = skeleton.GetVertex(m_hoveredNode);
    const glm::vec3 at(placement->GetCorrectedTransform() * glm::vec4(node.position, 1.0f));
    const float size = placement->GetScale() * kHighlightFactor * node.radius * SkeletonScale(skeleton.GetTransform());
    renderer->AddVertex(at, size, glm::ivec4(90, 20, 255, 255));
    renderer->CommitSWCSpheres();
}
