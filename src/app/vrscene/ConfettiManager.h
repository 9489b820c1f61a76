// ConfettiManager: the confetti the application throws to celebrate a
// finished task (a completed proofreading session). This is the least the
// tools need until the VR scene objects are built: LaunchParty records the
// party and throws a few ConfettiBursts around the user's head, which the
// manager keeps and steps into the renderer every frame until each has
// fallen. It is to be completed here, not wrapped.
//
// Ownership: the application core owns the one manager; the renderer and the
// world transform are the core's and outlive it.
//
// Thread safety: application thread only.
#pragma once

#include "render/ConfettiBurst.h"

#include <vector>

class GeometryRenderer;

namespace SB {
class VRWorldTransform;
}

class ConfettiManager {
public:
    // Bursts one party throws, spread on a ring around the head.
    static constexpr int kBurstsPerParty = 4;
    // How far from the head the bursts start, in metres.
    static constexpr float kPartyRadius = 0.5f;

    // Either may be null: without a world transform the party is thrown
    // around the origin, without a renderer nothing is drawn.
    ConfettiManager(GeometryRenderer* renderer, const SB::VRWorldTransform* world)
        : m_renderer(renderer), m_world(world)
    {
    }

    // Throws kBurstsPerParty bursts around the user's head, upwards and
    // outwards.
    void LaunchParty();
    // Steps every burst by `seconds` into the renderer and drops the
    // finished ones.
    void Update(float seconds);

    int GetPartyCount() const { return m_partyCount; }
    const std::vector<ConfettiBurst>& GetBursts() const { return m_bursts; }

private:
    GeometryRenderer* m_renderer;
    const SB::VRWorldTransform* m_world;
    std::vector<ConfettiBurst> m_bursts;
    int m_partyCount = 0;
};
