// OpenVRApi: the OpenVR runtime as the OpenVR back end sees it, declared by
// us from what the back end asks of it: the six flat entry points of the
// runtime's API library, the records they and the two interfaces exchange,
// and the two interfaces ("IVRSystem_019", "IVRCompositor_022") as tables of
// exactly the calls the back end makes. Nothing here comes from the
// runtime's own headers; a runtime library the back end loads must serve
// these tables (the tests' fake runtime does). Values the back end only
// passes through (error codes other than the ones named, flags) are opaque.
//
// Thread safety: declarations only.
#pragma once

#include "vr/OpenVRRuntime.h"

#include <cstdint>

namespace OpenVRApi {

using InitError = int32_t;
inline constexpr InitError kInitErrorNone = 0;
// Our layer's answer when the API library could not be loaded or lacks one
// of the six entry points.
inline constexpr InitError kInitErrorLibraryMissing = 100;
// The system interface the runtime offers is not the version we know.
inline constexpr InitError kInitErrorInterfaceNotFound = 105;

inline constexpr const char* kSystemVersion = "IVRSystem_019";
inline constexpr const char* kCompositorVersion = "IVRCompositor_022";

inline constexpr uint32_t kMaxTrackedDevices = 64;
inline constexpr uint32_t kInvalidDeviceIndex = 0xFFFFFFFFu;
// The head set is always device 0.
inline constexpr uint32_t kHeadsetIndex = 0;

enum ApplicationType : int32_t { ApplicationScene = 1 };
enum Eye : int32_t { LeftEye = 0, RightEye = 1 };
enum DeviceClass : int32_t { ClassInvalid = 0, ClassHeadset = 1, ClassController = 2, ClassGenericTracker = 3,
                             ClassTrackingReference = 4 };
enum ControllerRole : int32_t { RoleLeftHand = 1, RoleRightHand = 2 };
enum Property : int32_t { PropModelNumber = 1001, PropRenderModelName = 1003, PropManufacturerName = 1005 };
enum TrackingOrigin : int32_t { OriginSeated = 0, OriginStanding = 1, OriginRawAndUncalibrated = 2 };
enum EventType : uint32_t { EventDeviceActivated = 100, EventDeviceDeactivated = 101, EventDeviceUpdated = 102,
                            EventDeviceRoleChanged = 108, EventButtonPress = 200, EventButtonUnpress = 201,
                            EventButtonTouch = 202, EventButtonUntouch = 203 };
enum TextureType : int32_t { TextureOpenGL = 1 };
enum ColorSpace : int32_t { ColorSpaceLinear = 2 };
// Bit of the head set's pressed mask set while someone wears it.
inline constexpr int kProximitySensorButton = 31;

// Row-major: m[row][column], the fourth column the translation.
struct Matrix34 {
    float m[3][4];
};

struct Vector3 {
    float v[3];
};

struct TrackedDevicePose {
    Matrix34 deviceToAbsolute;
    Vector3 velocity;
    Vector3 angularVelocity;
    int32_t trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

// The runtime's event record: type, device, age and, for button events, the
// button; the rest is data of other event types.
struct Event {
    uint32_t eventType;
    uint32_t trackedDeviceIndex;
    float eventAgeSeconds;
    uint32_t button;
    uint8_t otherData[32];
};
static_assert(sizeof(Event) == 48, "the runtime reads and writes exactly 48 bytes");

// A texture handed to the compositor: for OpenGL the texture name in
// `handle`.
struct Texture {
    void* handle;
    int32_t type;
    int32_t colorSpace;
};

struct TextureBounds {
    float uMin, vMin, uMax, vMax;
};

// "IVRSystem_019": the calls the back end and its controllers make.
struct SystemTable {
    void (*GetRecommendedRenderTargetSize)(uint32_t* width, uint32_t* height);
    // The eye's frustum as tangents of its half-angles (left and top
    // negative for a usual lens).
    void (*GetProjectionRaw)(int32_t eye, float* left, float* right, float* top, float* bottom);
    Matrix34 (*GetEyeToHeadTransform)(int32_t eye);
    // kInvalidDeviceIndex when no device has the role.
    uint32_t (*GetTrackedDeviceIndexForControllerRole)(int32_t role);
    int32_t (*GetTrackedDeviceClass)(uint32_t deviceIndex);
    // Returns the bytes the text needs with its NUL (0 when the device has
    // no such property); fills `value` when `bufferSize` is large enough.
    uint32_t (*GetStringTrackedDeviceProperty)(uint32_t deviceIndex, int32_t property, char* value,
                                               uint32_t bufferSize, int32_t* error);
    bool (*PollNextEvent)(Event* event, uint32_t eventSize);
    bool (*GetControllerState)(uint32_t deviceIndex, OpenVRControllerState* state, uint32_t stateSize);
    void (*TriggerHapticPulse)(uint32_t deviceIndex, uint32_t axis, uint16_t microseconds);
};

// "IVRCompositor_022".
struct CompositorTable {
    int32_t (*GetTrackingSpace)();
    int32_t (*WaitGetPoses)(TrackedDevicePose* renderPoses, uint32_t renderPoseCount, TrackedDevicePose* gamePoses,
                            uint32_t gamePoseCount);
    // Null bounds: the whole texture.
    int32_t (*Submit)(int32_t eye, const Texture* texture, const TextureBounds* bounds, int32_t flags);
};

// The flat entry points, by the names the library exports them under.
extern "C" {
using InitInternal2Fn = uint32_t (*)(InitError* error, int32_t applicationType, const char* startupInfo);
using ShutdownInternalFn = void (*)();
using IsInterfaceVersionValidFn = bool (*)(const char* version);
using GetInitTokenFn = uint32_t (*)();
using GetGenericInterfaceFn = void* (*)(const char* version, InitError* error);
using GetInitErrorDescriptionFn = const char* (*)(InitError error);
}

} // namespace OpenVRApi
