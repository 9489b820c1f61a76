#include "vr/VRDevice.h"

#include "foundation/ConfigManager.h"

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <limits>

namespace {

// Above this dot product the two rotations are too close for the sine
// formula's division; a straight blend is as good there.
constexpr float kLinearBlendDot = 0.9999999f;

float SmoothingSetting()
{
    return ConfigManager::GetFloatVariable("controllerSmoothing");
}

} // namespace

VRDevice::VRDevice(std::string name, int32_t index, DeviceType type)
    : m_name(std::move(name)), m_index(index), m_type(type)
{
}

void VRDevice::SetPosition(const glm::vec3& position)
{
    m_position = SmoothPosition(m_position, position, SmoothingFactor(SmoothingSetting()));
}

void VRDevice::SetOrientation(const glm::mat4& orientation)
{
    m_orientation = SmoothOrientation(m_orientation, orientation, SmoothingFactor(SmoothingSetting()));
}

float VRDevice::SmoothingFactor(float smoothing)
{
    // Each sample moves the pose 1/s of the remaining way. Below 1 that
    // would overshoot the sample on every frame (0.5 swings the controller
    // around its true pose for good), and 0 or below divides by zero or
    // steps backwards: such a value takes every sample whole.
    if (!(smoothing > 1.0f))
        return 1.0f;
    return 1.0f / smoothing;
}

glm::vec3 VRDevice::SmoothPosition(const glm::vec3& stored, const glm::vec3& sample, float factor)
{
    if (factor == 1.0f)
        return sample;
    const glm::vec3 from = stored == glm::vec3(0.0f) ? sample : stored;
    return from + (sample - from) * factor;
}

glm::mat4 VRDevice::SmoothOrientation(const glm::mat4& stored, const glm::mat4& sample, float factor)
{
    if (factor == 1.0f)
        return sample;
    const glm::quat from = glm::quat_cast(stored == glm::mat4(1.0f) ? sample : stored);
    glm::quat to = glm::quat_cast(sample);
    float cosAngle = glm::dot(from, to);
    if (cosAngle < 0.0f) {
        to = -to;
        cosAngle = -cosAngle;
    }
    glm::quat blended;
    if (cosAngle > kLinearBlendDot) {
        blended = glm::normalize(from + (to - from) * factor);
    } else {
        const float angle = std::acos(cosAngle);
        const float sinAngle = std::sin(angle);
        blended = (std::sin((1.0f - factor) * angle) / sinAngle) * from + (std::sin(factor * angle) / sinAngle) * to;
    }
    return glm::mat4_cast(blended);
}

VRController::VRController(std::string name, int32_t index, std::string model)
    : VRDevice(std::move(name), index, HandController), m_model(std::move(model))
{
}

const std::vector<glm::vec2>& VRController::GetAxes()
{
    static const std::vector<glm::vec2> none(2, glm::vec2(0.0f));
    return none;
}

const std::vector<int32_t>& VRController::GetButtonStates()
{
    static const std::vector<int32_t> none(kButtonCount, 0);
    return none;
}

int32_t VRController::ToThousandths(float strength)
{
    const float value = strength * 1000.0f;
    if (std::isnan(value))
        return 0;
    // Converting a float outside the int32 range is undefined; 2^31 and
    // -2^31 are exact floats.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
