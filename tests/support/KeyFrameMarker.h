// Test helper: stands the key-frame clock on a world-state key frame and
// marks the session's world state after it was taken, so that a test sees
// whether something stored the state into that key frame again.
#pragma once

#include "narration/KeyFrameManager.h"

#include "statesync/WorldState.h"

#include <cstdint>

namespace LumivoxTest {

inline constexpr int32_t kWorldStateMarker = 77;

// A key frame at [start, start + hold) from the current world state without
// the marker (an existing one there takes that state), the clock at `start`,
// then the marker in the world state.
inline void StandOnWorldStateKeyFrame(KeyFrameManager& keyFrames, StateSync::WorldState& world, int start, int hold)
{
    world.Set(StateSync::GlobalBlock::SkyboxID, int32_t(-1));
    keyFrames.GetWorldStateTrack()->AddKeyFrame(start, hold, true);
    keyFrames.SetTime(start, false);
    world.Set(StateSync::GlobalBlock::SkyboxID, kWorldStateMarker);
}

// Whether the key frame starting at `start` holds the marked state.
inline bool KeyFrameHoldsMarker(const KeyFrameManager& keyFrames, int start)
{
    const WorldStateKeyFrames& frames = keyFrames.GetWorldStateTrack()->GetKeyFrames();
    const auto frame = frames.find(start);
    return frame != frames.end() &&
           frame->second.state.Get<int32_t>(StateSync::GlobalBlock::SkyboxID) == kWorldStateMarker;
}

} // namespace LumivoxTest
