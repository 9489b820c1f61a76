// The cut planes and the slab of a volume project: the octree driver holds
// the planes and the current index, the mesh set a copy it clips with; and
// the few small operations that belong to no other group.
#include "projects/VoxelProject.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/DataSliceRenderer.h"
#include "meshes/MeshSet.h"

void VoxelProject::SetCutPlaneObject(const glm::vec4& plane, bool share)
{
    if (m_isSlabSet) {
        m_octree.ResetCutPlaneObject(true);
        m_isSlabSet = false;
    }
    m_octree.SetCutPlaneObject(plane, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(plane, m_octree.GetCurrentPlaneIndex());
}

void VoxelProject::SetSlab(const glm::vec4& a, const glm::vec4& b, bool share)
{
    ResetCutPlaneObject();
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(2);

    m_octree.SetCutPlaneObject(a, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(a, m_octree.GetCurrentPlaneIndex());
    NextCutplaneObject();
    m_octree.SetCutPlaneObject(b, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(b, m_octree.GetCurrentPlaneIndex());
    // The plane being edited is the slab's first.
    PreviousCutplaneObject();

    // The other users see the slab even when the caller does not share.
    if (m_core)
        if (IMultiplayerClient* client = m_core->GetMultiplayerClient())
            client->UpdateCutplanes(m_octree.GetPlaneList());
    m_isSlabSet = true;
}

void VoxelProject::ResetCutPlaneObject()
{
    m_octree.ResetCutPlaneObject(true);
    m_isSlabSet = false;
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(0);
}

void VoxelProject::NextCutplaneObject()
{
    m_octree.NextCutplaneObject();
}

void VoxelProject::PreviousCutplaneObject()
{
    m_octree.PreviousCutplaneObject();
}

void VoxelProject::ResetDataSliceRenderer()
{
    if (m_dataSliceRenderer)
        m_dataSliceRenderer->Clear();
}

glm::vec3 VoxelProject::GetStackSize()
{
    return m_project.GetImplementation() ? m_project.GetProjectDimensions() : glm::vec3(0.0f);
}
