// VRBackend: the one interface through which the application drives a
// head-mounted display, and VREventReceiver, the interface a back end
// reports controller input to. Per drawn frame the application calls
// SetViewportSize, then for each eye (GetEyeCount asked before each)
// BeginEye, RefreshSettings, GetEyeFramebuffer, BindEyeFramebuffer, its
// scene, EndEye or EndEyeMultisampled, and once Submit. Per update it calls
// Update, PollEvents, GetHeadPosition and GetTrackingSpace.
//
// Ownership: the device selector owns the back end in force and hands out
// shared pointers to it.
//
// Thread safety: every operation on the application thread, with the GL
// context current; nothing is locked.
#pragma once

#include "foundation/ScreenBufferSizes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VRController;
class VRDevice;

// One eye as BeginEye describes it.
struct VREyeInfo {
    int32_t width = 0;
    int32_t height = 0;
    // Rotation only; its fourth column stays (0, 0, 0, 1).
    glm::mat4 orientation{1.0f};
    glm::vec3 position{0.0f};
    // Tangents of the frustum's half-angles, all positive, in the order the
    // camera's SetFrustumTangents takes them (the last two are vertical).
    float leftTan = 0.0f;
    float rightTan = 0.0f;
    float upTan = 0.0f;
    float downTan = 0.0f;
};

class VREventReceiver {
public:
    using ControllerPtr = std::shared_ptr<VRController>;
    using DeviceList = std::vector<std::shared_ptr<VRDevice>>;

    virtual ~VREventReceiver() = default;
    virtual void OnButtonPress(ControllerPtr controller, ControllerPtr other, int button) = 0;
    virtual void OnButtonUnpress(ControllerPtr controller, ControllerPtr other, int button) = 0;
    virtual void OnButtonTouch(ControllerPtr controller, ControllerPtr other, int button) = 0;
    virtual void OnButtonUntouch(ControllerPtr controller, ControllerPtr other, int button) = 0;
    virtual void OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right) = 0;
};

class VRBackend {
public:
    // GetHeadsetVendor.
    enum Vendor : int { HTC = 0, Oculus = 1, WindowsMixedReality = 2, OtherVendor = 3 };
    // GetTrackingSpace.
    enum TrackingSpace : int { Standing = 0, Seated = 1, Raw = 2 };

    virtual ~VRBackend() = default;
    // false when the runtime or its session cannot be started.
    virtual bool Init(int width, int height) = 0;
    virtual bool IsConnected() = 0;
    virtual void CreateEyeBuffers() = 0;
    // Binds the eye's render target and describes the eye.
    virtual void BeginEye(int eye, VREyeInfo& info) = 0;
    virtual void EndEye(int eye) = 0;
    virtual void EndEyeMultisampled(int eye, int factor) { (void)factor, EndEye(eye); }
    // The GL name of the depth texture of the target BeginEye bound (0:
    // none).
    virtual uint32_t GetEyeFramebuffer(int eye) = 0;
    virtual void SetViewportSize(const SB::ScreenBufferSizes& sizes) = 0;
    virtual void RefreshSettings() {}
    virtual int GetEyeCount() = 0;
    virtual glm::vec3 GetHeadPosition() = 0;
    virtual void Update(float dt) = 0;
    virtual void Submit(const SB::ScreenBufferSizes& sizes) = 0;
    virtual void PollEvents(VREventReceiver& receiver) = 0;
    virtual const VREventReceiver::DeviceList& GetControllers() = 0;
    virtual int GetTrackingSpace() = 0;
    virtual bool IsMultisampled() { return false; }
    virtual void SetMirrorBothEyes(bool both) { (void)both; }
    virtual bool GetMirrorBothEyes() { return false; }
    virtual void BindEyeFramebuffer() {}
    virtual int GetHeadsetVendor() = 0;
    virtual std::string GetControllerModel(bool isRight) { (void)isRight; return {}; }
    virtual bool IsHeadsetWorn() { return false; }
};
