/*
 * Runs the head set's frame loop over one runtime session. Init opens the session, and
 * CreateEyeBuffers must follow it, since it fills the eye descriptions that Update reads. In a
 * frame, Update samples the poses and controllers, PollEvents reports what changed, BeginEye and
 * EndEye bracket the drawing of an eye, and Submit sends both eyes with the poses Update stored.
 * Those stored poses are the link between the steps: the runtime must be told the same poses that
 * the eyes were drawn with.
 */
#include "vr/OculusVR.h"

#include "vr/OVRLoader.h"
#include "vr/TrackingToWorld.h"

#include "render/FrameOps.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kEyeCount = 2;
// The eyes render at this multiple of the recommended size, per axis.
constexpr int kEyeScale = 2;
// Head-set space to world, in metres.
constexpr float kWorldScale = 500.0f;
// However the runtime's refresh rate or clock behaves, one submission never
// waits longer than one frame at this rate.
constexpr double kSlowestPacingHz = 30.0;

glm::quat ToQuat(const ovr::Quatf& q)
{
    // glm's constructor takes w first, while the runtime's record is read by field name, so the
    // order here matters.
    return glm::quat(q.w, q.x, q.y, q.z);
}

glm::vec3 ToVec3(const ovr::Vector3f& v)
{
    return glm::vec3(v.x, v.y, v.z);
}

OculusInputState ToControllerInput(const ovr::InputState& in)
{
    OculusInputState out;
    out.buttons = in.buttons;
    out.touches = in.touches;
    for (int hand = 0; hand < 2; ++hand) {
        out.indexTrigger[hand] = in.indexTrigger[hand];
        out.handTrigger[hand] = in.handTrigger[hand];
        out.thumbstick[hand] = glm::vec2(in.thumbstick[hand].x, in.thumbstick[hand].y);
    }
    return out;
}

bool ValidEye(int eye)
{
    // Guards the two-element eye arrays, as callers pass the eye index in from outside.
    return eye >= 0 && eye < kEyeCount;
}

} // namespace

// The session as the controllers see it; cut when the back end goes.
class OculusVR::SessionLink : public OculusSession {
public:
    void SetControllerVibration(int controllerType, float frequency, float amplitude) override
    {
        if (session)
            ovr::ovr_SetControllerVibration(session, controllerType, frequency, amplitude);
    }

    // Null before Init succeeds and again once the back end is destroyed; vibration calls do
    // nothing in both states.
    ovr::Session session = nullptr;
};

OculusVR::OculusVR(std::string runtimeFolder)
    : m_runtimeFolder(std::move(runtimeFolder)), m_link(std::make_shared<SessionLink>())
{
    Print(LOG_INFO, "Creating OculusVR");
}

OculusVR::~OculusVR()
{
    Print(LOG_INFO, "Exiting OculusVR");
    // The mirror texture and the eye chains are destroyed through m_session, so they must go
    // before ovr_Destroy below. Left to the member destructors, the eye buffers would be released
    // only after the session was gone.
    DestroyMirrorTexture();
    for (auto& buffer : m_eyeBuffers)
        buffer.reset();
    m_devices.clear();
    m_leftController.reset();
    m_rightController.reset();
    m_mirrorFramebuffer.Release();
    // Controllers that the receiver still holds share this link. Clearing it before the session is
    // destroyed keeps their later vibration calls from using a dead handle.
    m_link->session = nullptr;
    if (m_session)
        ovr::ovr_Destroy(m_session);
}

bool OculusVR::Init(int width, int height)
{
    // The folder has to be set before ovr_Initialize, which is the call that looks for the
    // runtime.
    if (!m_runtimeFolder.empty())
        ovr::SetRuntimeFolder(m_runtimeFolder);
    ovr::ovr_Initialize(nullptr);
    ovr::GraphicsLuid luid;
    if (ovr::ovr_Create(&m_session, &luid) != ovr::Success || !m_session) {
        // A null session is what the destructor and the controllers' link take as "no session", so
        // a handle left by a failed call is wiped.
        m_session = nullptr;
        ovr::ovr_Shutdown();
        return false;
    }
    m_link->session = m_session;
    m_hmdDesc = ovr::ovr_GetHmdDesc(m_session);
    Print(LOG_INFO, "VR Product name: %s", m_hmdDesc.productName);
    Print(LOG_INFO, "VR Manufacturer: %s", m_hmdDesc.manufacturer);
    // Only the size is noted here. The mirror itself is made in CreateEyeBuffers, once its
    // framebuffer exists.
    m_mirrorWidth = width;
    m_mirrorHeight = height;
    m_mirrorBothEyes = true;
    return true;
}

bool OculusVR::IsConnected()
{
    // Asking with a null session makes the answer independent of whether Init has run on this
    // object.
    return ovr::ovr_GetHmdDesc(nullptr).type != ovr::HmdNone;
}

void OculusVR::CreateEyeBuffers()
{
    m_totalEyeWidth = 0;
    m_largestEyeHeight = 0;
    for (int eye = 0; eye < kEyeCount; ++eye) {
        // A density of 1.0 gives the runtime's recommended size, which is then scaled per axis:
        // 1000 x 1100 becomes 2000 x 2200, four times the pixels. Two such eyes give a total width
        // of 4000 and a largest height of 2200.
        ovr::Sizei size = ovr::ovr_GetFovTextureSize(m_session, eye, m_hmdDesc.defaultEyeFov[eye], 1.0f);
        size.w *= kEyeScale;
        size.h *= kEyeScale;
        m_eyeBuffers[eye] = std::make_unique<OculusTextureBuffer>(m_session, size);
        m_totalEyeWidth += size.w;
        m_largestEyeHeight = std::max(m_largestEyeHeight, size.h);
    }
    for (int eye = 0; eye < kEyeCount; ++eye)
        m_eyeRenderDesc[eye] = ovr::ovr_GetRenderDesc2(m_session, eye, m_hmdDesc.defaultEyeFov[eye]);
    // The framebuffer must come before the mirror texture, because CreateMirrorTexture attaches
    // the texture only to a framebuffer that already exists.
    m_mirrorFramebuffer.Create();
    CreateMirrorTexture();
    SB::FrameOps::EnableFramebufferSRGB(true);
}

const OculusTextureBuffer* OculusVR::GetEyeBuffer(int eye) const
{
    return ValidEye(eye) ? m_eyeBuffers[eye].get() : nullptr;
}

void OculusVR::BeginEye(int eye, VREyeInfo& info)
{
    OculusTextureBuffer* buffer = ValidEye(eye) ? m_eyeBuffers[eye].get() : nullptr;
    if (!buffer) {
        // Only the size is written for an eye without a buffer, so callers must check it before
        // using the pose or the tangents. A buffer that exists but has no images also gives size
        // 0, though its pose and tangents are filled in.
        info.width = info.height = 0;
        return;
    }
    buffer->SetAndClearRenderSurface();
    const ovr::Sizei size = buffer->GetSize();
    info.width = size.w;
    info.height = size.h;
    // This is the pose from the last Update. Submit sends the same one, so Update must not run
    // between drawing an eye and submitting it.
    const ovr::Posef& pose = m_eyeRenderPose[eye];
    info.orientation = VRTracking::TrackingToWorldRotation(glm::mat4_cast(ToQuat(pose.orientation)));
    info.position = VRTracking::TrackingToWorldPoint(ToVec3(pose.position));
    const ovr::FovPort& fov = m_hmdDesc.defaultEyeFov[eye];
    info.leftTan = fov.leftTan;
    info.rightTan = fov.rightTan;
    info.upTan = fov.upTan;
    info.downTan = fov.downTan;
}

void OculusVR::EndEye(int eye)
{
    if (ValidEye(eye) && m_eyeBuffers[eye])
        m_eyeBuffers[eye]->Commit();
}

uint32_t OculusVR::GetEyeFramebuffer(int eye)
{
    return ValidEye(eye) && m_eyeBuffers[eye] ? m_eyeBuffers[eye]->GetDepthTexture() : 0;
}

glm::vec3 OculusVR::GetHeadPosition()
{
    const glm::vec3 left = VRTracking::TrackingToWorldPoint(ToVec3(m_eyeRenderPose[0].position));
    const glm::vec3 right = VRTracking::TrackingToWorldPoint(ToVec3(m_eyeRenderPose[1].position));
    // The midpoint between the two eyes, in world space, stands for the head.
    return (left + right) * 0.5f;
}

void OculusVR::Update(float dt)
{
    // The eye offsets are copied first because CalcEyePoses combines them with the head pose, and
    // Submit passes the same copies on in the view scale.
    for (int eye = 0; eye < kEyeCount; ++eye)
        m_hmdToEyePose[eye] = m_eyeRenderDesc[eye].hmdToEyePose;
    const double displayTime = ovr::ovr_GetPredictedDisplayTime(m_session, 0);
    // Taken right beside the tracking query, since the layer reports it to the runtime as the
    // moment the poses were sampled.
    m_sensorSampleTime = ovr::ovr_GetTimeInSeconds();
    const ovr::TrackingState tracking = ovr::ovr_GetTrackingState(m_session, displayTime, 1);
    ovr::CalcEyePoses(tracking.headPose.thePose, m_hmdToEyePose, m_eyeRenderPose);
    // Controllers are created or dropped before the hands are updated, so a hand found in this
    // frame gets its pose and buttons at once, and a lost one is skipped by the null check in
    // UpdateHand.
    RefreshControllers(tracking.handStatusFlags[ovr::HandLeft], tracking.handStatusFlags[ovr::HandRight]);
    UpdateHand(m_leftController, tracking.handPoses[ovr::HandLeft].thePose, ovr::ControllerLTouch,
               m_previousLeftStates, m_leftStates, dt);
    UpdateHand(m_rightController, tracking.handPoses[ovr::HandRight].thePose, ovr::ControllerRTouch,
               m_previousRightStates, m_rightStates, dt);
}

void OculusVR::UpdateHand(const std::shared_ptr<OculusController>& controller, const ovr::Posef& pose,
                          int controllerType, std::vector<int32_t>& previous, std::vector<int32_t>& current, float dt)
{
    if (!controller)
        return;
    controller->SetPose(ToQuat(pose.orientation), ToVec3(pose.position));
    ovr::InputState input;
    ovr::ovr_GetInputState(m_session, controllerType, &input);
    controller->SetInputState(ToControllerInput(input));
    // The old states move to `previous` before the new ones are read, and PollEvents compares the
    // two. For a new controller `previous` is still empty after its first update, so no button
    // events are sent until the second.
    previous = current;
    current = controller->GetButtonStates();
    controller->Update(dt);
}

void OculusVR::RefreshControllers(uint32_t leftStatus, uint32_t rightStatus)
{
    const bool leftTracked = (leftStatus & ovr::StatusOrientationTracked) != 0;
    const bool rightTracked = (rightStatus & ovr::StatusOrientationTracked) != 0;
    // Cleared on each Update, even on the early return below, so a change is flagged for one frame
    // only.
    m_controllersChanged = false;
    // Nothing can have changed if no hand is tracked and there are no devices, or both are tracked
    // and there are two. With one device the loop must run even if one hand is tracked, as it may
    // be the other hand: left lost and right found in the same frame leaves the count at 1.
    if ((!leftTracked && !rightTracked && m_devices.empty()) || (leftTracked && rightTracked && m_devices.size() == 2))
        return;

    bool leftKept = false;
    bool rightKept = false;
    // A dropped hand forgets its button states too, so that its last change
    // is not reported again every frame.
    const auto drop = [this](bool right) {
        (right ? m_rightController : m_leftController).reset();
        (right ? m_rightStates : m_leftStates).clear();
        (right ? m_previousRightStates : m_previousLeftStates).clear();
        m_controllersChanged = true;
    };
    // Removes controllers whose hand is no longer tracked and marks the ones that stay. The
    // iterator advances only when nothing is erased, because erase already returns the next
    // element.
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if ((*it)->GetDeviceType() != VRDevice::HandController) {
            ++it;
            continue;
        }
        // Read before the erase below, after which the iterator no longer refers to this device.
        const bool right = (*it)->GetIsRight();
        if (right ? rightTracked : leftTracked) {
            (right ? rightKept : leftKept) = true;
            ++it;
        } else {
            it = m_devices.erase(it);
            drop(right);
        }
    }
    // The slot and the device list share one controller, so `drop` and the erase have to go
    // together for it to leave both.
    const auto create = [this](const char* name, std::shared_ptr<OculusController>& slot) {
        slot = std::make_shared<OculusController>(name, m_link);
        m_devices.push_back(slot);
        m_controllersChanged = true;
    };
    if (rightTracked && !rightKept)
        create("right_controller", m_rightController);
    if (leftTracked && !leftKept)
        create("left_controller", m_leftController);
    VXASSERT(m_devices.size() < 3, "Something went very wrong, more than 2 devices present for Oculus");
}

void OculusVR::PollEvents(VREventReceiver& receiver)
{
    // Works only on what the last Update left behind. Calling it twice without an Update in
    // between would report the same changes twice.
    if (m_leftController || m_rightController) {
        struct Hand {
            std::shared_ptr<OculusController> self, other;
            const std::vector<int32_t>& previous;
            const std::vector<int32_t>& current;
        };
        // The controllers are held by copies of their shared pointers, which keeps both alive
        // during the receiver's calls. `other` is null when only one hand is tracked.
        const Hand hands[] = {{m_leftController, m_rightController, m_previousLeftStates, m_leftStates},
                              {m_rightController, m_leftController, m_previousRightStates, m_rightStates}};
        for (const Hand& hand : hands) {
            constexpr size_t kButtons = VRController::kButtonCount;
            // Lists of the wrong length mean there is no earlier state to compare with, as for a
            // hand that has just appeared. The check also keeps the indexing below in range.
            if (hand.previous.size() != kButtons || hand.current.size() != kButtons)
                continue;
            for (size_t button = 0; button < kButtons; ++button) {
                // The exclusive or leaves just the bits that differ. If a button was touched and
                // is now touched and pressed, only the pressed bit remains, so a press is sent
                // without a second touch.
                const int32_t changed = hand.previous[button] ^ hand.current[button];
                const int id = static_cast<int>(button);
                if (changed & VRController::kTouched) {
                    if (hand.current[button] & VRController::kTouched) {
                        Print(LOG_INFO, "VREvent: ButtonTouch");
                        receiver.OnButtonTouch(hand.self, hand.other, id);
                    } else {
                        Print(LOG_INFO, "VREvent: ButtonUntouch");
                        receiver.OnButtonUntouch(hand.self, hand.other, id);
                    }
                }
                if (changed & VRController::kPressed) {
                    if (hand.current[button] & VRController::kPressed) {
                        Print(LOG_INFO, "VREvent: ButtonPress");
                        receiver.OnButtonPress(hand.self, hand.other, id);
                    } else {
                        Print(LOG_INFO, "VREvent: ButtonUnpress");
                        receiver.OnButtonUnpress(hand.self, hand.other, id);
                    }
                }
            }
        }
    }
    if (m_controllersChanged)
        receiver.OnControllersChanged(m_devices, m_leftController, m_rightController);
}

void OculusVR::PaceToRefreshRate()
{
    double now = ovr::ovr_GetTimeInSeconds();
    const float rate = m_hmdDesc.displayRefreshRate;
    if (rate > 0.0f) {
        // The smaller value wins: 90 Hz gives about 11.1 ms, while 20 Hz would give 50 ms and is
        // cut to 33.3 ms. If the last submission was 4 ms ago at 90 Hz, the loop below spins for
        // about 7 ms more.
        const double interval = std::min(static_cast<double>(1.0f / rate), 1.0 / kSlowestPacingHz);
        // The bound is kept on our own clock: a runtime clock that stands
        // still or runs backwards ends the wait all the same.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(1.0 / kSlowestPacingHz);
        while (now - m_lastSubmission < interval && std::chrono::steady_clock::now() < giveUp)
            now = ovr::ovr_GetTimeInSeconds();
    }
    // Stored even when the rate is not positive and no wait took place, so the next interval is
    // measured from this submission.
    m_lastSubmission = now;
}

void OculusVR::Submit(const SB::ScreenBufferSizes& sizes)
{
    // A resized window or a call to SetMirrorBothEyes ends up here. The old texture goes first, as
    // CreateMirrorTexture overwrites the handle.
    if (m_mirrorWidth != sizes.m_windowWidth || m_mirrorHeight != sizes.m_windowHeight) {
        DestroyMirrorTexture();
        m_mirrorWidth = sizes.m_windowWidth;
        m_mirrorHeight = sizes.m_windowHeight;
        CreateMirrorTexture();
    }

    ovr::LayerEyeFov layer;
    layer.header.type = ovr::LayerTypeEyeFov;
    layer.header.flags = ovr::LayerFlagHighQuality | ovr::LayerFlagTextureOriginAtBottomLeft;
    ovr::ViewScaleDesc viewScale;
    for (int eye = 0; eye < kEyeCount; ++eye) {
        const OculusTextureBuffer* buffer = m_eyeBuffers[eye].get();
        // An eye without a buffer is sent with a null texture and an empty viewport, so a failed
        // chain does not stop the submission.
        layer.colorTexture[eye] = buffer ? buffer->GetSwapChain() : nullptr;
        layer.viewport[eye].size = buffer ? buffer->GetSize() : ovr::Sizei{};
        layer.fov[eye] = m_hmdDesc.defaultEyeFov[eye];
        layer.renderPose[eye] = m_eyeRenderPose[eye];
        viewScale.hmdToEyePose[eye] = m_hmdToEyePose[eye];
    }
    layer.sensorSampleTime = m_sensorSampleTime;
    viewScale.hmdSpaceToWorldScaleInMeters = kWorldScale;

    // The wait comes after the layer is filled in, so nothing but the submission itself follows
    // it.
    PaceToRefreshRate();
    const ovr::LayerHeader* layers[] = {&layer.header};
    ovr::ovr_SubmitFrame2(m_session, 0, &viewScale, layers, 1);

    // Without a mirror the frame has still been submitted; only the copy to the window is left
    // out.
    if (!m_mirrorTexture || !m_mirrorFramebuffer.IsCreated())
        return;
    m_mirrorFramebuffer.CopyFlippedToWindow(glm::ivec2(m_mirrorWidth, m_mirrorHeight),
                                            glm::ivec2(sizes.m_windowWidth, sizes.m_windowHeight));
}

void OculusVR::SetMirrorBothEyes(bool both)
{
    m_mirrorBothEyes = both;
    // No window has a width of -1, so the size test in the next Submit fails and the mirror is
    // rebuilt with the new option.
    m_mirrorWidth = -1;
}

bool OculusVR::IsHeadsetWorn()
{
    ovr::SessionStatus status;
    ovr::ovr_GetSessionStatus(m_session, &status);
    return status.hmdMounted != 0;
}

void OculusVR::CreateMirrorTexture()
{
    ovr::MirrorTextureDesc desc;
    desc.format = ovr::FormatR8G8B8A8UnormSrgb;
    desc.width = m_mirrorWidth;
    desc.height = m_mirrorHeight;
    desc.miscFlags = 0;
    desc.mirrorOptions = m_mirrorBothEyes ? ovr::MirrorOptionDefault : ovr::MirrorOptionLeftEyeOnly;
    if (ovr::ovr_CreateMirrorTextureWithOptionsGL(m_session, &desc, &m_mirrorTexture) != ovr::Success) {
        // The null handle makes Submit skip the copy. Creation is not tried again until the window
        // size or the mirror option changes.
        m_mirrorTexture = nullptr;
        ovr::ErrorInfo error;
        ovr::ovr_GetLastErrorInfo(&error);
        Print(LOG_INFO, "ERROR: Failed to create mirror texture: %s", error.errorString);
    }
    if (!m_mirrorFramebuffer.IsCreated())
        return;
    // Stays 0 if there is no mirror texture, so the attach below then detaches whatever was there.
    unsigned int texture = 0;
    if (m_mirrorTexture)
        ovr::ovr_GetMirrorTextureBufferGL(m_session, m_mirrorTexture, &texture);
    m_mirrorFramebuffer.AttachColour(texture);
}

void OculusVR::DestroyMirrorTexture()
{
    // Detached first, so the framebuffer does not keep referring to a texture that the runtime is
    // about to destroy.
    if (m_mirrorFramebuffer.IsCreated())
        m_mirrorFramebuffer.AttachColour(0);
    if (m_mirrorTexture)
        ovr::ovr_DestroyMirrorTexture(m_session, m_mirrorTexture);
    m_mirrorTexture = nullptr;
}
