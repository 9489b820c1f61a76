// Test helpers: fields of the world state that tests compare as a whole,
// read with the typed accessors.
#pragma once

#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include <glm/vec4.hpp>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace LumivoxTest {

inline constexpr size_t kSharedPlaneCount = StateSync::GlobalBlock::Cutplanes.size / sizeof(glm::vec4);

// The ten cut planes of the global block.
inline std::vector<glm::vec4> SharedCutplanes(const StateSync::WorldState& world)
{
    std::vector<glm::vec4> planes(kSharedPlaneCount);
    for (uint32_t i = 0; i < kSharedPlaneCount; ++i)
        planes[i] = world.Get<glm::vec4>(StateSync::GlobalBlock::Cutplanes, i);
    return planes;
}

// A plane list as the session carries it: ten planes, missing ones zeros.
inline std::vector<glm::vec4> AsSharedPlanes(std::vector<glm::vec4> planes)
{
    planes.resize(kSharedPlaneCount, glm::vec4(0.0f));
    return planes;
}

// The multi-tracking hash up to its terminating zero.
inline std::string SharedMultiTrackingHash(const StateSync::WorldState& world)
{
    const auto text = world.Get<std::array<char, StateSync::GlobalBlock::MultiTrackingHash.size>>(
        StateSync::GlobalBlock::MultiTrackingHash);
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

} // namespace LumivoxTest
