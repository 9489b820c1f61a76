// VRDevice and VRController: the tracked devices a head-set back end reports
// (the head set itself, hand controllers, tracking references). Only the
// kinds are needed while no runtime back end exists; the poses and button
// states come with the runtimes.
//
// Ownership: the back end owns its devices and hands out shared pointers.
//
// Thread safety: application thread only.
#pragma once

class VRDevice {
public:
    enum DeviceType : int { Generic = 0, Headset = 1, HandController = 2, TrackingReference = 3 };

    virtual ~VRDevice() = default;
    virtual DeviceType GetDeviceType() const = 0;
};

class VRController : public VRDevice {
public:
    DeviceType GetDeviceType() const override { return HandController; }
    bool GetIsRight() const { return m_isRight; }
    // The receiver of OnControllersChanged marks the right hand.
    void SetIsRight(bool isRight) { m_isRight = isRight; }

private:
    bool m_isRight = false;
};
