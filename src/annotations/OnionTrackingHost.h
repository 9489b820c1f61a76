// What the onion series need of the application and of the projects above
// the annotations library, named here so that the library never includes
// their headers: the core's multiplayer client with its world state, and the
// owning project's current frame and placement. The projects implement both
// (projects/OnionTrackingLink.h); tests put doubles in their place.
//
// Ownership: the application and the projects own every object behind these
// interfaces; the manager holds a plain pointer to the core side, which
// stays valid while its project is open.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/OnionPointSeries.h"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <string>

namespace StateSync {
class DynamicState;
}

class IOnionTrackingCore {
public:
    virtual ~IOnionTrackingCore() = default;

    // The client takes part in a session (states 2 and 3): the database is
    // then left alone.
    virtual bool IsActiveState() = 0;
    // Publishes the hash of the series (the global block) and the series
    // themselves (their dynamic slot).
    virtual void UpdateMultiTrackingHash(const std::string& hash) = 0;
    virtual void UpdateMultiTrackingSeries(const OnionSeriesMap& series) = 0;

    // Set while the world state holds state applied from outside.
    virtual bool GetWorldStateHasChanged() = 0;
    // The hash of the series last published in the world state.
    virtual std::string GetWorldStateMultiTrackingHash() = 0;
    // The dynamic slots; null where there is no world state.
    virtual const StateSync::DynamicState* GetWorldStateBuffer() = 0;
};

// A project as its onion series see it; only volume projects have frames,
// the others draw no series.
class IOnionTrackingProject {
public:
    virtual ~IOnionTrackingProject() = default;
    virtual bool HasFrames() = 0;
    virtual int32_t GetCurrentFrameId() = 0;
    // The inverse of the placement's model matrix (identity without one).
    virtual glm::mat4 GetInverseModelMatrix() = 0;
};
