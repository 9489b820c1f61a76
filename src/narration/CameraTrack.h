// CameraTrack: key frames of camera poses, blended linearly (position and
// scale straight, rotation along the shorter arc). The application's intro
// flight is one; it lives in memory until a database is injected, from
// then on every edit rewrites its record ("cameraValueTrack").
//
// Ownership: held by the key-frame manager; the host outlives it.
//
// Thread safety: application thread only.
#pragma once

#include "narration/ITrack.h"
#include "narration/KeyFrameTrackHost.h"

class CameraTrack : public ITrack {
public:
    explicit CameraTrack(IKeyFrameTrackHost* host) : m_host(host) {}

    using ITrack::AddKeyFrame;

    // Deletes the older record "cameraTrack" and loads "cameraValueTrack".
    void InjectDB(const ProjectIO::DBAccessor& db) override;
    // The pose's position (fourth column) and rotation, scale 1.
    void AddKeyFrame(int time, int hold, const glm::mat4& transform) override;
    bool MoveKeyFrame(int time, int newTime, int newHold) override;
    void DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int time) override;
    void DrawIndicators(int time) override;
    // Turns the view to the pose (unless the desktop shows the virtual
    // display and the screen saver is off) and moves the main volume
    // project's viewer position there.
    void Apply(int time) override;
    int GetEndTime() const override;
    KeyFrameSpan GetKeyFrame(int time) const override;
    std::map<int, int> GetKeyFrameTimes() const override;

    // The pose at `time`; the default record when the track is empty.
    KeyFrameTransform Evaluate(int time) const;
    bool IsPersisted() const { return m_isPersisted; }

private:
    void Save();

    IKeyFrameTrackHost* m_host;
    bool m_isPersisted = false;
    // Set when the stored record could not be read whole: it is not
    // overwritten by what was read of it until the track is cleared.
    bool m_isRecordDamaged = false;
    CameraKeyFrames m_keyFrames;
};
