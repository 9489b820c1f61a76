// AudioRecorder: records voice notes, the microphone's samples as the audio
// scene captures them, to MP3 files (12000 Hz, mono, 64 kbit/s: see
// kBitRate). All recordings of one run of the application go into one
// folder under the user's music folder, named after the first start; each
// file is named after its own start ("YYYY-MM-DD_hh-mm-ss.mp3"). The
// voice-recorder tool starts and stops it and lists the recordings.
//
// States: 0 idle, 1 recording. StartRecording in state 1 and StopRecording
// in state 0 are refused (logged) and change nothing; a start whose set-up
// fails (no folder, no encoder, no file) logs why, leaves no file and stays
// in state 0. A stop drains the encoder, so the file holds every sample
// pushed.
//
// Ownership: the application core owns the one recorder for its lifetime;
// the FFmpeg objects are the recorder's own.
//
// Thread safety: application thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

class AudioRecorder {
public:
    static constexpr int kSampleRate = 12000;
    // The rate asked of the encoder. At 12000 Hz MP3 is MPEG-2.5 layer III,
    // whose highest rate is 64 kbit/s: the encoder writes 64 kbit/s, and the
    // notes are that.
    static constexpr int kBitRate = 192000;
    // FFmpeg keeps at most this much of a file name.
    static constexpr size_t kMaxFileNameLength = 1023;
    enum State : int { Idle = 0, Recording = 1 };
    // One per hand's voice-recorder menu: the list of recordings changed.
    using MenuFlags = std::pair<uint8_t, uint8_t>;

    AudioRecorder() = default;
    // Finishes a running recording.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Starts a new file; true when it is being written.
    bool StartRecording();
    // Encodes signed 16-bit mono samples at 12000 Hz; a rest shorter than
    // one encoder frame waits for the next buffer. Ignored while idle.
    void PushSamples(const int16_t* samples, int byteCount);
    // Finishes and closes the file; true when one was being written.
    bool StopRecording();
    // The names of the recordings of this run (unsorted); empty before the
    // first start.
    std::vector<std::string> GetRecordings() const;

    int GetState() const { return m_state; }
    MenuFlags GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(MenuFlags flags) { m_areMenusDirty = flags; }
    // The folder of this run's recordings (empty before the first start).
    const std::string& GetRecordingFolder() const { return m_recordingFolder; }
    // The file being written, or the last one written.
    const std::string& GetFileName() const { return m_fileName; }
    // Samples encoded since the recording started.
    int64_t GetAudioSamples() const { return m_audioSamples; }

private:
    bool Open(const std::string& fileName);
    // Frees every FFmpeg object; the file is removed when `discard`.
    void Close(bool discard);
    // Sends `frame` (null: drain) and writes every packet that comes out.
    bool Encode(AVFrame* frame);
    bool EncodeFrom(const uint8_t* bytes, int sampleCount);
    bool WriteHeldPacket();
    // Gives the last packet the padding that follows the last sample.
    void MarkEndPadding();

    AVFormatContext* m_avFormatContext = nullptr;
    AVStream* m_audio_avstream = nullptr;
    AVCodecContext* m_codecContext = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    AVPacket* m_heldPacket = nullptr;
    bool m_hasHeldPacket = false;
    // Packets taken from the encoder (written or held).
    int64_t m_packetCount = 0;
    int64_t m_audioSamples = 0;
    int64_t m_lastAudioDts = -1;
    int m_state = Idle;
    bool m_fileOpen = false;
    std::string m_recordingFolder;
    std::string m_fileName;
    // Samples of the last buffer short of one encoder frame.
    std::vector<uint8_t> m_carry;
    MenuFlags m_areMenusDirty{0, 0};
};
