// Where the speech recogniser's audio comes from: 16-bit little-endian mono
// samples at a fixed rate, read without blocking. SpeechLibraryPcmSource
// captures the default input device through the speech library's own audio
// layer (PulseAudio on Debian), and refuses to open, with one logged line,
// where no sound server runs; MemoryPcmSource plays samples held in memory
// (a recorded phrase in a test), starting when its owner says so.
//
// Ownership: the recogniser owns its source.
//
// Thread safety: a source is opened, started and closed on the application
// thread and read by the recogniser's worker, never both at once; a
// MemoryPcmSource's Play may come from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct ad_rec_s;

namespace VoiceCmd {

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // Opens the device at the sample rate; false when it cannot.
    virtual bool Open(int samplesPerSecond) = 0;
    // Starts delivering samples; false when it cannot.
    virtual bool Start() = 0;
    // Copies up to `maxSamples` of the samples captured since the last read;
    // the count copied (0 when none is waiting), or -1 on an error.
    virtual int Read(int16_t* samples, int maxSamples) = 0;
    // Idempotent; also done by the destructor of each implementation.
    virtual void Close() = 0;
};

class SpeechLibraryPcmSource : public PcmSource {
public:
    ~SpeechLibraryPcmSource() override { Close(); }
    bool Open(int samplesPerSecond) override;
    bool Start() override;
    int Read(int16_t* samples, int maxSamples) override;
    void Close() override;

private:
    ad_rec_s* m_device = nullptr;
};

class MemoryPcmSource : public PcmSource {
public:
    explicit MemoryPcmSource(std::vector<int16_t> samples = {}) : m_samples(std::move(samples)) {}

    // The samples a read hands out are those given to Play: before it, and
    // after all of them have been read, a read answers 0.
    void Play(std::vector<int16_t> samples);
    // Plays the samples given at construction.
    void Play();
    // A read after this answers -1, as a device that went away does.
    void FailReads() { m_failReads = true; }

    bool Open(int samplesPerSecond) override;
    bool Start() override { return m_open; }
    int Read(int16_t* samples, int maxSamples) override;
    void Close() override { m_open = false; }

    // Samples not read yet.
    size_t GetPendingCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    std::vector<int16_t> m_playing;
    size_t m_position = 0;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_failReads{false};
};

} // namespace VoiceCmd
