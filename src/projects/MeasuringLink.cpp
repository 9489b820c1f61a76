/*
 * Answers a project's measurements by asking the core or the project again on each call, so a
 * client, scene or placement that changes between calls is picked up without any notice. Session
 * calls go through GetClient, while matrices and the unit text come from the project. A null link
 * on the way gives a neutral answer instead: false, 0, null, an identity matrix or an empty
 * string.
 */
#include "projects/MeasuringLink.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/ITransformation.h"

IMultiplayerClient* MeasuringLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool MeasuringLink::IsActiveState()
{
    IMultiplayerClient* client = GetClient();
    return client && client->IsActiveState();
}

int MeasuringLink::GetMultiplayerState()
{
    IMultiplayerClient* client = GetClient();
    return client ? client->GetState() : 0;
}

int MeasuringLink::GetNarrationPlayerState()
{
    return m_core ? m_core->GetNarrationPlayerState() : 0;
}

void MeasuringLink::UpdateAngleMeasurements(const MeasuringToolManager::AngleList& angles)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateAngleMeasurements(angles);
}

void MeasuringLink::UpdateLengthMeasurements(const MeasuringToolManager::MeasurementList& measurements)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateLengthMeasurements(measurements);
}

bool MeasuringLink::GetWorldStateHasChanged()
{
    IMultiplayerClient* client = GetClient();
    return client && client->GetHasChanged();
}

const StateSync::DynamicState* MeasuringLink::GetWorldStateBuffer()
{
    IMultiplayerClient* client = GetClient();
    // Points into the client's own world state, not at a copy, so it must not outlive the client.
    return client ? &client->GetWorldState().Dynamic() : nullptr;
}

ObjectScene* MeasuringLink::GetObjectScene()
{
    return m_core ? m_core->GetObjectScene() : nullptr;
}

glm::mat4 MeasuringLink::GetModelMatrix()
{
    ITransformation* transformation = m_project ? m_project->GetTransformation() : nullptr;
    return transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
}

glm::mat4 MeasuringLink::GetInverseModelMatrix()
{
    ITransformation* transformation = m_project ? m_project->GetTransformation() : nullptr;
    // Identity here matches the fallback of GetModelMatrix, so the pair stay inverse to each other
    // without a placement.
    return transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
}

std::string MeasuringLink::GetProjectUnit()
{
    return m_project ? m_project->GetProjectUnit() : std::string();
}
