/*
 * Flies a thrown point from the launch stored by SetLaunch and draws its path as separate short
 * line strips. Each Draw starts again from the launch point, advances the shared phase and lets
 * Step carry position and velocity through dashes and gaps in turn. Step records the floor
 * crossing as it flies, so the hit point belongs to the latest Draw that reached the floor.
 */
#include "tools/components/TeleportArc.h"

#include "render/GeometryRenderer.h"

#include <glm/geometric.hpp>

#include <cmath>

float TeleportArc::s_dashPhase = 0.0f;

namespace {

// The dash pattern's period, in phase units; the phase grows by a tenth of
// the frame time, so the pattern moves by one period every 0.6 s.
constexpr float kPhasePeriod = 0.06f;
constexpr float kPhaseSpeed = 0.1f;

} // namespace

void TeleportArc::SetLaunch(const glm::vec3& origin, const glm::vec3& direction)
{
    m_origin = origin;
    // The direction must not be zero, since it is divided by its length.
    m_direction = direction / glm::length(direction);
}

void TeleportArc::Step(glm::vec3& position, glm::vec3& velocity, float duration, int subSteps)
{
    const glm::vec3 start = position;
    const float h = duration / static_cast<float>(subSteps);
    for (int i = 0; i < subSteps; ++i) {
        velocity.z += kGravity * h;
        position += velocity * h;
    }
    if (start.z > 0.0f && position.z <= 0.0f) {
        // The crossing is interpolated on the straight line between the ends of the whole step,
        // not per sub-step: from z 0.3 to -0.1, s is 0.3 / 0.4 = 0.75.
        const float s = start.z / (start.z - position.z);
        m_hitPoint = start + (position - start) * s;
    }
}

void TeleportArc::AddDash(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to) const
{
    renderer.AddVertex(from, kVertexSize, glm::ivec4(m_color, 255));
    renderer.AddVertex(to, kVertexSize, glm::ivec4(m_color, 255));
    renderer.CommitLineStrip();
}

void TeleportArc::Draw(GeometryRenderer& renderer, float seconds)
{
    glm::vec3 position = m_origin;
    glm::vec3 velocity = m_direction * kLaunchSpeed;
    s_dashPhase += seconds * kPhaseSpeed;
    // A phase of 0.04 draws a tail of 0.01 s and then a full gap; a phase of 0.02 only leaves a
    // gap of 0.02 s before the first dash.
    float leadIn = 0.0f;
    if (s_dashPhase > kPhasePeriod) {
        s_dashPhase = 0.0f;
    } else if (s_dashPhase > kDashSeconds) {
        // The tail of a dash that began before the launch point.
        const glm::vec3 from = position;
        Step(position, velocity, s_dashPhase - kDashSeconds, kSubSteps);
        AddDash(renderer, from, position);
        leadIn = kDashSeconds;
    } else {
        leadIn = s_dashPhase;
    }
    Step(position, velocity, leadIn, kSubSteps);
    for (int dash = 0; dash < kMaxDashes; ++dash) {
        const glm::vec3 a = position;
        Step(position, velocity, kDashSeconds, kSubSteps);
        const glm::vec3 b = position;
        // A dash that ends below the floor is not drawn, but its Step has already moved the hit
        // point. The negated test also ends the loop on NaN.
        if (!(b.z >= 0.0f))
            break;
        Step(position, velocity, kDashSeconds, kSubSteps);
        AddDash(renderer, a, b);
    }
}
