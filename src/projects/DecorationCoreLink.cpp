/*
 * Passes a project's arrow and box decorations to the multiplayer client and reads the session's
 * state back from it. The client is fetched from the core on each call, so updates made while
 * there is none are dropped here, not queued for later.
 */
#include "projects/DecorationCoreLink.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

IMultiplayerClient* DecorationCoreLink::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

bool DecorationCoreLink::IsActiveState()
{
    IMultiplayerClient* client = GetClient();
    return client && client->IsActiveState();
}

void DecorationCoreLink::UpdateArrowDecorations(const DecoratorToolManager::ArrowList& arrows)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateArrowDecorations(arrows);
}

void DecorationCoreLink::UpdateBoxDecorations(const DecoratorToolManager::BoxList& boxes)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateBoxDecorations(boxes);
}

bool DecorationCoreLink::GetWorldStateHasChanged()
{
    IMultiplayerClient* client = GetClient();
    return client && client->GetHasChanged();
}

const StateSync::DynamicState* DecorationCoreLink::GetWorldStateBuffer()
{
    IMultiplayerClient* client = GetClient();
    // Null means there is no client; otherwise this points at the state itself, so it must not
    // outlive it.
    return client ? &client->GetWorldState().Dynamic() : nullptr;
}
