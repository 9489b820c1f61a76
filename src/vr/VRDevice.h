// VRDevice and VRController: the tracked devices a head-set back end reports
// (the head set itself, hand controllers, tracking references). Only the
// kinds and the poses are needed while no runtime back end exists; the
// button states and the pose smoothing come with the runtimes.
//
// Poses are in tracking space: the orientation is a rotation only (its
// fourth column is (0, 0, 0, 1)), the position is in metres.
//
// Ownership: the back end owns its devices and hands out shared pointers.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class VRDevice {
public:
    enum DeviceType : int { Generic = 0, Headset = 1, HandController = 2, TrackingReference = 3 };

    virtual ~VRDevice() = default;
    virtual DeviceType GetDeviceType() const = 0;
    virtual void SetPosition(const glm::vec3& position) { m_position = position; }
    virtual void SetOrientation(const glm::mat4& orientation) { m_orientation = orientation; }

protected:
    glm::mat4 m_orientation{1.0f};
    glm::vec3 m_position{0.0f};
};

class VRController : public VRDevice {
public:
    DeviceType GetDeviceType() const override { return HandController; }
    // The pointing pose; a controller whose pointer is offset from its
    // tracked pose answers the offset one.
    virtual glm::mat4 GetMatrix() const { return m_orientation; }
    virtual glm::vec3 GetPosition() const { return m_position; }
    bool GetIsRight() const { return m_isRight; }
    // The receiver of OnControllersChanged marks the right hand.
    void SetIsRight(bool isRight) { m_isRight = isRight; }

private:
    bool m_isRight = false;
};
