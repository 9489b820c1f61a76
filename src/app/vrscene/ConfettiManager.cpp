/*
 * Collects confetti bursts from an emitter object, from other users' hands and from parties, and
 * steps them through one renderer until they end. Update drives a frame: it adds the emitter's
 * burst, lets ReadSynchronisedInputs add those the world state asks for, then steps the whole
 * list. All sources meet in AddBurst, which draws a burst once before keeping it. Renderer and
 * World choose between the core's objects and those given to the constructor.
 */
#include "app/vrscene/ConfettiManager.h"

#include "app/core/Core.h"

#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "render/GeometryRenderer.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/InteractiveObject.h"
#include "foundation/VRWorldTransform.h"

#include <algorithm>

ConfettiManager::ConfettiManager(Core* core) : m_core(core) {}

ConfettiManager::~ConfettiManager() = default;

// Falls back to a renderer of its own, so that bursts still move and end when there is none to
// draw with. Clearing it at each call keeps the points of earlier steps from piling up.
GeometryRenderer* ConfettiManager::Renderer()
{
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : m_renderer;
    if (renderer)
        return renderer;
    if (!m_scratch)
        m_scratch = std::make_unique<GeometryRenderer>(0);
    m_scratch->Clear(false);
    return m_scratch.get();
}

const SB::VRWorldTransform* ConfettiManager::World() const
{
    return m_core ? m_core->GetVRWorldTransform() : m_world;
}

void ConfettiManager::AddBurst(const glm::vec3& position, const glm::vec3& direction)
{
    ConfettiBurst burst;
    burst.Init(position, direction);
    // Drawn at its start in the frame it is made; a burst that is over at
    // once (its particles are no numbers) is not kept.
    if (!burst.Step(*Renderer(), 0.0f))
        m_bursts.push_back(burst);
}

void ConfettiManager::AddStreamBurst(const glm::vec3& position, const glm::mat4& orientation)
{
    AddBurst(position, -glm::vec3(orientation[2]));
}

void ConfettiManager::LaunchParty()
{
    ++m_partyCount;
    for (int i = 0; i < kPartyGrid; ++i) {
        for (int j = 0; j < kPartyGrid; ++j) {
            // Of the 49 cells the 25 with both indices from 1 to 5 are skipped, which leaves the
            // 24 of the border. Columns run from -2 to 2 (6 * 0.6666667 - 2), rows from -2 to
            // 2.02.
            const bool inner = i >= 1 && i <= kPartyGrid - 2 && j >= 1 && j <= kPartyGrid - 2;
            if (inner)
                continue;
            // The rows are 0.67 apart, a little more than the columns.
            const glm::vec3 position(static_cast<float>(i) * 0.6666667f - 2.0f, static_cast<float>(j) * 0.67f - 2.0f,
                                     0.0f);
            for (int k = 0; k < kBurstsPerCell; ++k)
                AddBurst(position, glm::vec3(0.0f, 0.0f, 1.0f));
        }
    }
}

void ConfettiManager::ReadSynchronisedInputs()
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    const bool playing = m_core->GetNarrationPlayerState() == NarrationPlayer::kPlaying;
    if (!client->GetHasChanged() && !playing)
        return;
    const StateSync::WorldState& shared = client->GetWorldState();
    if (!shared.HasBlocks())
        return;
    namespace G = StateSync::GlobalBlock;

    const double party = shared.Get<double>(G::PartyMode);
    // A return to 0 leaves the remembered time alone: the sequence 12.5, 0, 12.5 launches one
    // party.
    if (party != m_lastPartyTime && party != 0.0) {
        m_lastPartyTime = party;
        LaunchParty();
    }

    const bool connected = client->GetState() == MultiplayerClient::kStateConnected;
    const int own = client->GetUserId();
    // The index given to Get counts elements of the requested type, so the time's is in doubles
    // while the flag's is in bytes.
    constexpr uint32_t kTimesPerEntry = G::kConfettiStride / sizeof(double);
    for (int n = 0; n < kUserCount; ++n) {
        const auto slot = static_cast<size_t>(n);
        const auto entry = static_cast<uint32_t>(n);
        const double time = shared.Get<double>(G::ConfettiBuffer, entry * kTimesPerEntry);
        const bool secondHand = shared.Get<uint8_t>(G::ConfettiBuffer, entry * G::kConfettiStride + G::kConfettiOnOffset) != 0;
        // Only the named hand's flag is written, so both can be set at once. The own entry is
        // tracked too, before it is skipped below.
        if (time != m_lastUserTime[slot]) {
            (secondHand ? m_secondHandStream : m_firstHandStream)[slot] = time != 0.0;
            m_lastUserTime[slot] = time;
        }
        if (connected && n == own)
            continue;
        // The hands as the world state holds them: before a peer has sent
        // its hands they are all zeros, which the burst throws straight
        // down and ends like any other.
        if (m_secondHandStream[slot]) {
            const glm::mat4 hand = shared.Get<glm::mat4>(G::SecondHandTransforms, entry);
            AddStreamBurst(glm::vec3(hand[3]), hand);
        } else if (m_firstHandStream[slot]) {
            const glm::mat4 hand = shared.Get<glm::mat4>(G::FirstHandTransforms, entry);
            AddStreamBurst(glm::vec3(hand[3]), hand);
        }
    }
}

void ConfettiManager::Update(float seconds)
{
    if (m_emitter) {
        glm::vec3 position = m_emitter->GetPosition();
        glm::mat4 orientation = m_emitter->GetRotation();
        if (const SB::VRWorldTransform* world = World()) {
            position = world->ToWorldPoint(position);
            orientation = world->ToWorldMatrix(orientation);
        }
        AddStreamBurst(position, orientation);
    }
    ReadSynchronisedInputs();
    GeometryRenderer& renderer = *Renderer();
    // The predicate moves the burst, and its true result drops it. Bursts added earlier in this
    // call are stepped here too.
    m_bursts.erase(std::remove_if(m_bursts.begin(), m_bursts.end(),
                                  [&](ConfettiBurst& burst) { return burst.Step(renderer, seconds); }),
                   m_bursts.end());
}
