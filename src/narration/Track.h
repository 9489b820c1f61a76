// ITrack: one key-frame track of the key-frame manager (0 the camera, 1 the
// world state). This is the least the menus need until the narration
// subsystem's tracks are built: RecordedTrack keeps the key frames it was
// asked to record (time, hold, live camera) in call order, so that a test
// sees what a menu asked of it. Both are to be replaced here, not wrapped.
//
// Ownership: the key-frame manager shares its tracks (std::shared_ptr).
//
// Thread safety: application thread only.
#pragma once

#include <vector>

class ITrack {
public:
    virtual ~ITrack() = default;
    // Records the current state as the key frame at `timeMs` held for
    // `holdMs`, replacing one that covers that time.
    virtual void AddKeyFrame(int timeMs, int holdMs, bool liveCamera) = 0;
};

class RecordedTrack : public ITrack {
public:
    struct Call {
        int timeMs;
        int holdMs;
        bool liveCamera;
    };

    void AddKeyFrame(int timeMs, int holdMs, bool liveCamera) override
    {
        m_calls.push_back({timeMs, holdMs, liveCamera});
    }
    const std::vector<Call>& GetCalls() const { return m_calls; }

private:
    std::vector<Call> m_calls;
};
