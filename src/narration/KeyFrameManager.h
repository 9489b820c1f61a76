// KeyFrameManager: the application-wide owner of key-frame animation: the
// clock of the time line (whole milliseconds), the two tracks (0 the
// camera's, which holds the intro flight; 1 the world state's, with the
// user's key frames stored in the project database), the modes that play
// them, the switch into and out of capture quality while a key-frame movie
// is recorded, and the rotation handle with which the user places the pivot
// of a spinning key frame.
//
// Modes follow from the flags: idle (the time is set from outside, the
// world-state track's indicators are drawn), intro and key-frame sequence
// (the clock advances with Update and loops at the track's end), capture
// requested (the clock stands still until the capture manager starts the
// capture) and capturing (the capture manager sets the time every frame
// from the video's clock).
//
// It implements the projects' host interface (IKeyFrameManager), so this
// library links the projects.
//
// Ownership: the application core owns the one manager; the host outlives
// it. The rotation handle stays in the host's object scene for the
// manager's life.
//
// Thread safety: application thread only.
#pragma once

#include "narration/CameraTrack.h"
#include "narration/ITrack.h"
#include "narration/KeyFrameTrackHost.h"
#include "narration/WorldStateTrack.h"

#include "projects/ProjectHost.h"
#include "projectstore/DBAccessor.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <utility>
#include <vector>

class InteractivePoint;
class ITransformation;

namespace SB {
class Texture;
}

class KeyFrameManager : public IKeyFrameManager {
public:
    // The camera's track and the track of world states.
    static constexpr int kCameraTrack = 0;
    static constexpr int kWorldStateTrack = 1;
    // The time line shown to the user is never shorter.
    static constexpr int kMinTotalTime = 10000;

    // `host` (the application core) gives the tracks and the manager the
    // world state, the camera, the projects and the application objects;
    // null leaves them without (they then add no world-state key frame and
    // move nothing).
    explicit KeyFrameManager(IKeyFrameTrackHost* host = nullptr);
    ~KeyFrameManager() override;
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // --- Time and tracks ---
    int GetTime() override { return m_time; }
    int GetLastTime() const { return m_lastTime; }
    int GetTotalTime() const { return m_totalTime; }
    // The largest end time (start + hold of the last key frame) of the
    // world-state track and, only while the intro plays, of the camera
    // track; 0 when both are empty.
    int GetEndTime() override;
    // A negative time is ignored. With `apply` the playing track's value at
    // the time is put into effect; the time series and the region of
    // interest follow the time.
    void SetTime(int time, bool apply) override;
    // Moves the key frame at the current time of `track` to `time` and every
    // later one by the same amount; the time follows. Nothing when the
    // first move is refused.
    void SetTimeAndMoveKeyFrame(int track, int time);
    // The next (or previous) key-frame start of `track`; nothing without
    // one in that direction.
    void JumpTimeToKeyFrame(int track, bool forward);
    // Null for any other index.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int index) const;
    const std::shared_ptr<CameraTrack>& GetCameraTrack() const { return m_cameraTrack; }
    const std::shared_ptr<WorldStateTrack>& GetWorldStateTrack() const { return m_worldStateTrack; }
    // (start, hold) of the track's key frame covering the current time, or
    // (-1, -1).
    std::pair<int, int> GetKeyFrameTime(int track) const;
    void DeleteCurrentKeyFrame(int track);
    // Clears the world-state track and the main project's region of
    // interest; the time goes to 0.
    void DeleteAllKeyFrames();
    // Drops the user's key frames (a project closes).
    void ResetUserKeyFrames() override;
    // Keeps the project's database and loads its key frames into the
    // world-state track (the camera track never gets a database).
    void InjectDB(const ProjectIO::DBAccessor& db) override;
    // The intro's camera flight: one key frame (hold 0) per pose at the
    // intro's fixed times; poses past the ninth are ignored.
    void AddIntroKeyFrames(const std::vector<glm::mat4>& poses);
    // Once per frame with the frame time: plays or idles, then tends the
    // rotation handle.
    void Update(float seconds) override;

    // A menu changed the world state: the world-state key frame covering the
    // current time, if any, is recorded again with it.
    void UpdateWorldStateKeyFrame();
    void StoreWorldStateInCurrentKeyFrame() override { UpdateWorldStateKeyFrame(); }

    // --- Flags ---
    bool GetPlayIntroSequence() override { return m_playIntroSequence; }
    // Switching off puts the time to 0.
    void SetPlayIntroSequence(bool play);
    bool GetPlayKeyFrameSequence() override { return m_playKeyFrameSequence; }
    // Switching off rounds the time down to a multiple of 100.
    void SetPlayKeyFrameSequence(bool play);
    bool GetShouldStartCapture() const { return m_shouldStartCapture; }
    void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
    bool GetIsCapturing() override { return m_isCapturing; }
    // On: with "useHighDataQuality" the projects switch to capture quality
    // (menus closed, high-quality traversal, finest stride, no foveation).
    // Off: the time is rounded down to a multiple of 100 and the projects
    // get their own settings back.
    void SetIsCapturing(bool on);
    bool GetShowIndicators() const { return m_showIndicators; }
    void SetShowIndicators(bool show) { m_showIndicators = show; }
    // The next world-state key frame added takes the camera of the key
    // frame before it; the track clears the flag.
    bool GetUsePrevCamera() const { return m_usePrevCamera; }
    void SetUsePrevCamera(bool use) { m_usePrevCamera = use; }
    // The key-frame menus of the two hands rebuild; each clears its half.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    // Either half set also recomputes the total time.
    void SetAreMenusDirty(bool first, bool second) override;
    bool GetShowRotationHandle() const { return m_showRotationHandle; }
    void SetShowRotationHandle(bool show);

    // --- Capture and view ---
    // Saves the project's "Stride" (setting it to its minimum) and its
    // foveation switch, unless saved values are waiting to be restored: a
    // second save would keep capture values over the user's.
    void SaveStrideAndFoveation(VoxelProject* project) override;
    // Turns the view back to its start: on the desktop the application's
    // reset; in a head set the user's heading becomes +y, the head at x = 0
    // half a unit before the main project's far edge.
    void ResetCameraTransformation();
    // The handle's direction in the main project's coordinates; (0, 0, 0)
    // without a main project.
    glm::vec3 GetRotationDirection() const;
    const std::shared_ptr<InteractivePoint>& GetPivotPoint() const { return m_pivotPoint; }
    float GetSavedStride() const { return m_savedStride; }
    // The project's database (an accessor without one before InjectDB).
    const ProjectIO::DBAccessor& GetDBAccessor() const { return m_dbAccessor; }

private:
    void RecomputeTotalTime();
    // Track 0 while the intro plays, else track 1, at the current time.
    void ApplyPlayingTrack();
    void StepTimeSeries();
    void SynchroniseRegionOfInterest();
    void UpdateRotationHandle(BaseProject& main);
    void DrawRotationHandle(BaseProject& main, ITransformation& placement);
    void RestoreStrideAndFoveation(VoxelProject* project);
    IProjectCore* GetCore() const { return m_host ? m_host->GetProjectCore() : nullptr; }
    VoxelProject* GetMainVoxelProject() const;
    VoxelProject* GetAttachedProject() const { return m_host ? m_host->GetAttachedProject() : nullptr; }

    IKeyFrameTrackHost* m_host;
    ProjectIO::DBAccessor m_dbAccessor;
    std::shared_ptr<CameraTrack> m_cameraTrack;
    std::shared_ptr<WorldStateTrack> m_worldStateTrack;
    std::vector<std::shared_ptr<ITrack>> m_tracks;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_shouldStartCapture = false;
    bool m_isCapturing = false;
    bool m_showIndicators = true;
    bool m_usePrevCamera = false;
    int m_time = 0;
    int m_lastTime = 0;
    int m_totalTime = kMinTotalTime;
    float m_timeRemainder = 0.0f;
    float m_savedStride = -1.0f;
    float m_savedAttachedStride = -1.0f;
    bool m_savedFoveated = false;
    bool m_savedAttachedFoveated = false;
    // Values of that project are saved and wait to be restored.
    bool m_hasSaved = false;
    bool m_hasSavedAttached = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::shared_ptr<InteractivePoint> m_pivotPoint;
    // Rendered at the first drawing of the handle, when the label factory
    // has its render target.
    std::shared_ptr<SB::Texture> m_pivotLabelTexture;
    glm::ivec2 m_pivotLabelSize{0};
    bool m_wasPivotHovered = false;
    bool m_showRotationHandle = false;
};
