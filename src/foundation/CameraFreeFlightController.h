// Desktop fly-through: keys and a joystick move, a joystick and a mouse drag
// turn.
//
// The controller never moves the camera by itself. Movement changes the
// translation of the world transform; turning changes the camera's direction
// and adds the same change of heading to the world rotation; every Update puts
// the camera at the world position of the viewer point. The desktop view and
// the head-set view so share one world transform.
//
// The owner subscribes the four receivers to its event manager, sets the
// camera before the first Update, UpdateCamera or mouse drag, and keeps the
// camera and the world transform alive as long as the controller (neither is
// owned). Destruction unsubscribes the receivers.
//
// Not thread-safe: events and updates arrive on the application thread.
#pragma once

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <glm/vec2.hpp>

namespace SB {

class Camera;
class VRWorldTransform;

class CameraFreeFlightController : public EventReceiver<BasicEvents::OnMouseButtonEvent>,
                                   public EventReceiver<BasicEvents::OnMouseMoveEvent>,
                                   public EventReceiver<BasicEvents::OnKeyEvent>,
                                   public EventReceiver<BasicEvents::OnJoystickMoveEvent> {
public:
    // Joystick deflections up to this magnitude read as 0.
    static constexpr float JoystickDeadZone = 0.1f;

    explicit CameraFreeFlightController(VRWorldTransform* worldTransform);

    void SetCamera(Camera* camera) { m_camera = camera; }
    // World units per second.
    void SetSpeed(float speed) { m_speed = speed; }
    // Set every frame while another consumer owns the input; ignoring input
    // also releases every held key and button.
    void SetInputIgnored(bool ignored);
    // Keys and joystick stop moving and turning; the camera still follows the
    // viewer point.
    void SetMovementLocked(bool locked) { m_movementLocked = locked; }
    bool GetMovementLocked() const { return m_movementLocked; }

    void EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnJoystickMoveEvent& event) override;

    // Once per frame; `dt` in seconds. `suppressDrag` ends a mouse drag (the
    // pointer is busy elsewhere).
    void Update(float dt, bool suppressDrag);
    // Takes the camera pose from the world transform's eye.
    void UpdateCamera();
    // Yaw by delta.x (positive turns right), pitch by delta.y (positive looks
    // down), radians. A pitch past straight up or down is dropped.
    void Rotate(const glm::vec2& delta);

private:
    float m_speed = 1.0f;
    bool m_forward = false;
    bool m_backward = false;
    bool m_left = false;
    bool m_right = false;
    bool m_up = false;
    bool m_down = false;
    bool m_dragging = false;
    bool m_rightButtonHeld = false;
    // Joystick axes after the dead zone.
    float m_joystickSide = 0.0f;     // minus axis 0
    float m_joystickForward = 0.0f;  // axis 1
    float m_joystickYaw = 0.0f;      // axis 2
    float m_joystickPitch = 0.0f;    // minus axis 3
    float m_turnRate = 1.0f;            // radians per second per unit of deflection
    float m_mouseSensitivity = 0.002f;  // radians per pixel
    glm::vec2 m_lastMouse{0.0f, 0.0f};  // window pixels
    Camera* m_camera = nullptr;
    bool m_movementLocked = false;
    VRWorldTransform* m_worldTransform;
    bool m_inputIgnored = false;
};

}  // namespace SB
