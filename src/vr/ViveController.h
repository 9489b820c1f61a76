// ViveController: a hand controller of the OpenVR runtime. The OpenVR back
// end creates it for each controller device, feeds it poses (smoothed) and
// calls Update every frame, which plays the queued haptic pulses. Axes and
// button states are read from the runtime's controller state on every call,
// until the back end marks the runtime gone; from then on they answer the
// last values and nothing reaches the runtime.
//
// The pointing pose is the stored orientation tilted by -0.523 rad about
// its own x axis, starting 8 cm along the tilted controller.
//
// Which runtime buttons and axes feed which ids is the controller kind's
// Layout; WindowsMRController brings its own.
//
// Ownership: shared like every device; it shares the runtime interface.
//
// Thread safety: application thread only.
#pragma once

#include "vr/OpenVRRuntime.h"
#include "vr/VRDevice.h"

#include <array>
#include <memory>

class ViveController : public VRController {
public:
    // Per button id, the runtime button whose state it reports (-1 none),
    // optionally hidden bit by bit where another runtime button's same bit
    // is set; and the runtime axes reported, in order. A button event maps
    // a runtime button to the id whose source it is, any other to 5.
    struct Layout {
        std::array<int, kButtonCount> buttonSources;
        int maskedId;
        int maskingButton;
        std::vector<int> axisSources;
    };
    // Application menu 1 -> 0, grip 2 -> 2, touchpad 32 -> 3, trigger 33 -> 4;
    // the five runtime axes.
    static const Layout kViveLayout;

    ViveController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system, std::string model = {});

    // Plays at most one pulse per channel: the pending time when shorter
    // than 4000 us, else 3999 us with the rest kept for the next frame.
    void Update(float dt) override;
    const std::vector<glm::vec2>& GetAxes() override;
    // Rewrites entries 0, 2, 3 and 4; entry 1 stays 0.
    const std::vector<int32_t>& GetButtonStates() override;
    // Queues strength x 1000 microseconds on a channel (a negative time
    // queues nothing).
    void Vibrate(float strength, int axis) override;
    glm::mat4 GetMatrix() const override;
    glm::vec3 GetPosition() const override;
    // Smoothed, unlike another user's hand.
    void SetPosition(const glm::vec3& position) override { VRDevice::SetPosition(position); }
    void SetOrientation(const glm::mat4& orientation) override { VRDevice::SetOrientation(orientation); }

    // The button id a runtime button's events carry.
    int ButtonIdOf(uint32_t runtimeButton) const { return ButtonIdIn(m_layout, runtimeButton); }
    // The same for a layout, before (or without) a controller of it.
    static int ButtonIdIn(const Layout& layout, uint32_t runtimeButton);

    // Set by the back end when it shuts the runtime down.
    void SetRuntimeGone() { m_runtimeGone = true; }
    bool IsRuntimeGone() const { return m_runtimeGone; }
    const std::vector<int32_t>& GetPendingVibration() const { return m_pendingVibration; }

protected:
    ViveController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system, std::string model,
                   const Layout& layout);

private:
    // Refreshes m_state from the runtime; false (m_state kept) when the
    // runtime is gone or has no state for the device.
    bool ReadState();

    const Layout& m_layout;
    std::vector<int32_t> m_buttonStates;
    std::shared_ptr<OpenVRSystem> m_system;
    bool m_runtimeGone = false;
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_pendingVibration;
    OpenVRControllerState m_state;
};
