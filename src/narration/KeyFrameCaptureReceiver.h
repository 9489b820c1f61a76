// KeyFrameCaptureReceiver: the capture receiver that turns the pictures and
// the voice handed to it into an MP4 video (H.264 video, AAC audio) in the
// user's videos folder. Key-frame movies, narration videos and presentation
// videos are made with it. It keeps its own clock: frame n (encoded or
// skipped) lies at n / "captureFrameRate" seconds, and the capture manager
// steps the animation to GetNextFrameTime before each picture, so the video
// plays at its nominal rate however slowly it is rendered.
//
// The file is created and its header written by the constructor; it is
// complete when the receiver is destroyed (the encoders are drained, the
// trailer written). A receiver whose set-up failed (no folder, no encoder,
// no file) logs why once, writes nothing and reports done at once, which
// ends the capture; nothing of a file is left behind.
//
// Pictures must be RGB8 of exactly the capture size (bottom row first, rows
// padded to 4 bytes); any other picture is counted as skipped (logged
// once). Voice buffers are signed 16-bit mono at 12000 Hz. Every video has
// the same two streams, the pictures first and the voice second: one that
// was given no voice gets silence as long as its pictures.
//
// Ownership: shared by the capture manager and whoever made it; the host
// outlives it. The FFmpeg objects are its own.
//
// Thread safety: application thread only.
#pragma once

#include "projects/CaptureHost.h"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IKeyFrameTrackHost;

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

class KeyFrameCaptureReceiver : public ICaptureReceiver {
public:
    // The end time that stands for "no end": the video is ended by
    // SetEndTime.
    static constexpr int kNoEndTimeMs = 2147483647;
    // Voice format of every buffer: mono signed 16-bit at this rate.
    static constexpr int kAudioSampleRate = 12000;
    static constexpr int kAudioBitRate = 192000;
    // Capacity of the voice carry, in encoder frames.
    static constexpr int kAudioCarryFrames = 2708;
    // FFmpeg keeps at most this much of a file name.
    static constexpr size_t kMaxFileNameLength = 1023;

    // `path`: the file without its ".mp4"; either directly in the videos
    // folder (parent "Lumivox") or in one sub-folder of it, which is made.
    // `endTimeMs`: the video's length (kNoEndTimeMs: none). `core` reaches
    // the projects, the avatars and the world state for IsFrameNeeded; null
    // makes every frame needed.
    KeyFrameCaptureReceiver(const std::string& path, const glm::ivec2& captureSize, int endTimeMs,
                            IKeyFrameTrackHost* core);
    ~KeyFrameCaptureReceiver() override;
    KeyFrameCaptureReceiver(const KeyFrameCaptureReceiver&) = delete;
    KeyFrameCaptureReceiver& operator=(const KeyFrameCaptureReceiver&) = delete;

    void Update(float dt) override { (void)dt; }
    // Encodes one picture; an empty picture, or one of another size or
    // type, is a skipped frame: it advances the clock but leaves no gap in
    // the video's time stamps.
    void PushFrame(Raster picture) override;
    // Encodes whole encoder frames of the voice and carries the rest to the
    // next buffer. A buffer larger than the carry's free room is refused
    // (logged).
    void PushAudioBuffer(const int16_t* samples, int byteCount) override;
    // False while meshes are still awaited in the main or the attached
    // project, or while the local user's avatar is announced but not shown.
    bool IsFrameNeeded() override;
    // The clock passed the end time, or the set-up failed.
    bool IsDone() override;
    bool IsOffscreen() override { return true; }
    glm::ivec2 GetSize() const override { return m_captureSize; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override;
    void SetEndTime(int seconds) override;

    // --- State, for callers that report on the capture ---
    // Whether the file is being written (set-up succeeded).
    bool IsRecording() const { return m_isReady; }
    // The output file (path + ".mp4").
    const std::string& GetFileName() const { return m_fileName; }
    float GetEndTime() const { return m_endTime; }
    int GetEncodedFrames() const { return m_encodedFrames; }
    int GetSkippedFrames() const { return m_skippedFrames; }
    int64_t GetAudioSamples() const { return m_audioSamples; }
    int GetAudioCarrySize() const { return m_audioCarrySize; }
    // The video encoder's bit rate in bits per second (0 before set-up).
    int64_t GetVideoBitRate() const;
    // The frames per second of the video clock.
    int GetFrameRate() const { return m_frameRate; }

private:
    bool Open(const std::string& path);
    void Close();
    // Sends `frame` (null: drain) and writes every packet that comes out.
    bool EncodeVideo(AVFrame* frame);
    bool EncodeAudio(AVFrame* frame);
    // Silence as long as the pictures encoded, for a video given no voice.
    void PushSilence();
    void DrainEncoders();
    // Logs the step that failed (once per receiver) with the location line.
    void Fail(const char* what, int error, int line);

    IKeyFrameTrackHost* m_core;
    AVFormatContext* m_avFormatContext = nullptr;
    AVStream* m_video_avstream = nullptr;
    AVStream* m_audio_avstream = nullptr;
    AVCodecContext* m_videoCodecContext = nullptr;
    AVCodecContext* m_audioCodecContext = nullptr;
    AVFrame* m_videoFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_swsContext = nullptr;
    SwrContext* m_swrContext = nullptr;
    glm::ivec2 m_captureSize;
    std::string m_fileName;
    int m_frameRate = 30;
    int m_encodedFrames = 0;
    int m_skippedFrames = 0;
    int64_t m_audioSamples = 0;
    float m_endTime = 0.0f;
    int64_t m_lastAudioDts = INT64_MIN;
    std::vector<uint8_t> m_audioCarry;
    int m_audioCarrySize = 0;
    bool m_isReady = false;
    bool m_hasFailed = false;
    bool m_fileOpen = false;
    bool m_headerWritten = false;
    bool m_audioWritten = false;
    bool m_wrongSizeLogged = false;
    bool m_carryFullLogged = false;
};
