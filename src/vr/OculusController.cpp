/*
 * Turns one hand's part of the runtime's input record into axes and button states, and drives that
 * hand's motor. Axes and buttons are worked out afresh at each call from the last stored record,
 * while Vibrate only stores an amount that later Update calls spend on the motor.
 */
#include "vr/OculusController.h"

#include "vr/TrackingToWorld.h"

#include "foundation/Assert.h"

namespace {

// The right hand's bits; the left hand's are the same shifted by 8.
constexpr uint32_t kLowerButton = 0x1;  // A / X
constexpr uint32_t kUpperButton = 0x2;  // B / Y
constexpr uint32_t kThumbstick = 0x4;
constexpr uint32_t kIndexTriggerTouch = 0x10;
constexpr int kLeftHandShift = 8;
// An index trigger counts as pressed beyond this pull.
constexpr float kTriggerPressed = 0.1f;
// Pending vibration drains by this much per second of frame time.
constexpr float kVibrationDrainPerSecond = 100000.0f;

int32_t StateOf(bool pressed, bool touched)
{
    return (pressed ? VRController::kPressed : 0) | (touched ? VRController::kTouched : 0);
}

} // namespace

OculusController::OculusController(std::string name, std::shared_ptr<OculusSession> session)
    : VRController(std::move(name), 1),
      m_buttonStates(kButtonCount, 0),
      m_pendingVibration(kVibrationAxisCount, 0),
      m_session(std::move(session))
{
}

void OculusController::SetPose(const glm::quat& orientation, const glm::vec3& position)
{
    SetPosition(VRTracking::TrackingToWorldPoint(position));
    SetOrientation(VRTracking::TrackingToWorldRotation(glm::mat4_cast(orientation)));
}

void OculusController::Update(float dt)
{
    const int type = GetIsRight() ? OculusSession::RightTouch : OculusSession::LeftTouch;
    if (m_pendingVibration[0] > 0) {
        if (m_session)
            m_session->SetControllerVibration(type, 0.0f, 255.0f);
        // The cast drops fractions, and the amount may end below zero, which counts as nothing
        // pending. At a dt of 0.02 the drain is 2000, so 5000 pending runs the motor for three
        // updates (leaving 3000, 1000, -1000) and the fourth stops it. It drains without a session
        // too.
        m_pendingVibration[0] += static_cast<int32_t>(dt * -kVibrationDrainPerSecond);
    } else if (m_session) {
        m_session->SetControllerVibration(type, 0.0f, 0.0f);
    }
}

const std::vector<glm::vec2>& OculusController::GetAxes()
{
    const int hand = GetIsRight() ? 1 : 0;
    m_axes = {m_inputState.thumbstick[hand], glm::vec2(m_inputState.indexTrigger[hand], 0.0f),
              glm::vec2(m_inputState.handTrigger[hand], 0.0f)};
    return m_axes;
}

const std::vector<int32_t>& OculusController::GetButtonStates()
{
    const int hand = GetIsRight() ? 1 : 0;
    const int shift = GetIsRight() ? 0 : kLeftHandShift;
    // The shift brings the left hand's bits onto the right hand's: Y, 0x200, becomes 0x2, and the
    // left trigger touch, 0x1000, becomes 0x10.
    const uint32_t buttons = m_inputState.buttons >> shift;
    const uint32_t touches = m_inputState.touches >> shift;
    m_buttonStates[MenuButton] = StateOf(buttons & kUpperButton, touches & kUpperButton);
    m_buttonStates[UnusedButton] = 0;
    // Grip follows A or X and never reports a touch; the hand trigger appears only among the axes.
    m_buttonStates[GripButton] = StateOf(buttons & kLowerButton, false);
    m_buttonStates[TouchpadButton] = StateOf(buttons & kThumbstick, touches & kThumbstick);
    m_buttonStates[TriggerButton] =
        StateOf(m_inputState.indexTrigger[hand] > kTriggerPressed, touches & kIndexTriggerTouch);
    return m_buttonStates;
}

void OculusController::Vibrate(float strength, int axis)
{
    VXASSERT((axis >= 0) && (axis < kVibrationAxisCount), "OculusController::Vibrate: axis %d is outside 0 to 4",
             axis);
    if (axis < 0 || axis >= kVibrationAxisCount)
        return;
    // A new strength replaces what is still pending and does not add to it.
    m_pendingVibration[axis] = ToThousandths(strength);
}
