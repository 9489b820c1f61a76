/*
 * Turns the viewer's head pose into two clip planes that face each other in a project's model
 * space, and hands them to the project. Update gathers the pose, the chosen width and the
 * placement's matrices, then passes them to SlabPlanes, which is arithmetic on its arguments
 * alone. No plane is remembered between calls, so a change of head, width or placement shows at
 * the next Update.
 */
#include "annotations/HeadSlabManager.h"

#include "annotations/HeadSlabHost.h"

#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "volumerender/ITransformation.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

std::pair<glm::vec4, glm::vec4> HeadSlabManager::SlabPlanes(const glm::vec3& viewer, const glm::vec3& forward,
                                                           float width, const glm::mat4& worldToModel,
                                                           const glm::mat4& inverseRotation,
                                                           const glm::vec3& axisScale)
{
    const glm::vec3 nearPoint = viewer + kNearDistance * forward;
    const glm::vec3 farPoint = nearPoint + width * forward;
    const glm::vec3 nearModel(worldToModel * glm::vec4(nearPoint, 1.0f));
    const glm::vec3 farModel(worldToModel * glm::vec4(farPoint, 1.0f));
    // A direction goes by the rotation alone; the voxel correction then
    // turns it into the normal of the planes in model space.
    const glm::vec3 n = glm::normalize(glm::vec3(inverseRotation * glm::vec4(forward, 0.0f)) * axisScale);
    // With identity matrices, a scale of 1, the viewer at the origin, forward (0, 0, -1) and width
    // 0.2, the planes are (0, 0, -1, -0.4) and (0, 0, 1, 0.6), which keep z from -0.6 to -0.4.
    return {glm::vec4(n, -glm::dot(n, nearModel)), glm::vec4(-n, glm::dot(n, farModel))};
}

void HeadSlabManager::Update(SB::VRWorldTransform* world, IHeadSlabProject* project)
{
    if (!m_state.first || !world || !project)
        return;
    const ITransformation* placement = project->GetSlabPlacement();
    if (!placement)
        return;
    const glm::vec3 forward = -glm::vec3(world->GetWorldTrackingMatrix()[2]);
    const float width = ConfigManager::GetFloatVariable(m_state.second ? "slabWidthR" : "slabWidthL");
    const auto [nearPlane, farPlane] =
        SlabPlanes(world->GetWorldViewerPosition(), forward, width, placement->GetInverseCorrectedTransform(),
                   placement->GetInverseTransform(), placement->GetVoxelScale());
    project->SetSlab(nearPlane, farPlane, true);
}
