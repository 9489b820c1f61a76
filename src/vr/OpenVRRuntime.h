// What a ViveController needs of the OpenVR runtime, as a small interface
// the OpenVR back end implements over its runtime layer (and tests script):
// the 64-byte controller-state record read on demand, and the haptic pulse.
//
// Ownership: the back end owns the system interface; its controllers share
// it and stop calling it once the back end marks the runtime gone.
//
// Thread safety: application thread only.
#pragma once

#include <cstdint>

namespace vr {
// The runtime's count of controller axes, under the name its diagnostics
// use.
inline constexpr int k_unControllerStateAxisCount = 5;
} // namespace vr

struct OpenVRControllerAxis {
    float x = 0.0f;
    float y = 0.0f;
};

// The runtime's controller state. Bit n of each mask is runtime button n
// (1 application menu, 2 grip, 7 the Windows Mixed Reality menu button,
// 32 touchpad, 33 trigger, 34 thumbstick).
struct OpenVRControllerState {
    uint32_t packetNumber = 0;
    uint64_t pressed = 0;
    uint64_t touched = 0;
    OpenVRControllerAxis axes[vr::k_unControllerStateAxisCount];
};
static_assert(sizeof(OpenVRControllerState) == 64, "the runtime reads and writes exactly 64 bytes");

class OpenVRSystem {
public:
    virtual ~OpenVRSystem() = default;
    // Fills `state` (of `stateSize` bytes) for a device; false when the
    // runtime has no state for it.
    virtual bool GetControllerState(uint32_t deviceIndex, OpenVRControllerState* state, uint32_t stateSize) = 0;
    // One pulse of `microseconds` on one axis of the device; the runtime
    // plays at most one pulse per frame and axis, shorter than 4000 us.
    virtual void TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, uint16_t microseconds) = 0;
};
