// TeleportArc: the dashed ballistic arc of a teleport aim. From a launch
// point and direction it follows a throw at 6 m/s under gravity along -z,
// drawing dashes and gaps of 0.03 s of flight each through the glow-geometry
// renderer, at most 30 dashes, and notes where the path crosses the floor
// (z = 0) downward. One phase shared by all arcs moves the dashes along.
//
// Ownership: a plain value, held by its teleport component.
//
// Thread safety: application thread only (the dash phase is shared).
#pragma once

#include <glm/vec3.hpp>

class GeometryRenderer;

class TeleportArc {
public:
    static constexpr float kGravity = -9.8f;
    static constexpr float kLaunchSpeed = 6.0f;
    static constexpr float kDashSeconds = 0.03f;
    static constexpr int kMaxDashes = 30;
    static constexpr int kSubSteps = 5;
    static constexpr float kVertexSize = 0.005f;

    // Stores the origin and the direction made unit length.
    void SetLaunch(const glm::vec3& origin, const glm::vec3& direction);
    // Advances the dash phase by the frame time and draws the arc.
    void Draw(GeometryRenderer& renderer, float seconds);
    // Flies position and velocity for `duration` in `subSteps` equal steps;
    // a step that crosses the floor downward moves the hit point there.
    void Step(glm::vec3& position, glm::vec3& velocity, float duration, int subSteps);
    // Where the last crossing was; kept when no step crossed the floor.
    glm::vec3 GetHitPoint() const { return m_hitPoint; }
    // 0-255 per channel.
    void SetColor(const glm::ivec3& color) { m_color = color; }
    const glm::ivec3& GetColor() const { return m_color; }

    static float GetDashPhase() { return s_dashPhase; }
    static void SetDashPhase(float phase) { s_dashPhase = phase; }

private:
    // Adds a dash from `from` to `to` and commits it as one strip.
    void AddDash(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to) const;

    glm::vec3 m_hitPoint{0.0f};
    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_color{0};

    static float s_dashPhase;
};
