// A head set for tool tests: controllers whose inputs the test sets and
// whose pulses it reads, and a back end of a chosen vendor and controller
// model that a core can be given.
#pragma once

#include "app/Core.h"
#include "vr/NullVR.h"
#include "vr/VRDevice.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

// A hand whose inputs the test sets.
class ScriptedController : public VRController {
public:
    explicit ScriptedController(bool right = false) { SetIsRight(right); }
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    const std::vector<int32_t>& GetButtonStates() override { return buttons; }
    void Vibrate(float strength, int axis) override { pulses.emplace_back(strength, axis); }

    void SetThumb(float x, float y, int32_t padState)
    {
        axes[0] = glm::vec2(x, y);
        buttons[TouchpadButton] = padState;
    }

    std::vector<glm::vec2> axes{{0.0f, 0.0f}, {0.0f, 0.0f}};
    std::vector<int32_t> buttons = std::vector<int32_t>(5, 0);
    std::vector<std::pair<float, int>> pulses;
};

// A head set of the given vendor reporting one model string for both hands.
class VendorVR : public NullVR {
public:
    VendorVR(int vendor, std::string model) : m_vendor(vendor), m_model(std::move(model)) {}
    int GetHeadsetVendor() override { return m_vendor; }
    std::string GetControllerModel(bool) override { return m_model; }

private:
    int m_vendor;
    std::string m_model;
};

// Puts a head set of that vendor and model in force on the core.
inline void UseHeadSet(Core& core, int vendor, const std::string& model = "")
{
    core.GetVRSelector()->SetVR(std::make_shared<VendorVR>(vendor, model));
    core.SetUseVirtualDisplay(true);
}

} // namespace LumivoxTest
