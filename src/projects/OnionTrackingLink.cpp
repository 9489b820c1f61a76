#include "projects/OnionTrackingLink.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"

IMultiplayerClient* OnionTrackingLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool OnionTrackingLink::IsActiveState()
{
    IMultiplayerClient* client = GetClient();
    return client && client->IsActiveState();
}

void OnionTrackingLink::UpdateMultiTrackingHash(const std::string& hash)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateMultiTrackingHash(hash);
}

void OnionTrackingLink::UpdateMultiTrackingSeries(const OnionSeriesMap& series)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateMultiTrackingSeries(series);
}

bool OnionTrackingLink::GetWorldStateHasChanged()
{
    IMultiplayerClient* client = GetClient();
    return client && client->GetHasChanged();
}

std::string OnionTrackingLink::GetWorldStateMultiTrackingHash()
{
    IMultiplayerClient* client = GetClient();
    return client ? client->GetWorldState().m_multiTrackingHash : std::string();
}

const StateSync::WorldStateBuffer* OnionTrackingLink::GetWorldStateBuffer()
{
    IMultiplayerClient* client = GetClient();
    return client ? &client->GetWorldState().m_dynamic : nullptr;
}

bool OnionTrackingLink::HasFrames()
{
    return BaseProject::ToVoxelProject(m_project) != nullptr;
}

int32_t OnionTrackingLink::GetCurrentFrameId()
{
    VoxelProject* project = BaseProject::ToVoxelProject(m_project);
    return project ? project->GetCurrentFrameId() : 0;
}

glm::mat4 OnionTrackingLink::GetInverseModelMatrix()
{
    ITransformation* transformation = m_project ? m_project->GetTransformation() : nullptr;
    return transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
}
