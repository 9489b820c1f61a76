#include "foundation/CameraFreeFlightController.h"

#include "foundation/Assert.h"
#include "foundation/Camera.h"
#include "foundation/VRWorldTransform.h"

#include <cmath>
#include <optional>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace SB {

namespace {

using namespace BasicEvents;

// Codes of the system's key enumeration.
constexpr int kKeyW = 3, kKeyA = 4, kKeyS = 5, kKeyD = 6, kKeyQ = 7, kKeyE = 8;
constexpr int kKeyLeft = 32, kKeyRight = 33, kKeyUp = 34, kKeyDown = 35;
// Also bound, though the window's keyboard mapping produces neither.
constexpr int kKeyExtraUp = 69, kKeyExtraDown = 70;

constexpr float kFlightMinLength2 = 1e-12f;

// Heading of a direction about the world's vertical axis; undefined for a
// vertical direction.
std::optional<float> Heading(const glm::vec3& v) {
    if (v.x == 0.0f && v.y == 0.0f) return std::nullopt;
    return std::atan2(v.y, v.x);
}

// Right-handed rotation of `v` about `axis` (normalised here) by `angle`.
glm::vec3 RotateAbout(const glm::vec3& v, float angle, const glm::vec3& axis) {
    return glm::angleAxis(angle, glm::normalize(axis)) * v;
}

bool HasLength(const glm::vec3& v) { return glm::dot(v, v) > kFlightMinLength2; }

// Axis value after the dead zone. The threshold is the float 0.1 so that a
// reading of exactly 0.1 lies inside the zone.
float DeadZone(float axis) {
    return std::fabs(static_cast<double>(axis)) > static_cast<double>(CameraFreeFlightController::JoystickDeadZone)
               ? axis
               : 0.0f;
}

}  // namespace

CameraFreeFlightController::CameraFreeFlightController(VRWorldTransform* worldTransform)
    : m_worldTransform(worldTransform) {
    VXASSERT(worldTransform, "CameraFreeFlightController: no world transform");
}

void CameraFreeFlightController::SetInputIgnored(bool ignored) {
    m_inputIgnored = ignored;
    if (ignored) {
        m_forward = m_backward = m_left = m_right = m_up = m_down = false;
        m_dragging = false;
        m_rightButtonHeld = false;
    }
}

void CameraFreeFlightController::EventReceiver_OnEvent(const OnMouseButtonEvent& event) {
    if (m_inputIgnored) {
        m_dragging = false;
        return;
    }
    if (event.action == MOUSE_PRESS) {
        if (event.button == MOUSE_LEFT) {
            // A left press while the right button is held is not a look drag.
            m_dragging = !m_rightButtonHeld;
        } else if (event.button == MOUSE_RIGHT) {
            m_dragging = false;
            m_rightButtonHeld = true;
        }
    } else if (event.action == MOUSE_RELEASE) {
        if (event.button == MOUSE_LEFT)
            m_dragging = false;
        else if (event.button == MOUSE_RIGHT)
            m_rightButtonHeld = false;
    }
}

void CameraFreeFlightController::EventReceiver_OnEvent(const OnMouseMoveEvent& event) {
    const glm::vec2 position(event.x, event.y);
    if (m_dragging && m_camera && !m_inputIgnored) Rotate((position - m_lastMouse) * m_mouseSensitivity);
    m_lastMouse = position;
}

void CameraFreeFlightController::EventReceiver_OnEvent(const OnKeyEvent& event) {
    if (m_inputIgnored) return;
    if (event.action != KEY_PRESS && event.action != KEY_RELEASE) return;
    const bool pressed = event.action == KEY_PRESS;
    switch (event.key) {
        case kKeyW:
        case kKeyUp: m_forward = pressed; break;
        case kKeyS:
        case kKeyDown: m_backward = pressed; break;
        case kKeyA:
        case kKeyLeft: m_left = pressed; break;
        case kKeyD:
        case kKeyRight: m_right = pressed; break;
        case kKeyQ:
        case kKeyExtraUp: m_up = pressed; break;
        case kKeyE:
        case kKeyExtraDown: m_down = pressed; break;
        default: break;
    }
}

void CameraFreeFlightController::EventReceiver_OnEvent(const OnJoystickMoveEvent& event) {
    // Joystick values persist until the next event, whether input is ignored
    // or not.
    m_joystickSide = -DeadZone(event.axes[0]);
    m_joystickForward = DeadZone(event.axes[1]);
    m_joystickYaw = DeadZone(event.axes[2]);
    m_joystickPitch = -DeadZone(event.axes[3]);
}

void CameraFreeFlightController::Rotate(const glm::vec2& delta) {
    VXASSERT(m_camera, "CameraFreeFlightController::Rotate: no camera set");
    if (!m_camera) return;

    const glm::vec3 v = m_camera->GetViewDirection();
    const glm::vec3 u = m_camera->GetUp();
    const std::optional<float> h0 = Heading(v);

    const glm::vec3 a = HasLength(u) ? RotateAbout(v, -delta.x, u) : v;
    glm::vec3 direction = a;
    // Looking along the up axis leaves no pitch axis; keep the yaw only.
    const glm::vec3 s = glm::cross(u, a);
    if (HasLength(s)) {
        const glm::vec3 b = RotateAbout(a, delta.y, s);
        // A pitch that would carry the view over or under the up axis flips
        // the side vector; drop it and keep the yaw.
        if (glm::dot(glm::cross(u, b), s) > 0.0f) direction = b;
    }
    m_camera->SetDirection(direction);

    const std::optional<float> h1 = Heading(m_camera->GetViewDirection());
    if (h0 && h1) m_worldTransform->SetRotation(m_worldTransform->GetRotation() + *h1 - *h0);
}

void CameraFreeFlightController::Update(float dt, bool suppressDrag) {
    if (suppressDrag) m_dragging = false;
    VXASSERT(m_camera, "CameraFreeFlightController::Update: no camera set");
    if (!m_camera) return;

    std::optional<float> h0 = Heading(m_camera->GetViewDirection());

    if (!m_movementLocked) {
        const glm::vec3 v = m_camera->GetViewDirection();
        // Not normalised: Q and E move by the up vector's length.
        const glm::vec3 u = m_camera->GetUp();
        // Points to the left. Undefined when looking along the up axis; the
        // sideways part is then dropped rather than poisoning the world
        // translation with NaN.
        const glm::vec3 side = glm::cross(u, v);
        const glm::vec3 s = HasLength(side) ? glm::normalize(side) : glm::vec3(0.0f);

        const float step = dt * m_speed;
        const float f = (m_forward ? 1.0f : 0.0f) - (m_backward ? 1.0f : 0.0f) + m_joystickForward;
        const float l = (m_left ? 1.0f : 0.0f) - (m_right ? 1.0f : 0.0f) + m_joystickSide;
        const float w = (m_up ? 1.0f : 0.0f) - (m_down ? 1.0f : 0.0f);
        m_worldTransform->SetTranslation(m_worldTransform->GetTranslation() + v * step * f + s * step * l +
                                         u * step * w);

        const float yaw = m_turnRate * m_joystickYaw * dt;
        const float pitch = m_turnRate * m_joystickPitch * dt;
        if (yaw != 0.0f || pitch != 0.0f) {
            Rotate(glm::vec2(yaw, pitch));
            // Rotate has already added its change of heading to the world;
            // count from here so it is not added a second time below.
            h0 = Heading(m_camera->GetViewDirection());
        }
    }

    // In look-at mode this re-aims the camera, which turns it too.
    m_camera->SetPosition(m_worldTransform->GetWorldViewerPosition());

    const std::optional<float> h2 = Heading(m_camera->GetViewDirection());
    if (h0 && h2) m_worldTransform->SetRotation(m_worldTransform->GetRotation() + *h2 - *h0);
}

void CameraFreeFlightController::UpdateCamera() {
    VXASSERT(m_camera, "CameraFreeFlightController::UpdateCamera: no camera set");
    if (!m_camera) return;

    const glm::mat4 w = m_worldTransform->GetWorldTrackingMatrix();
    m_camera->SetPosition(m_worldTransform->GetWorldViewerPosition());
    m_camera->SetUp(glm::vec3(w[1]));
    m_camera->SetDirection(-glm::vec3(w[2]));
    m_camera->UpdateView();
}

}  // namespace SB
