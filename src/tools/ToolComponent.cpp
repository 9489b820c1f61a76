/*
 * Gives components neutral defaults, so that a subclass overrides only what it needs, and works
 * out where a controller points. Siblings are looked up through the owning tool on each call
 * rather than cached. The pointer tip starts in tracking space, passes through the VR world
 * transform when there is one, and then through the inverse of the current project's
 * transformation.
 */
#include "tools/ToolComponent.h"

#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/components/DefaultComponents.h"

#include "app/core/Core.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

namespace {
constexpr float kPointerTipDistance = 0.07f;
} // namespace

// Returning false leaves the event to the queue components that follow in Tool::DispatchEvent.
bool ToolComponent::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int)
{
    return false;
}

bool ToolComponent::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int)
{
    return false;
}

bool ToolComponent::OnButtonTouch(const ControllerPtr&, const ControllerPtr&, int)
{
    return false;
}

bool ToolComponent::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int)
{
    return false;
}

void ToolComponent::OnControllersChanged(const std::vector<std::shared_ptr<VRDevice>>&, const ControllerPtr&,
                                         const ControllerPtr&)
{
}

void ToolComponent::Init(const pugi::xml_node&) {}

void ToolComponent::Update(float) {}

// A scene class that keeps this default never gets its model from Tool::InitScene, which skips
// hidden scenes.
bool ToolComponent::IsHidden()
{
    return true;
}

bool ToolComponent::IsDisabled()
{
    return false;
}

DefaultToolScene* ToolComponent::GetScene() const
{
    return m_tool->GetComponent<DefaultToolScene>();
}

DefaultToolDevices* ToolComponent::GetDevices() const
{
    return m_tool->GetComponent<DefaultToolDevices>();
}

LinePointerComponent* ToolComponent::GetLinePointer() const
{
    return m_tool->GetComponent<LinePointerComponent>();
}

DefaultToolObjectMover* ToolComponent::GetObjectMover() const
{
    return m_tool->GetComponent<DefaultToolObjectMover>();
}

// With an identity orientation and the controller at (0, 1, 0), the tip is (0, 1, -0.07).
glm::vec3 LocalPointerTip(const VRController& controller)
{
    // The orientation is a rotation only, so its third column is the
    // controller's local Z axis.
    return controller.GetPosition() - kPointerTipDistance * glm::vec3(controller.GetMatrix()[2]);
}

glm::vec3 ToolComponent::GetPointerTipInWorldSpace(const ControllerPtr& controller) const
{
    const glm::vec3 local = LocalPointerTip(*controller);
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    return world ? world->ToWorldPoint(local) : local;
}

glm::vec3 ToolComponent::GetPointerTipInProjectSpace(const ControllerPtr& controller) const
{
    VoxelProject* project = m_tool->m_core->GetCurrentProject();
    // The zero vector is also a possible tip, so a caller that must tell the two cases apart has
    // to check for a project itself.
    if (!project)
        return glm::vec3(0.0f);
    const glm::vec3 world = GetPointerTipInWorldSpace(controller);
    // The w of 1 marks a point, so the inverse's translation applies too; with 0 only its linear
    // part would.
    return glm::vec3(project->GetTransformation()->GetInverseTransform() * glm::vec4(world, 1.0f));
}

glm::mat4 ControllerWorldMatrix(const VRController& controller, const SB::VRWorldTransform* world)
{
    if (!world)
        return glm::translate(glm::mat4(1.0f), controller.GetPosition()) * controller.GetMatrix();
    // The translation stands on the left, so the orientation turns about the controller's own
    // position instead of swinging that position around the origin.
    return glm::translate(glm::mat4(1.0f), world->ToWorldPoint(controller.GetPosition())) *
           world->ToWorldMatrix(controller.GetMatrix());
}
