// What the measurements need of the application and of their owning project,
// named here so that the annotations library never includes their headers:
// the multiplayer client with its world state, the narration player's state
// and the room's pickable objects (the labels are grabbed there), and the
// project's placement and unit. The projects implement both
// (projects/MeasuringLink.h); tests put doubles in their place.
//
// Ownership: the application and the projects own every object behind these
// interfaces; the manager holds plain pointers, valid while its project is
// open.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/MeasuringToolManager.h"

#include <glm/mat4x4.hpp>

#include <string>

class ObjectScene;

namespace StateSync {
class DynamicState;
}

class IMeasuringCore {
public:
    virtual ~IMeasuringCore() = default;

    // The client takes part in a session (states 2 and 3): the database is
    // then left alone.
    virtual bool IsActiveState() = 0;
    // The client's state (2 connected) and the narration player's (2
    // playing, 3 paused): their end makes the manager reload its lists.
    virtual int GetMultiplayerState() = 0;
    virtual int GetNarrationPlayerState() = 0;
    // Dynamic slots 14 and 15 of the world state.
    virtual void UpdateAngleMeasurements(const MeasuringToolManager::AngleList& angles) = 0;
    virtual void UpdateLengthMeasurements(const MeasuringToolManager::MeasurementList& measurements) = 0;
    // Set while the world state holds state applied from outside.
    virtual bool GetWorldStateHasChanged() = 0;
    // The dynamic slots; null where there is no world state.
    virtual const StateSync::DynamicState* GetWorldStateBuffer() = 0;
    // Where the labels are put to be grabbed; null where there is none.
    virtual ObjectScene* GetObjectScene() = 0;
};

// The owning project as its measurements see it.
class IMeasuringProject {
public:
    virtual ~IMeasuringProject() = default;
    // The placement's model matrix (model space to world) and its inverse;
    // the identity without a placement.
    virtual glm::mat4 GetModelMatrix() = 0;
    virtual glm::mat4 GetInverseModelMatrix() = 0;
    // The unit text of the distance labels and the scale bar.
    virtual std::string GetProjectUnit() = 0;
};
