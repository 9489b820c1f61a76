/*
 * Builds a straight beam from two world-space vertices and commits them to the geometry renderer
 * as one line strip, after the user-geometry sync has had its turn when recording is on.
 */
#include "tools/components/LinePointerComponent.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "vr/VRDevice.h"
#include "foundation/VRWorldTransform.h"

void LinePointerComponent::DrawLaser(const ControllerPtr& controller, float length, float width,
                                     const glm::ivec3& colour, bool record)
{
    Core* core = m_tool->m_core;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!controller || !renderer || !world)
        return;
    const glm::vec3 position = world->ToWorldPoint(controller->GetPosition());
    // Column 2 of the matrix is the controller's Z axis in world space. It is not normalised, so a
    // scale in the matrix would stretch the start offset and the reach alike.
    const glm::vec3 forward = -glm::vec3(world->ToWorldMatrix(controller->GetMatrix())[2]);
    const float reach = length > 0.0f ? length : kDefaultLength;
    renderer->AddVertex(position + kStartOffset * forward, width, colour);
    renderer->AddVertex(position + reach * forward, width, colour);
    // The sync reads the two new vertices before the renderer's commit
    // takes them.
    if (record && core->GetUserGeometrySync())
        core->GetUserGeometrySync()->CommitLineStrip();
    renderer->CommitLineStrip();
}
