// A fake Oculus PC runtime: a shared library exporting the 90 entry points
// the loader resolves (plus ovr_ReportClientInfo), serving a scripted head
// set over real GL textures and recording what the back end asks of it.
// Built twice: once whole, and once without ovr_GetFovStencil
// (FAKE_OVR_OMIT_EXPORT) to show a runtime lacking an export.
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include "FakeOVRScript.h"

#include <chrono>
#include <cstring>
#include <string>

// C linkage keeps each name unmangled, so a lookup by its plain name finds it, and the default
// visibility exports it even from a library built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Gives the session handle something to point at. Tests and back end pass the pointer around, and
// no entry point here reads its contents.
struct ovr::SessionData {
    int id = 0;
};

// A ring of GL textures. The back end draws into the image at current, while submission and mirror
// read the one at lastCommitted, which stays -1 until the first commit.
struct ovr::TextureSwapChainData {
    std::vector<GLuint> textures;
    int current = 0;
    int lastCommitted = -1;
};

// Keeps its own copy of the descriptor, because UpdateMirror needs the size and options long after
// the creating call has returned.
struct ovr::MirrorTextureData {
    GLuint texture = 0;
    ovr::MirrorTextureDesc desc;
};

namespace {

// Builds the head set that a test finds before it changes anything: mounted, 90 Hz, with both
// hands tracked.
FakeOVR::Script MakeScript()
{
    FakeOVR::Script script;
    script.hmd.type = ovr::HmdRift;
    std::strcpy(script.hmd.productName, "Fake Head Set");
    std::strcpy(script.hmd.manufacturer, "Lumivox Tests");
    // The left and right tangents differ (0.9 and 1.1), so a back end that swaps them gives a
    // visibly different view.
    for (ovr::FovPort& fov : script.hmd.defaultEyeFov)
        fov = ovr::FovPort{1.0f, 1.0f, 0.9f, 1.1f};
    script.hmd.resolution = {80, 30};
    script.hmd.displayRefreshRate = 90.0f;
    // The eyes sit 0.032 to either side of the head, 0.064 apart, with the left one on negative x.
    script.hmdToEye[0].position = {-0.032f, 0.0f, 0.0f};
    script.hmdToEye[1].position = {0.032f, 0.0f, 0.0f};
    script.tracking.handStatusFlags[0] = ovr::StatusOrientationTracked | ovr::StatusPositionTracked;
    script.tracking.handStatusFlags[1] = ovr::StatusOrientationTracked | ovr::StatusPositionTracked;
    script.status.hmdPresent = 1;
    script.status.hmdMounted = 1;
    return script;
}

// Filled while the library is being loaded, so it is complete before an entry point can run. All
// sessions share it, and its counts and records keep growing until the library is unloaded.
FakeOVR::Script g_script = MakeScript();
ovr::ErrorInfo g_lastError;
// Every successful ovr_Create hands out this one object, so sessions can be told apart only by the
// created and destroyed counts, not by their handles.
ovr::SessionData g_session;

void SetError(ovr::Result result, const char* text)
{
    g_lastError.result = result;
    // strncpy pads a short text with zeros, so nothing remains of a longer earlier message. The
    // last byte is never written and keeps the zero of static storage, which ends a text that had
    // to be cut.
    std::strncpy(g_lastError.errorString, text, sizeof g_lastError.errorString - 1);
}

// Seconds on a steady clock whose starting point is arbitrary, so only differences between two
// readings mean something. When frozen, each call gives frozenTime, and a caller waiting for time
// to pass sees none go by.
double Now()
{
    if (g_script.clockFrozen)
        return g_script.frozenTime;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies the eyes' last committed images into the mirror, both side by side
// or the left one alone, as the runtime's compositor would.
void UpdateMirror(ovr::MirrorTextureData& mirror, const ovr::LayerEyeFov& layer)
{
    // Submission happens in the middle of the back end's own GL work, so both framebuffer bindings
    // are remembered here and put back at the end.
    GLint readBinding = 0, drawBinding = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    // The first is the blit's source and is given a new texture for each eye; the second holds the
    // mirror throughout.
    GLuint framebuffers[2];
    glGenFramebuffers(2, framebuffers);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mirror.texture, 0);
    const bool both = mirror.desc.mirrorOptions != ovr::MirrorOptionLeftEyeOnly;
    const int eyes = both ? 2 : 1;
    for (int eye = 0; eye < eyes; ++eye) {
        const ovr::TextureSwapChainData* chain = layer.colorTexture[eye];
        // An eye without a chain, or whose chain was never committed, has no finished image; its
        // part of the mirror is left as it was.
        if (!chain || chain->lastCommitted < 0)
            continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               chain->textures[static_cast<size_t>(chain->lastCommitted)], 0);
        const ovr::Sizei size = layer.viewport[eye].size;
        // Each eye gets an equal share of the width. A 64 x 48 mirror of both eyes gives 32
        // columns each, the left at 0 to 32 and the right at 32 to 64; with the left eye alone it
        // fills 0 to 64. The blit scales an 80 x 60 image to fit.
        const int width = mirror.desc.width / eyes;
        glBlitFramebuffer(0, 0, size.w, size.h, eye * width, 0, (eye + 1) * width, mirror.desc.height,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Restored before the deletion, since deleting a framebuffer that is still bound would set
    // that binding to 0.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
    glDeleteFramebuffers(2, framebuffers);
}

// The mirror made last, which each eye layer submission refreshes. It does not own the object:
// ovr_DestroyMirrorTexture deletes it and clears this pointer.
ovr::MirrorTextureData* g_mirror = nullptr;

} // namespace

// Hands out the live script, not a copy: a change made through the pointer affects the next call,
// and new records show up in it. The pointer is good only while this library stays loaded.
FAKE_EXPORT FakeOVR::Script* fakeovr_Script()
{
    return &g_script;
}

FAKE_EXPORT ovr::Result ovr_Initialize(const ovr::InitParams* params)
{
    // Counted before the result is chosen, so failed attempts are included.
    ++g_script.initializeCalls;
    if (params)
        g_script.lastInitParams = *params;
    if (g_script.initializeResult != ovr::Success)
        SetError(g_script.initializeResult, "The fake runtime was told to fail");
    return g_script.initializeResult;
}

FAKE_EXPORT ovr::Result ovr_ReportClientInfo(uint32_t compatibility, int32_t product, int32_t major, int32_t minor,
                                             int32_t patch, int32_t build)
{
    g_script.clientInfo = {static_cast<int32_t>(compatibility), product, major, minor, patch, build};
    return ovr::Success;
}

// Leaves the script alone, so what was recorded can still be read until the library is unloaded.
FAKE_EXPORT void ovr_Shutdown() {}

// A successful call does not clear the error, so this gives the last one set, however many calls
// have succeeded since.
FAKE_EXPORT void ovr_GetLastErrorInfo(ovr::ErrorInfo* info)
{
    if (info)
        *info = g_lastError;
}

FAKE_EXPORT ovr::HmdDesc ovr_GetHmdDesc(ovr::Session)
{
    return g_script.hmd;
}

FAKE_EXPORT ovr::Result ovr_Create(ovr::Session* session, ovr::GraphicsLuid*)
{
    // On failure the session pointer is not written and nothing is counted, so the created count
    // covers only sessions that need destroying.
    if (g_script.createFails) {
        SetError(-6000, "No head set");
        return -6000;
    }
    ++g_script.sessionsCreated;
    *session = &g_session;
    return ovr::Success;
}

FAKE_EXPORT void ovr_Destroy(ovr::Session)
{
    // Counts every call without looking at the handle, so a session destroyed twice shows as more
    // destroyed than created.
    ++g_script.sessionsDestroyed;
}

FAKE_EXPORT ovr::Result ovr_GetSessionStatus(ovr::Session, ovr::SessionStatus* status)
{
    *status = g_script.status;
    return ovr::Success;
}

// The time asked for is ignored: the poses are the scripted ones whatever moment the back end
// predicts.
FAKE_EXPORT ovr::TrackingState ovr_GetTrackingState(ovr::Session, double, ovr::Bool)
{
    return g_script.tracking;
}

FAKE_EXPORT ovr::Result ovr_GetInputState(ovr::Session, int32_t controllerType, ovr::InputState* state)
{
    // Input slot 0 is the left controller and slot 1 the right; a request for any other type, or
    // for both together, is refused with the state untouched.
    if (controllerType != ovr::ControllerLTouch && controllerType != ovr::ControllerRTouch)
        return -1005;
    *state = g_script.input[controllerType == ovr::ControllerRTouch ? 1 : 0];
    // Filled in here so that a test can reset a slot to a blank state without having to set the
    // type again.
    state->controllerType = controllerType;
    return ovr::Success;
}

FAKE_EXPORT ovr::Sizei ovr_GetFovTextureSize(ovr::Session, int32_t, ovr::FovPort, float)
{
    return g_script.recommendedSize;
}

FAKE_EXPORT ovr::EyeRenderDesc ovr_GetRenderDesc2(ovr::Session, int32_t eye, ovr::FovPort fov)
{
    ovr::EyeRenderDesc desc;
    desc.eye = eye;
    desc.fov = fov;
    // Index 1 takes the right eye's offset and any other value the left's, so the two-entry array
    // is never overrun.
    desc.hmdToEyePose = g_script.hmdToEye[eye == 1 ? 1 : 0];
    return desc;
}

FAKE_EXPORT double ovr_GetPredictedDisplayTime(ovr::Session, long long)
{
    // About one 90 Hz frame ahead (1/90 s is 0.0111 s). With the clock frozen at 1.0 the answer
    // stays 1.011.
    return Now() + 0.011;
}

FAKE_EXPORT double ovr_GetTimeInSeconds()
{
    return Now();
}

FAKE_EXPORT ovr::Result ovr_SubmitFrame2(ovr::Session, long long frameIndex, const ovr::ViewScaleDesc* viewScale,
                                         const ovr::LayerHeader* const* layers, unsigned int layerCount)
{
    FakeOVR::Submission submission;
    // Stamped before the copying and blitting below, so the time spent on the mirror does not
    // count towards the interval to the previous submission.
    submission.time = Now();
    submission.frameIndex = frameIndex;
    submission.layerCount = layerCount;
    if (viewScale)
        submission.viewScale = *viewScale;
    if (layerCount > 0 && layers[0]->type == ovr::LayerTypeEyeFov) {
        // The header is the first member of the layer, so once its type is checked the pointer can
        // be read as the whole layer. It is copied because the caller's layer need not outlive the
        // call.
        submission.layer = *reinterpret_cast<const ovr::LayerEyeFov*>(layers[0]);
        for (int eye = 0; eye < 2; ++eye) {
            const ovr::TextureSwapChainData* chain = submission.layer.colorTexture[eye];
            // Records the GL name of the image last committed, not the one now being drawn. After
            // a first commit that is image 0, although current is already 1.
            if (chain && chain->lastCommitted >= 0)
                submission.eyeTextures[eye] = chain->textures[static_cast<size_t>(chain->lastCommitted)];
        }
        if (g_mirror)
            UpdateMirror(*g_mirror, submission.layer);
    }
    g_script.submissions.push_back(submission);
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_CreateTextureSwapChainGL(ovr::Session, const ovr::TextureSwapChainDesc* desc,
                                                     ovr::TextureSwapChain* out)
{
    // Recorded before the checks, so a refused request can be seen too.
    g_script.swapChainDescs.push_back(*desc);
    if (g_script.swapChainFails || desc->width <= 0 || desc->height <= 0) {
        SetError(-1006, "The fake runtime refused the swap chain");
        return -1006;
    }
    auto* chain = new ovr::TextureSwapChainData;
    // The script's chain length must be at least 1, because a commit takes the remainder by the
    // number of textures.
    chain->textures.resize(static_cast<size_t>(g_script.chainLength));
    glGenTextures(g_script.chainLength, chain->textures.data());
    for (GLuint texture : chain->textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, desc->width, desc->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_script.liveSwapChains;
    *out = chain;
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_GetTextureSwapChainLength(ovr::Session, ovr::TextureSwapChain chain, int* out)
{
    *out = static_cast<int>(chain->textures.size());
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_GetTextureSwapChainCurrentIndex(ovr::Session, ovr::TextureSwapChain chain, int* out)
{
    *out = chain->current;
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_GetTextureSwapChainBufferGL(ovr::Session, ovr::TextureSwapChain chain, int index,
                                                        unsigned int* out)
{
    *out = chain->textures.at(static_cast<size_t>(index));
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_CommitTextureSwapChain(ovr::Session, ovr::TextureSwapChain chain)
{
    ++g_script.commits;
    // The order matters: the image just drawn becomes the committed one before current moves on.
    // In a chain of three, current goes 0, 1, 2 and back to 0.
    chain->lastCommitted = chain->current;
    chain->current = (chain->current + 1) % static_cast<int>(chain->textures.size());
    return ovr::Success;
}

FAKE_EXPORT void ovr_DestroyTextureSwapChain(ovr::Session, ovr::TextureSwapChain chain)
{
    if (!chain)
        return;
    // Needs the GL context that made the textures. Recorded submissions still hold the chain's
    // pointer, which after this may be compared but not followed.
    glDeleteTextures(static_cast<GLsizei>(chain->textures.size()), chain->textures.data());
    delete chain;
    --g_script.liveSwapChains;
}

FAKE_EXPORT ovr::Result ovr_CreateMirrorTextureWithOptionsGL(ovr::Session, const ovr::MirrorTextureDesc* desc,
                                                             ovr::MirrorTexture* out)
{
    // Refused sizes are recorded as well, so the number of descriptors counts the attempts, while
    // liveMirrors counts the mirrors that exist.
    g_script.mirrorDescs.push_back(*desc);
    if (desc->width <= 0 || desc->height <= 0) {
        SetError(-1005, "Mirror texture size must be positive");
        return -1005;
    }
    auto* mirror = new ovr::MirrorTextureData;
    mirror->desc = *desc;
    glGenTextures(1, &mirror->texture);
    glBindTexture(GL_TEXTURE_2D, mirror->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, desc->width, desc->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_script.liveMirrors;
    // Lets a test read the mirror's pixels by GL name without holding the handle.
    g_script.mirrorTexture = mirror->texture;
    g_mirror = mirror;
    *out = mirror;
    return ovr::Success;
}

FAKE_EXPORT ovr::Result ovr_GetMirrorTextureBufferGL(ovr::Session, ovr::MirrorTexture mirror, unsigned int* out)
{
    if (!mirror)
        return -1005;
    *out = mirror->texture;
    return ovr::Success;
}

FAKE_EXPORT void ovr_DestroyMirrorTexture(ovr::Session, ovr::MirrorTexture mirror)
{
    if (!mirror)
        return;
    glDeleteTextures(1, &mirror->texture);
    // Cleared only for the mirror in use: if a new one was made before the old one is destroyed,
    // submissions keep filling the new one.
    if (g_mirror == mirror)
        g_mirror = nullptr;
    delete mirror;
    --g_script.liveMirrors;
}

FAKE_EXPORT ovr::Result ovr_SetControllerVibration(ovr::Session, int32_t controllerType, float frequency,
                                                   float amplitude)
{
    // Kept in call order, so a test can tell by position which controller was set first and when a
    // motor was stopped.
    g_script.vibrations.push_back({controllerType, frequency, amplitude});
    return ovr::Success;
}

// The entry points the back end never calls exist only to be found.
#define FAKE_STUB(name)                                                                                                \
    FAKE_EXPORT int name()                                                                                             \
    {                                                                                                                  \
        return 0;                                                                                                      \
    }

// A C symbol carries no parameter types, so a stub without parameters satisfies a lookup by name.
// It fills no output and returns 0, so an entry point the back end begins to call needs a real
// function above, and its stub line must go, since one name cannot be defined twice.
FAKE_STUB(ovr_GetVersionString)
FAKE_STUB(ovr_GetTrackerCount)
FAKE_STUB(ovr_GetTrackerDesc)
FAKE_STUB(ovr_IsExtensionSupported)
FAKE_STUB(ovr_EnableExtension)
FAKE_STUB(ovr_SetTrackingOriginType)
FAKE_STUB(ovr_GetTrackingOriginType)
FAKE_STUB(ovr_RecenterTrackingOrigin)
FAKE_STUB(ovr_SpecifyTrackingOrigin)
FAKE_STUB(ovr_ClearShouldRecenterFlag)
FAKE_STUB(ovr_GetDevicePoses)
FAKE_STUB(ovr_GetTrackerPose)
FAKE_STUB(ovr_GetConnectedControllerTypes)
#ifndef FAKE_OVR_OMIT_EXPORT
FAKE_STUB(ovr_GetFovStencil)
#endif
FAKE_STUB(ovr_WaitToBeginFrame)
FAKE_STUB(ovr_BeginFrame)
FAKE_STUB(ovr_EndFrame)
FAKE_STUB(ovr_GetBool)
FAKE_STUB(ovr_SetBool)
FAKE_STUB(ovr_GetInt)
FAKE_STUB(ovr_SetInt)
FAKE_STUB(ovr_GetFloat)
FAKE_STUB(ovr_SetFloat)
FAKE_STUB(ovr_GetFloatArray)
FAKE_STUB(ovr_SetFloatArray)
FAKE_STUB(ovr_GetString)
FAKE_STUB(ovr_SetString)
FAKE_STUB(ovr_TraceMessage)
FAKE_STUB(ovr_IdentifyClient)
FAKE_STUB(ovr_CreateMirrorTextureGL)
FAKE_STUB(ovr_GetTextureSwapChainDesc)
FAKE_STUB(ovr_Lookup)
FAKE_STUB(ovr_GetTouchHapticsDesc)
FAKE_STUB(ovr_SubmitControllerVibration)
FAKE_STUB(ovr_GetControllerVibrationState)
FAKE_STUB(ovr_TestBoundary)
FAKE_STUB(ovr_TestBoundaryPoint)
FAKE_STUB(ovr_SetBoundaryLookAndFeel)
FAKE_STUB(ovr_ResetBoundaryLookAndFeel)
FAKE_STUB(ovr_GetBoundaryGeometry)
FAKE_STUB(ovr_GetBoundaryDimensions)
FAKE_STUB(ovr_GetBoundaryVisible)
FAKE_STUB(ovr_RequestBoundaryVisible)
FAKE_STUB(ovr_GetPerfStats)
FAKE_STUB(ovr_ResetPerfStats)
FAKE_STUB(ovr_GetExternalCameras)
FAKE_STUB(ovr_SetExternalCameraProperties)
FAKE_STUB(ovr_CreateTextureSwapChainDX)
FAKE_STUB(ovr_CreateMirrorTextureDX)
FAKE_STUB(ovr_CreateMirrorTextureWithOptionsDX)
FAKE_STUB(ovr_GetTextureSwapChainBufferDX)
FAKE_STUB(ovr_GetMirrorTextureBufferDX)
FAKE_STUB(ovr_GetAudioDeviceOutWaveId)
FAKE_STUB(ovr_GetAudioDeviceInWaveId)
FAKE_STUB(ovr_GetAudioDeviceOutGuidStr)
FAKE_STUB(ovr_GetAudioDeviceOutGuid)
FAKE_STUB(ovr_GetAudioDeviceInGuidStr)
FAKE_STUB(ovr_GetAudioDeviceInGuid)
FAKE_STUB(ovr_GetInstanceExtensionsVk)
FAKE_STUB(ovr_GetDeviceExtensionsVk)
FAKE_STUB(ovr_GetSessionPhysicalDeviceVk)
FAKE_STUB(ovr_SetSynchronizationQueueVk)
FAKE_STUB(ovr_CreateTextureSwapChainVk)
FAKE_STUB(ovr_GetTextureSwapChainBufferVk)
FAKE_STUB(ovr_CreateMirrorTextureWithOptionsVk)
FAKE_STUB(ovr_GetMirrorTextureBufferVk)
