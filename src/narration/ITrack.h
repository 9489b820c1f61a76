// ITrack: one track of the key-frame manager, the camera's (0) or the world
// state's (1). This is the least the menus and tools need until the
// narration subsystem's tracks are built: a track records the key frames it
// was asked to add or to update and is to be replaced, not wrapped.
//
// Ownership: the key-frame manager holds its tracks by shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include <algorithm>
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

    // The world-state track stores the current world state into its key
    // frame starting at `time`, which takes `hold` and `keepCamera`. A time
    // at which no key frame starts changes nothing.
    virtual void UpdateKeyFrame(int time, int hold, bool keepCamera)
    {
        const auto frame = std::find_if(m_added.rbegin(), m_added.rend(),
                                        [time](const AddedKeyFrame& added) { return added.time == time; });
        if (frame == m_added.rend())
            return;
        frame->hold = hold;
        frame->keepCamera = keepCamera;
        m_updated.push_back({time, hold, keepCamera});
    }

    // The key frames in the order they were added, as last updated.
    const std::vector<AddedKeyFrame>& GetAddedKeyFrames() const { return m_added; }
    // The updates that found their key frame, in order.
    const std::vector<AddedKeyFrame>& GetUpdatedKeyFrames() const { return m_updated; }

private:
    std::vector<AddedKeyFrame> m_added;
    std::vector<AddedKeyFrame> m_updated;
};
