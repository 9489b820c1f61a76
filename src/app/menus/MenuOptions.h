// The option lists of the configuration menu and the action names of the
// main menu: what the menus offer, in the order they offer it.
//
// Constants; safe on any thread.
#pragma once

#include <array>
#include <cstddef>

namespace Menus {

// Video capture: the modes, and per mode the resolutions offered.
inline constexpr std::array<const char*, 3> k_captureModes = {"Normal", "Stereo for PC", "Stereo for Phone"};

struct CaptureResolution {
    int width;
    int height;
    const char* label;
};
inline constexpr std::array<CaptureResolution, 3> k_captureResolutionsNormal = {{
    {1280, 720, "1280 x 720"},
    {1920, 1080, "1920 x 1080"},
    {2560, 1440, "2560 x 1440"},
}};
// Stereo pictures are square: one eye above the other.
inline constexpr std::array<CaptureResolution, 2> k_captureResolutionsStereoPC = {{
    {4096, 4096, "4096 x 4096"},
    {5120, 5120, "5120 x 5120"},
}};
inline constexpr std::array<CaptureResolution, 1> k_captureResolutionsStereoPhone = {{
    {2048, 2048, "2048 x 2048"},
}};
// The values offered for the setting "captureFrameRate".
inline constexpr std::array<int, 4> k_captureFrameRates = {24, 30, 45, 60};

// The labels of the setting "skyboxID", by its value.
inline constexpr std::array<const char*, 5> k_skyboxNames = {"Nebulae", "Sunny", "Sunset", "None", "Green Screen"};
inline constexpr std::array<const char*, 4> k_configTabButtons = {"button_octreeTab", "button_captureTab",
                                                                 "button_audioTab", "button_generalTab"};
// The weights of the audio tab's level bars "input1" to "input5".
inline constexpr std::array<float, 5> k_levelBarWeights = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};

// Main-menu actions.
inline constexpr const char* k_actionConfig = "mm_config";
inline constexpr const char* k_actionHelp = "mm_help";
inline constexpr const char* k_actionOpenProject = "dense_voxel_action";
inline constexpr const char* k_actionOpenFolder = "folder_action";
inline constexpr const char* k_actionPreviousFolder = "previous_dir";
inline constexpr const char* k_actionMissingProject = "bad_dense_voxel_path";
// Name and label of the special entry of the main menu's folder list.
inline constexpr const char* k_specialFolderEntry = "^";

// The resolutions offered in a capture mode (one of k_captureModes); an
// unknown mode is offered none.
struct CaptureResolutionList {
    const CaptureResolution* data = nullptr;
    size_t size = 0;
};
constexpr CaptureResolutionList GetCaptureResolutions(size_t modeIndex)
{
    switch (modeIndex) {
    case 0:
        return {k_captureResolutionsNormal.data(), k_captureResolutionsNormal.size()};
    case 1:
        return {k_captureResolutionsStereoPC.data(), k_captureResolutionsStereoPC.size()};
    case 2:
        return {k_captureResolutionsStereoPhone.data(), k_captureResolutionsStereoPhone.size()};
    default:
        return {};
    }
}

} // namespace Menus
