// VRDevice and VRController: the tracked things a head-set back end knows
// (head set, hand controllers, tracking references) and the hand
// controllers the tools read.
//
// A device's pose is in the world axes of the tracking space (z up, metres;
// runtime poses come through VRTracking's conversion first); the
// orientation is a rotation only, its fourth column (0, 0, 0, 1). The
// setters of the base smooth every new sample by the float setting
// "controllerSmoothing": each sample moves the pose 1/s of the remaining
// way, the first sample (the pose still as constructed) is taken whole, and
// a smoothing of 1 (or, having no meaning, of 0 or below) takes every sample
// as it comes.
//
// A plain VRController is the hand of another user of a shared session:
// its pose is set directly, it has no inputs and does not vibrate. The
// runtimes' controllers (OculusController, ViveController,
// WindowsMRController) derive from it and keep the smoothed setters.
//
// Button states are one int32 per button id: 0 menu, 1 unused (always 0),
// 2 grip (Oculus A/X, Windows Mixed Reality touchpad), 3 touchpad or
// thumbstick, 4 trigger; in each, kPressed (2) while pressed and kTouched
// (1) while touched. Id 5, every other runtime button, only travels with
// button events and has no state entry.
//
// Ownership: shared; the back end holds its devices in its device list and
// as left and right controllers, the event receiver keeps copies, and a
// device lives until the last holder lets go.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

class VRController;

class VRDevice {
public:
    enum DeviceType : int { Generic = 0, Headset = 1, HandController = 2, TrackingReference = 3 };

    explicit VRDevice(std::string name = {}, int32_t index = 0, DeviceType type = Generic);
    virtual ~VRDevice() = default;

    // The type given at construction; every VRController answers
    // HandController.
    virtual int GetDeviceType() const { return m_type; }
    // The device as a hand controller; null for every other device.
    virtual VRController* ToController() { return nullptr; }
    // Per frame, with the frame time in seconds; the base has nothing to do.
    virtual void Update(float dt) { (void)dt; }
    // Smoothed (see the top of this file).
    virtual void SetPosition(const glm::vec3& position);
    virtual void SetOrientation(const glm::mat4& orientation);

    // The stored pose, as the setters left it.
    const glm::mat4& GetOrientation() const { return m_orientation; }
    const glm::vec3& GetTrackedPosition() const { return m_position; }
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    // The runtime's device index.
    int32_t GetIndex() const { return m_index; }
    // Set by the event receiver when the controllers change: true for the
    // right hand, false for the left.
    bool GetIsRight() const { return m_isRight; }
    void SetIsRight(bool isRight) { m_isRight = isRight; }

    // The smoothing maths, one sample at a time. The factor is the share of
    // the remaining way one sample moves: 1 / "controllerSmoothing", and 1
    // for a smoothing of 0 or below or a non-finite factor.
    static float SmoothingFactor(float smoothing);
    // A factor of exactly 1 returns the sample. A stored value still as
    // constructed ((0, 0, 0), identity) takes the sample first.
    static glm::vec3 SmoothPosition(const glm::vec3& stored, const glm::vec3& sample, float factor);
    // Spherical interpolation of the two rotations along the shorter arc
    // (linear where they nearly agree); the result is a rotation matrix.
    static glm::mat4 SmoothOrientation(const glm::mat4& stored, const glm::mat4& sample, float factor);

protected:
    glm::mat4 m_orientation{1.0f};
    glm::vec3 m_position{0.0f};

private:
    std::string m_name;
    int32_t m_index = 0;
    DeviceType m_type = Generic;
    bool m_isRight = false;
};

class VRController : public VRDevice {
public:
    // Button ids (see the top of this file).
    enum Button : int { MenuButton = 0, UnusedButton = 1, GripButton = 2, TouchpadButton = 3, TriggerButton = 4,
                        OtherButton = 5 };
    static constexpr int kButtonCount = 5;
    // Bits of a button state.
    static constexpr int32_t kTouched = 1;
    static constexpr int32_t kPressed = 2;
    // The vibration channels Vibrate accepts: 0 to kVibrationAxisCount - 1.
    static constexpr int kVibrationAxisCount = 5;

    // `model` is the runtime's model string of the controller ("" when the
    // runtime reports none, and for another user's hand).
    explicit VRController(std::string name = {}, int32_t index = 0, std::string model = {});

    int GetDeviceType() const override { return HandController; }
    VRController* ToController() override { return this; }
    // Direct copies: another user's hand arrives already smoothed.
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetOrientation(const glm::mat4& orientation) override { m_orientation = orientation; }

    // The analogue inputs as (x, y) pairs; the first is the touchpad or
    // thumbstick (-1 to 1 each), on Oculus the second and third hold the
    // index and hand trigger in x (0 to 1). Two (0, 0) pairs here.
    virtual const std::vector<glm::vec2>& GetAxes();
    // Five entries indexed by button id; all 0 here.
    virtual const std::vector<int32_t>& GetButtonStates();
    // Queues a vibration of strength x 1000 (truncated) on a channel, 0 to
    // 4; the runtime controllers report a channel outside that range as a
    // programming error and ignore the call. Nothing here.
    virtual void Vibrate(float strength, int axis) { (void)strength, (void)axis; }
    // The pointing pose: where the controller's ray starts and how it is
    // turned. The stored pose here; OpenVR controllers tilt and offset it.
    virtual glm::mat4 GetMatrix() const { return m_orientation; }
    virtual glm::vec3 GetPosition() const { return m_position; }

    const std::string& GetModel() const { return m_model; }

protected:
    // strength x 1000 truncated to int32, saturating at the int32 limits; a
    // NaN gives 0.
    static int32_t ToThousandths(float strength);

private:
    std::string m_model;
};
