#include "narration/AudioScene.h"

#include "multiplayer/MultiplayerClient.h"

#include <array>

void AudioScene::Update(MultiplayerClient& client)
{
    if (!m_captureSource || client.GetState() != MultiplayerClient::kStateConnected)
        return;
    // A source that keeps delivering is read at most this often a frame.
    constexpr int kMaxBlocksPerFrame = 8;
    std::array<int16_t, kCaptureSamples> samples{};
    for (int block = 0; block < kMaxBlocksPerFrame; ++block) {
        double time = 0.0;
        if (!m_captureSource(samples.data(), time))
            return;
        client.UpdateAudioBuffer(samples.data(), static_cast<uint32_t>(sizeof samples), time);
    }
}
