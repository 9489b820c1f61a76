/*
 * Gives the base controller a button and axis layout of its own, and turns a saved setting on as a
 * side effect of construction.
 */
#include "vr/WindowsMRController.h"

#include "foundation/ConfigManager.h"

namespace {

constexpr const char* kEasierTouchpad = "easierTouchpadControls";

} // namespace

const ViveController::Layout WindowsMRController::kWindowsMRLayout = {{7, -1, 32, 34, 33}, 2, 7, {2, 1, 3}};

WindowsMRController::WindowsMRController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system,
                                         std::string model)
    : ViveController(std::move(name), index, std::move(system), std::move(model), kWindowsMRLayout)
{
    // Its touchpad is small and stiff; the easier controls suit it.
    if (!ConfigManager::GetBoolVariable(kEasierTouchpad)) {
        // A user who switches this off gets it back, saved, with the next controller created.
        ConfigManager::SetBoolVariable(kEasierTouchpad, true);
        ConfigManager::SaveConfig();
    }
}

bool WindowsMRController::IsWindowsMRModel(const std::string& model)
{
    // The whole string must match, case included.
    return model == "WindowsMR: 0x045E/0x066A/0/1" || model == "WindowsMR: 0x045E/0x066A/0/2";
}
