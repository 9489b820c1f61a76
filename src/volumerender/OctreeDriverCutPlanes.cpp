// OctreeDriver: the cut planes of the project, edited one at a time by the
// cut-plane tool (the current plane), culled against in the traversal and
// handed to the renderer for every drawn block.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include <algorithm>

namespace {

constexpr int32_t kCutPlaneSlotCount = 10;
const char* const kCutPlaneOption = "CUT_PLANE";

} // namespace

void OctreeDriver::SetCutPlaneObject(const glm::vec4& plane, bool notify)
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render && !render->IsOptionEnabled(kCutPlaneOption)) {
        render->EnableOption(kCutPlaneOption, true, false);
        if (notify && m_core)
            m_core->UpdateShaderVariant(render->GetActiveVariant());
    }
    const int32_t index = std::clamp(m_currentPlaneIndex, 0, kCutPlaneSlotCount - 1);
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        if (m_cutPlanes.size() < static_cast<size_t>(kCutPlaneSlotCount))
            m_cutPlanes.resize(kCutPlaneSlotCount, glm::vec4(0.0f));
        m_cutPlanes[index] = plane;
    }
    if (m_planeCount < index + 1)
        m_planeCount = index + 1;
}

void OctreeDriver::ResetCutPlaneObject(bool notify)
{
    m_planeCount = 0;
    m_currentPlaneIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        m_cutPlanes.assign(kCutPlaneSlotCount, glm::vec4(0.0f));
    }
    if (m_dvr)
        m_dvr->ClearCutPlanes();
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render && notify && render->IsOptionEnabled(kCutPlaneOption)) {
        render->EnableOption(kCutPlaneOption, false, false);
        if (m_core)
            m_core->UpdateShaderVariant(render->GetActiveVariant());
    }
}

void OctreeDriver::RemoveCutPlane(int32_t index)
{
    // A delete that arrives after the planes were cleared (shared settings)
    // names a plane that no longer exists.
    if (index < 0 || index >= kCutPlaneSlotCount || index >= m_planeCount)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        if (m_cutPlanes.size() < static_cast<size_t>(kCutPlaneSlotCount))
            m_cutPlanes.resize(kCutPlaneSlotCount, glm::vec4(0.0f));
        m_cutPlanes.erase(m_cutPlanes.begin() + index);
        m_cutPlanes.push_back(glm::vec4(0.0f));
    }
    --m_planeCount;
    m_currentPlaneIndex = m_planeCount;
    if (m_dvr)
        m_dvr->SetCutPlane(index, glm::vec4(0.0f));
}

void OctreeDriver::NextCutplaneObject()
{
    m_currentPlaneIndex = m_currentPlaneIndex >= kCutPlaneSlotCount - 1 ? 0 : std::max(m_currentPlaneIndex + 1, 0);
}

void OctreeDriver::PreviousCutplaneObject()
{
    if (m_currentPlaneIndex > 0)
        --m_currentPlaneIndex;
}

std::vector<glm::vec4> OctreeDriver::GetPlaneList()
{
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    std::vector<glm::vec4> planes = m_cutPlanes;
    planes.resize(kCutPlaneSlotCount, glm::vec4(0.0f));
    return planes;
}

void OctreeDriver::SetCurrentPlaneIndex(int32_t index)
{
    // The index addresses the list directly: outside it nothing is changed.
    if (index >= 0 && index < kCutPlaneSlotCount)
        m_currentPlaneIndex = index;
}
