// The fake OpenVR runtime (see FakeOpenVRScript.h): the six entry points and
// the two tables, answering from the script.
#include "vr/fakeopenvr/FakeOpenVRScript.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace OpenVRApi;
using FakeOpenVR::Script;

// Built on first use and shared by the tables, the entry points and the test. Script::Reset
// assigns in place, so a pointer a test already holds stays good.
Script& TheScript()
{
    static Script script;
    return script;
}

const FakeOpenVR::Device* DeviceAt(uint32_t index)
{
    return index < kMaxTrackedDevices ? &TheScript().devices[index] : nullptr;
}

// The entries are matched to the fields of SystemTable by position alone, so their order must
// follow the struct. The lambdas capture nothing, which lets them convert to plain function
// pointers.
const SystemTable kSystem = {
    [](uint32_t* width, uint32_t* height) {
        *width = TheScript().renderWidth;
        *height = TheScript().renderHeight;
    },
    [](int32_t eye, float* left, float* right, float* top, float* bottom) {
        const float* p = TheScript().projection[eye == RightEye ? 1 : 0];
        *left = p[0];
        *right = p[1];
        *top = p[2];
        *bottom = p[3];
    },
    [](int32_t eye) { return TheScript().eyeToHead[eye == RightEye ? 1 : 0]; },
    [](int32_t role) {
        // A role other than the two hands gets the invalid index.
        return role == RoleLeftHand ? TheScript().leftHand
                                    : role == RoleRightHand ? TheScript().rightHand : kInvalidDeviceIndex;
    },
    [](uint32_t index) {
        const FakeOpenVR::Device* device = DeviceAt(index);
        return device ? device->deviceClass : static_cast<int32_t>(ClassInvalid);
    },
    [](uint32_t index, int32_t property, char* value, uint32_t bufferSize, int32_t* error) -> uint32_t {
        *error = 0;
        const FakeOpenVR::Device* device = DeviceAt(index);
        const std::string* text = nullptr;
        if (device && property == PropModelNumber)
            text = &device->model;
        else if (device && property == PropRenderModelName)
            text = &device->renderModel;
        else if (device && property == PropManufacturerName)
            text = &device->manufacturer;
        // An unknown property, an index out of range and an empty text all return 0, with the
        // error still 0.
        if (!text || text->empty())
            return 0;
        // The length counts the terminating zero, so an eight-letter model needs 9. A missing or
        // short buffer is left untouched but still learns the size, so a caller can ask first and
        // fetch afterwards.
        const auto length = static_cast<uint32_t>(text->size() + 1);
        if (value && bufferSize >= length)
            std::memcpy(value, text->c_str(), length);
        return length;
    },
    [](Event* event, uint32_t eventSize) {
        Script& script = TheScript();
        // On a size mismatch the event stays queued.
        if (script.events.empty() || eventSize != sizeof(Event))
            return false;
        *event = script.events.front();
        script.events.pop_front();
        return true;
    },
    [](uint32_t index, OpenVRControllerState* state, uint32_t stateSize) {
        const FakeOpenVR::Device* device = DeviceAt(index);
        // The connected flag is not consulted: a device that is not connected still hands out its
        // scripted state.
        if (!device || stateSize != sizeof(OpenVRControllerState))
            return false;
        *state = device->state;
        return true;
    },
    [](uint32_t index, uint32_t axis, uint16_t microseconds) {
        TheScript().pulses.push_back({index, axis, microseconds});
    },
};

// Matched to CompositorTable by position, like the system table.
const CompositorTable kCompositor = {
    []() { return TheScript().trackingSpace; },
    [](TrackedDevicePose* renderPoses, uint32_t renderPoseCount, TrackedDevicePose*, uint32_t) {
        Script& script = TheScript();
        ++script.poseWaits;
        for (uint32_t i = 0; i < renderPoseCount && i < kMaxTrackedDevices; ++i) {
            // Cleared first, so that fields the script does not set keep nothing from an earlier
            // frame. The single connected flag then drives both validity and connection.
            renderPoses[i] = TrackedDevicePose{};
            renderPoses[i].deviceToAbsolute = script.devices[i].pose;
            renderPoses[i].poseIsValid = script.devices[i].connected;
            renderPoses[i].deviceIsConnected = script.devices[i].connected;
        }
        return 0;
    },
    [](int32_t eye, const Texture* texture, const TextureBounds* bounds, int32_t flags) {
        // The handle is kept as a number, so a test can compare it after the texture is gone. Null
        // bounds are recorded as the whole texture.
        TheScript().submissions.push_back({eye, reinterpret_cast<uintptr_t>(texture->handle), texture->type,
                                           texture->colorSpace, bounds == nullptr, flags});
        return 0;
    },
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) Script* FakeOpenVR_Script()
{
    return &TheScript();
}

__attribute__((visibility("default"))) uint32_t VR_InitInternal2(InitError* error, int32_t applicationType,
                                                                 const char*)
{
    Script& script = TheScript();
    // Counted before the error is looked at, so refused attempts show in the record too.
    ++script.inits;
    script.applicationType = applicationType;
    *error = script.initError;
    if (*error != kInitErrorNone)
        return 0;
    // Incremented before it is returned: the first success gives 1, and 0 is left to mean failure.
    return ++script.initToken;
}

__attribute__((visibility("default"))) void VR_ShutdownInternal()
{
    // Only counted. The script and its token stay as they are, so a test can read the record after
    // shutdown.
    ++TheScript().shutdowns;
}

__attribute__((visibility("default"))) bool VR_IsInterfaceVersionValid(const char* version)
{
    // Only the system version can be scripted as invalid; the compositor's is accepted whenever it
    // matches, even when hasCompositor is false.
    if (std::strcmp(version, kSystemVersion) == 0)
        return TheScript().systemVersionValid;
    return std::strcmp(version, kCompositorVersion) == 0;
}

__attribute__((visibility("default"))) uint32_t VR_GetInitToken()
{
    return TheScript().initToken;
}

__attribute__((visibility("default"))) void* VR_GetGenericInterface(const char* version, InitError* error)
{
    Script& script = TheScript();
    // Recorded before matching, so requests that end in "not found" are listed as well.
    script.interfaceRequests.emplace_back(version);
    *error = kInitErrorNone;
    // The cast only fits the void* return type. The tables are const objects, so callers must not
    // write through the pointer.
    if (std::strcmp(version, kSystemVersion) == 0)
        return const_cast<SystemTable*>(&kSystem);
    if (std::strcmp(version, kCompositorVersion) == 0 && script.hasCompositor)
        return const_cast<CompositorTable*>(&kCompositor);
    *error = kInitErrorInterfaceNotFound;
    return nullptr;
}

__attribute__((visibility("default"))) const char* VR_GetVRInitErrorAsEnglishDescription(InitError error)
{
    // Static because the pointer is used after the return; the next call overwrites the text. The
    // longest message takes 31 bytes.
    static char text[64];
    std::snprintf(text, sizeof(text), "Fake runtime error %d", static_cast<int>(error));
    return text;
}

} // extern "C"
