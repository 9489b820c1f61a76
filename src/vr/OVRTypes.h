// The records the Oculus PC runtime's entry points take and return, declared
// here with the fields the Oculus back end and its controllers use. The
// runtime is reached only through the loader (vr/OVRLoader.h); a runtime
// built for this layer is compiled against this header, so both sides agree
// on the layout. Poses are in the runtime's tracking axes (y up, metres).
//
// Thread safety: plain data.
#pragma once

#include <cstdint>

namespace ovr {

using Result = int32_t;
using Bool = char;

// Result codes; negative is a failure.
enum : Result {
    Success = 0,
    ErrorNotInitialized = -1004,
    ErrorLibLoad = -3001,
    ErrorLibVersion = -3002,
    ErrorLibSignCheck = -3021,
    ErrorLibPath = -3022,
    ErrorLibSymbols = -3023,
};

// Opaque handles the runtime hands out.
struct SessionData;
using Session = SessionData*;
struct TextureSwapChainData;
using TextureSwapChain = TextureSwapChainData*;
struct MirrorTextureData;
using MirrorTexture = MirrorTextureData*;

struct Vector2f {
    float x = 0.0f, y = 0.0f;
};
struct Vector3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Quatf {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};
struct Posef {
    Quatf orientation;
    Vector3f position;
};
struct Sizei {
    int32_t w = 0, h = 0;
};
struct Recti {
    int32_t x = 0, y = 0;
    Sizei size;
};
// Tangents of the four half-angles of an eye's field of view.
struct FovPort {
    float upTan = 0.0f, downTan = 0.0f, leftTan = 0.0f, rightTan = 0.0f;
};

enum HmdType : int32_t { HmdNone = 0, HmdRift = 14 };
enum Eye : int32_t { EyeLeft = 0, EyeRight = 1 };

struct HmdDesc {
    int32_t type = HmdNone;
    char productName[64] = {};
    char manufacturer[64] = {};
    FovPort defaultEyeFov[2];
    Sizei resolution;
    float displayRefreshRate = 0.0f;
};

struct GraphicsLuid {
    char reserved[8] = {};
};

struct SessionStatus {
    Bool isVisible = 0;
    Bool hmdPresent = 0;
    Bool hmdMounted = 0;
    Bool displayLost = 0;
    Bool shouldQuit = 0;
    Bool shouldRecenter = 0;
};

using LogCallback = void (*)(uintptr_t userData, int level, const char* message);

// The request-version flag of InitParams::flags.
constexpr uint32_t InitRequestVersion = 0x4;

struct InitParams {
    uint32_t flags = 0;
    uint32_t requestedMinorVersion = 0;
    LogCallback logCallback = nullptr;
    uintptr_t userData = 0;
    uint32_t connectionTimeoutMS = 0;
};

struct ErrorInfo {
    Result result = Success;
    char errorString[512] = {};
};

struct PoseStatef {
    Posef thePose;
    double timeInSeconds = 0.0;
};

// Bits of a hand's status word.
constexpr uint32_t StatusOrientationTracked = 0x1;
constexpr uint32_t StatusPositionTracked = 0x2;

enum Hand : int32_t { HandLeft = 0, HandRight = 1 };

struct TrackingState {
    PoseStatef headPose;
    uint32_t statusFlags = 0;
    PoseStatef handPoses[2];
    uint32_t handStatusFlags[2] = {0, 0};
};

enum ControllerType : int32_t { ControllerLTouch = 1, ControllerRTouch = 2 };

// Masks as OculusInputState (vr/OculusRuntime.h) documents them.
struct InputState {
    double timeInSeconds = 0.0;
    uint32_t buttons = 0;
    uint32_t touches = 0;
    float indexTrigger[2] = {0.0f, 0.0f};
    float handTrigger[2] = {0.0f, 0.0f};
    Vector2f thumbstick[2];
    int32_t controllerType = 0;
};

struct EyeRenderDesc {
    int32_t eye = EyeLeft;
    FovPort fov;
    Recti distortedViewport;
    Vector2f pixelsPerTanAngleAtCenter;
    Posef hmdToEyePose;
};

enum TextureType : int32_t { Texture2D = 0 };
// 8-bit RGBA with sRGB conversion.
constexpr int32_t FormatR8G8B8A8UnormSrgb = 5;

struct TextureSwapChainDesc {
    int32_t type = Texture2D;
    int32_t format = 0;
    int32_t arraySize = 0;
    int32_t width = 0, height = 0;
    int32_t mipLevels = 0;
    int32_t sampleCount = 0;
    Bool staticImage = 0;
    uint32_t miscFlags = 0;
    uint32_t bindFlags = 0;
};

// Mirror options: both eyes, or the left one only.
constexpr uint32_t MirrorOptionDefault = 0;
constexpr uint32_t MirrorOptionLeftEyeOnly = 2;

struct MirrorTextureDesc {
    int32_t format = 0;
    int32_t width = 0, height = 0;
    uint32_t miscFlags = 0;
    uint32_t mirrorOptions = 0;
};

enum LayerType : int32_t { LayerTypeDisabled = 0, LayerTypeEyeFov = 1 };
// High quality, and textures whose origin is at the bottom left.
constexpr uint32_t LayerFlagHighQuality = 0x1;
constexpr uint32_t LayerFlagTextureOriginAtBottomLeft = 0x2;

struct LayerHeader {
    int32_t type = LayerTypeDisabled;
    uint32_t flags = 0;
};

struct LayerEyeFov {
    LayerHeader header;
    TextureSwapChain colorTexture[2] = {nullptr, nullptr};
    Recti viewport[2];
    FovPort fov[2];
    Posef renderPose[2];
    double sensorSampleTime = 0.0;
};

struct ViewScaleDesc {
    Posef hmdToEyePose[2];
    float hmdSpaceToWorldScaleInMeters = 1.0f;
};

} // namespace ovr
