/*
 * Moves sound through the scene once per frame. Update makes the sources again if the output
 * context changed, then takes at most one microphone buffer and passes it to the client or the
 * redub and to the recorder, and last plays the voice blocks held in the client's world state. A
 * block counts as new when its timestamp differs from the one last played for that slot, and
 * comparing slot masks between frames tells who has joined. The sources depend on the device
 * selector's context, so they are made after it and destroyed before it.
 */
#include "narration/AudioScene.h"

#include "narration/AudioRecorder.h"
#include "narration/AudioSceneHost.h"
#include "narration/OpenALLibrary.h"
#include "narration/CaptureManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/SeatPlacement.h"

#include "multiplayer/MultiplayerClient.h"
#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"
#include "foundation/Scrambler.h"
#include "foundation/VRWorldTransform.h"
#include "foundation/VoiceAudioKey.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include <AL/al.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBufferBytes = static_cast<int>(AudioScene::kCaptureSamples * sizeof(int16_t));
// A voice closer than this to the listener's head is put at the head.
constexpr float kNearHeadDistance = 0.1f;

// Widening to int first lets -32768 give 32768, and the sum cannot overflow: 1354 * 32768 is about
// 44 million. The division drops the fraction.
int MeanAbsolute(const int16_t* samples)
{
    int sum = 0;
    for (size_t i = 0; i < AudioScene::kCaptureSamples; ++i)
        sum += std::abs(static_cast<int>(samples[i]));
    return sum / static_cast<int>(AudioScene::kCaptureSamples);
}

// Paused counts as active, so voices go on being updated through a pause. Recording does not
// count; UpdateMicrophone tests for it separately.
bool IsNarrationActive(const NarrationPlayer* player)
{
    if (!player)
        return false;
    const int state = player->GetState();
    return state == NarrationPlayer::kPlaying || state == NarrationPlayer::kPaused;
}

} // namespace

// UpdateVoices copies kSampleBytes straight into this array, so a different size would overrun it
// or leave part of it unset.
static_assert(sizeof(AudioScene::AudioBuffer::buffer) == StateSync::AudioBlock::kSampleBytes);

AudioScene::AudioScene(IAudioSceneHost* host)
    : m_host(host), m_deviceSelector(std::make_shared<AudioDeviceSelector>())
{
    CreateSources();
    if (IAudioCapture* capture = m_deviceSelector->GetCurrentInputDevice())
        capture->Start();
}

AudioScene::~AudioScene()
{
    // The sources go before the selector's context.
    m_toneSource.reset();
    for (auto& source : m_voiceSources)
        source.reset();
}

void AudioScene::CreateSources()
{
    // All old sources go before a new one is made, so that no stale name
    // can meet a new one of the same number.
    m_toneSource.reset();
    for (auto& source : m_voiceSources)
        source.reset();
    for (auto& source : m_voiceSources)
        source = std::make_unique<StreamingSource>();
    m_toneSource = std::make_unique<StreamingSource>();
    m_useSpatialAudio = true;
}

std::vector<int16_t> AudioScene::MakeTone()
{
    std::vector<int16_t> tone(kToneSamples);
    double f = 600.0;
    for (size_t i = 0; i < kToneSamples; ++i) {
        const double amplitude = 8192.0 - static_cast<double>(i);
        // 0.0005235988 is 2 * pi / 12000, the radians per sample of 1 Hz. Because the falling f is
        // also multiplied by i, the phase grows as 600 * i - 0.05 * i * i and the heard pitch is
        // about 600 - 0.1 * i: 300 Hz at sample 3000 and near 0 at the end, though f itself only
        // falls to 300.
        tone[i] = static_cast<int16_t>(std::sin(f * 0.0005235988 * static_cast<double>(i)) * amplitude);
        f -= 0.05;
    }
    return tone;
}

void AudioScene::QueueTone()
{
    ++m_queuedTones;
    static const std::vector<int16_t> tone = MakeTone();
    m_toneSource->QueueBuffer(tone.data(), static_cast<int>(tone.size() * sizeof(int16_t)));
}

void AudioScene::SetListenerPosition(const glm::vec3& position)
{
    // Without the library there is no context to hear it.
    if (const OpenALFunctions* al = LoadedOpenAL())
        al->alListener3f(AL_POSITION, position.x, position.y, position.z);
}

void AudioScene::SetListenerOrientation(const glm::vec3& at, const glm::vec3& up)
{
    ALfloat orientation[6] = {0, 0, 0, 0, 0, 0};
    if (ConfigManager::GetBoolVariable("useSpatialAudio")) {
        const ALfloat values[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
        std::memcpy(orientation, values, sizeof orientation);
    }
    if (const OpenALFunctions* al = LoadedOpenAL())
        al->alListenerfv(AL_ORIENTATION, orientation);
}

void AudioScene::SetUseSpatialAudio(bool on)
{
    m_useSpatialAudio = on;
    for (auto& source : m_voiceSources)
        source->SetSpatial(on);
    m_toneSource->SetSpatial(on);
}

void AudioScene::SetUserGain(int slot, float gain)
{
    if (slot >= 0 && slot < kUserSlots)
        m_voiceSources[static_cast<size_t>(slot)]->SetGain(gain);
}

float AudioScene::GetUserGain(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return 0.0f;
    return m_voiceSources[static_cast<size_t>(slot)]->GetGain();
}

int AudioScene::GetUserAmplitude(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return 0;
    return m_userAmplitudes[static_cast<size_t>(slot)];
}

void AudioScene::Update(float dt)
{
    m_clock += dt;
    if (m_deviceSelector->GetIsContextDirty()) {
        CreateSources();
        m_deviceSelector->SetIsContextDirty(false);
    }
    NarrationPlayer* player = m_host ? m_host->GetNarrationPlayer() : nullptr;
    const bool narrationActive = IsNarrationActive(player);
    UpdateMicrophone(narrationActive);
    m_toneSource->ReclaimProcessedBuffers();

    MultiplayerClient* client = m_host ? m_host->GetMultiplayerClient() : nullptr;
    const bool drone = m_host && m_host->GetIsDroneEnabled();
    if ((!client || !client->IsActiveState()) && !narrationActive) {
        m_previousClientSlots = 0;
        if (!drone)
            return;
    }
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    // Bits set now but not in the last frame: going from 0b0011 to 0b0111 gives 0b0100. With no
    // earlier slots the result is 0, so entering a session does not sound a tone for the users
    // already there.
    const uint32_t joined = m_previousClientSlots ? slots & ~m_previousClientSlots : 0;
    m_previousClientSlots = slots;
    // The mask is already stored, so a user who joins during a redub gets no tone afterwards
    // either.
    if (player && player->GetIsRedubbingAudio())
        return;
    if (client)
        UpdateVoices(narrationActive, joined);
}

void AudioScene::UpdateMicrophone(bool narrationActive)
{
    if (!m_deviceSelector->GetCurrentInputDevice()) {
        m_captureAmplitude = 0;
        return;
    }
    // A microphone unplugged gives way to the default one.
    if (!m_deviceSelector->IsInputDeviceAvailable(m_deviceSelector->GetCurrentInputDeviceName()))
        m_deviceSelector->SetInputDevice(m_deviceSelector->GetDefaultInputDeviceName());
    IAudioCapture* capture = m_deviceSelector->GetCurrentInputDevice();
    if (!capture) {
        m_captureAmplitude = 0;
        return;
    }
    // Waits for more than one full buffer, 1355 samples at least; until then the last level
    // stands. A buffer holds about 0.113 s of sound, so at 60 frames a second roughly one call in
    // seven reads one.
    if (capture->GetAvailableSamples() <= static_cast<int>(kCaptureSamples))
        return;
    capture->ReadSamples(m_captureBuffer.buffer, static_cast<int>(kCaptureSamples));
    m_captureAmplitude = MeanAbsolute(m_captureBuffer.buffer);
    m_captureBuffer.timestamp = m_clock;
    if (!m_host)
        return;

    MultiplayerClient* client = m_host->GetMultiplayerClient();
    NarrationPlayer* player = m_host->GetNarrationPlayer();
    // The client comes before the redub: the player can get the buffer only when the client does
    // not take it. The recorder below is served independently of both.
    const bool toClient = client && (client->GetState() == MultiplayerClient::kStateConnected ||
                                     (player && player->GetState() == NarrationPlayer::kRecording) ||
                                     m_host->GetIsDroneEnabled());
    if (toClient)
        client->UpdateAudioBuffer(m_captureBuffer.buffer, kBufferBytes, m_captureBuffer.timestamp);
    else if (narrationActive && player && player->GetIsRedubbingAudio())
        player->UpdateAudioBuffer(m_captureBuffer.buffer, kBufferBytes, m_captureBuffer.timestamp);
    AudioRecorder* recorder = m_host->GetAudioRecorder();
    if (recorder && recorder->GetState() == AudioRecorder::Recording)
        recorder->PushSamples(m_captureBuffer.buffer, kBufferBytes);
}

void AudioScene::UpdateVoices(bool narrationActive, uint32_t joined)
{
    namespace G = StateSync::GlobalBlock;
    namespace A = StateSync::AudioBlock;
    MultiplayerClient& client = *m_host->GetMultiplayerClient();
    const StateSync::WorldState& world = client.GetWorldState();
    if (!world.HasBlocks())
        return;
    const uint32_t slots = client.GetClientSlots();
    const int me = client.GetUserId();
    const bool connected = client.GetState() == MultiplayerClient::kStateConnected;
    const bool drone = m_host->GetIsDroneEnabled();
    const bool mirror = world.Get<bool>(G::IsMirrorModeEnabled);
    const ISeatingRoom* room = m_host->GetSeatingRoom();
    const SB::VRWorldTransform* transform = m_host->GetVRWorldTransform();
    const glm::vec3 localHead = transform ? transform->GetWorldHeadPosition() : glm::vec3(0.0f);
    CaptureManager* capture = m_host->GetCaptureManager();
    const std::string key = VoiceAudioKey();

    for (int i = 0; i < kUserSlots; ++i) {
        const auto slot = static_cast<size_t>(i);
        const bool occupied = (slots >> i) & 1u;
        // Three cases are not heard: the local user, an empty slot outside a narration, and, in a
        // narration without a connection, every slot but 0. With slots 0b1001, me = 3 and no
        // narration, slot 0 plays and slot 3 is skipped.
        const bool skipped =
            i == me || (!narrationActive && !occupied) || (narrationActive && !connected && i != 0);
        if (skipped && !drone)
            continue;
        // A skipped slot gets this far only with the drone on: its source is placed and its
        // amplitude kept, but no voice is queued.
        const bool silent = skipped;
        StreamingSource& source = *m_voiceSources[slot];
        source.ReclaimProcessedBuffers();

        glm::mat4 head = world.Get<glm::mat4>(G::HeadTransform, static_cast<uint32_t>(i));
        if (mirror && room)
            PlaceAtSeat(head, i, me, *room);
        glm::vec3 position(head[3]);
        const glm::vec3 direction = -glm::vec3(head[2]);
        if (glm::distance(position, localHead) < kNearHeadDistance)
            position = localHead;
        source.SetPosition(position);
        source.SetDirection(direction);

        AudioBuffer buffer;
        // The record is raw bytes, so memcpy avoids any alignment demand, and the unscrambling
        // below changes this copy instead of the world state.
        const char* record = world.AudioBlock() + slot * A::kRecordSize;
        std::memcpy(buffer.buffer, record, A::kSampleBytes);
        std::memcpy(&buffer.timestamp, record + A::kTimestampOffset, sizeof buffer.timestamp);
        // Any difference counts, so a sender's clock that restarts lower still gets through. The
        // stored times begin at 0, so a block stamped 0 is not taken for a first buffer.
        if (buffer.timestamp != m_lastBufferTimes[slot]) {
            if (i != 0)
                XorScrambleWithString(buffer.buffer, A::kSampleBytes, key.c_str());
            const int32_t mean = world.Get<int32_t>(G::UserAudioBufferMeans, static_cast<uint32_t>(i));
            // A mean of 0 in the world state is treated as not given and worked out from the
            // samples, which must be unscrambled by then.
            m_userAmplitudes[slot] = mean != 0 ? mean : MeanAbsolute(buffer.buffer);
            if (!silent) {
                m_lastBufferTimes[slot] = buffer.timestamp;
                source.QueueBuffer(buffer.buffer, kBufferBytes);
                if (capture)
                    capture->PushAudioBuffer(buffer.buffer, kBufferBytes);
            }
        }
        if ((joined >> i) & 1u) {
            m_toneSource->SetPosition(position);
            m_toneSource->SetDirection(direction);
            QueueTone();
        }
    }
}
