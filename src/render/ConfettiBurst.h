// ConfettiBurst: 20 coloured glow points thrown out from a point and falling
// under gravity, drawn into a GeometryRenderer one step per frame until the
// last of them has fallen below the floor.
//
// Ownership: a plain value; the VR scene's confetti manager keeps its bursts
// from Init until the Step that reports them finished.
//
// Thread safety: none; Init draws from a per-thread random generator.
#pragma once

#include <glm/vec3.hpp>

#include <array>

class GeometryRenderer;

struct ConfettiBurst {
    static constexpr int kParticleCount = 20;
    // Particles at or below this height are no longer drawn; the burst is
    // finished once the last particle is there.
    static constexpr float kFloorHeight = -0.5f;

    // Stores the origin and the normalised direction (a zero direction stays
    // zero), draws every offset component uniformly from [-0.25, 0.25] with
    // the last particle's z fixed at 0.25, and starts at time 0.
    void Init(const glm::vec3& burstOrigin, const glm::vec3& burstDirection);
    // Advances the burst by `timeStep` and adds every particle above the
    // floor as a glow point in its palette colour. True when the burst has
    // finished (the last particle is on or below the floor, or lost).
    bool Step(GeometryRenderer& renderer, float timeStep);

    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};
    std::array<glm::vec3, kParticleCount> offsets{};
    float time = 0.0f;
};
