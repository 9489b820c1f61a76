// ITrack: one track of the key-frame manager, the camera's (0) or the world
// state's (1). This is the least the menus need until the narration
// subsystem's tracks are built: a track records the key frames it was asked
// to add (again) and is to be replaced, not wrapped.
//
// Ownership: the key-frame manager holds its tracks by shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include <vector>

class ITrack {
public:
    struct AddedKeyFrame {
        int time = 0;
        int hold = 0;
        bool keepCamera = false;
        bool operator==(const AddedKeyFrame& other) const
        {
            return time == other.time && hold == other.hold && keepCamera == other.keepCamera;
        }
    };

    virtual ~ITrack() = default;

    // The world-state track snapshots the current world state into the key
    // frame starting at `time`.
    virtual void AddKeyFrame(int time, int hold, bool keepCamera) { m_added.push_back({time, hold, keepCamera}); }

    const std::vector<AddedKeyFrame>& GetAddedKeyFrames() const { return m_added; }

private:
    std::vector<AddedKeyFrame> m_added;
};
