/*
 * Streams voice by cycling a fixed set of buffers between a free list and the source's queue:
 * QueueBuffer takes from the front, ReclaimProcessedBuffers returns to the back. The owner has to
 * reclaim regularly, since queueing never does so itself. Later calls check that the context
 * captured at construction is still current, because OpenAL names mean nothing in another one.
 */
#include "narration/StreamingSource.h"

#include "narration/AudioDeviceSelector.h"
#include "narration/OpenALLibrary.h"

namespace {

// The current context; none while the library was never opened.
ALCcontext* CurrentContext()
{
    const OpenALFunctions* al = LoadedOpenAL();
    return al ? al->alcGetCurrentContext() : nullptr;
}

// The library's table, for a source that has a context (which the library
// made).
const OpenALFunctions& AL()
{
    // Call only once a context is known to exist; the pointer is not checked here.
    return *LoadedOpenAL();
}

} // namespace

StreamingSource::StreamingSource() : m_context(CurrentContext())
{
    if (!m_context)
        return;
    const OpenALFunctions& al = AL();
    // OpenAL holds an error until it is read, so an old one would be taken for a failure of the
    // next call.
    al.alGetError();
    al.alGenSources(1, &m_source);
    if (al.alGetError() != AL_NO_ERROR) {
        // Name 0 makes IsLive false, which turns the other methods into no-ops.
        m_source = 0;
        return;
    }
    m_buffers.assign(kBufferCount, 0);
    al.alGenBuffers(kBufferCount, m_buffers.data());
    if (al.alGetError() != AL_NO_ERROR) {
        // The source stays, but with an empty free list QueueBuffer drops whatever it is given.
        m_buffers.clear();
        return;
    }
    m_freeBuffers.assign(m_buffers.begin(), m_buffers.end());
    // OpenAL's default maximum gain is 1, which would cap louder settings.
    al.alSourcef(m_source, AL_MAX_GAIN, kMaxGain);
}

StreamingSource::~StreamingSource()
{
    // A source of a context that is gone went with it.
    if (!IsLive())
        return;
    AL().alSourceStop(m_source);
    // Detaches the queue; OpenAL refuses to delete buffers still attached to a source.
    AL().alSourcei(m_source, AL_BUFFER, 0);
    AL().alDeleteSources(1, &m_source);
    if (!m_buffers.empty())
        AL().alDeleteBuffers(static_cast<ALsizei>(m_buffers.size()), m_buffers.data());
}

bool StreamingSource::IsLive() const
{
    return m_source != 0 && m_context && CurrentContext() == m_context;
}

void StreamingSource::QueueBuffer(const void* data, int bytes)
{
    if (m_freeBuffers.empty() || !IsLive() || bytes <= 0)
        return;
    const ALuint buffer = m_freeBuffers.front();
    m_freeBuffers.pop_front();
    AL().alBufferData(buffer, AL_FORMAT_MONO16, data, bytes, AudioDeviceSelector::kSampleRate);
    AL().alSourceQueueBuffers(m_source, 1, &buffer);
    ALint state = 0;
    AL().alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source that ran dry has stopped and needs a new start, while playing one already running
    // would restart it from its first buffer.
    if (state != AL_PLAYING)
        AL().alSourcePlay(m_source);
}

void StreamingSource::ReclaimProcessedBuffers()
{
    if (!IsLive())
        return;
    AL().alGetError();
    ALint processed = 0;
    AL().alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (AL().alGetError() != AL_NO_ERROR || processed < 1)
        return;
    std::vector<ALuint> done(static_cast<size_t>(processed));
    AL().alSourceUnqueueBuffers(m_source, processed, done.data());
    if (AL().alGetError() != AL_NO_ERROR)
        return;
    m_freeBuffers.insert(m_freeBuffers.end(), done.begin(), done.end());
}

void StreamingSource::SetPosition(const glm::vec3& position)
{
    if (IsLive())
        AL().alSource3f(m_source, AL_POSITION, position.x, position.y, position.z);
}

void StreamingSource::SetDirection(const glm::vec3& direction)
{
    if (IsLive())
        AL().alSource3f(m_source, AL_DIRECTION, direction.x, direction.y, direction.z);
}

void StreamingSource::SetGain(float gain)
{
    if (IsLive())
        AL().alSourcef(m_source, AL_GAIN, gain);
}

float StreamingSource::GetGain() const
{
    // Reported when the source is not live.
    ALfloat gain = 1.0f;
    if (IsLive())
        AL().alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void StreamingSource::SetSpatial(bool spatial)
{
    if (IsLive())
        AL().alSourcef(m_source, AL_ROLLOFF_FACTOR, spatial ? 1.0f : 0.0f);
}
