// NullVR: the head set in force when there is none. Its one eye is drawn
// into a framebuffer of the window's size (multisampled at 16 samples while
// the setting "MSAA" is on) and copied into the window, so the desktop view
// goes through the same per-eye protocol as a head set.
//
// Ownership: the device selector owns it; it owns its framebuffer.
//
// Thread safety: application thread, GL context current.
#pragma once

#include "vr/VRBackend.h"

#include "render/FBO.h"

class NullVR : public VRBackend {
public:
    // The vertical half-angle tangent of the desktop eye (about 80 degrees
    // of vertical field).
    static constexpr float kUpTan = 0.83849674f;

    NullVR();
    ~NullVR() override;

    bool Init(int width, int height) override;
    bool IsConnected() override { return true; }
    void CreateEyeBuffers() override;
    // A height of 0 (before the first real size) reports horizontal
    // tangents equal to the vertical ones instead of dividing by zero.
    void BeginEye(int eye, VREyeInfo& info) override;
    void EndEye(int eye) override;
    void EndEyeMultisampled(int eye, int factor) override;
    uint32_t GetEyeFramebuffer(int eye) override;
    void SetViewportSize(const SB::ScreenBufferSizes& sizes) override;
    void RefreshSettings() override;
    int GetEyeCount() override { return 1; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float dt) override { (void)dt; }
    void Submit(const SB::ScreenBufferSizes& sizes) override { (void)sizes; }
    // Reports the empty controller pair once after each Init.
    void PollEvents(VREventReceiver& receiver) override;
    const VREventReceiver::DeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return Seated; }
    // The setting as it is now, read on every call.
    bool IsMultisampled() override;
    void BindEyeFramebuffer() override;
    int GetHeadsetVendor() override { return OtherVendor; }

    const SB::ScreenBufferSizes& GetSizes() const { return m_sizes; }

private:
    void CopyToWindow(int factor);

    SB::FBO m_framebuffer;
    bool m_framebufferMade = false;
    VREventReceiver::DeviceList m_devices;
    SB::ScreenBufferSizes m_sizes;
    bool m_controllersReported = false;
    bool m_multisampled = false;
};
