// ViveVR: the head-set back end for head sets driven by the OpenVR runtime
// (HTC, Windows Mixed Reality, and others through that runtime). Each eye is
// drawn into a 4-sample framebuffer (sRGB colour, depth texture), resolved
// into a plain RGBA8 texture that is submitted to the compositor, and one or
// both eyes are mirrored into the window. It keeps one device object per
// connected tracked device, indexed by the runtime's device index, assigns
// the hands, and turns runtime events into receiver calls.
//
// The runtime is reached only through OpenVRLibrary; a back end is made over
// the library the settings name or over one the caller brings (the device
// selector, the tests' fake runtime). The system and compositor interfaces
// are cached process-wide and forgotten whenever the runtime's init token
// changes.
//
// Ownership: the device selector owns the back end; the back end owns its
// eye targets and shares its devices with the event receiver. At destruction
// it shuts the runtime down and marks every controller it knows runtime-gone,
// so a controller that outlives it never calls the shut-down runtime.
//
// Thread safety: application thread, GL context current, for every call
// (the compositor's wait for poses inside Update included).
#pragma once

#include "vr/OpenVRApi.h"
#include "vr/VRBackend.h"
#include "vr/VRDevice.h"

#include "render/HeadsetTargets.h"

#include <glm/vec2.hpp>

#include <array>
#include <memory>
#include <string>

class OpenVRLibrary;
class ViveController;

class ViveVR : public VRBackend {
public:
    static constexpr int kDeviceCount = static_cast<int>(OpenVRApi::kMaxTrackedDevices);
    // Samples of the eye framebuffers.
    static constexpr int kSamples = 4;
    // Seconds a second release of the same gesture must wait (see PollEvents).
    static constexpr float kReleaseInterval = 0.2f;

    // The GL names of one eye's render target: the multisampled depth and
    // colour textures of its render framebuffer, and the resolve texture of
    // its resolve framebuffer. All 0 until CreateEyeBuffers.
    using EyeFramebuffer = SB::ResolvedEyeTarget::Names;

    // Over the library the setting "openVRLibrary" names.
    ViveVR();
    explicit ViveVR(std::shared_ptr<OpenVRLibrary> runtime);
    ~ViveVR() override;
    ViveVR(const ViveVR&) = delete;
    ViveVR& operator=(const ViveVR&) = delete;

    // Starts the runtime (width and height are not used). False, logged,
    // when the runtime cannot start, lacks the system interface we know, or
    // has no compositor.
    bool Init(int width, int height) override;
    bool IsConnected() override;
    // Both eyes at the runtime's recommended size.
    void CreateEyeBuffers() override;
    void BeginEye(int eye, VREyeInfo& info) override;
    // Resolves the eye's multisampled image into its resolve texture.
    void EndEye(int eye) override;
    void EndEyeMultisampled(int eye, int factor) override { (void)factor, EndEye(eye); }
    uint32_t GetEyeFramebuffer(int eye) override;
    void SetViewportSize(const SB::ScreenBufferSizes& sizes) override { (void)sizes; }
    void RefreshSettings() override {}
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    // Waits for the runtime's poses (when there is a compositor) and renews
    // every device's pose.
    void Update(float dt) override;
    // Hands both resolve textures to the compositor (when there is one),
    // then mirrors the left eye, or both side by side, into the window.
    void Submit(const SB::ScreenBufferSizes& sizes) override;
    // The first event after Init reports the devices first. A release of
    // the grip id on an Oculus head set (and of the thumbstick id of a
    // Windows Mixed Reality controller with "easierTouchpadControls") less
    // than kReleaseInterval after the last accepted one is dropped: those
    // runtimes report one click as several.
    void PollEvents(VREventReceiver& receiver) override;
    const VREventReceiver::DeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override;
    bool IsMultisampled() override { return true; }
    void SetMirrorBothEyes(bool both) override { m_mirrorBothEyes = both; }
    bool GetMirrorBothEyes() override { return m_mirrorBothEyes; }
    void BindEyeFramebuffer() override {}
    // From the head set's manufacturer, asked of the runtime on every call.
    int GetHeadsetVendor() override;
    std::string GetControllerModel(bool isRight) override;
    bool IsHeadsetWorn() override;
    // The model number of a tracked device ("" when it has none).
    std::string GetDeviceModel(int index);

    // Inspection.
    float GetInterpupillaryDistance() const { return m_interpupillaryDistance; }
    const EyeFramebuffer& GetEyeBuffers(int eye) const { return (eye == 0 ? m_leftEye : m_rightEye).GetNames(); }
    glm::ivec2 GetRenderSize() const;
    int32_t GetLeftIndex() const { return m_leftIndex; }
    int32_t GetRightIndex() const { return m_rightIndex; }
    std::shared_ptr<ViveController> GetLeftController() const { return m_leftController; }
    std::shared_ptr<ViveController> GetRightController() const { return m_rightController; }

    // A runtime pose in world axes: the row-major 3 x 4 matrix as a mat4
    // with bottom row (0, 0, 0, 1), the tracking-to-world conversion on its
    // left.
    static glm::mat4 WorldPose(const OpenVRApi::Matrix34& pose);

private:
    SB::ResolvedEyeTarget& EyeTarget(int eye) { return eye == 0 ? m_leftEye : m_rightEye; }
    void HandleEvent(const OpenVRApi::Event& event, VREventReceiver& receiver);
    int ButtonIdOf(const OpenVRApi::Event& event, const std::shared_ptr<VRDevice>& device);
    // Whether a release arrives too soon after the last accepted one; an
    // accepted one restarts the interval.
    bool ReleaseTooSoon();
    void RefreshDevices(VREventReceiver& receiver);
    void ScanDevices();
    std::shared_ptr<VRDevice> CreateDevice(uint32_t index);
    std::string GetStringProperty(uint32_t index, OpenVRApi::Property property);
    const OpenVRApi::CompositorTable* GetCompositor();
    glm::mat4 WorldPoseOf(uint32_t index) const;

    int32_t m_vendor = OtherVendor;
    float m_interpupillaryDistance = 0.063f;
    bool m_mirrorBothEyes = true;
    float m_releaseTimer = 0.0f;
    const OpenVRApi::SystemTable* m_system = nullptr;
    SB::ResolvedEyeTarget m_leftEye;
    SB::ResolvedEyeTarget m_rightEye;
    uint32_t m_renderWidth = 0;
    uint32_t m_renderHeight = 0;
    std::unique_ptr<OpenVRApi::TrackedDevicePose[]> m_poses;
    std::array<std::shared_ptr<VRDevice>, kDeviceCount> m_deviceTable;
    VREventReceiver::DeviceList m_devices;
    bool m_refreshPending = false;
    std::shared_ptr<ViveController> m_leftController;
    std::shared_ptr<ViveController> m_rightController;
    int32_t m_leftIndex = -1;
    int32_t m_rightIndex = -1;

    std::shared_ptr<OpenVRLibrary> m_runtime;
    // What the controllers call, over m_system; made at Init.
    std::shared_ptr<OpenVRSystem> m_controllerSystem;
};
