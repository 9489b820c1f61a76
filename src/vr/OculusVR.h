// OculusVR: the head-set back end for the Oculus PC runtime, reached only
// through the runtime loader (vr/OVRLoader.h). Each eye renders into an sRGB
// swap chain of twice the runtime's recommended size per axis; Submit sends
// one eye-field-of-view layer per frame, paced to the head set's refresh
// rate, and copies the runtime's mirror texture (flipped) into the window.
// Up to two OculusControllers follow hand tracking; changes of their button
// states become receiver calls, touch before press.
//
// The session is destroyed with the back end, so that switching devices
// leaks no runtime sessions; the runtime itself stays loaded for the next
// back end.
//
// Ownership: the device selector owns the back end; the controllers are
// shared with the receiver and outlive the session harmlessly (their motor
// calls then go nowhere).
//
// Thread safety: application thread, with the GL context current.
#pragma once

#include "vr/OVRTypes.h"
#include "vr/OculusController.h"
#include "vr/OculusTextureBuffer.h"
#include "vr/VRBackend.h"

#include "render/HeadsetTargets.h"

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

class OculusVR : public VRBackend {
public:
    // `runtimeFolder`, when given, is searched first for the runtime in place
    // of LIBOVR_DLL_DIR (the signature check applies either way).
    explicit OculusVR(std::string runtimeFolder = {});
    ~OculusVR() override;
    OculusVR(const OculusVR&) = delete;
    OculusVR& operator=(const OculusVR&) = delete;

    bool Init(int width, int height) override;
    bool IsConnected() override;
    void CreateEyeBuffers() override;
    void BeginEye(int eye, VREyeInfo& info) override;
    void EndEye(int eye) override;
    uint32_t GetEyeFramebuffer(int eye) override;
    void SetViewportSize(const SB::ScreenBufferSizes& sizes) override { (void)sizes; }
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    void Update(float dt) override;
    void Submit(const SB::ScreenBufferSizes& sizes) override;
    void PollEvents(VREventReceiver& receiver) override;
    const VREventReceiver::DeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return Seated; }
    bool IsMultisampled() override { return false; }
    // The next Submit makes the mirror again with the new option.
    void SetMirrorBothEyes(bool both) override;
    bool GetMirrorBothEyes() override { return m_mirrorBothEyes; }
    int GetHeadsetVendor() override { return Oculus; }
    bool IsHeadsetWorn() override;

    // For tests and diagnostics.
    ovr::Session GetSession() const { return m_session; }
    const OculusTextureBuffer* GetEyeBuffer(int eye) const;

private:
    class SessionLink;

    void CreateMirrorTexture();
    void DestroyMirrorTexture();
    // Keeps one controller per tracked hand, by each hand's status word.
    void RefreshControllers(uint32_t leftStatus, uint32_t rightStatus);
    void UpdateHand(const std::shared_ptr<OculusController>& controller, const ovr::Posef& pose, int controllerType,
                    std::vector<int32_t>& previous, std::vector<int32_t>& current, float dt);
    void PaceToRefreshRate();

    std::unique_ptr<OculusTextureBuffer> m_eyeBuffers[2];
    ovr::MirrorTexture m_mirrorTexture = nullptr;
    SB::MirrorFramebuffer m_mirrorFramebuffer;
    ovr::EyeRenderDesc m_eyeRenderDesc[2];
    ovr::Posef m_hmdToEyePose[2];
    ovr::Posef m_eyeRenderPose[2];
    int32_t m_totalEyeWidth = 0;
    int32_t m_largestEyeHeight = 0;
    ovr::Session m_session = nullptr;
    ovr::HmdDesc m_hmdDesc;
    int32_t m_mirrorWidth = 0;
    int32_t m_mirrorHeight = 0;
    double m_sensorSampleTime = 0.0;
    bool m_mirrorBothEyes = false;
    VREventReceiver::DeviceList m_devices;
    bool m_controllersChanged = false;
    std::shared_ptr<OculusController> m_leftController;
    std::shared_ptr<OculusController> m_rightController;
    double m_lastSubmission = DBL_MIN;
    std::vector<int32_t> m_leftStates, m_rightStates, m_previousLeftStates, m_previousRightStates;

    std::string m_runtimeFolder;
    // What the controllers drive their motors through.
    std::shared_ptr<SessionLink> m_link;
};
