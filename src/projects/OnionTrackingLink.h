// OnionTrackingLink: the application core and the owning project as a
// project's onion series see them (annotations/OnionTrackingHost.h): the
// core's multiplayer client with its world state, and the project's current
// frame (volume projects only) and placement.
//
// Ownership: each project owns one for its onion tracking manager; it points
// at the core, which outlives the project, and at the project that owns it.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/OnionTrackingHost.h"

class BaseProject;
class IMultiplayerClient;
class IProjectCore;

class OnionTrackingLink : public IOnionTrackingCore, public IOnionTrackingProject {
public:
    OnionTrackingLink(IProjectCore* core, BaseProject* project) : m_core(core), m_project(project) {}

    IProjectCore* GetProjectCore() const { return m_core; }

    // Without a client: no session, nothing published, no shared state.
    bool IsActiveState() override;
    void UpdateMultiTrackingHash(const std::string& hash) override;
    void UpdateMultiTrackingSeries(const OnionSeriesMap& series) override;
    bool GetWorldStateHasChanged() override;
    std::string GetWorldStateMultiTrackingHash() override;
    const StateSync::DynamicState* GetWorldStateBuffer() override;

    bool HasFrames() override;
    int32_t GetCurrentFrameId() override;
    glm::mat4 GetInverseModelMatrix() override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
    BaseProject* m_project;
};
