#include "render/ConfettiBurst.h"

#include "render/GeometryRenderer.h"

#include "foundation/Palette.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <random>

void ConfettiBurst::Init(const glm::vec3& burstOrigin, const glm::vec3& burstDirection)
{
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<float> spread(-0.25f, 0.25f);
    origin = burstOrigin;
    const float length = glm::length(burstDirection);
    direction = length > 0.0f && std::isfinite(length) ? burstDirection / length : glm::vec3(0.0f);
    for (glm::vec3& offset : offsets) {
        offset.x = spread(generator);
        offset.y = spread(generator);
        offset.z = spread(generator);
    }
    offsets.back().z = 0.25f;
    time = 0.0f;
}

bool ConfettiBurst::Step(GeometryRenderer& renderer, float timeStep)
{
    time += timeStep * 0.1f;
    // Fast at first, slowing down: 110 at the start, 11 at time 0.5.
    const float speed = std::pow(100.0f, 1.0f - 2.0f * time) + 10.0f;
    const float fall = 29.4f * time * time;
    glm::vec3 position(0.0f);
    for (int j = 0; j < kParticleCount; ++j) {
        const glm::vec3 velocity = (offsets[static_cast<size_t>(j)] + direction) * speed;
        position = origin + time * velocity - glm::vec3(0.0f, 0.0f, fall);
        if (position.z > kFloorHeight)
            renderer.AddVertex(position, 0.005f, glm::ivec4(glm::ivec3(GetPaletteColor(j)), 255));
    }
    renderer.CommitPoints();
    // A particle that is no longer a number never reaches the floor; such a
    // burst is over too, or it would be stepped for ever.
    return !(position.z > kFloorHeight);
}
