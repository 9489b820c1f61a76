// NarrationPlayer: records narrations (what one user does and says in the
// scene, as the stream of world-state updates the multiplayer client makes),
// hands them to the narration library, and plays them back locally through
// the state processors or into a session.
//
// Recording: RecordWithCountdown arms a 3-second countdown shown on the HUD;
// when it runs out the client is put into its recording state over an
// in-memory file, the stream is seeded with a snapshot of the scene and a
// 160 x 90 preview is asked of the capture manager. StopRecording waits for
// SaveRecording or DiscardRecording.
//
// The recording is a stream of records: float64 time, int32 payload length,
// the payload of state updates. Update (NarrationPlayback.cpp) replays the
// records as they come due. A length below 0 or beyond the bytes left in
// the recording (a damaged or foreign file) ends the narration at that
// record: nothing of it is read.
//
// States (GetState; the same values travel as the world state's
// NarrationState): 0 idle, 1 recording, 2 playing, 3 paused, 4 awaiting save.
// A refused operation logs its reason with the location line and returns
// false (or does nothing); nothing changes then.
//
// Ownership: the application core owns the one player and is its host; the
// host outlives it. The callback objects belong to the host, which clears
// them (null) before they go.
//
// Thread safety: application thread only; the preview callback runs inside
// the capture manager's pass of the same thread.
#pragma once

#include "narration/CaptureManagerHost.h"
#include "narration/NarrationPlayerHost.h"

#include "libraries/CSharpCallback.h"
#include "libraries/NarrationFile.h"

#include "projects/ProjectHost.h"
#include "projectstore/DBAccessor.h"

#include "foundation/FileHandle.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ICaptureReceiver;

class NarrationPlayer : public INarrationPlayer, public INarrationCapture {
public:
    enum State : int { kIdle = 0, kRecording = 1, kPlaying = 2, kPaused = 3, kAwaitingSave = 4 };

    // The recording countdown, the fade before and after a presentation's
    // narration, the longest frame the clock takes.
    static constexpr float kCountdownSeconds = 3.0f;
    static constexpr float kFadeSeconds = 2.0f;
    static constexpr double kMaxFrameSeconds = 0.5;
    // The preview picture's size.
    static constexpr int kPreviewWidth = 160;
    static constexpr int kPreviewHeight = 90;
    // A live voice buffer: 1354 signed 16-bit samples.
    static constexpr size_t kAudioBufferBytes = 2708;
    // The voice update's id and the payload length of a voice record.
    static constexpr uint32_t kVoiceStateId = 400;
    static constexpr int32_t kVoiceRecordPayload = 2728;
    // A datagram: the magic and header, then at most this many bytes.
    static constexpr size_t kDatagramBytes = 1400;
    static constexpr size_t kDatagramPrefixBytes = 34;
    static constexpr uint8_t kStateUpdateType = 104;
    // A viewpoint further than this from the narrator's head was a drone's.
    static constexpr float kThirdPersonDistance = 0.05f;
    // The project's spin, radians per second about the vertical axis.
    static constexpr float kSpinRadiansPerSecond = -0.5f;
    // The video's duration limit (none).
    static constexpr int kVideoDurationLimitMs = 2147483647;

    // A null host: a player that refuses everything that needs one.
    explicit NarrationPlayer(INarrationPlayerHost* host);
    ~NarrationPlayer() override;
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // --- Recording ---
    // Arms the countdown after which recording starts; ignored while one
    // runs (the first name stays).
    void RecordWithCountdown(const std::string& name);
    // Recording -> AwaitingSave: the client is disconnected and released.
    bool StopRecording();
    // AwaitingSave -> Idle, the recording written through the library
    // under the first free form of its name.
    void SaveRecording();
    // AwaitingSave -> Idle, the recording and its preview dropped.
    void DiscardRecording();
    // Starts capturing the narration loaded for playing into an MP4 video
    // in the user's videos folder named after it.
    void RecordVideo();

    // --- Playback ---
    // Plays the library narration `name` (without extension).
    bool Play(const std::string& name);
    // Plays one narration of a presentation: its name and recording (shared,
    // not copied). It starts with a fade to black, after which the open
    // projects are closed.
    bool PlayPresentation(const std::string& narrationName, const SB::FileHandle& narrationRecording);
    // Plays the narration only until its opening state is applied.
    bool RestoreState(const std::string& name);
    bool PausePlaying();
    bool ResumePlaying();
    // Ends playback; a redub is saved first.
    bool StopPlaying();
    // Cuts the paused narration at the current point and saves it.
    bool TrimRemaining();
    // The library narration `name`; a default record (logged) when the
    // library does not list it or it does not open.
    NarrationFile ReadNarrationFile(const std::string& name);
    // Per frame: the countdown, then the replay of the records due.
    void Update(double dt) override;
    // The redub rewrite of one record (`payload` holds its n bytes, read
    // from position 0; it is left at 0).
    void RedubAudioBuffer(const SB::FileHandle& payload, SB::FileHandle& redub, double time, int32_t length);

    // --- Redubbing ---
    // A live voice buffer (at most 2708 bytes are kept); a new time stamp
    // marks it for the redub recording.
    void UpdateAudioBuffer(const int16_t* samples, int byteCount, double time);
    void SetIsRedubbingAudio(bool redubbing);
    bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    // The time stamp of the last live voice buffer; -1 before the first.
    double GetLastAudioBufferTime() const { return m_lastAudioBufferTime; }
    void RequireSupplementalFile(const std::string& name);

    // --- The library's narrations ---
    std::vector<std::string> GetRecordingNames();
    int GetRecordingDurationSeconds(const std::string& name);
    std::vector<std::string> GetRecordingRequiredProjects(const std::string& name);
    std::vector<std::string> GetRecordingRequiredSupplementalFiles(const std::string& name);

    // --- Queries ---
    std::string GetCurrentRecordingName() const;
    std::string GetPlayingNarrationName() const { return m_playingNarrationName; }
    // Read position over size of the recording; 0 without one.
    float GetPlaybackPercentage() const;
    double GetElapsedSeconds() const override { return m_elapsedSeconds; }
    // The local time as "%Y-%m-%d_%H-%M-%S".
    static std::string GetTimeStampFilename();
    int GetState() const override { return m_state; }
    // Tests and hosts put the player in a state directly.
    void SetState(int state) { m_state = static_cast<State>(state); }
    bool InterfacesShouldHide() const { return m_state == kRecording && m_hideInterfacesFrames > 0; }
    void InjectDB(const ProjectIO::DBAccessor& db) override;
    ProjectIO::DBAccessor* GetCurrentDBAccessor() { return m_dbAccessor.get(); }
    glm::vec3 GetLastViewerPosition() const { return m_lastViewerPosition; }
    bool GetHasAppliedViewerPosition() const override { return m_hasAppliedViewerPosition; }
    void SetHasAppliedViewerPosition(bool applied) { m_hasAppliedViewerPosition = applied; }
    bool GetIsThirdPerson() const { return m_isThirdPerson; }
    bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    bool GetIsPlayingAll() const { return m_isPlayingAll; }
    void SetIsPlayingAll(bool playingAll) { m_isPlayingAll = playingAll; }
    void SetFastForwardPressed(bool pressed) { m_fastForwardPressed = pressed; }
    float GetNextTimeMultiplier() const { return m_nextTimeMultiplier; }
    void SetNextTimeMultiplier(float multiplier) { m_nextTimeMultiplier = multiplier; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    std::pair<bool, bool> GetHidePrompt() const { return m_hidePrompt; }
    void SetHidePrompt(std::pair<bool, bool> hide) { m_hidePrompt = hide; }
    std::pair<bool, bool> GetShouldUpdateVolumeSlider() const { return m_shouldUpdateVolumeSlider; }
    void SetShouldUpdateVolumeSlider(bool left, bool right) { m_shouldUpdateVolumeSlider = {left, right}; }
    // The recording being written or played (an empty handle without one).
    const SB::FileHandle& GetRecording() const { return m_recording; }
    // The preview of the last recording (an empty handle without one).
    const SB::FileHandle& GetThumbnail() const { return m_thumbnail; }

    // --- Host callbacks (not owned; null clears) ---
    void SetNarrationPlayingCallback(CSharpCallback* callback) { m_narrationPlayingCallback = callback; }
    void SetNarrationPlayCallback(CSharpCallback* callback) { m_narrationPlayCallback = callback; }
    void SetNarrationStopCallback(CSharpCallback* callback) { m_narrationStopCallback = callback; }
    void SetVolumeCallback(CSharpCallback* callback) { m_volumeCallback = callback; }
    void PerformVolumeCallback();

    // The bytes the typed serialisation needs for the value: an int32
    // count, then an int32 length and the bytes of each string.
    static int GetSerializedSize(const std::vector<std::string>& strings);
    static int GetSerializedSize(const std::string& text);

    // The video file for a narration: `base` followed by ".mp4", or by 2,
    // 3, ... and ".mp4", the first that does not exist (absolute paths).
    static std::string FindFreeVideoName(const std::string& base);
    // The video's size from "videoCaptureMode" and "videoCaptureResolution".
    static glm::ivec2 GetVideoCaptureSize();

private:
    // The countdown's end: the recording starts unless the state forbids it.
    void StartRecording();
    // The scene snapshot that opens every recording.
    void SeedRecording(MultiplayerClient& client);
    void SeedProject(MultiplayerClient& client, BaseProject& project);
    void SeedAttachedProject(MultiplayerClient& client, VoxelProject& project);
    // The common part of Play and PlayPresentation once the recording is
    // in place.
    void BeginPlayback();
    // Pops menu states while the stack is deeper than `depth` (and above
    // the base state).
    void PopMenusTo(size_t depth);
    // The receiver that writes the narration's video (`path` without
    // ".mp4").
    std::shared_ptr<ICaptureReceiver> MakeVideoReceiver(const std::string& path, const glm::ivec2& size);
    // --- Playback steps (NarrationPlayback.cpp) ---
    // Update after the countdown.
    void UpdatePlayback(double dt);
    // Moves the viewer to a recorded viewpoint.
    void MoveViewer(const glm::vec3& position, const glm::vec3& direction);
    // Applies the records that are due; false when Update is to return
    // before its closing steps.
    bool ReplayDueRecords(int clientState);
    // Applies or sends one record's payload.
    void ApplyPayload(const SB::FileHandle& payload, int32_t length, int clientState);
    void SendPayload(MultiplayerClient& client, SB::FileHandle& payload, int32_t length);
    void ApplyViewpoint(int clientState);
    void EndNarration();
    void CloseFrame(double dt);
    bool HasOpenRecording() const;
    // The client's state, 0 without a client.
    int GetClientState();

    INarrationPlayerHost* m_host;
    State m_state = kIdle;
    std::shared_ptr<ProjectIO::DBAccessor> m_dbAccessor;
    SB::FileHandle m_recording;
    float m_nextTimeMultiplier = 1.0f;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::pair<bool, bool> m_hidePrompt{false, false};
    bool m_isPlayingAll = false;
    bool m_isRedubbingAudio = false;
    std::string m_playingNarrationName;
    std::string m_recordingName;
    SB::FileHandle m_redubRecording;
    std::set<std::string> m_requiredSupplementalFiles;
    std::unique_ptr<char[]> m_audioBuffer;
    std::vector<char> m_packetBuffer;
    double m_elapsedSeconds = 0.0;
    float m_fadeOutSeconds = 0.0f;
    float m_fadeInSeconds = 0.0f;
    float m_countdownSeconds = 0.0f;
    bool m_isAudioBufferDirty = false;
    double m_lastAudioBufferTime = -1.0;
    NarrationFile m_narrationFile;
    int m_lastClientState = 0;
    int m_recordedDurationSeconds = 0;
    std::vector<std::string> m_recordedProjects;
    bool m_hasAppliedViewerPosition = false;
    bool m_isThirdPerson = false;
    glm::vec3 m_lastViewerPosition{0.0f};
    CSharpCallback* m_narrationPlayingCallback = nullptr;
    CSharpCallback* m_narrationPlayCallback = nullptr;
    CSharpCallback* m_narrationStopCallback = nullptr;
    CSharpCallback* m_volumeCallback = nullptr;
    bool m_fastForwardPressed = false;
    std::pair<bool, bool> m_shouldUpdateVolumeSlider{false, false};
    bool m_isRestoringState = false;
    SB::FileHandle m_thumbnail;
    int m_hideInterfacesFrames = 0;
    // The preview receiver holds the player's address through this flag:
    // the player's end clears it, so a late picture is dropped.
    std::shared_ptr<NarrationPlayer*> m_self;
};
