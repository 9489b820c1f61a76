// What an OculusController needs of the Oculus PC runtime, as a small
// interface the Oculus back end implements over its runtime layer (and tests
// script): the per-hand input-state record it copies in every frame, and the
// call that drives a Touch controller's motor.
//
// Ownership: the back end owns the session; its controllers share it.
//
// Thread safety: application thread only.
#pragma once

#include <glm/vec2.hpp>

#include <cstdint>

// The runtime's input state, of which the controllers use the masks and the
// analogue values. The per-hand arrays are indexed 0 left, 1 right.
struct OculusInputState {
    // Bit masks: right hand A 0x1, B 0x2, thumbstick 0x4; left hand X 0x100,
    // Y 0x200, thumbstick 0x400.
    uint32_t buttons = 0;
    // The same bits for the B, Y and thumbstick touches, plus the index
    // trigger touches, 0x10 right and 0x1000 left.
    uint32_t touches = 0;
    float indexTrigger[2] = {0.0f, 0.0f};
    float handTrigger[2] = {0.0f, 0.0f};
    glm::vec2 thumbstick[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
};

class OculusSession {
public:
    // The runtime's controller types.
    enum ControllerType : int { LeftTouch = 1, RightTouch = 2 };

    virtual ~OculusSession() = default;
    // Drives the motor of one controller until the next call; amplitude 0
    // stops it. No result is relied on.
    virtual void SetControllerVibration(int controllerType, float frequency, float amplitude) = 0;
};
