#include "voicecmd/PcmSource.h"

#include "foundation/Log.h"

#include "voicecmd/SphinxLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VoiceCmd {

namespace {

bool IsSocket(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whether a sound server may answer: one named by PULSE_SERVER, or the
// socket of a per-user or a system-wide server. The speech library's audio
// layer writes its failure to connect straight to the standard error, on
// every start of a program that never meant to listen (a render, a
// conversion); without a server it is not asked at all.
bool SoundServerMayAnswer()
{
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server)
        return true;
    std::vector<std::string> sockets = {"/run/pulse/native", "/var/run/pulse/native"};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        sockets.push_back(std::string(runtime) + "/pulse/native");
    else
        sockets.push_back("/run/user/" + std::to_string(getuid()) + "/pulse/native");
    return std::any_of(sockets.begin(), sockets.end(), IsSocket);
}

} // namespace

bool SpeechLibraryPcmSource::Open(int samplesPerSecond)
{
    Close();
    if (!SoundServerMayAnswer()) {
        Print(LOG_INFO, "No sound server is running: there is no microphone for voice commands");
        return false;
    }
    // The speech library is opened only now that there may be a microphone.
    const SphinxFunctions* sphinx = LoadSphinx();
    if (!sphinx)
        return false;
    m_device = sphinx->ad_open_sps(samplesPerSecond);
    return m_device != nullptr;
}

bool SpeechLibraryPcmSource::Start()
{
    return m_device && Sphinx().ad_start_rec(m_device) >= 0;
}

int SpeechLibraryPcmSource::Read(int16_t* samples, int maxSamples)
{
    if (!m_device)
        return -1;
    const int32 count = Sphinx().ad_read(m_device, samples, maxSamples);
    return count < 0 ? -1 : count;
}

void SpeechLibraryPcmSource::Close()
{
    if (m_device)
        Sphinx().ad_close(m_device);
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
