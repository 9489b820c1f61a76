#include "narration/StreamingSource.h"

#include "narration/AudioDeviceSelector.h"

StreamingSource::StreamingSource() : m_context(alcGetCurrentContext())
{
    if (!m_context)
        return;
    alGetError();
    alGenSources(1, &m_source);
    if (alGetError() != AL_NO_ERROR) {
        m_source = 0;
        return;
    }
    m_buffers.assign(kBufferCount, 0);
    alGenBuffers(kBufferCount, m_buffers.data());
    if (alGetError() != AL_NO_ERROR) {
        m_buffers.clear();
        return;
    }
    m_freeBuffers.assign(m_buffers.begin(), m_buffers.end());
    alSourcef(m_source, AL_MAX_GAIN, kMaxGain);
}

StreamingSource::~StreamingSource()
{
    // A source of a context that is gone went with it.
    if (!IsLive())
        return;
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    alDeleteSources(1, &m_source);
    if (!m_buffers.empty())
        alDeleteBuffers(static_cast<ALsizei>(m_buffers.size()), m_buffers.data());
}

bool StreamingSource::IsLive() const
{
    return m_source != 0 && m_context && alcGetCurrentContext() == m_context;
}

void StreamingSource::QueueBuffer(const void* data, int bytes)
{
    if (m_freeBuffers.empty() || !IsLive() || bytes <= 0)
        return;
    const ALuint buffer = m_freeBuffers.front();
    m_freeBuffers.pop_front();
    alBufferData(buffer, AL_FORMAT_MONO16, data, bytes, AudioDeviceSelector::kSampleRate);
    alSourceQueueBuffers(m_source, 1, &buffer);
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING)
        alSourcePlay(m_source);
}

void StreamingSource::ReclaimProcessedBuffers()
{
    if (!IsLive())
        return;
    alGetError();
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (alGetError() != AL_NO_ERROR || processed < 1)
        return;
    std::vector<ALuint> done(static_cast<size_t>(processed));
    alSourceUnqueueBuffers(m_source, processed, done.data());
    if (alGetError() != AL_NO_ERROR)
        return;
    m_freeBuffers.insert(m_freeBuffers.end(), done.begin(), done.end());
}

void StreamingSource::SetPosition(const glm::vec3& position)
{
    if (IsLive())
        alSource3f(m_source, AL_POSITION, position.x, position.y, position.z);
}

void StreamingSource::SetDirection(const glm::vec3& direction)
{
    if (IsLive())
        alSource3f(m_source, AL_DIRECTION, direction.x, direction.y, direction.z);
}

void StreamingSource::SetGain(float gain)
{
    if (IsLive())
        alSourcef(m_source, AL_GAIN, gain);
}

float StreamingSource::GetGain() const
{
    ALfloat gain = 1.0f;
    if (IsLive())
        alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void StreamingSource::SetSpatial(bool spatial)
{
    if (IsLive())
        alSourcef(m_source, AL_ROLLOFF_FACTOR, spatial ? 1.0f : 0.0f);
}
