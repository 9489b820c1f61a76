// The fake Oculus runtime's script and records: what the test sets up for
// the runtime to answer (head set, tracking, input, failures) and what the
// runtime saw (initialisation, sessions, swap chains, submissions,
// vibration). The fake exports fakeovr_Script, which the tests reach through
// ovr::LookupRuntimeSymbol once the loader has loaded it.
#pragma once

#include "vr/OVRTypes.h"

#include <cstdint>
#include <vector>

namespace FakeOVR {

struct Submission {
    double time = 0.0;
    long long frameIndex = -1;
    unsigned int layerCount = 0;
    ovr::LayerEyeFov layer;
    ovr::ViewScaleDesc viewScale;
    // The GL textures of the two eyes' last committed images.
    unsigned int eyeTextures[2] = {0, 0};
};

struct Vibration {
    int32_t controllerType = 0;
    float frequency = 0.0f;
    float amplitude = 0.0f;
};

struct Script {
    // Answers.
    ovr::HmdDesc hmd;
    ovr::Sizei recommendedSize{40, 30};
    ovr::Posef hmdToEye[2];
    ovr::TrackingState tracking;
    ovr::InputState input[2]; // left, right
    ovr::SessionStatus status;
    ovr::Result initializeResult = ovr::Success;
    bool createFails = false;
    bool swapChainFails = false;
    int chainLength = 3;
    // Without a frozen clock the runtime's time is the steady clock.
    bool clockFrozen = false;
    double frozenTime = 0.0;

    // Records.
    int initializeCalls = 0;
    ovr::InitParams lastInitParams;
    std::vector<int32_t> clientInfo;
    int sessionsCreated = 0;
    int sessionsDestroyed = 0;
    int liveSwapChains = 0;
    int liveMirrors = 0;
    int commits = 0;
    std::vector<ovr::TextureSwapChainDesc> swapChainDescs;
    std::vector<ovr::MirrorTextureDesc> mirrorDescs;
    std::vector<Submission> submissions;
    std::vector<Vibration> vibrations;
    unsigned int mirrorTexture = 0;
};

} // namespace FakeOVR

using FakeOVRScriptFunction = FakeOVR::Script* (*)();
