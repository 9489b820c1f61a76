// KeyFrameManager: the key frames of narrations and video captures. This is
// the least the projects and the menus need until the key-frame manager of
// this subsystem is built: it records what they asked of it (its tracks
// record the key frames they were asked to add) and is to be replaced here,
// not wrapped. It implements the projects' host interface
// (IKeyFrameManager), so this library links the projects.
//
// Ownership: the application core owns the one manager.
//
// Thread safety: application thread only.
#pragma once

#include "narration/ITrack.h"

#include "projects/ProjectHost.h"

#include <array>
#include <memory>
#include <utility>

class KeyFrameManager : public IKeyFrameManager {
public:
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
    // Counted: the key frames themselves come with the narration subsystem.
    void InjectDB(const ProjectIO::DBAccessor& db) override
    {
        (void)db;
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
    // (start, hold) of the track's key frame covering the current time, or
    // (-1, -1). The key frames come with the narration subsystem; until then
    // tests say what covers the current time.
    std::pair<int, int> GetKeyFrameTime(int track) const
    {
        return track >= 0 && track < kTrackCount ? m_keyFrameTimes[static_cast<size_t>(track)] : std::pair(-1, -1);
    }
    void SetKeyFrameTime(int track, std::pair<int, int> startAndHold)
    {
        if (track >= 0 && track < kTrackCount)
            m_keyFrameTimes[static_cast<size_t>(track)] = startAndHold;
    }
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
    void StoreWorldStateInCurrentKeyFrame() override
    {
        const auto [time, hold] = GetKeyFrameTime(kWorldStateTrack);
        if (time == -1 && hold == -1)
            return;
        if (const std::shared_ptr<ITrack> track = GetKeyFrameTrack(kWorldStateTrack))
            track->UpdateKeyFrame(time, hold, false);
    }
    int GetUpdateCount() const { return m_updateCount; }

private:
    static constexpr int kTrackCount = 2;

    std::array<std::shared_ptr<ITrack>, kTrackCount> m_tracks{std::make_shared<ITrack>(), std::make_shared<ITrack>()};
    std::array<std::pair<int, int>, kTrackCount> m_keyFrameTimes{std::pair(-1, -1), std::pair(-1, -1)};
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
