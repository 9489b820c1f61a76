// The fake OpenVR runtime: a shared library of the tests that exports the
// six flat entry points of OpenVRApi.h and serves the system and compositor
// tables from a script, recording what it is asked to do. A test loads the
// library through OpenVRLibrary like a real runtime, and reaches the same
// script through FakeOpenVR::Open (the library's "FakeOpenVR_Script").
//
// Thread safety: one test thread.
#pragma once

#include "vr/OpenVRApi.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace FakeOpenVR {

// Row-major identity with a translation.
inline OpenVRApi::Matrix34 Translation(float x, float y, float z)
{
    return {{{1.0f, 0.0f, 0.0f, x}, {0.0f, 1.0f, 0.0f, y}, {0.0f, 0.0f, 1.0f, z}}};
}

struct Device {
    int32_t deviceClass = OpenVRApi::ClassInvalid;
    std::string model;
    std::string manufacturer;
    std::string renderModel;
    bool connected = false;
    OpenVRApi::Matrix34 pose = Translation(0.0f, 0.0f, 0.0f);
    OpenVRControllerState state;
};

struct Submission {
    int32_t eye;
    uintptr_t texture;
    int32_t type;
    int32_t colorSpace;
    bool wholeTexture;
    int32_t flags;
};

struct Pulse {
    uint32_t device;
    uint32_t axis;
    uint16_t microseconds;
    bool operator==(const Pulse& o) const
    {
        return device == o.device && axis == o.axis && microseconds == o.microseconds;
    }
};

struct Script {
    // --- scripted
    OpenVRApi::InitError initError = OpenVRApi::kInitErrorNone;
    bool systemVersionValid = true;
    bool hasCompositor = true;
    uint32_t renderWidth = 64;
    uint32_t renderHeight = 48;
    OpenVRApi::Matrix34 eyeToHead[2] = {Translation(-0.032f, 0.0f, 0.0f), Translation(0.032f, 0.0f, 0.0f)};
    // left, right, top, bottom per eye.
    float projection[2][4] = {{-1.0f, 0.9f, -1.1f, 1.2f}, {-0.9f, 1.0f, -1.1f, 1.2f}};
    int32_t trackingSpace = OpenVRApi::OriginStanding;
    uint32_t leftHand = OpenVRApi::kInvalidDeviceIndex;
    uint32_t rightHand = OpenVRApi::kInvalidDeviceIndex;
    std::array<Device, OpenVRApi::kMaxTrackedDevices> devices;
    std::deque<OpenVRApi::Event> events;

    // --- recorded
    int inits = 0;
    int shutdowns = 0;
    uint32_t initToken = 0;
    int32_t applicationType = -1;
    std::vector<std::string> interfaceRequests;
    int poseWaits = 0;
    std::vector<Submission> submissions;
    std::vector<Pulse> pulses;

    // Back to a fresh runtime; the init token keeps counting.
    void Reset()
    {
        const uint32_t token = initToken;
        *this = Script();
        initToken = token;
    }
    void PushEvent(uint32_t type, uint32_t device, uint32_t button = 0)
    {
        OpenVRApi::Event event{};
        event.eventType = type;
        event.trackedDeviceIndex = device;
        event.button = button;
        events.push_back(event);
    }
};

using ScriptFn = Script* (*)();

// The script of the fake runtime in `library`, loaded (and kept loaded) for
// the test; null when it cannot be loaded.
inline Script* Open(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    const auto script = reinterpret_cast<ScriptFn>(dlsym(handle, "FakeOpenVR_Script"));
    return script ? script() : nullptr;
}

} // namespace FakeOpenVR
