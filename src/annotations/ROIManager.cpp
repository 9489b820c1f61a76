#include "annotations/ROIManager.h"

#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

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

IVolumeRenderProject* ROIManager::GetProject() const
{
    return m_core ? (m_isAttached ? m_core->GetAttachedProject() : m_core->GetMainProject()) : nullptr;
}

void ROIManager::SetShowRoi(bool show)
{
    m_showRoi = show;
    if (!show)
        return;
    if (IVolumeRenderProject* project = GetProject())
        if (RenderSchemes* schemes = project->GetRenderSchemes())
            if (RenderSchemes::Render* render = schemes->GetCurrentRender())
                render->EnableOption("ROI", true, false);
    if (OctreeDriver* driver = GetDriver())
        driver->SetRoiBounds(m_min, m_max);
}

std::pair<glm::vec3, glm::vec3> ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    IVolumeRenderProject* project = GetProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return {glm::vec3(0.0f), glm::vec3(1.0f)};
    const Box data = transformation->GetBox();
    return {NormalisedInBox(m_min, data), NormalisedInBox(m_max, data)};
}
