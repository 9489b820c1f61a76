/*
 * Drives an OpenVR head set: it starts the runtime, tracks devices, renders into one target per
 * eye and hands the results to the compositor. Init must succeed before the rest does useful work;
 * most operations test m_system and fall back to a neutral result. Update waits for new poses, and
 * these feed the eyes, the head position, the devices and the connection flags that ScanDevices
 * compares with its table. PollEvents turns runtime events into receiver calls and rescans the
 * devices when one comes, goes or changes role. Interface pointers sit in a cache shared by the
 * whole process and keyed by the runtime's init token.
 */
#include "vr/ViveVR.h"

#include "vr/OpenVRLibrary.h"
#include "vr/TrackingToWorld.h"
#include "vr/ViveController.h"
#include "vr/WindowsMRController.h"

#include "render/FrameOps.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace OpenVRApi;

namespace {

// The location our failure messages have always named; log readers and
// support scripts look for it.
constexpr const char* kSourceName = "sources/sbframework/sbvr/vivevr/vivevr";
// Fixed numbers that go with kSourceName in PrintLocation; they do not follow the position of the
// calls in this code.
constexpr int kRuntimeFailureLine = 90;
constexpr int kCompositorFailureLine = 99;

// The runtime's interfaces, shared by every back end of the process: they
// stay valid for one initialisation of the runtime, which its init token
// names.
struct InterfaceCache {
    uint32_t token = 0;
    // Both tables belong to the runtime and are never freed here.
    const SystemTable* system = nullptr;
    const CompositorTable* compositor = nullptr;
};

InterfaceCache& Cache()
{
    static InterfaceCache cache;
    return cache;
}

// Leaves the token alone; callers that start or notice a new initialisation set it themselves.
void ForgetInterfaces()
{
    Cache().system = nullptr;
    Cache().compositor = nullptr;
}

// Forgets the interfaces of an earlier initialisation.
void RenewCacheForToken(OpenVRLibrary& runtime)
{
    const uint32_t token = runtime.GetInitToken();
    if (token != Cache().token) {
        ForgetInterfaces();
        Cache().token = token;
    }
}

// What each runtime event the back end follows does; others are ignored.
struct EventRoute {
    EventType type;
    const char* name;
    bool refreshesDevices;
    // Null for events that have no receiver callback of their own; HandleEvent tests it before
    // calling.
    void (VREventReceiver::*button)(VREventReceiver::ControllerPtr, VREventReceiver::ControllerPtr, int);
};
constexpr EventRoute kEventRoutes[] = {
    {EventDeviceActivated, "Tracked device activated", true, nullptr},
    {EventDeviceDeactivated, "Tracked device deactivated", true, nullptr},
    {EventDeviceRoleChanged, "Tracked device RoleChanged", true, nullptr},
    {EventDeviceUpdated, "TrackedDeviceUpdated", false, nullptr},
    {EventButtonPress, "ButtonPress", false, &VREventReceiver::OnButtonPress},
    {EventButtonUnpress, "ButtonUnpress", false, &VREventReceiver::OnButtonUnpress},
    {EventButtonTouch, "ButtonTouch", false, &VREventReceiver::OnButtonTouch},
    {EventButtonUntouch, "ButtonUntouch", false, &VREventReceiver::OnButtonUntouch},
};

// A Windows Mixed Reality touchpad press counts only while the finger is on
// the pad; the release that ends such a press is let through once.
bool g_touchpadEngaged = false;

// What the controllers call of the runtime. It keeps the library mapped for
// as long as a controller holds it.
class SystemCalls : public OpenVRSystem {
public:
    SystemCalls(std::shared_ptr<OpenVRLibrary> runtime, const SystemTable* system)
        : m_runtime(std::move(runtime)), m_system(system)
    {
    }
    bool GetControllerState(uint32_t deviceIndex, OpenVRControllerState* state, uint32_t stateSize) override
    {
        return m_system->GetControllerState(deviceIndex, state, stateSize);
    }
    void TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, uint16_t microseconds) override
    {
        m_system->TriggerHapticPulse(deviceIndex, axis, microseconds);
    }

private:
    std::shared_ptr<OpenVRLibrary> m_runtime;
    const SystemTable* m_system;
};

// The runtime indexes [row][column] and glm [column][row]; the translation in m[0..2][3] ends up
// in result[3], and the bottom row stays (0, 0, 0, 1).
glm::mat4 RowMajorToMat4(const Matrix34& pose)
{
    glm::mat4 result(1.0f);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            result[column][row] = pose.m[row][column];
    return result;
}

glm::mat4 RotationOf(glm::mat4 pose)
{
    pose[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return pose;
}

} // namespace

ViveVR::ViveVR() : ViveVR(OpenVRLibrary::FromSettings())
{
}

// The trailing () value-initialises the poses, so reading them before the first WaitGetPoses does
// not touch indeterminate memory.
ViveVR::ViveVR(std::shared_ptr<OpenVRLibrary> runtime)
    : m_poses(new TrackedDevicePose[kMaxTrackedDevices]()), m_runtime(std::move(runtime))
{
    Print(LOG_INFO, "Creating ViveVR");
}

ViveVR::~ViveVR()
{
    Print(LOG_INFO, "Exiting ViveVR");
    // Before the runtime goes (at process exit the targets free nothing:
    // the GL library may be closed before the selector goes).
    m_leftEye.Release();
    m_rightEye.Release();
    m_poses.reset();
    // Controllers are marked gone only after this call, which works because everything runs on one
    // thread and marking just sets a flag.
    m_runtime->ShutdownInternal();
    // Every controller we know, wherever it sits, stops calling the runtime:
    // the receiver may keep any of them alive.
    const auto markGone = [](const std::shared_ptr<VRDevice>& device) {
        if (auto* controller = dynamic_cast<ViveController*>(device.get()))
            controller->SetRuntimeGone();
    };
    std::for_each(m_deviceTable.begin(), m_deviceTable.end(), markGone);
    std::for_each(m_devices.begin(), m_devices.end(), markGone);
    // The hand pointers are marked separately, because a controller that ScanDevices dropped from
    // the table can still be held here.
    markGone(m_leftController);
    markGone(m_rightController);
    m_leftController.reset();
    m_rightController.reset();
    m_deviceTable.fill(nullptr);
    m_devices.clear();
}

bool ViveVR::Init(int width, int height)
{
    (void)width, (void)height;
    InitError error = kInitErrorNone;
    m_runtime->InitInternal2(&error, ApplicationScene, nullptr);
    // Pointers from an earlier initialisation may not be used after a new one, so they are dropped
    // even if the token happens to be equal.
    ForgetInterfaces();
    Cache().token = m_runtime->GetInitToken();
    if (error == kInitErrorNone) {
        if (!m_runtime->IsInterfaceVersionValid(kSystemVersion)) {
            // The runtime itself did start, so it is shut down again before the missing interface
            // is reported as an error.
            m_runtime->ShutdownInternal();
            error = kInitErrorInterfaceNotFound;
        } else {
            RenewCacheForToken(*m_runtime);
            if (!Cache().system)
                Cache().system = static_cast<const SystemTable*>(m_runtime->GetGenericInterface(kSystemVersion, &error));
            m_system = Cache().system;
        }
    }
    // Also catches a runtime that reports no error but returns a null interface.
    if (error != kInitErrorNone || !m_system) {
        m_system = nullptr;
        Print(LOG_WARNING, "Unable to init VR runtime: %s", m_runtime->GetInitErrorDescription(error).c_str());
        PrintLocation(kSourceName, kRuntimeFailureLine);
        return false;
    }
    // One object is shared by all controllers; it must exist before ScanDevices creates the first
    // of them.
    m_controllerSystem = std::make_shared<SystemCalls>(m_runtime, m_system);
    if (!GetCompositor()) {
        Print(LOG_WARNING, "Compositor initialization failed. See log file for details\n");
        PrintLocation(kSourceName, kCompositorFailureLine);
        return false;
    }
    // Announcing devices needs a receiver, which Init does not have, so the first scan waits for
    // the first event in HandleEvent.
    m_refreshPending = true;
    // Kept so that BeginEye need not query the maker's name for each eye; the query needs
    // m_system, hence its place after the checks above.
    m_vendor = GetHeadsetVendor();
    // Element [0][3] is the eye's sideways offset from the head: -0.032 and 0.032 give a distance
    // of 0.064.
    const float leftX = m_system->GetEyeToHeadTransform(LeftEye).m[0][3];
    const float rightX = m_system->GetEyeToHeadTransform(RightEye).m[0][3];
    m_interpupillaryDistance = rightX - leftX;
    return true;
}

// Fetches the compositor on first use and again after the init token changes. A null result is not
// remembered as final: the next call asks again.
const CompositorTable* ViveVR::GetCompositor()
{
    RenewCacheForToken(*m_runtime);
    if (!Cache().compositor) {
        InitError error = kInitErrorNone;
        Cache().compositor = static_cast<const CompositorTable*>(m_runtime->GetGenericInterface(kCompositorVersion,
                                                                                                &error));
    }
    return Cache().compositor;
}

bool ViveVR::IsConnected()
{
    return m_system && GetCompositor();
}

void ViveVR::CreateEyeBuffers()
{
    if (!m_system)
        return;
    // Stores the size that GetRenderSize reports from here on, so drawing, resolving and the
    // window copy all use the size the targets were created with.
    m_system->GetRecommendedRenderTargetSize(&m_renderWidth, &m_renderHeight);
    m_leftEye.Create(GetRenderSize(), kSamples);
    m_rightEye.Create(GetRenderSize(), kSamples);
}

glm::ivec2 ViveVR::GetRenderSize() const
{
    return glm::ivec2(static_cast<int>(m_renderWidth), static_cast<int>(m_renderHeight));
}

// Converts the whole pose, translation included: a head at (0, 1.7, -1) in tracking axes comes out
// at (0, 1, 1.7).
glm::mat4 ViveVR::WorldPose(const Matrix34& pose)
{
    return VRTracking::TrackingToWorldRotation(RowMajorToMat4(pose));
}

// The index is not checked; callers must keep it below kMaxTrackedDevices.
glm::mat4 ViveVR::WorldPoseOf(uint32_t index) const
{
    return WorldPose(m_poses[index].deviceToAbsolute);
}

void ViveVR::BeginEye(int eye, VREyeInfo& info)
{
    const glm::ivec2 size = GetRenderSize();
    EyeTarget(eye).BeginDrawing(size);
    info.width = size.x;
    info.height = size.y;
    // Without a runtime the target is still bound and its size reported, while the pose and
    // tangents keep the caller's values.
    if (!m_system)
        return;

    // For Windows Mixed Reality only the x offset is filled in: a distance of 0.064 puts the eyes
    // at -0.032 and 0.032.
    glm::mat4 eyeToHead(1.0f);
    if (m_vendor == WindowsMixedReality)
        // That runtime's eye transforms carry a canting the rest of the
        // view does not expect; straight eyes at the measured distance.
        eyeToHead[3].x = m_interpupillaryDistance * (eye == 0 ? -0.5f : 0.5f);
    else
        eyeToHead = RowMajorToMat4(m_system->GetEyeToHeadTransform(eye));
    // Read from right to left: eye space to head space, then head space to world. Swapping the
    // factors would offset the eyes along the world's axes instead of the head's.
    const glm::mat4 pose = WorldPoseOf(kHeadsetIndex) * eyeToHead;
    info.position = glm::vec3(pose[3]);
    info.orientation = RotationOf(pose);

    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    m_system->GetProjectionRaw(eye, &left, &right, &top, &bottom);
    // The runtime's tangents are signed, while VREyeInfo wants them positive. Top and bottom are
    // crossed over on purpose: a raw top of -1.1 and bottom of 1.2 give upTan 1.2 and downTan 1.1.
    info.leftTan = std::fabs(left);
    info.rightTan = std::fabs(right);
    info.upTan = std::fabs(bottom);
    info.downTan = std::fabs(top);
}

// Produces the resolved image that Submit sends and mirrors, so it must run for both eyes before
// Submit.
void ViveVR::EndEye(int eye)
{
    EyeTarget(eye).Resolve(GetRenderSize());
}

uint32_t ViveVR::GetEyeFramebuffer(int eye)
{
    return GetEyeBuffers(eye).depthTexture;
}

// The position is that of the last Update; nothing is asked of the runtime here.
glm::vec3 ViveVR::GetHeadPosition()
{
    return glm::vec3(WorldPoseOf(kHeadsetIndex)[3]);
}

void ViveVR::Update(float dt)
{
    // Stops counting once the interval is reached, since ReleaseTooSoon only needs to know whether
    // it has passed.
    if (m_releaseTimer < kReleaseInterval)
        m_releaseTimer += dt;
    const CompositorTable* compositor = m_system ? GetCompositor() : nullptr;
    if (!compositor)
        return;
    // Blocks until the compositor lets the next frame begin, which paces the application to the
    // display. The poses fetched here serve everything until the next Update.
    compositor->WaitGetPoses(m_poses.get(), kMaxTrackedDevices, nullptr, 0);
    for (uint32_t index = 0; index < kMaxTrackedDevices; ++index) {
        // The table is indexed by runtime device index, so a slot and its pose share one index;
        // slots stay empty until ScanDevices fills them.
        const std::shared_ptr<VRDevice>& device = m_deviceTable[index];
        if (!device)
            continue;
        const glm::mat4 pose = WorldPoseOf(index);
        device->SetPosition(glm::vec3(pose[3]));
        device->SetOrientation(RotationOf(pose));
        // Lets a controller send its next haptic pulse.
        device->Update(dt);
    }
}

void ViveVR::Submit(const SB::ScreenBufferSizes& sizes)
{
    if (const CompositorTable* compositor = m_system ? GetCompositor() : nullptr) {
        // Results are not examined: a frame the compositor refuses is
        // simply not shown.
        for (const int eye : {0, 1}) {
            // The handle is pointer-sized but carries a GL texture name, so the 32-bit name is
            // widened through uintptr_t before the cast.
            const Texture texture = {
                reinterpret_cast<void*>(static_cast<uintptr_t>(GetEyeBuffers(eye).resolveTexture)), TextureOpenGL,
                ColorSpaceLinear};
            compositor->Submit(eye, &texture, nullptr, 0);
        }
    }
    // Off for the copies to the window and on again at the end, ready for the next frame's
    // drawing.
    SB::FrameOps::SetMultisample(false);
    const glm::ivec2 size = GetRenderSize();
    const int width = sizes.m_framebufferWidth;
    const int height = sizes.m_framebufferHeight;
    // The rectangles are (x0, y0, x1, y1). At a window height of 1000 the single view spans -500
    // to 1500, so only its middle half is visible; the split view gives the right eye the odd
    // column of an odd width.
    if (m_mirrorBothEyes) {
        m_leftEye.CopyResolvedToWindow(size, glm::ivec4(0, 0, width / 2, height));
        m_rightEye.CopyResolvedToWindow(size, glm::ivec4(width / 2, 0, width, height));
    } else {
        // The left eye at the window's width, centred vertically.
        m_leftEye.CopyResolvedToWindow(size, glm::ivec4(0, static_cast<int>(-0.5f * static_cast<float>(height)),
                                                        width, static_cast<int>(1.5f * static_cast<float>(height))));
    }
    SB::FrameOps::BindFramebuffer(0);
    SB::FrameOps::SetMultisample(true);
}

void ViveVR::PollEvents(VREventReceiver& receiver)
{
    if (!m_system)
        return;
    Event event;
    // Empties the queue on every call, so events do not pile up from frame to frame.
    while (m_system->PollNextEvent(&event, sizeof(event)))
        HandleEvent(event, receiver);
}

// Chooses the layout by the device's model and gives the id the event is reported with. A null
// device uses the Vive layout.
int ViveVR::ButtonIdOf(const Event& event, const std::shared_ptr<VRDevice>& device)
{
    if (!device || !WindowsMRController::IsWindowsMRModel(GetDeviceModel(device->GetIndex())))
        return ViveController::ButtonIdIn(ViveController::kViveLayout, event.button);
    const int id = ViveController::ButtonIdIn(WindowsMRController::kWindowsMRLayout, event.button);
    // In the Windows Mixed Reality layout this id is the touchpad, the one button that needs the
    // finger check below.
    if (id != VRController::GripButton)
        return id;
    // The event itself does not say where the finger is, so the current state is read. Example: a
    // press at (0.3, 0.4) engages and returns the grip id; the release at (0, 0) still returns it
    // and disengages; a further release at (0, 0) becomes OtherButton.
    OpenVRControllerState state;
    const bool read = m_system->GetControllerState(event.trackedDeviceIndex, &state, sizeof(state));
    if (read && state.axes[0].x != 0.0f && state.axes[0].y != 0.0f)
        g_touchpadEngaged = true;
    else if (g_touchpadEngaged && event.eventType == EventButtonUnpress)
        g_touchpadEngaged = false;
    else
        return VRController::OtherButton;
    return id;
}

// Not a pure test: an accepted release restarts the timer. Call it last in a condition, so that
// only releases it really applies to use up the interval, which grip and touchpad share.
bool ViveVR::ReleaseTooSoon()
{
    if (m_releaseTimer < kReleaseInterval)
        return true;
    m_releaseTimer = 0.0f;
    return false;
}

void ViveVR::HandleEvent(const Event& event, VREventReceiver& receiver)
{
    // Cleared before the scan, so the deferred refresh runs once for each successful Init.
    if (m_refreshPending) {
        m_refreshPending = false;
        RefreshDevices(receiver);
    }
    std::shared_ptr<VRDevice> device;
    // The bound check protects the table; an event without a usable index goes on with a null
    // device.
    if (event.trackedDeviceIndex != kInvalidDeviceIndex && event.trackedDeviceIndex < kMaxTrackedDevices)
        device = m_deviceTable[event.trackedDeviceIndex];
    // Whatever is not the right controller, a null device included, is reported as the left hand.
    const bool right = device && device == m_rightController;
    const VREventReceiver::ControllerPtr self = right ? m_rightController : m_leftController;
    const VREventReceiver::ControllerPtr other = right ? m_leftController : m_rightController;

    const int id = ButtonIdOf(event, device);
    const bool release = event.eventType == EventButtonUnpress;
    // Releases that follow an accepted one too quickly are dropped here, before they are logged or
    // reach the receiver.
    if (release && id == VRController::GripButton && GetHeadsetVendor() == Oculus && ReleaseTooSoon())
        return;
    if (release && id == VRController::TouchpadButton && device &&
        WindowsMRController::IsWindowsMRModel(GetDeviceModel(device->GetIndex())) &&
        ConfigManager::GetBoolVariable("easierTouchpadControls") && ReleaseTooSoon())
        return;

    // An event type without an entry falls through the loop and has no further effect.
    for (const EventRoute& route : kEventRoutes) {
        if (route.type != event.eventType)
            continue;
        Print(LOG_INFO, "VREvent: %s", route.name);
        if (route.refreshesDevices)
            RefreshDevices(receiver);
        if (route.button)
            (receiver.*route.button)(self, other, id);
        return;
    }
}

void ViveVR::RefreshDevices(VREventReceiver& receiver)
{
    // Must come first: the hand indices found below are looked up in the table this fills.
    ScanDevices();
    const auto roleIndex = [this](ControllerRole role) {
        const uint32_t index = m_system->GetTrackedDeviceIndexForControllerRole(role);
        // The runtime answers an index out of range when no controller has the role; -1 stands for
        // that from here on.
        return index < kMaxTrackedDevices ? static_cast<int32_t>(index) : -1;
    };
    // Example: with left 3 and right 4 stored, swapped roles give a = 4 and b = 3; the first
    // branch sets left to 3 and right stays 4. If only a = 3 is reported, left becomes 3 and right
    // -1.
    const int32_t a = roleIndex(RoleLeftHand);
    const int32_t b = roleIndex(RoleRightHand);
    // A device keeps the hand it has: the runtime swaps roles when the
    // controllers merely change sides of the player.
    if (a != -1 && a == m_rightIndex) {
        m_leftIndex = b;
    } else if (b == -1) {
        m_leftIndex = a;
        m_rightIndex = -1;
    } else if (b == m_leftIndex) {
        m_rightIndex = a;
    } else {
        m_leftIndex = a;
        m_rightIndex = b;
    }
    // The cast gives null when the slot is empty or holds something other than a ViveController.
    if (m_leftIndex != -1)
        m_leftController = std::dynamic_pointer_cast<ViveController>(m_deviceTable[m_leftIndex]);
    if (m_rightIndex != -1)
        m_rightController = std::dynamic_pointer_cast<ViveController>(m_deviceTable[m_rightIndex]);
    receiver.OnControllersChanged(m_devices, m_leftController, m_rightController);
}

// Brings the table and the device list in line with the connection flags of the last WaitGetPoses.
// Devices already present keep their object, so pointers held elsewhere stay valid across scans.
void ViveVR::ScanDevices()
{
    for (uint32_t index = 0; index < kMaxTrackedDevices; ++index) {
        std::shared_ptr<VRDevice>& slot = m_deviceTable[index];
        const bool connected = m_poses[index].deviceIsConnected;
        if (!connected && slot) {
            m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), slot), m_devices.end());
            // Copied because the reset may destroy the device, and the name is still needed for
            // the log.
            const std::string name = slot->GetName();
            slot.reset();
            Print(LOG_INFO, "Removed OpenVR device: %s", name.c_str());
        } else if (connected && !slot) {
            // Null for device classes the back end does not follow; the slot stays empty and the
            // next scan asks again.
            if (std::shared_ptr<VRDevice> device = CreateDevice(index)) {
                m_devices.push_back(device);
                slot = device;
                Print(LOG_INFO, "Added OpenVR device: %s", device->GetName().c_str());
            }
        }
    }
}

// The render model's name becomes the device name, while the model number decides which kind of
// controller is built.
std::shared_ptr<VRDevice> ViveVR::CreateDevice(uint32_t index)
{
    const int32_t deviceClass = m_system->GetTrackedDeviceClass(index);
    std::string name = GetStringProperty(index, PropRenderModelName);
    const auto deviceIndex = static_cast<int32_t>(index);
    switch (deviceClass) {
    case ClassHeadset:
        return std::make_shared<VRDevice>(std::move(name), deviceIndex, VRDevice::Headset);
    case ClassController: {
        std::string model = GetStringProperty(index, PropModelNumber);
        if (WindowsMRController::IsWindowsMRModel(model))
            return std::make_shared<WindowsMRController>(std::move(name), deviceIndex, m_controllerSystem,
                                                         std::move(model));
        return std::make_shared<ViveController>(std::move(name), deviceIndex, m_controllerSystem, std::move(model));
    }
    case ClassTrackingReference:
        return std::make_shared<VRDevice>(std::move(name), deviceIndex, VRDevice::TrackingReference);
    default:
        return nullptr;
    }
}

std::string ViveVR::GetStringProperty(uint32_t index, Property property)
{
    if (!m_system)
        return {};
    int32_t error = 0;
    // The first call, without a buffer, only asks for the size, terminator included: "HTC" needs
    // 4. A size of 0 means there is no such property.
    const uint32_t length = m_system->GetStringTrackedDeviceProperty(index, property, nullptr, 0, &error);
    if (length == 0)
        return {};
    std::vector<char> buffer(length, '\0');
    m_system->GetStringTrackedDeviceProperty(index, property, buffer.data(), length, &error);
    // Guarantees termination even if the second call fails or fills the buffer, so the conversion
    // below cannot read past its end.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

int ViveVR::GetTrackingSpace()
{
    const CompositorTable* compositor = m_system ? GetCompositor() : nullptr;
    // Seated is the answer both without a compositor and for an origin the switch does not name.
    if (!compositor)
        return Seated;
    switch (compositor->GetTrackingSpace()) {
    case OriginStanding:
        return Standing;
    case OriginRawAndUncalibrated:
        return Raw;
    default:
        return Seated;
    }
}

int ViveVR::GetHeadsetVendor()
{
    // Asked anew on each call and compared exactly; without a runtime the name is empty and the
    // answer OtherVendor.
    const std::string maker = GetStringProperty(kHeadsetIndex, PropManufacturerName);
    if (maker == "HTC")
        return HTC;
    if (maker == "Oculus")
        return Oculus;
    if (maker == "WindowsMR")
        return WindowsMixedReality;
    return OtherVendor;
}

std::string ViveVR::GetControllerModel(bool isRight)
{
    const int32_t index = isRight ? m_rightIndex : m_leftIndex;
    // An index of -1, no controller in that hand, gives an empty string.
    return index < 0 ? std::string() : GetStringProperty(static_cast<uint32_t>(index), PropModelNumber);
}

bool ViveVR::IsHeadsetWorn()
{
    OpenVRControllerState state;
    if (!m_system || !m_system->GetControllerState(kHeadsetIndex, &state, sizeof(state)))
        return false;
    // The head set's proximity sensor is reported as a button, so a pressed bit means the head set
    // is on.
    return ((state.pressed >> kProximitySensorButton) & 1u) != 0;
}

std::string ViveVR::GetDeviceModel(int index)
{
    // Checked while still signed, because a negative index would turn into a huge one in the cast
    // below.
    if (index < 0 || index >= kDeviceCount)
        return {};
    return GetStringProperty(static_cast<uint32_t>(index), PropModelNumber);
}
