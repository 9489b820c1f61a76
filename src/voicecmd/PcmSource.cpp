#include "voicecmd/PcmSource.h"

#include <sphinxbase/ad.h>

#include <algorithm>
#include <cstring>

namespace VoiceCmd {

bool SpeechLibraryPcmSource::Open(int samplesPerSecond)
{
    Close();
    m_device = ad_open_sps(samplesPerSecond);
    return m_device != nullptr;
}

bool SpeechLibraryPcmSource::Start()
{
    return m_device && ad_start_rec(m_device) >= 0;
}

int SpeechLibraryPcmSource::Read(int16_t* samples, int maxSamples)
{
    if (!m_device)
        return -1;
    const int32 count = ad_read(m_device, samples, maxSamples);
    return count < 0 ? -1 : count;
}

void SpeechLibraryPcmSource::Close()
{
    if (m_device)
        ad_close(m_device);
    m_device = nullptr;
}

void MemoryPcmSource::Play(std::vector<int16_t> samples)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playing = std::move(samples);
    m_position = 0;
}

void MemoryPcmSource::Play()
{
    std::vector<int16_t> samples;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        samples = m_samples;
    }
    Play(std::move(samples));
}

bool MemoryPcmSource::Open(int samplesPerSecond)
{
    m_open = samplesPerSecond > 0;
    return m_open;
}

int MemoryPcmSource::Read(int16_t* samples, int maxSamples)
{
    if (!m_open || m_failReads)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t count = std::min(static_cast<size_t>(std::max(maxSamples, 0)), m_playing.size() - m_position);
    if (count)
        std::memcpy(samples, m_playing.data() + m_position, count * sizeof(int16_t));
    m_position += count;
    return static_cast<int>(count);
}

size_t MemoryPcmSource::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing.size() - m_position;
}

} // namespace VoiceCmd
