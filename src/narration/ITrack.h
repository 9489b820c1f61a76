// ITrack: one time line of key frames of the key-frame manager, the camera's
// (index 0, CameraTrack) or the world state's (index 1, WorldStateTrack).
// Each key frame has a start and a hold in whole ms; inside a hold the
// track's value is that key frame's, between a hold's end and the next start
// it is blended, or held when the gap is 100 ms or less.
//
// The two kinds differ in how a key frame is added: the camera track takes
// a pose (the matrix overload), the world-state track snapshots the session
// (the flag overload). Each logs the other overload as not implemented.
//
// Ownership: the key-frame manager holds its tracks by shared pointer; a
// track holds a copy of the project's database accessor once given one.
//
// Thread safety: application thread only.
#pragma once

#include "narration/KeyFrameTransform.h"

#include "projectstore/DBAccessor.h"

#include <glm/mat4x4.hpp>

#include <map>

class ITrack {
public:
    ITrack() = default;
    virtual ~ITrack();
    ITrack(const ITrack&) = delete;
    ITrack& operator=(const ITrack&) = delete;

    // Keeps a copy of the accessor and loads the track's record.
    virtual void InjectDB(const ProjectIO::DBAccessor& db) = 0;
    // Adds a key frame, or stores the value into the key frame that starts
    // at `time` or whose hold covers [time, time + hold). Not implemented
    // here: the error is logged and nothing changes.
    virtual void AddKeyFrame(int time, int hold, const glm::mat4& transform);
    virtual void AddKeyFrame(int time, int hold, bool keepCamera);
    // Moves the key frame found for `time` to `newTime` with `newHold`;
    // false, with nothing moved, when it would overlap a neighbour's hold,
    // land on its start, go below 0, or no key frame is found.
    virtual bool MoveKeyFrame(int time, int newTime, int newHold) = 0;
    virtual void DeleteAllKeyFrames() = 0;
    // Removes the key frame GetKeyFrame finds for `time`, if any.
    virtual void DeleteKeyFrame(int time) = 0;
    // Draws a camera indicator per key frame and one at `time`.
    virtual void DrawIndicators(int time) = 0;
    // Puts the track's value at `time` into effect.
    virtual void Apply(int time) = 0;
    // Start + hold of the last key frame; 0 when empty.
    virtual int GetEndTime() const = 0;
    // The first key frame whose start is `time` or whose hold covers it
    // (the hold's end excluded); (-1, -1) when none.
    virtual KeyFrameSpan GetKeyFrame(int time) const = 0;
    // Each key frame's start and hold.
    virtual std::map<int, int> GetKeyFrameTimes() const = 0;

protected:
    ProjectIO::DBAccessor m_dbAccessor;
};
