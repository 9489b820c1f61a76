// StreamingSource: one OpenAL source fed with queued buffers of mono 16-bit
// samples at 12000 Hz, eight buffers deep (about 0.9 s of voice). A buffer
// that finds none free is dropped; played buffers come back with
// ReclaimProcessedBuffers.
//
// A source belongs to the OpenAL context current at its construction; when
// another context is current (the output device was replaced) it does
// nothing until its owner makes a new one. Without a context it does
// nothing at all.
//
// Ownership: the audio scene owns its sources; each owns its OpenAL source
// and buffers.
//
// Thread safety: application thread only.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <glm/vec3.hpp>

#include <deque>
#include <vector>

class StreamingSource {
public:
    static constexpr int kBufferCount = 8;
    static constexpr float kMaxGain = 5.0f;

    StreamingSource();
    ~StreamingSource();
    StreamingSource(const StreamingSource&) = delete;
    StreamingSource& operator=(const StreamingSource&) = delete;

    // Queues `bytes` bytes of samples and starts the source when it is not
    // playing; dropped when no buffer is free.
    void QueueBuffer(const void* data, int bytes);
    // Returns the played buffers to the free list; errors are cleared and
    // ignored.
    void ReclaimProcessedBuffers();
    void SetPosition(const glm::vec3& position);
    void SetDirection(const glm::vec3& direction);
    void SetGain(float gain);
    float GetGain() const;
    // Distance attenuation on (rolloff 1) or off (rolloff 0).
    void SetSpatial(bool spatial);

    ALuint GetSourceName() const { return m_source; }
    size_t GetFreeBufferCount() const { return m_freeBuffers.size(); }

private:
    // Whether the source's context is the current one.
    bool IsLive() const;

    ALCcontext* m_context = nullptr;
    ALuint m_source = 0;
    std::vector<ALuint> m_buffers;
    std::deque<ALuint> m_freeBuffers;
};
