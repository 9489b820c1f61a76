// The time-line rules both key-frame tracks share, over an ordered map from
// start time (ms) to a key frame with an int `hold`: which key frame covers
// a time, which two a time falls between, adding, moving.
//
// Templates over the caller's map; reentrant.
#pragma once

#include "narration/KeyFrameTransform.h"

#include <iterator>
#include <map>

namespace Narration {

// A gap after a hold up to this long is a cut, not a transition.
inline constexpr int kShortestTransitionMs = 100;

// Where a time falls: the key frame whose value holds (`from`), and when the
// time lies in a transition (`blend`) the key frame it leads to (`to`)
// with the parameter s in [0, 1] and the transition's first time `end`.
template <typename Map>
struct KeyFrameSegment {
    typename Map::const_iterator from;
    typename Map::const_iterator to;
    bool blend = false;
    float s = 0.0f;
    int end = 0;
};

// `from` is the end of the map when it is empty.
template <typename Map>
KeyFrameSegment<Map> FindSegment(const Map& frames, int time)
{
    KeyFrameSegment<Map> segment;
    segment.from = frames.end();
    if (frames.empty())
        return segment;
    const auto next = frames.upper_bound(time);
    if (next == frames.end()) {
        segment.from = std::prev(frames.end());
        return segment;
    }
    if (next == frames.begin()) {
        segment.from = next;
        return segment;
    }
    const auto prev = std::prev(next);
    segment.from = prev;
    const int end = prev->first + prev->second.hold;
    if (end != next->first && time >= end && end + kShortestTransitionMs < next->first) {
        segment.to = next;
        segment.blend = true;
        segment.end = end;
        segment.s = static_cast<float>(time - end) / static_cast<float>(next->first - end);
    }
    return segment;
}

// The first key frame whose start is `time` or whose hold covers it.
template <typename Map>
typename Map::const_iterator FindCovering(const Map& frames, int time)
{
    for (auto frame = frames.begin(); frame != frames.end() && frame->first <= time; ++frame)
        if (frame->first == time || time < frame->first + frame->second.hold)
            return frame;
    return frames.end();
}

template <typename Map>
KeyFrameSpan SpanAt(const Map& frames, int time)
{
    const auto frame = FindCovering(frames, time);
    return frame == frames.end() ? KeyFrameSpan{} : KeyFrameSpan{frame->first, frame->second.hold};
}

template <typename Map>
int EndTimeOf(const Map& frames)
{
    return frames.empty() ? 0 : frames.rbegin()->first + frames.rbegin()->second.hold;
}

template <typename Map>
std::map<int, int> TimesOf(const Map& frames)
{
    std::map<int, int> times;
    for (const auto& [start, frame] : frames)
        times.emplace_hint(times.end(), start, frame.hold);
    return times;
}

// Stores `frame`'s value into the first key frame that starts at `time` or
// whose hold contains [time, time + hold] without reaching its end (its
// start and hold stay), else sets the entry at `time`. True when an entry
// was created. `assign` copies the value part.
template <typename Map, typename Assign>
bool InsertKeyFrame(Map& frames, int time, typename Map::mapped_type frame, Assign&& assign)
{
    for (auto existing = frames.begin(); existing != frames.end() && existing->first <= time; ++existing) {
        if (existing->first == time ||
            (existing->first < time && existing->first + existing->second.hold > time + frame.hold)) {
            assign(existing->second, std::move(frame));
            return false;
        }
    }
    frames.insert_or_assign(time, std::move(frame));
    return true;
}

template <typename Map>
bool MoveKeyFrameIn(Map& frames, int time, int newTime, int newHold)
{
    if (newTime < 0)
        return false;
    auto moved = frames.end();
    for (auto frame = frames.begin(); frame != frames.end() && frame->first <= time; ++frame) {
        if (frame->first == time || time < frame->first + frame->second.hold) {
            moved = frame;
            break;
        }
    }
    if (moved == frames.end())
        return false;
    if (moved != frames.begin()) {
        const auto p = std::prev(moved);
        if (newTime < p->first + p->second.hold || newTime == p->first)
            return false;
    }
    if (const auto n = std::next(moved); n != frames.end())
        if (n->first < newTime + newHold || n->first == newTime)
            return false;
    if (newTime == moved->first) {
        moved->second.hold = newHold;
        return true;
    }
    auto frame = std::move(moved->second);
    frames.erase(moved);
    frame.hold = newHold;
    frames.insert_or_assign(newTime, std::move(frame));
    return true;
}

} // namespace Narration
