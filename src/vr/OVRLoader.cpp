/*
 * Forwards the ovr_ calls to a runtime library that is found and loaded while the program runs, so
 * the program starts without one. ovr_Initialize loads the module, fills a table of entry points
 * and starts the runtime; ovr_Shutdown stops it and empties the table. In between, each wrapper
 * looks up its own slot and passes its arguments on; with an empty slot it returns an error or a
 * default value instead. The pose helpers at the end are plain arithmetic and work without a
 * runtime.
 */
#include "vr/OVRLoader.h"

#include "vr/OVRRuntimeLayer.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace ovr {

// A name's position here is also its slot in g_table, so both arrays have kEntryCount elements.
// LoadRuntime requires every name, including those without a wrapper below, such as ovr_Lookup:
// adding one that a runtime does not export makes that runtime fail to load.
constexpr const char* const kEntryNames[kEntryCount] = {
    "ovr_Initialize", "ovr_Shutdown", "ovr_GetVersionString", "ovr_GetLastErrorInfo", "ovr_GetHmdDesc",
    "ovr_GetTrackerCount", "ovr_GetTrackerDesc", "ovr_Create", "ovr_Destroy", "ovr_GetSessionStatus",
    "ovr_IsExtensionSupported", "ovr_EnableExtension", "ovr_SetTrackingOriginType", "ovr_GetTrackingOriginType",
    "ovr_RecenterTrackingOrigin", "ovr_SpecifyTrackingOrigin", "ovr_ClearShouldRecenterFlag",
    "ovr_GetTrackingState", "ovr_GetDevicePoses", "ovr_GetTrackerPose", "ovr_GetInputState",
    "ovr_GetConnectedControllerTypes", "ovr_GetFovTextureSize", "ovr_GetFovStencil", "ovr_WaitToBeginFrame",
    "ovr_BeginFrame", "ovr_EndFrame", "ovr_SubmitFrame2", "ovr_GetRenderDesc2", "ovr_GetPredictedDisplayTime",
    "ovr_GetTimeInSeconds", "ovr_GetBool", "ovr_SetBool", "ovr_GetInt", "ovr_SetInt", "ovr_GetFloat",
    "ovr_SetFloat", "ovr_GetFloatArray", "ovr_SetFloatArray", "ovr_GetString", "ovr_SetString",
    "ovr_TraceMessage", "ovr_IdentifyClient", "ovr_CreateTextureSwapChainGL", "ovr_CreateMirrorTextureGL",
    "ovr_CreateMirrorTextureWithOptionsGL", "ovr_GetTextureSwapChainBufferGL", "ovr_GetMirrorTextureBufferGL",
    "ovr_GetTextureSwapChainLength", "ovr_GetTextureSwapChainCurrentIndex", "ovr_GetTextureSwapChainDesc",
    "ovr_CommitTextureSwapChain", "ovr_DestroyTextureSwapChain", "ovr_DestroyMirrorTexture", "ovr_Lookup",
    "ovr_GetTouchHapticsDesc", "ovr_SetControllerVibration", "ovr_SubmitControllerVibration",
    "ovr_GetControllerVibrationState", "ovr_TestBoundary", "ovr_TestBoundaryPoint", "ovr_SetBoundaryLookAndFeel",
    "ovr_ResetBoundaryLookAndFeel", "ovr_GetBoundaryGeometry", "ovr_GetBoundaryDimensions",
    "ovr_GetBoundaryVisible", "ovr_RequestBoundaryVisible", "ovr_GetPerfStats", "ovr_ResetPerfStats",
    "ovr_GetExternalCameras", "ovr_SetExternalCameraProperties", "ovr_CreateTextureSwapChainDX",
    "ovr_CreateMirrorTextureDX", "ovr_CreateMirrorTextureWithOptionsDX", "ovr_GetTextureSwapChainBufferDX",
    "ovr_GetMirrorTextureBufferDX", "ovr_GetAudioDeviceOutWaveId", "ovr_GetAudioDeviceInWaveId",
    "ovr_GetAudioDeviceOutGuidStr", "ovr_GetAudioDeviceOutGuid", "ovr_GetAudioDeviceInGuidStr",
    "ovr_GetAudioDeviceInGuid", "ovr_GetInstanceExtensionsVk", "ovr_GetDeviceExtensionsVk",
    "ovr_GetSessionPhysicalDeviceVk", "ovr_SetSynchronizationQueueVk", "ovr_CreateTextureSwapChainVk",
    "ovr_GetTextureSwapChainBufferVk", "ovr_CreateMirrorTextureWithOptionsVk", "ovr_GetMirrorTextureBufferVk",
};

namespace {

// The runtime's major version this loader asks for, and the interface
// version it reports to the runtime.
constexpr int kMajorVersion = 1;
constexpr uint32_t kMinorVersion = 43;
// The oldest minor version a caller may request: ovr_Initialize refuses 16 and accepts 17.
constexpr uint32_t kOldestMinorVersion = 17;
// Keeps the low 24 bits of the caller's flags and clears the top eight.
constexpr uint32_t kFlagMask = 0x00ffffff;
// What ovr_ReportClientInfo is told about this client.
constexpr uint32_t kCompatibilityIdentifier = 191627032;
constexpr int32_t kProductVersion = 1;

void* g_module = nullptr;
// Filled completely or left all null: LoadRuntime undoes a partial fill, and Unload clears it
// together with the module.
void* g_table[kEntryCount] = {};
// The answer of ovr_GetLastErrorInfo while no runtime is loaded; it outlives Unload, so the reason
// for a failed start can still be read.
ErrorInfo g_lastError = {ErrorNotInitialized, "ovr_Initialize never called"};
std::string g_runtimeFolder;

// A string comparison the compiler can evaluate, which std::strcmp does not promise; IndexOf needs
// it for its compile-time use in OVR_RESOLVED.
constexpr bool SameName(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Searches the names in order, so "ovr_Initialize" gives 0 and "ovr_Shutdown" gives 1.
// OVR_RESOLVED passes the result as a template argument, so the search costs nothing at run time.
constexpr int IndexOf(const char* name)
{
    for (int i = 0; i < kEntryCount; ++i)
        if (SameName(kEntryNames[i], name))
            return i;
    return -1;
}

void SetLastError(Result result, const std::string& text)
{
    g_lastError.result = result;
    // Text too long for the fixed buffer is cut, leaving one byte for the terminator written
    // below.
    const size_t length = std::min(text.size(), sizeof g_lastError.errorString - 1);
    std::memcpy(g_lastError.errorString, text.data(), length);
    g_lastError.errorString[length] = '\0';
}

// Clears the entry points along with the module, since their addresses mean nothing once it is
// freed. The wrappers then fall back to their defaults, and the next LoadRuntime searches afresh.
void Unload()
{
    std::fill(std::begin(g_table), std::end(g_table), nullptr);
    platform::FreeModule(g_module);
    g_module = nullptr;
}

// Finds the runtime and resolves every entry point, or leaves nothing loaded and the reason in
// g_lastError. With a module already in place it succeeds at once, without another search.
Result LoadRuntime(int majorVersion)
{
    if (g_module)
        return Success;
    // The code reported if FindRuntimeDll fails without changing it.
    Result code = ErrorLibLoad;
    void* module = platform::FindRuntimeDll(majorVersion, g_runtimeFolder, code);
    if (!module) {
        SetLastError(code, "Unable to load LibOVRRT DLL");
        return code;
    }
    // Stored before the symbols are looked up, because Unload frees g_module when one of them is
    // missing.
    g_module = module;
    std::fill(std::begin(g_table), std::end(g_table), nullptr);
    for (int i = 0; i < kEntryCount; ++i) {
        g_table[i] = platform::LookupSymbol(module, kEntryNames[i]);
        if (!g_table[i]) {
            SetLastError(ErrorLibSymbols, std::string("Unable to locate LibOVRRT symbol: ") + kEntryNames[i]);
            Unload();
            return ErrorLibSymbols;
        }
    }
    return Success;
}

} // namespace
} // namespace ovr

// The resolved entry point of that name, typed as the function of the same
// name here (null while unresolved).
#define OVR_RESOLVED(name)                                                                                  \
    reinterpret_cast<decltype(&ovr::name)>(                                                                 \
        ovr::g_table[std::integral_constant<int, ovr::IndexOf(#name)>::value])

namespace ovr {

// Settles the requested version, loads the runtime if needed, then calls the runtime's own
// function of the same name. A failure there unloads the module again, so the other wrappers go
// back to their defaults.
Result ovr_Initialize(const InitParams* params)
{
    // Works on a copy, so the caller's structure stays as it was; null means default parameters.
    InitParams copy = params ? *params : InitParams{};
    // A caller that does not ask for a version gets this loader's own, 43; one that sets the flag
    // keeps its number, which must pass the check below.
    if (!(copy.flags & InitRequestVersion)) {
        copy.flags |= InitRequestVersion;
        copy.requestedMinorVersion = kMinorVersion;
    }
    copy.flags &= kFlagMask;
    if (copy.requestedMinorVersion < kOldestMinorVersion)
        return ErrorLibVersion;
    const Result loaded = LoadRuntime(kMajorVersion);
    if (loaded != Success)
        return loaded;
    const Result result = OVR_RESOLVED(ovr_Initialize)(&copy);
    if (result != Success) {
        // The runtime's error has to be copied out before Unload, which clears this entry point
        // and frees the module behind it.
        if (auto lastError = OVR_RESOLVED(ovr_GetLastErrorInfo))
            lastError(&g_lastError);
        Unload();
    }
    using ReportClientInfo = Result (*)(uint32_t compatibilityIdentifier, int32_t productVersion,
                                        int32_t majorVersion, int32_t minorVersion, int32_t patch, int32_t build);
    if (auto report = reinterpret_cast<ReportClientInfo>(LookupRuntimeSymbol("ovr_ReportClientInfo")))
        report(kCompatibilityIdentifier, kProductVersion, kMajorVersion, kMinorVersion, 0, 0);
    return result;
}

void ovr_Shutdown()
{
    // The slot is null when nothing is loaded, so a repeated shutdown does nothing. The runtime's
    // function must return before Unload frees the code it runs in.
    if (auto shutdown = OVR_RESOLVED(ovr_Shutdown)) {
        shutdown();
        Unload();
    }
}

void ovr_GetLastErrorInfo(ErrorInfo* errorInfo)
{
    // A loaded runtime answers for itself; otherwise the error kept here is copied out, which
    // covers failures to load.
    if (auto resolved = OVR_RESOLVED(ovr_GetLastErrorInfo))
        return resolved(errorInfo);
    if (errorInfo)
        *errorInfo = g_lastError;
}

// The pattern of the wrappers that return a Result: forward when the slot is filled, else report
// ErrorNotInitialized. Here the output arguments are then left untouched.
Result ovr_Create(Session* session, GraphicsLuid* luid)
{
    if (auto resolved = OVR_RESOLVED(ovr_Create))
        return resolved(session, luid);
    return ErrorNotInitialized;
}

void ovr_Destroy(Session session)
{
    if (auto resolved = OVR_RESOLVED(ovr_Destroy))
        resolved(session);
}

// Without a runtime the caller gets a value-initialized description rather than an error, as the
// return type has no room for one.
HmdDesc ovr_GetHmdDesc(Session session)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetHmdDesc))
        return resolved(session);
    return HmdDesc{};
}

Result ovr_GetSessionStatus(Session session, SessionStatus* status)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetSessionStatus))
        return resolved(session, status);
    // Resets the output even on failure, so a caller that ignores the result does not act on an
    // earlier status.
    if (status)
        *status = SessionStatus{};
    return ErrorNotInitialized;
}

TrackingState ovr_GetTrackingState(Session session, double absTime, Bool latencyMarker)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetTrackingState))
        return resolved(session, absTime, latencyMarker);
    return TrackingState{};
}

Result ovr_GetInputState(Session session, int32_t controllerType, InputState* state)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetInputState))
        return resolved(session, controllerType, state);
    // Likewise reset, so buttons held in an earlier reading do not seem held still.
    if (state)
        *state = InputState{};
    return ErrorNotInitialized;
}

Sizei ovr_GetFovTextureSize(Session session, int32_t eye, FovPort fov, float pixelsPerDisplayPixel)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetFovTextureSize))
        return resolved(session, eye, fov, pixelsPerDisplayPixel);
    return Sizei{};
}

EyeRenderDesc ovr_GetRenderDesc2(Session session, int32_t eye, FovPort fov)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetRenderDesc2))
        return resolved(session, eye, fov);
    return EyeRenderDesc{};
}

// The 0.0 given without a runtime cannot be told from a time by its value alone.
double ovr_GetPredictedDisplayTime(Session session, long long frameIndex)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetPredictedDisplayTime))
        return resolved(session, frameIndex);
    return 0.0;
}

double ovr_GetTimeInSeconds()
{
    if (auto resolved = OVR_RESOLVED(ovr_GetTimeInSeconds))
        return resolved();
    return 0.0;
}

// The layer list goes through as it is; this wrapper neither copies nor checks the layers, so
// pointers and count must agree.
Result ovr_SubmitFrame2(Session session, long long frameIndex, const ViewScaleDesc* viewScaleDesc,
                        const LayerHeader* const* layerPtrList, unsigned int layerCount)
{
    if (auto resolved = OVR_RESOLVED(ovr_SubmitFrame2))
        return resolved(session, frameIndex, viewScaleDesc, layerPtrList, layerCount);
    return ErrorNotInitialized;
}

Result ovr_CreateTextureSwapChainGL(Session session, const TextureSwapChainDesc* desc, TextureSwapChain* outChain)
{
    if (auto resolved = OVR_RESOLVED(ovr_CreateTextureSwapChainGL))
        return resolved(session, desc, outChain);
    return ErrorNotInitialized;
}

Result ovr_GetTextureSwapChainLength(Session session, TextureSwapChain chain, int* outLength)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetTextureSwapChainLength))
        return resolved(session, chain, outLength);
    return ErrorNotInitialized;
}

Result ovr_GetTextureSwapChainCurrentIndex(Session session, TextureSwapChain chain, int* outIndex)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetTextureSwapChainCurrentIndex))
        return resolved(session, chain, outIndex);
    return ErrorNotInitialized;
}

Result ovr_GetTextureSwapChainBufferGL(Session session, TextureSwapChain chain, int index, unsigned int* outTexId)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetTextureSwapChainBufferGL))
        return resolved(session, chain, index, outTexId);
    return ErrorNotInitialized;
}

Result ovr_CommitTextureSwapChain(Session session, TextureSwapChain chain)
{
    if (auto resolved = OVR_RESOLVED(ovr_CommitTextureSwapChain))
        return resolved(session, chain);
    return ErrorNotInitialized;
}

// Does nothing once the runtime is unloaded, so chains have to be destroyed before ovr_Shutdown
// for the call to reach the runtime.
void ovr_DestroyTextureSwapChain(Session session, TextureSwapChain chain)
{
    if (auto resolved = OVR_RESOLVED(ovr_DestroyTextureSwapChain))
        resolved(session, chain);
}

Result ovr_CreateMirrorTextureWithOptionsGL(Session session, const MirrorTextureDesc* desc, MirrorTexture* outMirror)
{
    if (auto resolved = OVR_RESOLVED(ovr_CreateMirrorTextureWithOptionsGL))
        return resolved(session, desc, outMirror);
    return ErrorNotInitialized;
}

Result ovr_GetMirrorTextureBufferGL(Session session, MirrorTexture mirror, unsigned int* outTexId)
{
    if (auto resolved = OVR_RESOLVED(ovr_GetMirrorTextureBufferGL))
        return resolved(session, mirror, outTexId);
    return ErrorNotInitialized;
}

void ovr_DestroyMirrorTexture(Session session, MirrorTexture mirror)
{
    if (auto resolved = OVR_RESOLVED(ovr_DestroyMirrorTexture))
        resolved(session, mirror);
}

Result ovr_SetControllerVibration(Session session, int32_t controllerType, float frequency, float amplitude)
{
    if (auto resolved = OVR_RESOLVED(ovr_SetControllerVibration))
        return resolved(session, controllerType, frequency, amplitude);
    return ErrorNotInitialized;
}

// Rotates the point first, then adds the position. With a quarter turn about +y and position (0,
// 1, 0), the point (0, 0, -1) turns to (-1, 0, 0) and ends at (-1, 1, 0).
Vector3f TransformPosePoint(const Posef& pose, const Vector3f& point)
{
    // This glm constructor takes w first, whereas Posef's orientation is filled in the order x, y,
    // z, w.
    const glm::quat q(pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z);
    const glm::vec3 p = q * glm::vec3(point.x, point.y, point.z);
    return {p.x + pose.position.x, p.y + pose.position.y, p.z + pose.position.z};
}

// Gives the pose that applies b first and then a, so b is expressed in a's frame. The order
// matters: swapping the arguments turns the wrong offset.
Posef ComposePoses(const Posef& a, const Posef& b)
{
    const glm::quat qa(a.orientation.w, a.orientation.x, a.orientation.y, a.orientation.z);
    const glm::quat qb(b.orientation.w, b.orientation.x, b.orientation.y, b.orientation.z);
    const glm::quat q = qa * qb;
    Posef result;
    result.orientation = {q.x, q.y, q.z, q.w};
    result.position = TransformPosePoint(a, b.position);
    return result;
}

// Places both eyes in the space of the head pose by composing it with each eye's offset from the
// head. Both arrays need two elements; if either pointer is null nothing is written.
void CalcEyePoses(const Posef& headPose, const Posef* hmdToEyePoses, Posef* outEyePoses)
{
    if (!hmdToEyePoses || !outEyePoses)
        return;
    // Each result is complete before it is stored, so the output may be the offsets array itself.
    // The head pose must not lie in the output, since the first store would change it for the
    // second eye.
    for (int eye = 0; eye < 2; ++eye)
        outEyePoses[eye] = ComposePoses(headPose, hmdToEyePoses[eye]);
}

// Used at the next search for the runtime, so it should be set before ovr_Initialize; a module
// already loaded stays in use.
void SetRuntimeFolder(const std::string& folder)
{
    g_runtimeFolder = folder;
}

bool IsRuntimeLoaded()
{
    return g_module != nullptr;
}

// Looks in the module directly instead of g_table, for optional functions such as
// ovr_ReportClientInfo: listing them in kEntryNames would make them required.
void* LookupRuntimeSymbol(const char* name)
{
    return platform::LookupSymbol(g_module, name);
}

} // namespace ovr

#undef OVR_RESOLVED
