// WorldStateTrack: the user's key frames, snapshots of the session's world
// state (global block and dynamic state). Between key frames the state is
// eased from one to the next (Narration::InterpolateWorldState); a key
// frame may spin the data whole turns about a pivot on the way to it.
// Applying puts the evaluated state in place of the session's, so every
// state processor takes it up on the next update. The key frames live in
// the project's database ("worldStateTrack"), rewritten after every edit.
//
// A stored record that cannot be read whole keeps the key frames read
// before the damage and is not written over until the user clears the
// track.
//
// Ownership: held by the key-frame manager, which it asks for its capture
// state and use-previous-camera flag; the host outlives both.
//
// Thread safety: application thread only.
#pragma once

#include "narration/ITrack.h"
#include "narration/KeyFrameTrackHost.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <vector>

class KeyFrameManager;

class WorldStateTrack : public ITrack {
public:
    // `manager` may be null (no capture, no use-previous-camera flag).
    WorldStateTrack(IKeyFrameTrackHost* host, KeyFrameManager* manager) : m_host(host), m_manager(manager) {}

    using ITrack::AddKeyFrame;

    // Replaces the key frames by the stored ones.
    void InjectDB(const ProjectIO::DBAccessor& db) override;
    // Snapshots the session's world state. Unless `keepCamera`, the camera
    // of the key frame at or before `time` replaces the snapshot's. With the
    // manager's use-previous-camera flag set the camera of the key frame
    // before `time` does (an empty track then only clears the flag).
    void AddKeyFrame(int time, int hold, bool keepCamera) override;
    bool MoveKeyFrame(int time, int newTime, int newHold) override;
    void DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int time) override;
    // The poses are evaluated again only when `time` differs from the last
    // drawn one, and the track is then applied once.
    void DrawIndicators(int time) override;
    // Replaces the session's world state by the state at `time` and points
    // the view (while capturing) and the current volume project there.
    // Nothing with an empty track.
    void Apply(int time) override;
    int GetEndTime() const override;
    KeyFrameSpan GetKeyFrame(int time) const override;
    std::map<int, int> GetKeyFrameTimes() const override;

    // The state at `time`, a copy sharing nothing with the key frames; a
    // default-constructed state (no blocks) when the track is empty.
    StateSync::WorldState Evaluate(int time) const;
    // Whether the state at `time` spins the data (RotationCount > 0).
    bool HasSpin(int time) const;

    const WorldStateKeyFrames& GetKeyFrames() const { return m_keyFrames; }
    bool IsRecordDamaged() const { return m_isRecordDamaged; }
    int GetLastDrawnTime() const { return m_lastDrawnTime; }

private:
    struct Pose {
        glm::vec3 position{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    };

    void Save();
    // The camera (user slot 0's head) at `time`, blended as Evaluate blends it.
    glm::mat4 CameraAt(int time) const;
    static Pose PoseOf(const glm::mat4& head);

    IKeyFrameTrackHost* m_host;
    KeyFrameManager* m_manager;
    WorldStateKeyFrames m_keyFrames;
    bool m_isRecordDamaged = false;
    std::vector<Pose> m_indicatorPoses;
    glm::vec3 m_currentPosition{0.0f};
    glm::quat m_currentRotation{1.0f, 0.0f, 0.0f, 0.0f};
    int m_lastDrawnTime = 0;
};
