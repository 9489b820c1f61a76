// AudioScene: the 3-D audio scene of voices and sounds. This is the least
// the application needs until the audio subsystem is built: the device
// selector, whose lists of device names are scripted and whose choices are
// recorded (a scripted name can be made to fail to open), the captured
// amplitude, the queued test tones, the spatial-audio switch, and the frame
// step that hands the voice capture's blocks to the session. The voice
// capture is a seam (no sound card): a source the owner sets delivers
// blocks of 1,354 mono 16-bit samples at 12,000 Hz. It is to be replaced
// here, not wrapped.
//
// Ownership: the application core owns the one scene; the scene owns its
// device selector and its capture source.
//
// Thread safety: application thread only; Update runs on the frame thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class MultiplayerClient;

class AudioDeviceSelector {
public:
    const std::vector<std::string>& GetAvailableInputDeviceNames() const { return m_inputs; }
    const std::vector<std::string>& GetAvailableOutputDeviceNames() const { return m_outputs; }
    // False, with the current device kept, for a device that cannot be opened.
    bool SetInputDevice(const std::string& name)
    {
        if (m_failing.count(name))
            return false;
        m_input = name;
        return true;
    }
    bool SetOutputDevice(const std::string& name)
    {
        if (m_failing.count(name))
            return false;
        m_output = name;
        return true;
    }
    const std::string& GetInputDevice() const { return m_input; }
    const std::string& GetOutputDevice() const { return m_output; }
    const std::string& GetCurrentInputDeviceName() const { return m_input; }
    const std::string& GetCurrentOutputDeviceName() const { return m_output; }

    // Scripted by tests and by hosts without audio devices.
    void SetAvailableDeviceNames(std::vector<std::string> inputs, std::vector<std::string> outputs)
    {
        m_inputs = std::move(inputs);
        m_outputs = std::move(outputs);
    }
    // Scripted: a device of this name fails to open.
    void SetFailingDevice(const std::string& name) { m_failing.insert(name); }

private:
    std::vector<std::string> m_inputs;
    std::vector<std::string> m_outputs;
    std::string m_input;
    std::string m_output;
    std::set<std::string> m_failing;
};

class AudioScene {
public:
    // One captured voice block.
    static constexpr int kCaptureRate = 12000;
    static constexpr size_t kCaptureSamples = 1354;
    // Fills `samples` (kCaptureSamples of them) with the next captured block
    // and sets `time` to its capture time in seconds; false when no block is
    // ready.
    using CaptureSource = std::function<bool(int16_t* samples, double& time)>;

    AudioDeviceSelector* GetDeviceSelector() { return &m_deviceSelector; }

    // The voice capture; none by default, so nothing is captured.
    void SetCaptureSource(CaptureSource source) { m_captureSource = std::move(source); }
    // The frame step: while the client is connected (state 2), every block
    // the capture has ready goes to UpdateAudioBuffer with its 2,708 bytes
    // and its capture time.
    void Update(MultiplayerClient& client);

    // The peak of the microphone's last captured block; scripted.
    int GetCaptureAmplitude() const { return m_captureAmplitude; }
    void SetCaptureAmplitude(int amplitude) { m_captureAmplitude = amplitude; }
    // A test tone on the current output; counted until sound is played.
    void QueueTone() { ++m_queuedTones; }
    int GetQueuedToneCount() const { return m_queuedTones; }
    void SetUseSpatialAudio(bool on) { m_useSpatialAudio = on; }
    bool GetUseSpatialAudio() const { return m_useSpatialAudio; }

private:
    AudioDeviceSelector m_deviceSelector;
    CaptureSource m_captureSource;
    int m_captureAmplitude = 0;
    int m_queuedTones = 0;
    bool m_useSpatialAudio = true;
};
