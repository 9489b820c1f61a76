// Test helper: stands the key-frame clock on a world-state key frame and
// marks the session's world state after it was taken, so that a test sees
// whether something stored the state into that key frame again.
#pragma once

#include "narration/KeyFrameManager.h"

#include "statesync/WorldState.h"

#include <cstdint>
#include <functional>

namespace LumivoxTest {

inline constexpr int32_t kWorldStateMarker = 77;

// Marks the session's world state, as a user's change after the key frame
// was applied would.
inline void MarkWorldState(StateSync::WorldState& world)
{
    world.Set(StateSync::GlobalBlock::SkyboxID, kWorldStateMarker);
}

// A key frame at [start, start + hold) from the current world state without
// the marker (an existing one there takes that state), the clock at `start`,
// then the marker in the world state. A frame that follows a change of time
// applies the key frame over the session's state: where the test runs the
// application's frames, `frame` runs one before the marker is set.
inline void StandOnWorldStateKeyFrame(KeyFrameManager& keyFrames, StateSync::WorldState& world, int start, int hold,
                                      const std::function<void()>& frame = {})
{
    world.Set(StateSync::GlobalBlock::SkyboxID, int32_t(-1));
    keyFrames.GetWorldStateTrack()->AddKeyFrame(start, hold, true);
    keyFrames.SetTime(start, false);
    if (frame)
        frame();
    MarkWorldState(world);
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
