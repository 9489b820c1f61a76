// The loader of the Oculus PC runtime. Nothing links the runtime: the loader
// finds its shared library (vr/OVRRuntimeLayer.h), has its signature checked
// against the runtime vendor's certificate chain, loads exactly the bytes it
// checked, and resolves the runtime's 90 entry points into a table. The
// functions below carry the runtime's own names; each forwards to the
// resolved entry point and, while none is resolved, gives a fixed
// "not initialised" answer, so the Oculus back end may call any of them at
// any time (the records they then give are all zero, but for identity
// orientations). Failures are a result code plus the last-error text, read with
// ovr_GetLastErrorInfo; nothing is logged here. The pose helpers are
// computed locally.
//
// Ownership: the module, the table and the last-error record are
// process-wide; ovr_Shutdown unloads.
//
// Thread safety: application thread only; nothing is locked.
#pragma once

#include "vr/OVRTypes.h"

#include <string>

namespace ovr {

constexpr int kEntryCount = 90;
// The runtime's export names, in the order of the entry table.
extern const char* const kEntryNames[kEntryCount];

// Loads the runtime (when not yet loaded) and initialises it. Null params
// mean the defaults; without the request-version flag minor version 43 is
// requested.
Result ovr_Initialize(const InitParams* params);
// Shuts the runtime down and unloads it; nothing while none is loaded.
void ovr_Shutdown();
void ovr_GetLastErrorInfo(ErrorInfo* errorInfo);

Result ovr_Create(Session* session, GraphicsLuid* luid);
void ovr_Destroy(Session session);
HmdDesc ovr_GetHmdDesc(Session session);
Result ovr_GetSessionStatus(Session session, SessionStatus* status);
TrackingState ovr_GetTrackingState(Session session, double absTime, Bool latencyMarker);
Result ovr_GetInputState(Session session, int32_t controllerType, InputState* state);
Sizei ovr_GetFovTextureSize(Session session, int32_t eye, FovPort fov, float pixelsPerDisplayPixel);
EyeRenderDesc ovr_GetRenderDesc2(Session session, int32_t eye, FovPort fov);
double ovr_GetPredictedDisplayTime(Session session, long long frameIndex);
double ovr_GetTimeInSeconds();
Result ovr_SubmitFrame2(Session session, long long frameIndex, const ViewScaleDesc* viewScaleDesc,
                        const LayerHeader* const* layerPtrList, unsigned int layerCount);
Result ovr_CreateTextureSwapChainGL(Session session, const TextureSwapChainDesc* desc, TextureSwapChain* outChain);
Result ovr_GetTextureSwapChainLength(Session session, TextureSwapChain chain, int* outLength);
Result ovr_GetTextureSwapChainCurrentIndex(Session session, TextureSwapChain chain, int* outIndex);
Result ovr_GetTextureSwapChainBufferGL(Session session, TextureSwapChain chain, int index, unsigned int* outTexId);
Result ovr_CommitTextureSwapChain(Session session, TextureSwapChain chain);
void ovr_DestroyTextureSwapChain(Session session, TextureSwapChain chain);
Result ovr_CreateMirrorTextureWithOptionsGL(Session session, const MirrorTextureDesc* desc,
                                            MirrorTexture* outMirror);
Result ovr_GetMirrorTextureBufferGL(Session session, MirrorTexture mirror, unsigned int* outTexId);
void ovr_DestroyMirrorTexture(Session session, MirrorTexture mirror);
Result ovr_SetControllerVibration(Session session, int32_t controllerType, float frequency, float amplitude);

// Pose helpers: a ∘ b (orientation a × b, position a applied to b's
// position); a point through a pose; each eye's pose from the head pose and
// the two head-to-eye poses (nothing when either list is null).
Posef ComposePoses(const Posef& a, const Posef& b);
Vector3f TransformPosePoint(const Posef& pose, const Vector3f& point);
void CalcEyePoses(const Posef& headPose, const Posef* hmdToEyePoses, Posef* outEyePoses);

// The folder searched first instead of LIBOVR_DLL_DIR (empty: the
// variable's); the signature check guards whatever it names. For the device
// selector, which may know where a vendor runtime is installed.
void SetRuntimeFolder(const std::string& folder);
// Whether a runtime module is loaded.
bool IsRuntimeLoaded();
// A symbol of the loaded runtime outside the table (null when none is
// loaded or it lacks the name).
void* LookupRuntimeSymbol(const char* name);

} // namespace ovr
