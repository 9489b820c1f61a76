/*
 * Translates the runtime's controller-state record into button ids, axis pairs and a pointing
 * pose, and plays vibrations. Each query for axes or buttons reads the record anew through
 * ReadState, and a failed read returns the values of the last good one. Vibrate only stores a time
 * per channel; the per-frame Update sends it to the runtime piece by piece.
 */
#include "vr/ViveController.h"

#include "foundation/Assert.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

namespace {

// The ray leaves the controller tilted down by this much about its x axis.
constexpr float kPointerTilt = -0.523f;
// The start of the ray, 8 cm from the tracked point along the tilted
// controller's y and z axes.
constexpr float kPointerOffset = 0.08f;
// The two factors form a unit vector (0.774 + 0.226 = 1 when squared), so kPointerOffset alone
// sets the distance.
constexpr float kPointerOffsetZ = 0.8797065f;
constexpr float kPointerOffsetY = -0.47551703f;
// The runtime plays pulses shorter than 4000 us; a longer vibration goes
// out in pieces of this length, one per frame.
constexpr int32_t kLongestPulse = 3999;

// A layout's -1 (no button) reads as clear; the sign is tested first because shifting by a
// negative count is undefined.
bool BitSet(uint64_t mask, int bit)
{
    return bit >= 0 && ((mask >> bit) & 1u) != 0;
}

} // namespace

// The masked id of -1 equals no button id, so GetButtonStates never applies a mask for this
// layout.
const ViveController::Layout ViveController::kViveLayout = {{1, -1, 2, 32, 33}, -1, -1, {0, 1, 2, 3, 4}};

ViveController::ViveController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system,
                               std::string model)
    : ViveController(std::move(name), index, std::move(system), std::move(model), kViveLayout)
{
}

// The layout is held by reference and must outlive the controller.
ViveController::ViveController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system,
                               std::string model, const Layout& layout)
    : VRController(std::move(name), index, std::move(model)),
      m_layout(layout),
      m_buttonStates(kButtonCount, 0),
      m_system(std::move(system)),
      m_axes(layout.axisSources.size(), glm::vec2(0.0f)),
      m_pendingVibration(kVibrationAxisCount, 0)
{
}

bool ViveController::ReadState()
{
    if (m_runtimeGone || !m_system)
        return false;
    // Read into a local, so a failed call cannot leave m_state half overwritten.
    OpenVRControllerState state;
    if (!m_system->GetControllerState(static_cast<uint32_t>(GetIndex()), &state, sizeof(state)))
        return false;
    m_state = state;
    return true;
}

void ViveController::Update(float dt)
{
    (void)dt;
    if (m_runtimeGone || !m_system)
        return;
    for (int axis = 0; axis < kVibrationAxisCount; ++axis) {
        int32_t& pending = m_pendingVibration[axis];
        if (pending == 0)
            continue;
        // A pending 10000 goes out as 3999, 3999 and 2002 over three frames; the cap also keeps
        // the value within uint16_t.
        const int32_t pulse = std::min(pending, kLongestPulse);
        m_system->TriggerHapticPulse(static_cast<uint32_t>(GetIndex()), static_cast<uint32_t>(axis),
                                     static_cast<uint16_t>(pulse));
        pending -= pulse;
    }
}

const std::vector<glm::vec2>& ViveController::GetAxes()
{
    if (!ReadState())
        return m_axes;
    for (size_t i = 0; i < m_layout.axisSources.size(); ++i) {
        // The source indexes the five axes unchecked, so a layout may list only 0 to 4.
        const OpenVRControllerAxis& axis = m_state.axes[m_layout.axisSources[i]];
        m_axes[i] = glm::vec2(axis.x, axis.y);
    }
    return m_axes;
}

const std::vector<int32_t>& ViveController::GetButtonStates()
{
    if (!ReadState())
        return m_buttonStates;
    for (int id = 0; id < kButtonCount; ++id) {
        const int source = m_layout.buttonSources[id];
        if (source < 0)
            continue;
        bool pressed = BitSet(m_state.pressed, source);
        bool touched = BitSet(m_state.touched, source);
        // Press and touch are masked separately: a masking button that is only touched hides the
        // touch but not the press.
        if (id == m_layout.maskedId) {
            pressed = pressed && !BitSet(m_state.pressed, m_layout.maskingButton);
            touched = touched && !BitSet(m_state.touched, m_layout.maskingButton);
        }
        m_buttonStates[id] = (pressed ? kPressed : 0) | (touched ? kTouched : 0);
    }
    return m_buttonStates;
}

void ViveController::Vibrate(float strength, int axis)
{
    VXASSERT((axis >= 0) && (axis < vr::k_unControllerStateAxisCount),
             "ViveController::Vibrate: axis %d is outside 0 to 4", axis);
    // Tested again so that a bad axis never indexes the vector, even if the assertion lets
    // execution continue.
    if (axis < 0 || axis >= vr::k_unControllerStateAxisCount)
        return;
    const int32_t microseconds = ToThousandths(strength);
    // Replaces what was still pending instead of adding to it, so a strength of 0 cancels the rest
    // of a vibration.
    m_pendingVibration[axis] = microseconds > 0 ? microseconds : 0;
}

glm::mat4 ViveController::GetMatrix() const
{
    // glm::rotate multiplies on the right, which makes this a turn about the controller's own x
    // axis, not the world's.
    return glm::rotate(m_orientation, kPointerTilt, glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::vec3 ViveController::GetPosition() const
{
    const glm::mat4 pointing = GetMatrix();
    // Columns 1 and 2 are the tilted controller's y and z axes in world space.
    const glm::vec3 c1(pointing[1]);
    const glm::vec3 c2(pointing[2]);
    return m_position + kPointerOffset * (kPointerOffsetZ * c2 + kPointerOffsetY * c1);
}

int ViveController::ButtonIdIn(const Layout& layout, uint32_t runtimeButton)
{
    // The sign test comes before the cast, since -1 as uint32_t would match button 0xFFFFFFFF.
    for (int id = 0; id < kButtonCount; ++id)
        if (layout.buttonSources[id] >= 0 && static_cast<uint32_t>(layout.buttonSources[id]) == runtimeButton)
            return id;
    return OtherButton;
}
