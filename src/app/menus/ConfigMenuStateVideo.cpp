// The settings menu's Video tab: the capture format (mode, resolution,
// frame rate), bit rate, camera smoothing, data quality and multisampling.
// The capture reads these settings; while one runs, its format is kept.
#include "app/menus/ConfigMenuState.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The index of `mode` among the capture modes; the count when unknown.
size_t CaptureModeIndex(const std::string& mode)
{
    // For a mode not in the list std::find returns end(), and end() minus begin() is the count, so
    // a caller has to limit the result before it indexes with it.
    const auto& modes = Menus::k_captureModes;
    return static_cast<size_t>(std::find(modes.begin(), modes.end(), mode) - modes.begin());
}

// A whole decimal number, sign allowed; false for anything else.
bool ParseDecimal(const std::string& text, int& value)
{
    // On empty text strtol converts nothing and leaves end at the terminator, so without this test
    // the checks below would accept it as 0.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up: "90fps", "12 " and a lone "-" all fail. Where long has 64
    // bits, 3000000000 converts without an error and the INT_MAX test stops it; where it has 32
    // bits, errno does. On failure value stays as it was.
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

// Puts the stored settings into the widgets first, then binds the page's actions to their
// handlers. RefreshCaptureLabels also fills m_resolutions, the list that StepResolution walks.
void ConfigMenuState::FillVideoPage()
{
    const float bitRate = ConfigManager::GetFloatVariable("captureBitRateMbps");
    const float smoothing = ConfigManager::GetFloatVariable("cameraSmoothing");
    SetValueLabel("capture_bitRate_value", FormatNumber("%.1f Mbps", bitRate));
    SetSlider("BitRateSlider", bitRate);
    SetValueLabel("camera_smoothing_value", FormatNumber("%.1f", smoothing));
    SetSlider("CameraSmoothingSlider", smoothing);
    SetChecked("check_dataQuality", ConfigManager::GetBoolVariable("useHighDataQuality"));
    SetChecked("check_msaa", ConfigManager::GetBoolVariable("useMSAA"));
    RefreshCaptureLabels();

    // Both resolution actions share one handler, which picks the setting to write from the
    // action's name.
    AddMemberAction("stereoResolution", &ConfigMenuState::StoreDecimalArgument);
    AddMemberAction("captureResolution", &ConfigMenuState::StoreDecimalArgument);
    AddMemberAction("captureBitRate", &ConfigMenuState::MoveBitRate);
    AddMemberAction("captureCameraSmoothing", &ConfigMenuState::MoveCameraSmoothing);
    AddMemberAction("captureDataQuality", &ConfigMenuState::StoreDataQuality);
    AddCheckBoxSetting("useMSAA", "useMSAA");
    // Each increase and decrease pair shares a handler that compares the action with the increase
    // name. Any other name bound to it would step down.
    AddMemberAction("vidcapture_increase_resolution", &ConfigMenuState::StepResolution);
    AddMemberAction("vidcapture_decrease_resolution", &ConfigMenuState::StepResolution);
    AddMemberAction("vidcapture_increase_state", &ConfigMenuState::StepCaptureMode);
    AddMemberAction("vidcapture_decrease_state", &ConfigMenuState::StepCaptureMode);
    AddMemberAction("vidcapture_increase_framerate", &ConfigMenuState::StepFrameRate);
    AddMemberAction("vidcapture_decrease_framerate", &ConfigMenuState::StepFrameRate);
}

void ConfigMenuState::RefreshCaptureLabels()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    // Any text that is not a stereo mode is offered the normal resolutions.
    const size_t modeIndex = CaptureModeIndex(mode);
    // Only indices 0 to 2 select a list of their own. A higher one, including the count returned
    // for an unknown mode, falls back to list 0.
    const Menus::CaptureResolutionList list = Menus::GetCaptureResolutions(modeIndex < 3 ? modeIndex : 0);
    m_resolutions.assign(list.data, list.data + list.size);
    SetLabel("label_current_capture_mode", mode);

    const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
    const auto found = std::find_if(m_resolutions.begin(), m_resolutions.end(),
                                    [height](const Menus::CaptureResolution& entry) { return entry.height == height; });
    // A stored height that the list lacks shows the first entry's label; the setting itself is not
    // changed here.
    SetLabel("label_current_resolution", found != m_resolutions.end() ? found->label : m_resolutions.front().label);
    // A rate outside the list shows as the number stored.
    SetLabel("label_current_framerate", std::to_string(ConfigManager::GetIntVariable("captureFrameRate")));
}

void ConfigMenuState::StoreDecimalArgument(const Action& action)
{
    if (IsCapturing())
        return;
    int value = 0;
    // Text that is not a whole number, or does not fit an int, leaves the setting and the labels
    // alone.
    if (!ParseDecimal(action.argument, value))
        return;
    StoreInt(action.action == "stereoResolution" ? "stereoResolution" : "captureResolution", value);
    RefreshCaptureLabels();
}

void ConfigMenuState::MoveBitRate(const Action& action)
{
    if (IsCapturing()) {
        // The thumb has already been dragged, so it is put back to the stored rate that the
        // capture is using.
        SetSlider("BitRateSlider", ConfigManager::GetFloatVariable("captureBitRateMbps"));
        return;
    }
    if (SliderMoved(action, "BitRateSlider", "capture_bitRate_value", FormatNumber("%.1f Mbps", action.value)))
        StoreFloat("captureBitRateMbps", action.value);
}

// Unlike the bit rate, smoothing has no capture check: it can be changed while a capture runs.
void ConfigMenuState::MoveCameraSmoothing(const Action& action)
{
    if (SliderMoved(action, "CameraSmoothingSlider", "camera_smoothing_value", FormatNumber("%.1f", action.value)))
        StoreFloat("cameraSmoothing", action.value);
}

void ConfigMenuState::StoreDataQuality(const Action& action)
{
    if (IsCapturing()) {
        // The click is undone: the page keeps showing what the capture uses.
        SetChecked("check_dataQuality", !action.checked);
        return;
    }
    StoreBool("useHighDataQuality", action.checked);
}

void ConfigMenuState::StepResolution(const Action& action)
{
    if (IsCapturing() || m_resolutions.empty())
        return;
    const size_t count = m_resolutions.size();
    const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
    // A stored height that is not in the list counts as entry 0, so a step up goes to entry 1 and
    // a step down to the last.
    size_t index = 0;
    for (size_t i = 0; i < count; ++i) {
        if (m_resolutions[i].height == height) {
            index = i;
            break;
        }
    }
    const bool up = action.action == "vidcapture_increase_resolution";
    // Both directions wrap round. With 3 entries, down from 0 gives (0 + 3 - 1) % 3 = 2; adding
    // count before subtracting keeps the unsigned index from going below zero.
    index = up ? (index + 1) % count : (index + count - 1) % count;
    StoreInt("videoCaptureResolution", m_resolutions[index].height);
    RefreshCaptureLabels();
}

void ConfigMenuState::StepCaptureMode(const Action& action)
{
    if (IsCapturing())
        return;
    const size_t modes = Menus::k_captureModes.size();
    const size_t position = CaptureModeIndex(ConfigManager::GetStringVariable("videoCaptureMode"));
    const bool up = action.action == "vidcapture_increase_state";
    // An unknown mode has position == modes, which the modulo treats like 0: up gives 1 and down
    // gives modes - 1.
    const size_t next = up ? (position + 1) % modes : (position + modes - 1) % modes;
    StoreString("videoCaptureMode", Menus::k_captureModes[next]);
    RefreshCaptureLabels();
    // Every mode starts at its first resolution.
    StoreInt("videoCaptureResolution", m_resolutions.front().height);
}

void ConfigMenuState::StepFrameRate(const Action& action)
{
    if (IsCapturing())
        return;
    const auto& rates = Menus::k_captureFrameRates;
    const size_t count = rates.size();
    const int stored = ConfigManager::GetIntVariable("captureFrameRate");
    // A rate outside the list gets position == count, which the modulo below treats like index 0,
    // so the result always lies inside the list.
    const size_t position = static_cast<size_t>(std::find(rates.begin(), rates.end(), stored) - rates.begin());
    const bool up = action.action == "vidcapture_increase_framerate";
    const int next = rates[up ? (position + 1) % count : (position + count - 1) % count];
    SetLabel("label_current_framerate", std::to_string(next));
    StoreInt("captureFrameRate", next);
}
