// AudioScene: the 3-D sound of a session and of a narration. Every frame it
// takes at most one buffer of microphone samples and hands it to whoever
// needs it (the multiplayer client, the narration player's redub, the voice
// recorder); it plays the voice buffers of the other users, and of a
// narration's narrator, from 32 sources placed at each user's head (at his
// seat in mirror mode); it plays a falling tone when a user joins (and as
// the configuration menu's test sound) and reports voice amplitudes.
//
// Voice buffers: 1354 mono 16-bit samples at 12000 Hz with their capture
// time. Other users' buffers arrive scrambled with the voice-audio key
// setting (VoiceAudioKey.h); slot 0, the local or the narration's voice,
// never is.
//
// Ownership: the application core owns the one scene and is its host; the
// scene owns its device selector (shared) and its sources, which it makes
// again on the new context after the output device changed.
//
// Thread safety: application thread only.
#pragma once

#include "narration/AudioDeviceSelector.h"
#include "narration/StreamingSource.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IAudioSceneHost;

class AudioScene {
public:
    static constexpr int kCaptureRate = AudioDeviceSelector::kSampleRate;
    static constexpr size_t kCaptureSamples = AudioDeviceSelector::kCaptureSamples;
    static constexpr int kUserSlots = 32;
    static constexpr size_t kToneSamples = 6000;

    // One voice buffer; the world state's audio block holds one per slot.
    struct AudioBuffer {
        int16_t buffer[kCaptureSamples];
        double timestamp;
    };

    // `host` may be null: nothing is handed on then.
    explicit AudioScene(IAudioSceneHost* host = nullptr);
    ~AudioScene();
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    AudioDeviceSelector* GetDeviceSelector() { return m_deviceSelector.get(); }

    // The frame step: the clock, the sources after a device change, the
    // microphone, the other users' voices and the join tones.
    void Update(float dt);

    void SetListenerPosition(const glm::vec3& position);
    // The listener's orientation; all zeros while "useSpatialAudio" is off.
    void SetListenerOrientation(const glm::vec3& at, const glm::vec3& up);
    // Distance attenuation of every source on or off.
    void SetUseSpatialAudio(bool on);
    bool GetUseSpatialAudio() const { return m_useSpatialAudio; }
    void SetUserGain(int slot, float gain);
    float GetUserGain(int slot) const;
    // The mean absolute sample of the slot's latest buffer.
    int GetUserAmplitude(int slot) const;
    // The mean absolute sample of the microphone's latest buffer; 0 without
    // a microphone.
    int GetCaptureAmplitude() const { return m_captureAmplitude; }
    // Stands for a microphone's level until the next Update (menus without
    // a device).
    void SetCaptureAmplitude(int amplitude) { m_captureAmplitude = amplitude; }
    // Queues the tone on the tone source (the test sound).
    void QueueTone();
    // Calls of QueueTone so far, joins included.
    int GetQueuedToneCount() const { return m_queuedTones; }
    // The tone: 0.5 s falling from 600 Hz, fading from 8192.
    static std::vector<int16_t> MakeTone();

    double GetClock() const { return m_clock; }
    const AudioBuffer& GetCaptureBuffer() const { return m_captureBuffer; }
    StreamingSource& GetVoiceSource(int slot) { return *m_voiceSources[static_cast<size_t>(slot)]; }
    StreamingSource& GetToneSource() { return *m_toneSource; }

private:
    void CreateSources();
    void UpdateMicrophone(bool narrationActive);
    void UpdateVoices(bool narrationActive, uint32_t joined);

    IAudioSceneHost* m_host;
    double m_clock = 0.0;
    std::shared_ptr<AudioDeviceSelector> m_deviceSelector;
    AudioBuffer m_captureBuffer{};
    std::array<std::unique_ptr<StreamingSource>, kUserSlots> m_voiceSources;
    std::unique_ptr<StreamingSource> m_toneSource;
    std::array<int, kUserSlots> m_userAmplitudes{};
    std::array<double, kUserSlots> m_lastBufferTimes{};
    int m_captureAmplitude = 0;
    uint32_t m_previousClientSlots = 0;
    int m_queuedTones = 0;
    bool m_useSpatialAudio = true;
};
