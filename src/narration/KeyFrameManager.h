// KeyFrameManager: the key frames of narrations and video captures. Its two
// tracks are the real ones (0 the camera's, 1 the world state's, which
// loads the project's key frames when a project opens); the clock, playing
// and capture are still the least the projects and the menus need until
// the manager of this subsystem is built, and are to be replaced here, not
// wrapped. It implements the projects' host interface (IKeyFrameManager),
// so this library links the projects.
//
// Ownership: the application core owns the one manager.
//
// Thread safety: application thread only.
#pragma once

#include "narration/CameraTrack.h"
#include "narration/ITrack.h"
#include "narration/KeyFrameTrackHost.h"
#include "narration/WorldStateTrack.h"

#include "projects/ProjectHost.h"

#include <array>
#include <memory>
#include <utility>

class KeyFrameManager : public IKeyFrameManager {
public:
    // `host` (the application core) gives the tracks the world state, the
    // camera and the projects; null leaves them without (they then add no
    // world-state key frame and move nothing).
    explicit KeyFrameManager(IKeyFrameTrackHost* host = nullptr)
        : m_cameraTrack(std::make_shared<CameraTrack>(host)),
          m_worldStateTrack(std::make_shared<WorldStateTrack>(host, this)),
          m_tracks{m_cameraTrack, m_worldStateTrack}
    {
    }
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    void ResetUserKeyFrames() override { ++m_resetCount; }
    bool GetIsCapturing() override { return m_isCapturing; }
    void Update(float dt) override
    {
        (void)dt;
        ++m_updateCount;
    }

    int GetTime() override { return m_timeMs; }
    int GetEndTime() override { return m_endTimeMs; }
    void SetTime(int timeMs, bool flag) override
    {
        (void)flag;
        if (timeMs >= 0)
            m_timeMs = timeMs;
    }
    bool GetPlayIntroSequence() override { return m_playIntroSequence; }
    bool GetPlayKeyFrameSequence() override { return m_playKeyFrameSequence; }
    void SetAreMenusDirty(bool menus, bool subMenus) override { m_areMenusDirty = menus || subMenus; }
    // --- Opening ---
    // The world-state track loads the project's key frames.
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        m_tracks[kWorldStateTrack]->InjectDB(db);
        ++m_injectCount;
    }
    void SaveStrideAndFoveation(VoxelProject* project) override
    {
        (void)project;
        ++m_saveStrideCount;
    }
    int GetInjectCount() const { return m_injectCount; }
    int GetSaveStrideCount() const { return m_saveStrideCount; }

    void SetIsCapturing(bool capturing) { m_isCapturing = capturing; }
    void SetEndTime(int endTimeMs) { m_endTimeMs = endTimeMs; }
    void SetPlayIntroSequence(bool play) { m_playIntroSequence = play; }
    // Counted: the camera track comes with the narration subsystem.
    void ResetCameraTransformation() { ++m_cameraResetCount; }
    int GetCameraResetCount() const { return m_cameraResetCount; }
    void SetPlayKeyFrameSequence(bool play) { m_playKeyFrameSequence = play; }
    bool GetAreMenusDirty() const { return m_areMenusDirty; }
    // The camera's track and the track of world states (render settings,
    // channel colours).
    static constexpr int kCameraTrack = 0;
    static constexpr int kWorldStateTrack = 1;
    int GetResetCount() const { return m_resetCount; }

    // --- Tracks (0 the camera's, 1 the world state's) ---
    // Null for any other index.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int index) const
    {
        return index >= 0 && index < kTrackCount ? m_tracks[static_cast<size_t>(index)] : nullptr;
    }
    const std::shared_ptr<CameraTrack>& GetCameraTrack() const { return m_cameraTrack; }
    const std::shared_ptr<WorldStateTrack>& GetWorldStateTrack() const { return m_worldStateTrack; }
    // (start, hold) of the track's key frame covering the current time, or
    // (-1, -1).
    std::pair<int, int> GetKeyFrameTime(int track) const
    {
        const std::shared_ptr<ITrack> found = GetKeyFrameTrack(track);
        const KeyFrameSpan span = found ? found->GetKeyFrame(m_timeMs) : KeyFrameSpan{};
        return {span.time, span.hold};
    }
    // The next world-state key frame added takes the camera of the key
    // frame before it (and clears the flag).
    bool GetUsePreviousCamera() const { return m_usePreviousCamera; }
    void SetUsePreviousCamera(bool use) { m_usePreviousCamera = use; }
    // A menu changed the world state: the world-state key frame covering the
    // current time, if any, is recorded again with it.
    void UpdateWorldStateKeyFrame()
    {
        const auto [time, hold] = GetKeyFrameTime(kWorldStateTrack);
        if (time == -1 && hold == -1)
            return;
        if (const std::shared_ptr<ITrack> track = GetKeyFrameTrack(kWorldStateTrack))
            track->AddKeyFrame(time, hold, false);
    }
    void StoreWorldStateInCurrentKeyFrame() override { UpdateWorldStateKeyFrame(); }
    int GetUpdateCount() const { return m_updateCount; }

private:
    static constexpr int kTrackCount = 2;

    std::shared_ptr<CameraTrack> m_cameraTrack;
    std::shared_ptr<WorldStateTrack> m_worldStateTrack;
    std::array<std::shared_ptr<ITrack>, kTrackCount> m_tracks;
    bool m_usePreviousCamera = false;
    bool m_isCapturing = false;
    int m_timeMs = 0;
    int m_endTimeMs = 0;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_areMenusDirty = false;
    int m_resetCount = 0;
    int m_updateCount = 0;
    int m_injectCount = 0;
    int m_saveStrideCount = 0;
    int m_cameraResetCount = 0;
};
