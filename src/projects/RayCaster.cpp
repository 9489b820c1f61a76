#include "projects/RayCaster.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

RayCaster::RayCaster(IProjectCore* core) : m_core(core) {}

RayCaster::~RayCaster() = default;

void RayCaster::Update(float dt)
{
    (void)dt;
}

void RayCaster::SetRayGridFromVoxelSize(const glm::vec3& voxelSize)
{
    glm::vec3 across(0.0f);
    for (int axis = 0; axis < 3; ++axis)
        across[axis] = voxelSize[axis] != 0.0f ? 2.0f * m_transform[0][axis] / voxelSize[axis] : 0.0f;
    const float side = std::clamp(std::round(0.8f * glm::length(across)), 1.0f, kMaxRayGridSize);
    m_rayGridSize = glm::vec2(std::isfinite(side) ? side : 1.0f);
}

void RayCaster::SetReprojection(bool pending, const glm::mat4& unwidened)
{
    m_reprojectPending = pending;
    m_unwidenedTransform = unwidened;
}

void RayCaster::ReceiveRayProfiles(const std::vector<std::vector<float>>& sums,
                                   const std::vector<std::vector<float>>& seconds,
                                   const std::vector<std::vector<float>>& counts)
{
    (void)sums, (void)seconds, (void)counts;
}
