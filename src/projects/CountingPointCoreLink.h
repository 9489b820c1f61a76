// CountingPointCoreLink: the application core as a project's counting points
// see it (annotations/CountingPointHost.h), made of the core's project
// interface: the projects through the volume renderer's view of the core,
// the multiplayer client and its world state.
//
// Ownership: each project owns one for its counting-point manager; it points
// at the core, which outlives the project.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/CountingPointHost.h"

class IMultiplayerClient;
class IProjectCore;

class CountingPointCoreLink : public ICountingPointCore {
public:
    explicit CountingPointCoreLink(IProjectCore* core) : m_core(core) {}

    SB::EventManager* GetEventManager() override;
    ICountingPointProject* GetCurrentCountingProject() override;
    ICountingPointProject* GetMainCountingProject() override;

    // Without a client: no session, nothing published, no shared state.
    bool IsActiveState() override;
    void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points) override;
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) override;
    void UpdateCountingPointUniqueID(int32_t id) override;
    bool GetWorldStateHasChanged() override;
    const StateSync::DynamicState* GetWorldStateBuffer() override;
    int32_t GetWorldStateCountingPointUniqueID() override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
};
