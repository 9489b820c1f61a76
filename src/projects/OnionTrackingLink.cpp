/*
 * Connects a project's onion series to the session and to the project's frame and placement.
 * Series and hash are published through the client and silently dropped without one; a reader can
 * test the changed flag and the hash before it goes through the larger dynamic state. Nothing is
 * cached, so each call sees the present client and project.
 */
#include "projects/OnionTrackingLink.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"

#include <array>
#include <cstring>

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
    if (!client)
        return std::string();
    // The field holds 64 characters and a terminating zero; a peer's field
    // without one is read to its end.
    const auto text =
        client->GetWorldState().Get<std::array<char, StateSync::GlobalBlock::MultiTrackingHash.size>>(
            StateSync::GlobalBlock::MultiTrackingHash);
    // The limit is one less than the field, 64 of 65 bytes. A 10-character hash stops at its zero
    // after 10, and a field without a zero gives 64 characters and leaves the last byte out.
    return std::string(text.data(), strnlen(text.data(), text.size() - 1));
}

const StateSync::DynamicState* OnionTrackingLink::GetWorldStateBuffer()
{
    IMultiplayerClient* client = GetClient();
    return client ? &client->GetWorldState().Dynamic() : nullptr;
}

bool OnionTrackingLink::HasFrames()
{
    return BaseProject::ToVoxelProject(m_project) != nullptr;
}

int32_t OnionTrackingLink::GetCurrentFrameId()
{
    VoxelProject* project = BaseProject::ToVoxelProject(m_project);
    // Frame 0 is also a real frame; HasFrames tells the two cases apart.
    return project ? project->GetCurrentFrameId() : 0;
}

glm::mat4 OnionTrackingLink::GetInverseModelMatrix()
{
    ITransformation* transformation = m_project ? m_project->GetTransformation() : nullptr;
    return transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
}
