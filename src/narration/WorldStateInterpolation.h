// The in-between world state of a key-frame transition: transforms blended
// as position, rotation and scale, the data spun about the next key frame's
// pivot, cut planes turned, the region of interest, the surface opacity, the
// transfer-function lists and the render settings' numbers eased; what is
// not blended is the earlier key frame's, or a reset state's.
//
// Free functions over copies; the key frames given are never changed.
// Reentrant.
#pragma once

#include "statesync/WorldState.h"

#include <json/value.h>

namespace Narration {

// The eased parameter of a transition: 3s^2 - 2s^3.
float EaseTransition(float s);

// The state at `time` of the transition from `from` (whose hold ends at
// `end`) to `to` (starting at `toStart`); end <= time <= toStart and
// end < toStart. The result is marked changed.
StateSync::WorldState InterpolateWorldState(int end, const StateSync::WorldState& from, int toStart,
                                            const StateSync::WorldState& to, int time);
// The same into `result` (neither `from` nor `to`), which is made a reset
// state first; its counter stays, and blocks it alone holds are reused.
void InterpolateWorldStateInto(int end, const StateSync::WorldState& from, int toStart,
                               const StateSync::WorldState& to, int time, StateSync::WorldState& result);

// Render-setting documents: every member of `from` whose value holds one to
// four numbers becomes the eased blend (by `h`) with the member of `to` of
// the same name, written as the stream writes floats, separated by single
// spaces; a member of another count becomes "". A member that `to` lacks
// stays as it is. A null side gives the other.
Json::Value InterpolateUniformsJson(const Json::Value& from, const Json::Value& to, float h);

} // namespace Narration
