#include "app/vrscene/ConfettiManager.h"

#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"

#include <algorithm>
#include <cmath>

void ConfettiManager::LaunchParty()
{
    ++m_partyCount;
    const glm::vec3 head = m_world ? m_world->GetWorldHeadPosition() : glm::vec3(0.0f);
    constexpr float kTurn = 6.2831853f / static_cast<float>(kBurstsPerParty);
    for (int i = 0; i < kBurstsPerParty; ++i) {
        const glm::vec3 out(std::cos(kTurn * static_cast<float>(i)), std::sin(kTurn * static_cast<float>(i)), 0.0f);
        ConfettiBurst burst;
        // The world's up is +z.
        burst.Init(head + kPartyRadius * out, out + glm::vec3(0.0f, 0.0f, 1.0f));
        m_bursts.push_back(burst);
    }
}

void ConfettiManager::Update(float seconds)
{
    if (!m_renderer)
        return;
    m_bursts.erase(std::remove_if(m_bursts.begin(), m_bursts.end(),
                                  [&](ConfettiBurst& burst) { return burst.Step(*m_renderer, seconds); }),
                   m_bursts.end());
}
