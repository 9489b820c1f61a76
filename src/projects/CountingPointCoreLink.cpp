/*
 * Passes a project's counting-point requests on to the core: project lookups go through the volume
 * renderer's view of it, while publishing and world-state reads go through the multiplayer client.
 * Both are fetched from the core again on every call, so nothing is cached here, and a missing
 * link ends in null, false, 0 or no action.
 */
#include "projects/CountingPointCoreLink.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/VolumeRenderHost.h"

namespace {

// The projects the volume renderer knows are the scene's projects.
ICountingPointProject* AsCountingProject(IVolumeRenderProject* project)
{
    // The cast gives null for a null project and for one that is not a BaseProject, so both
    // lookups below can hand over whatever the core returns.
    return dynamic_cast<BaseProject*>(project);
}

} // namespace

SB::EventManager* CountingPointCoreLink::GetEventManager()
{
    return m_core ? m_core->GetEventManager() : nullptr;
}

ICountingPointProject* CountingPointCoreLink::GetCurrentCountingProject()
{
    IVolumeRenderCore* core = m_core ? m_core->GetVolumeRenderCore() : nullptr;
    return core ? AsCountingProject(core->GetCurrentProject()) : nullptr;
}

ICountingPointProject* CountingPointCoreLink::GetMainCountingProject()
{
    IVolumeRenderCore* core = m_core ? m_core->GetVolumeRenderCore() : nullptr;
    return core ? AsCountingProject(core->GetMainProject()) : nullptr;
}

IMultiplayerClient* CountingPointCoreLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool CountingPointCoreLink::IsActiveState()
{
    IMultiplayerClient* client = GetClient();
    return client && client->IsActiveState();
}

void CountingPointCoreLink::UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateCountingPoints(points);
}

void CountingPointCoreLink::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateCountingPointColorMap(counts);
}

void CountingPointCoreLink::UpdateCountingPointUniqueID(int32_t id)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateCountingPointUniqueID(id);
}

bool CountingPointCoreLink::GetWorldStateHasChanged()
{
    IMultiplayerClient* client = GetClient();
    return client && client->GetHasChanged();
}

const StateSync::DynamicState* CountingPointCoreLink::GetWorldStateBuffer()
{
    IMultiplayerClient* client = GetClient();
    // A pointer, not a copy: it must not be used once the client's state is gone.
    return client ? &client->GetWorldState().Dynamic() : nullptr;
}

int32_t CountingPointCoreLink::GetWorldStateCountingPointUniqueID()
{
    IMultiplayerClient* client = GetClient();
    // 0 is returned without a client but may also be a stored id; GetWorldStateBuffer tells the
    // two apart, being null only without a client.
    return client ? client->GetWorldState().Get<int32_t>(StateSync::GlobalBlock::CountingPointUniqueID) : 0;
}
