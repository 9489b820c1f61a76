#include "narration/AudioDeviceSelector.h"

#include "narration/OpenALLibrary.h"

#include "foundation/ConfigManager.h"

#include <AL/al.h>
#include <AL/alext.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// OpenAL's lists are names each ended by a zero byte, the list by an empty
// name. Calls `visit` for each name until it returns true.
template <typename Visit>
bool VisitDeviceList(const ALCchar* list, Visit visit)
{
    if (!list)
        return false;
    for (const ALCchar* name = list; *name; name += std::strlen(name) + 1) {
        if (visit(name))
            return true;
    }
    return false;
}

std::vector<std::string> SplitDeviceList(const ALCchar* list)
{
    std::vector<std::string> names;
    VisitDeviceList(list, [&names](const ALCchar* name) {
        names.emplace_back(name);
        return false;
    });
    return names;
}

std::string StringOf(const ALCchar* text)
{
    return text ? std::string(text) : std::string();
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

class OpenALCapture : public IAudioCapture {
public:
    OpenALCapture(const OpenALFunctions& al, ALCdevice* device) : m_al(al), m_device(device) {}
    ~OpenALCapture() override
    {
        m_al.alcCaptureStop(m_device);
        m_al.alcCaptureCloseDevice(m_device);
    }
    OpenALCapture(const OpenALCapture&) = delete;
    OpenALCapture& operator=(const OpenALCapture&) = delete;

    std::string GetName() const override
    {
        return StringOf(m_al.alcGetString(m_device, ALC_CAPTURE_DEVICE_SPECIFIER));
    }
    void Start() override { m_al.alcCaptureStart(m_device); }
    int GetAvailableSamples() override
    {
        ALCint samples = 0;
        m_al.alcGetIntegerv(m_device, ALC_CAPTURE_SAMPLES, 1, &samples);
        return samples;
    }
    void ReadSamples(int16_t* samples, int count) override
    {
        if (count > 0 && count <= GetAvailableSamples())
            m_al.alcCaptureSamples(m_device, samples, count);
    }

private:
    const OpenALFunctions& m_al;
    ALCdevice* m_device;
};

std::unique_ptr<IAudioCapture> OpenOpenALCapture(const char* name)
{
    const OpenALFunctions* al = LoadOpenAL();
    if (!al)
        return nullptr;
    ALCdevice* device = al->alcCaptureOpenDevice(name, AudioDeviceSelector::kSampleRate, AL_FORMAT_MONO16,
                                                 AudioDeviceSelector::kCaptureSamples);
    if (!device)
        return nullptr;
    return std::make_unique<OpenALCapture>(*al, device);
}

// A device list of the library; empty when it was never opened.
std::vector<std::string> DeviceList(ALCenum which)
{
    const OpenALFunctions* al = LoadedOpenAL();
    return al ? SplitDeviceList(al->alcGetString(nullptr, which)) : std::vector<std::string>();
}

// A device name of the library; empty when it was never opened.
std::string DeviceString(ALCdevice* device, ALCenum which)
{
    const OpenALFunctions* al = LoadedOpenAL();
    return al ? StringOf(al->alcGetString(device, which)) : std::string();
}

// ALSA's error handler: libasound's own type, variadic.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// OpenAL Soft probes every back end it has when it first looks for devices,
// and ALSA writes a line to standard error for each step that fails on a
// machine without a sound card (OpenAL Soft its own lines as well). Whether
// a device was found is the caller's to say, once: both are quietened, ALSA
// through the handler of the one libasound the process loads (OpenAL Soft
// loads the same library), OpenAL Soft through its log level unless the
// user has chosen one.
void QuietAudioLibraries()
{
    static const bool quietened = [] {
        ::setenv("ALSOFT_LOGLEVEL", "0", 0);
        if (void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL)) {
            using SetHandler = int (*)(AlsaErrorHandler);
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
                set(IgnoreAlsaError);
            // Kept loaded: the handler is set in it for OpenAL Soft.
        }
        return true;
    }();
    (void)quietened;
}

} // namespace

AudioDeviceSelector::AudioDeviceSelector() = default;

bool AudioDeviceSelector::OpenDevices()
{
    if (m_opened)
        return HasDevice();
    m_opened = true;
    // A script's devices are only recorded: OpenAL is not touched for them.
    if (m_scripted)
        return HasDevice();
    QuietAudioLibraries();
    const OpenALFunctions* al = LoadOpenAL();
    if (!al)
        return HasDevice();
    if (ALCdevice* device = al->alcOpenDevice(nullptr))
        ReplaceContext(device, nullptr);
    // The defaults are no change of device.
    m_isContextDirty = false;
    m_captureDevice = OpenOpenALCapture(nullptr);

    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    if (!input.empty() && IsInputDeviceAvailable(input)) {
        m_captureDevice.reset();
        m_captureDevice = OpenOpenALCapture(input.c_str());
    }
    if (m_captureDevice)
        m_captureDevice->Start();
    if (!output.empty() && Contains(GetAvailableOutputDeviceNames(), output)) {
        if (ALCdevice* device = al->alcOpenDevice(output.c_str()))
            ReplaceContext(device, nullptr);
    }
    // Sources made before the devices opened have no context.
    if (m_context)
        m_isContextDirty = true;
    return HasDevice();
}

bool AudioDeviceSelector::HasAnyDevice()
{
    QuietAudioLibraries();
    const OpenALFunctions* al = LoadOpenAL();
    if (!al)
        return false;
    if (ALCdevice* device = al->alcOpenDevice(nullptr)) {
        al->alcCloseDevice(device);
        return true;
    }
    if (ALCdevice* device = al->alcCaptureOpenDevice(nullptr, kSampleRate, AL_FORMAT_MONO16, kCaptureSamples)) {
        al->alcCaptureCloseDevice(device);
        return true;
    }
    return false;
}

bool AudioDeviceSelector::HasDevice() const
{
    return m_context || m_captureDevice || (m_scripted && (!m_scriptedInputs.empty() || !m_scriptedOutputs.empty()));
}

AudioDeviceSelector::~AudioDeviceSelector()
{
    ReleaseContext();
    m_captureDevice.reset();
}

std::vector<std::string> AudioDeviceSelector::GetAvailableInputDeviceNames() const
{
    if (m_scripted)
        return m_scriptedInputs;
    if (!m_opened)
        return {};
    return DeviceList(ALC_CAPTURE_DEVICE_SPECIFIER);
}

std::vector<std::string> AudioDeviceSelector::GetAvailableOutputDeviceNames() const
{
    if (m_scripted)
        return m_scriptedOutputs;
    if (!m_opened)
        return {};
    return DeviceList(ALC_ALL_DEVICES_SPECIFIER);
}

bool AudioDeviceSelector::IsInputDeviceAvailable(const std::string& name) const
{
    if (m_scripted)
        return Contains(m_scriptedInputs, name);
    const OpenALFunctions* al = LoadedOpenAL();
    if (!m_opened || !al)
        return false;
    return VisitDeviceList(al->alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER),
                           [&name](const ALCchar* listed) { return name == listed; });
}

std::string AudioDeviceSelector::GetCurrentInputDeviceName() const
{
    if (m_captureDevice)
        return m_captureDevice->GetName();
    return m_scripted ? m_scriptedInput : std::string();
}

std::string AudioDeviceSelector::GetCurrentOutputDeviceName() const
{
    if (m_scripted)
        return m_scriptedOutput;
    if (!m_context)
        return std::string();
    // A context was made by the library, which is open.
    const OpenALFunctions& al = *LoadedOpenAL();
    return StringOf(al.alcGetString(al.alcGetContextsDevice(m_context), ALC_ALL_DEVICES_SPECIFIER));
}

std::string AudioDeviceSelector::GetDefaultInputDeviceName() const
{
    if (!m_opened)
        return std::string();
    return DeviceString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
}

std::string AudioDeviceSelector::GetDefaultOutputDeviceName() const
{
    if (!m_opened)
        return std::string();
    return DeviceString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER);
}

bool AudioDeviceSelector::SetInputDevice(const std::string& name)
{
    // A scripted device that fails changes nothing, as the menus expect of
    // a device list they were shown.
    if (m_scripted && m_failing.count(name))
        return false;
    m_opened = true;
    QuietAudioLibraries();
    m_captureDevice.reset();
    if (m_scripted)
        m_scriptedInput = name;
    m_captureDevice = OpenCapture(name);
    if (!m_captureDevice)
        return m_scripted;
    m_captureDevice->Start();
    return true;
}

bool AudioDeviceSelector::SetOutputDevice(const std::string& name)
{
    if (m_scripted) {
        if (m_failing.count(name))
            return false;
        m_scriptedOutput = name;
        return true;
    }
    m_opened = true;
    QuietAudioLibraries();
    const OpenALFunctions* al = LoadOpenAL();
    ALCdevice* device = al ? al->alcOpenDevice(name.c_str()) : nullptr;
    if (!device)
        return false;
    return ReplaceContext(device, nullptr);
}

void AudioDeviceSelector::SetAvailableDeviceNames(std::vector<std::string> inputs, std::vector<std::string> outputs)
{
    m_scripted = true;
    m_scriptedInputs = std::move(inputs);
    m_scriptedOutputs = std::move(outputs);
}

bool AudioDeviceSelector::UseLoopbackOutput(int frequency)
{
    // The loopback device stands for the playback device from now on.
    m_opened = true;
    const OpenALFunctions* al = LoadOpenAL();
    if (!al || !al->alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        return false;
    auto openLoopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(al->alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!openLoopback)
        return false;
    ALCdevice* device = openLoopback(nullptr);
    if (!device)
        return false;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, frequency, 0};
    if (!ReplaceContext(device, attributes))
        return false;
    m_isLoopback = true;
    return true;
}

bool AudioDeviceSelector::RenderLoopback(int16_t* samples, int frames)
{
    if (!m_isLoopback || !m_context)
        return false;
    const OpenALFunctions& al = *LoadedOpenAL();
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(al.alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!render)
        return false;
    render(al.alcGetContextsDevice(m_context), samples, frames);
    return true;
}

std::unique_ptr<IAudioCapture> AudioDeviceSelector::OpenCapture(const std::string& name) const
{
    if (m_captureOpener)
        return m_captureOpener(name);
    if (m_scripted)
        return nullptr;
    return OpenOpenALCapture(name.c_str());
}

bool AudioDeviceSelector::ReplaceContext(ALCdevice* device, const ALCint* attributes)
{
    // The device was opened by the library, which is open.
    const OpenALFunctions& al = *LoadedOpenAL();
    ALCcontext* context = al.alcCreateContext(device, attributes);
    if (!context) {
        al.alcCloseDevice(device);
        return false;
    }
    ReleaseContext();
    m_context = context;
    al.alcMakeContextCurrent(m_context);
    al.alcProcessContext(m_context);
    m_isContextDirty = true;
    return true;
}

void AudioDeviceSelector::ReleaseContext()
{
    if (!m_context)
        return;
    const OpenALFunctions& al = *LoadedOpenAL();
    ALCdevice* device = al.alcGetContextsDevice(m_context);
    if (al.alcGetCurrentContext() == m_context)
        al.alcMakeContextCurrent(nullptr);
    al.alcDestroyContext(m_context);
    al.alcCloseDevice(device);
    m_context = nullptr;
    m_isLoopback = false;
}
