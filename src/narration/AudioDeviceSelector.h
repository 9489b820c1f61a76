// AudioDeviceSelector: the OpenAL playback device with its context, and the
// microphone (capture device), and the user's choice of both. Nothing is
// opened at construction: a program that plays or records sound calls
// OpenDevices, which opens the default devices and then the ones the
// settings "defaultAudioInput" and "defaultAudioOutput" name, when they are
// there; until then the device lists are empty and OpenAL (with the sound
// libraries below it) is not touched. The playback context is current while
// it exists; making or replacing it sets the dirty flag, on which the audio
// scene recreates its sources.
//
// Audio format everywhere: mono signed 16-bit samples at 12000 Hz; the
// microphone is opened with room for one voice buffer of 1354 samples.
//
// Seams (no sound card on a build machine):
// - IAudioCapture stands for the microphone; a capture opener set by the
//   owner opens one for a name in place of OpenAL's capture devices.
// - The device lists can be scripted (SetAvailableDeviceNames): the lists
//   are then the script's, a choice among them is only recorded (a name
//   made to fail is refused), and no OpenAL device is touched for it.
// - UseLoopbackOutput puts an OpenAL Soft loopback device in place of the
//   playback device; RenderLoopback mixes into memory.
// Without a device or context everything here does nothing and fails
// quietly (OpenAL failures are not errors of the user's: they return false).
//
// Ownership: the audio scene owns the one selector (shared); the selector
// owns its devices and context.
//
// Thread safety: application thread only; OpenAL mixes and captures on its
// own threads.
#pragma once

#include <AL/alc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A microphone delivering mono 16-bit samples at 12000 Hz.
class IAudioCapture {
public:
    virtual ~IAudioCapture() = default;
    // The device's name, as the input list gives it.
    virtual std::string GetName() const = 0;
    virtual void Start() = 0;
    // Samples captured and not yet read.
    virtual int GetAvailableSamples() = 0;
    // Reads `count` samples; only as many as are available.
    virtual void ReadSamples(int16_t* samples, int count) = 0;
};

class AudioDeviceSelector {
public:
    static constexpr int kSampleRate = 12000;
    static constexpr int kCaptureSamples = 1354;
    // Opens a microphone by name; null when it cannot.
    using CaptureOpener = std::function<std::unique_ptr<IAudioCapture>(const std::string& name)>;

    AudioDeviceSelector();
    ~AudioDeviceSelector();
    AudioDeviceSelector(const AudioDeviceSelector&) = delete;
    AudioDeviceSelector& operator=(const AudioDeviceSelector&) = delete;

    // Opens the devices as above, once (a later call, and one after a
    // device was chosen, the loopback device set or a script given, opens
    // nothing). True when there is a playback device or a microphone.
    // The sound libraries' own complaints about missing devices are kept
    // off standard error.
    bool OpenDevices();
    bool AreDevicesOpened() const { return m_opened; }
    // Whether this machine has a playback device or a microphone, for a
    // program that only says so (one that relays voices without playing
    // them): the default devices are opened and closed at once, with no
    // context made and nothing played or recorded, the sound libraries kept
    // quiet as in OpenDevices. OpenAL's device lists cannot tell: ALSA's
    // default device is listed on a machine without a sound card.
    static bool HasAnyDevice();
    // A playback device or a microphone (or, scripted, a listed one).
    bool HasDevice() const;

    // OpenAL's device lists (or the script's); empty when there are none
    // and before the devices were opened.
    std::vector<std::string> GetAvailableInputDeviceNames() const;
    std::vector<std::string> GetAvailableOutputDeviceNames() const;
    // Whether `name` is in the input list; reads the list without copying
    // it (the scene asks every frame).
    bool IsInputDeviceAvailable(const std::string& name) const;

    // The microphone; null without one.
    IAudioCapture* GetCurrentInputDevice() const { return m_captureDevice.get(); }
    std::string GetCurrentInputDeviceName() const;
    ALCcontext* GetCurrentOutputContext() const { return m_context; }
    std::string GetCurrentOutputDeviceName() const;
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;
    // The names of the current devices, as the menus compare them.
    std::string GetInputDevice() const { return GetCurrentInputDeviceName(); }
    std::string GetOutputDevice() const { return GetCurrentOutputDeviceName(); }

    bool GetIsContextDirty() const { return m_isContextDirty; }
    void SetIsContextDirty(bool dirty) { m_isContextDirty = dirty; }

    // Closes the microphone, then opens the named one and starts it; false
    // (and no microphone) when it does not open.
    bool SetInputDevice(const std::string& name);
    // Opens the named playback device and moves the context to it; false,
    // with the old device kept, when it does not open.
    bool SetOutputDevice(const std::string& name);

    // --- Seams ---
    void SetCaptureOpener(CaptureOpener opener) { m_captureOpener = std::move(opener); }
    // Scripted lists; from now on choices among them are only recorded.
    void SetAvailableDeviceNames(std::vector<std::string> inputs, std::vector<std::string> outputs);
    // Scripted: a device of this name fails to open.
    void SetFailingDevice(const std::string& name) { m_failing.insert(name); }
    // Replaces the playback device by a loopback device mixing stereo 16-bit
    // at `frequency`, as SetOutputDevice does; false where OpenAL has no
    // loopback devices.
    bool UseLoopbackOutput(int frequency);
    // Mixes `frames` stereo frames of the loopback device into `samples`
    // (2 x frames); false without a loopback device.
    bool RenderLoopback(int16_t* samples, int frames);

private:
    std::unique_ptr<IAudioCapture> OpenCapture(const std::string& name) const;
    // Releases the old context and its device and makes a context on
    // `device` (with `attributes`, may be null) current.
    bool ReplaceContext(ALCdevice* device, const ALCint* attributes);
    void ReleaseContext();

    bool m_opened = false;
    ALCcontext* m_context = nullptr;
    std::unique_ptr<IAudioCapture> m_captureDevice;
    bool m_isContextDirty = false;
    bool m_isLoopback = false;
    CaptureOpener m_captureOpener;
    // The script.
    bool m_scripted = false;
    std::vector<std::string> m_scriptedInputs;
    std::vector<std::string> m_scriptedOutputs;
    std::string m_scriptedInput;
    std::string m_scriptedOutput;
    std::set<std::string> m_failing;
};
