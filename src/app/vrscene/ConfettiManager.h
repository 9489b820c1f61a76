// ConfettiManager: the confetti of a shared session, drawn as glow points
// through the core's renderer. Three sources add ConfettiBursts:
// - the local stream: one burst per frame from the emitter object (the
//   controller the session tools attach while the confetti action runs);
// - the synchronised streams: one burst per frame from the first or the
//   second hand of every other user whose ConfettiBuffer entry says so;
// - a party: 48 bursts on the border of a 7 x 7 grid in the room, whenever
//   the synchronised PartyMode time changes to a new non-zero value, or on
//   LaunchParty (the counting tool celebrates a finished session).
// Every burst is stepped into the renderer each frame until it has fallen.
//
// A user's stream flags change only when the user's ConfettiBuffer time
// changes: a non-zero time starts the stream of the hand its flag names, 0
// stops it. The second hand takes precedence. While connected, the own
// entry never streams: the local stream comes from the emitter.
//
// Ownership: the application core owns the one manager and outlives it; the
// emitter is shared with the tool that attached it. A manager made over a
// renderer and a world transform alone has no synchronised inputs.
//
// Thread safety: application thread only.
#pragma once

#include "render/ConfettiBurst.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <memory>
#include <vector>

class Core;
class GeometryRenderer;
class InteractiveObject;
class VRController;

namespace SB {
class VRWorldTransform;
}

class ConfettiManager {
public:
    static constexpr int kUserCount = 32;
    // A party: two bursts on each of the 24 border cells of a 7 x 7 grid.
    static constexpr int kPartyGrid = 7;
    static constexpr int kBurstsPerCell = 2;
    static constexpr int kBurstsPerParty = 48;

    // The application's manager: the renderer, the world transform, the
    // session client and the narration player are the core's.
    explicit ConfettiManager(Core* core);
    // Without synchronised inputs; either may be null: without a world
    // transform the emitter's pose is taken as it stands, without a renderer
    // nothing is drawn.
    ConfettiManager(GeometryRenderer* renderer, const SB::VRWorldTransform* world)
        : m_renderer(renderer), m_world(world)
    {
    }
    ~ConfettiManager();
    ConfettiManager(const ConfettiManager&) = delete;
    ConfettiManager& operator=(const ConfettiManager&) = delete;

    // Adds the party's 48 bursts, each drawn once at its start.
    void LaunchParty();
    // Once per frame: the local stream, the synchronised inputs (when the
    // world state changed or a narration plays), then every burst stepped
    // by `seconds` and the finished ones dropped.
    void Update(float seconds);

    // The object the local stream leaves from, and the controller it
    // follows (null when it follows none); a null emitter detaches both.
    // The controller is only compared (GetEmitterController), never
    // followed: a tool asks whether the stream is its own hand's.
    void SetEmitterObject(std::shared_ptr<InteractiveObject> emitter, const VRController* controller = nullptr)
    {
        m_emitterController = emitter ? controller : nullptr;
        m_emitter = std::move(emitter);
    }
    const std::shared_ptr<InteractiveObject>& GetEmitterObject() const { return m_emitter; }
    const VRController* GetEmitterController() const { return m_emitterController; }

    // Whether user `slot` streams from its first or its second hand.
    bool IsStreaming(int slot, bool secondHand) const
    {
        return (secondHand ? m_secondHandStream : m_firstHandStream)[static_cast<size_t>(slot)];
    }
    int GetPartyCount() const { return m_partyCount; }
    const std::vector<ConfettiBurst>& GetBursts() const { return m_bursts; }

private:
    // A burst from `position` along the matrix's -Z axis, drawn once.
    void AddStreamBurst(const glm::vec3& position, const glm::mat4& orientation);
    void AddBurst(const glm::vec3& position, const glm::vec3& direction);
    void ReadSynchronisedInputs();
    GeometryRenderer* Renderer();
    const SB::VRWorldTransform* World() const;

    std::vector<ConfettiBurst> m_bursts;
    Core* m_core = nullptr;
    GeometryRenderer* m_renderer = nullptr;
    const SB::VRWorldTransform* m_world = nullptr;
    std::array<double, kUserCount> m_lastUserTime{};
    double m_lastPartyTime = 0.0;
    std::shared_ptr<InteractiveObject> m_emitter;
    const VRController* m_emitterController = nullptr;
    std::array<bool, kUserCount> m_firstHandStream{};
    std::array<bool, kUserCount> m_secondHandStream{};
    int m_partyCount = 0;
    // Where bursts are stepped without a renderer.
    std::unique_ptr<GeometryRenderer> m_scratch;
};
