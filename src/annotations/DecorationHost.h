// What the decorations need of the application core, named here so that the
// annotations library never includes its headers: the multiplayer client
// (whether this user takes part in a session, and the publishing of both
// lists) and its world state. The projects implement it from the core;
// tests put recording doubles in its place.
//
// Ownership: the decorations manager owns the one it is given; everything
// behind it belongs to the application.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/DecoratorToolManager.h"

namespace StateSync {
class DynamicState;
}

class IDecorationCore {
public:
    virtual ~IDecorationCore() = default;

    // The client takes part in a session (states 2 and 3): the database is
    // then left alone.
    virtual bool IsActiveState() = 0;
    // Dynamic slots 9 and 10 of the world state.
    virtual void UpdateArrowDecorations(const DecoratorToolManager::ArrowList& arrows) = 0;
    virtual void UpdateBoxDecorations(const DecoratorToolManager::BoxList& boxes) = 0;

    // Set while the world state holds state applied from outside (a session,
    // a narration, a key-frame track) that the frame's projects take over.
    virtual bool GetWorldStateHasChanged() = 0;
    // The dynamic slots; null where there is no world state.
    virtual const StateSync::DynamicState* GetWorldStateBuffer() = 0;
};
