// MeasuringLink: the application core and the owning project as a project's
// measurements see them (annotations/MeasuringHost.h): the core's multiplayer
// client with its world state, the narration player's state and the object
// scene, and the project's placement and unit text.
//
// Ownership: each project owns one for its measuring tool manager; it points
// at the core, which outlives the project, and at the project that owns it.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/MeasuringHost.h"

class BaseProject;
class IMultiplayerClient;
class IProjectCore;

class MeasuringLink : public IMeasuringCore, public IMeasuringProject {
public:
    MeasuringLink(IProjectCore* core, BaseProject* project) : m_core(core), m_project(project) {}

    IProjectCore* GetProjectCore() const { return m_core; }

    // Without a client: no session, nothing published, no shared state.
    bool IsActiveState() override;
    int GetMultiplayerState() override;
    int GetNarrationPlayerState() override;
    void UpdateAngleMeasurements(const MeasuringToolManager::AngleList& angles) override;
    void UpdateLengthMeasurements(const MeasuringToolManager::MeasurementList& measurements) override;
    bool GetWorldStateHasChanged() override;
    const StateSync::DynamicState* GetWorldStateBuffer() override;
    ObjectScene* GetObjectScene() override;

    glm::mat4 GetModelMatrix() override;
    glm::mat4 GetInverseModelMatrix() override;
    // The project's own unit text (empty for a project that is not a volume).
    std::string GetProjectUnit() override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
    BaseProject* m_project;
};
