// OculusController: an Oculus Touch controller. The Oculus back end creates
// one per hand (device index 1 for both), feeds it the runtime's pose and
// input state every frame and calls Update, which drives its motor. Its
// inputs are read from the last input state, for the hand the right-hand
// flag chooses; its pointing pose is the stored pose.
//
// Ownership: shared like every device; it shares the runtime session.
//
// Thread safety: application thread only.
#pragma once

#include "vr/OculusRuntime.h"
#include "vr/VRDevice.h"

#include <glm/gtc/quaternion.hpp>

#include <memory>

class OculusController : public VRController {
public:
    OculusController(std::string name, std::shared_ptr<OculusSession> session);

    // A runtime pose (tracking axes): converted to world axes, then smoothed.
    void SetPose(const glm::quat& orientation, const glm::vec3& position);
    void SetInputState(const OculusInputState& state) { m_inputState = state; }
    const OculusInputState& GetInputState() const { return m_inputState; }

    // While channel 0 has vibration pending the motor runs at full
    // amplitude and the pending amount drops by dt x 100000 per frame;
    // otherwise it is stopped.
    void Update(float dt) override;
    // Thumbstick, (index trigger, 0), (hand trigger, 0) of this hand.
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int32_t>& GetButtonStates() override;
    // Only channel 0 drives the motor; the others are kept but unused.
    void Vibrate(float strength, int axis) override;
    // Smoothed, unlike another user's hand.
    void SetPosition(const glm::vec3& position) override { VRDevice::SetPosition(position); }
    void SetOrientation(const glm::mat4& orientation) override { VRDevice::SetOrientation(orientation); }

    const std::vector<int32_t>& GetPendingVibration() const { return m_pendingVibration; }

private:
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttonStates;
    OculusInputState m_inputState;
    std::vector<int32_t> m_pendingVibration;
    std::shared_ptr<OculusSession> m_session;
};
