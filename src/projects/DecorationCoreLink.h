// DecorationCoreLink: the application core as a project's decorations see it
// (annotations/DecorationHost.h), made of the core's multiplayer client and
// its world state.
//
// Ownership: each project makes one for its decorations manager, which owns
// it; it points at the core, which outlives the project.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/DecorationHost.h"

class IMultiplayerClient;
class IProjectCore;

class DecorationCoreLink : public IDecorationCore {
public:
    explicit DecorationCoreLink(IProjectCore* core) : m_core(core) {}

    // Without a client: no session, nothing published, no shared state.
    bool IsActiveState() override;
    void UpdateArrowDecorations(const DecoratorToolManager::ArrowList& arrows) override;
    void UpdateBoxDecorations(const DecoratorToolManager::BoxList& boxes) override;
    bool GetWorldStateHasChanged() override;
    const StateSync::DynamicState* GetWorldStateBuffer() override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
};
