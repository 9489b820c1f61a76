/*
 * Lets mesh code reach projects and the multiplayer client without holding either. GetProject
 * picks the main or attached project, and the mesh manager, placement, mesh set and meshing source
 * are all read from its result. Updates go out through GetClient and are dropped when there is no
 * client. Shared state comes back by two routes: opacities while the world state's changed flag is
 * set, mesh transforms and the cut offset while GetDrivingClient gives a client.
 */
#include "projects/MeshCoreLink.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "volumerender/VolumeRenderHost.h"

BaseProject* MeshCoreLink::GetProject(bool attached) const
{
    IVolumeRenderCore* core = m_core ? m_core->GetVolumeRenderCore() : nullptr;
    IVolumeRenderProject* listed = core ? (attached ? core->GetAttachedProject() : core->GetMainProject()) : nullptr;
    // The projects the volume renderer knows are the scene's projects.
    if (auto* project = dynamic_cast<BaseProject*>(listed))
        return project;
    // Also reached when the listed project is not a BaseProject, since the cast then gives null.
    return m_owner;
}

IMultiplayerClient* MeshCoreLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

MeshManager* MeshCoreLink::GetProjectMeshManager(bool attached)
{
    BaseProject* project = GetProject(attached);
    return project ? project->GetMeshManager() : nullptr;
}

glm::mat4 MeshCoreLink::GetProjectPlacement(bool attached)
{
    BaseProject* project = GetProject(attached);
    ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f);
}

void MeshCoreLink::UpdateMeshTransforms(const std::string& name, const glm::mat4& transform)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateMeshTransforms(name, transform);
}

void MeshCoreLink::UpdateSurfaceGlobalOpacity(float opacity)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateSurfaceGlobalOpacity(opacity);
}

void MeshCoreLink::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateSurfaceTagOpacities(opacities);
}

bool MeshCoreLink::GetDrivenSurfaceOpacities(std::map<std::string, float>& tagOpacities, float& globalOpacity)
{
    IMultiplayerClient* client = GetClient();
    // On false both outputs keep the caller's values. The changed flag limits the read to frames
    // in which a state update was applied.
    if (!client || !GetProject(false) || !client->GetHasChanged())
        return false;
    const StateSync::WorldState& state = client->GetWorldState();
    // Emptied first so that no tag the caller held before can survive the read.
    tagOpacities.clear();
    state.Dynamic().GetSlot(StateSync::DynamicState::SurfaceTagOpacities, tagOpacities);
    globalOpacity = state.Get<float>(StateSync::GlobalBlock::SurfaceGlobalOpacity);
    return true;
}

MeshSet* MeshCoreLink::GetCurrentMeshSet()
{
    VoxelProject* project = BaseProject::ToVoxelProject(GetProject(false));
    // A borrowed pointer: the project's smart pointer owns the set, so callers should ask again
    // instead of storing it.
    return project ? project->GetMeshSetPtr().get() : nullptr;
}

IMultiplayerClient* MeshCoreLink::GetDrivingClient() const
{
    // State 2: the client is connected, or the narration player plays.
    constexpr int kDriving = 2;
    IMultiplayerClient* client = GetClient();
    if (!client)
        return nullptr;
    // Either state at 2 is enough; a client that is recording (3) does not count by itself. m_core
    // needs no check because GetClient gives a client only when the core is set.
    return client->GetState() == kDriving || m_core->GetNarrationPlayerState() == kDriving ? client : nullptr;
}

const std::map<std::string, glm::mat4>* MeshCoreLink::GetDrivingMeshTransforms()
{
    const IMultiplayerClient* client = GetDrivingClient();
    if (!client)
        return nullptr;
    m_drivingMeshTransforms.clear();
    client->GetWorldState().Dynamic().GetSlot(StateSync::DynamicState::IndependentMeshTransforms,
                                              m_drivingMeshTransforms);
    // Null means nobody drives, whereas an empty map means a driven session without transforms.
    // The map is a member, so the next call rewrites what an earlier caller still points at.
    return &m_drivingMeshTransforms;
}

bool MeshCoreLink::GetDrivingSurfaceCutOffset(float& offset)
{
    const IMultiplayerClient* client = GetDrivingClient();
    if (!client)
        return false;
    offset = client->GetWorldState().Get<float>(StateSync::GlobalBlock::MeshCutDistance);
    return true;
}

float MeshCoreLink::GetProjectPlacementScale(bool attached)
{
    BaseProject* project = GetProject(attached);
    ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? placement->GetScale() : 1.0f;
}
bool MeshCoreLink::GetMeshingSource(bool attached, MeshingSource& source)
{
    VoxelProject* project = BaseProject::ToVoxelProject(GetProject(attached));
    // Checked before the first assignment, so a false result leaves the caller's source as it was.
    if (!project || !project->GetProjectFile().GetImplementation())
        return false;
    source.project = project->GetProjectFile();
    source.octree = project->GetOctree();
    source.dense = project->GetDenseRenderer();
    return true;
}
