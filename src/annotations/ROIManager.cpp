#include "annotations/ROIManager.h"

#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"

ROIManager::ROIManager(IVolumeRenderCore* core, bool isAttached) : m_core(core), m_isAttached(isAttached) {}

void ROIManager::Update(GeometryRenderer* /*front*/, BaseProject* /*project*/)
{
    ++m_updateCount;
}

OctreeDriver* ROIManager::GetDriver() const
{
    return OctreeDriver::FindInCore(m_core, m_isAttached);
}

void ROIManager::SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool /*notify*/)
{
    m_min = min;
    m_max = max;
}

void ROIManager::SetAreMenusDirty(bool menus, bool subMenus)
{
    m_menusDirty = menus || subMenus;
}

void ROIManager::SaveMaskBlock(int node, const glm::ivec3& blockSize)
{
    if (OctreeDriver* driver = GetDriver())
        driver->SaveMaskBlock(node, blockSize);
}

std::pair<glm::vec3, glm::vec3> ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    IVolumeRenderProject* project =
        m_core ? (m_isAttached ? m_core->GetAttachedProject() : m_core->GetProject()) : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return {glm::vec3(0.0f), glm::vec3(1.0f)};
    const Box data = transformation->GetBox();
    return {NormalisedInBox(m_min, data), NormalisedInBox(m_max, data)};
}
