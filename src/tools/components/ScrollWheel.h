// ScrollWheel and DualScrollWheel: circular finger motion on a controller's
// touchpad (or the position of its thumbstick) turned into the choice of one
// item out of a fixed number, with optional inertia after the finger leaves,
// wrap-around or clamping at the ends, easing to the middle of the chosen
// item and a haptic tick at every change of item. The dual wheel keeps two
// independent wheels, one on each face of a virtual touchpad, and animates
// the flip from one face to the other; the touch turns the wheel of the
// face shown.
//
// A wheel is a plain value member of the tool scene that uses it. The owner
// zero-initialises it, sets itemCount (at least 1), wrap, inertia and, for a
// starting item k, angle = 2*pi*(k + 0.5)/itemCount; it keeps `touching`
// and `lastDirection` from its touch handlers (StartTouch, EndTouch, or the
// armed touch period of OnTouch and OnUntouch), calls
// Update once a frame and reads `index` afterwards. A change of item shows
// as a change of `index` from the value the owner saw the frame before.
//
// The wheel never allocates and touches nothing but its own fields and the
// controller it is given.
//
// Thread safety: application thread only, like its owner.
#pragma once

#include "vr/VRDevice.h"

#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

// One sample of a finger circling a touchpad, shared by the wheels here and
// the scenes that turn their own dials: beyond kTurnRadius from the centre
// the finger turns by the angle from the last direction (counter-clockwise
// positive) and that direction follows it; between kDeadRadius and
// kTurnRadius it rests, and only the direction follows.
struct FingerTurn {
    static constexpr float kTurnRadius = 0.3f;
    static constexpr float kDeadRadius = 0.01f;

    float angle = 0.0f;
    bool turned = false;
    bool resting = false;

    // The first direction of a touch: the position, normalised when it is
    // off the centre.
    static glm::vec2 StartDirection(const glm::vec2& position)
    {
        const float length = std::sqrt(position.x * position.x + position.y * position.y);
        return length > 0.001f ? position / length : position;
    }

    static FingerTurn Sample(const glm::vec2& position, glm::vec2& lastDirection)
    {
        FingerTurn turn;
        const float r = std::sqrt(position.x * position.x + position.y * position.y);
        if (r > kTurnRadius) {
            const glm::vec2 d = position / r;
            // Rounding can take the cross product of two unit vectors just
            // past 1; asin would then give NaN for good.
            const float sine = d.y * lastDirection.x - d.x * lastDirection.y;
            turn.angle = std::asin(std::clamp(sine, -1.0f, 1.0f));
            turn.turned = true;
            lastDirection = d;
        } else if (r > kDeadRadius) {
            lastDirection = position / r;
            turn.resting = true;
        }
        return turn;
    }
};

template <int N>
struct ScrollWheelN {
    static constexpr float kPi = 3.14159265358979f;
    static constexpr float kTwoPi = 2.0f * kPi;
    // A finger beyond this distance from the centre turns the wheel.
    static constexpr float kTurnRadius = FingerTurn::kTurnRadius;
    // Within this distance the touch gives no direction at all.
    static constexpr float kDeadRadius = FingerTurn::kDeadRadius;
    // Resting closer to the centre only brakes the wheel by this factor.
    static constexpr float kRestBrake = 0.9f;
    // Share of the new speed in the smoothed speed of a turning wheel.
    static constexpr float kSpeedBlend = 0.3f;
    // Per-update decay of a wheel turning on by inertia.
    static constexpr float kInertiaDecay = 0.99f;
    // Radians per second at which a wheel eases toward its item's middle.
    static constexpr float kEaseSpeed = 2.0f;
    static constexpr float kPulseStrength = 0.5f;
    // Radians of flip per update, not per second.
    static constexpr float kFlipStep = 0.1f;

    float angle[N] = {};
    float speed[N] = {};
    int itemCount[N] = {};
    int index[N] = {};
    bool inertia[N] = {};
    bool wrap = false;
    bool moved = false;
    float delta = 0.0f;
    bool touching = false;
    glm::vec2 lastDirection{0.0f};
    int activeWheel = 0;
    int targetWheel = 0;
    float flipAngle = 0.0f;

    // The touch period of the scenes that arm the wheel only after the
    // thumb has rested on the pad a while (OnTouch, OnUntouch): the
    // touching controller, the time it has touched unarmed, and whether the
    // wheel follows the thumb yet.
    std::shared_ptr<VRController> touchController;
    float touchSeconds = 0.0f;
    bool armed = false;

    // The scenes' touch handler: a touch of the pad starts a touch period.
    // False, so that the touch goes on to the tool's other components.
    bool OnTouch(const std::shared_ptr<VRController>& controller, int button)
    {
        if (button == VRController::TouchpadButton) {
            touchController = controller;
            touchSeconds = 0.0f;
            armed = false;
        }
        return false;
    }
    // The scenes' untouch handler: lifting the thumb ends the touch period
    // and the wheel stops following it.
    bool OnUntouch(int button)
    {
        if (button == VRController::TouchpadButton) {
            touchController.reset();
            touchSeconds = 0.0f;
            armed = false;
            EndTouch();
        }
        return false;
    }

    // The owner's touch handler: the finger's position becomes the starting
    // direction, normalised when it is off the centre.
    void StartTouch(const glm::vec2& position)
    {
        touching = true;
        lastDirection = FingerTurn::StartDirection(position);
    }
    void EndTouch() { touching = false; }

    // One step of every wheel; `controller` may be null (then no item
    // changes are taken and no pulse is given); seconds > 0.
    void Update(const std::shared_ptr<VRController>& controller, float seconds)
    {
        delta = 0.0f;
        moved = false;
        if (touching && controller) {
            const FingerTurn turn = FingerTurn::Sample(controller->GetAxes()[0], lastDirection);
            delta += turn.angle;
            moved = turn.turned;
            if (turn.resting)
                speed[activeWheel] *= kRestBrake;
        }
        angle[activeWheel] += delta;
        if (moved) {
            speed[activeWheel] = kSpeedBlend * delta / seconds + (1.0f - kSpeedBlend) * speed[activeWheel];
        } else if (inertia[activeWheel]) {
            speed[activeWheel] *= kInertiaDecay;
            angle[activeWheel] += seconds * speed[activeWheel];
        }
        for (int i = 0; i < N; ++i)
            SettleWheel(i, controller.get(), seconds);
        Flip();
    }

private:
    void SettleWheel(int i, VRController* controller, float seconds)
    {
        const float count = static_cast<float>(itemCount[i]);
        const float step = kTwoPi / count;
        float position = angle[i] / step;
        if (wrap) {
            position = (position + count) - count * std::floor((position + count) / count);
            // Rounding can leave a position just below 0 at exactly count.
            if (position >= count)
                position = 0.0f;
        } else {
            position = std::clamp(position, 0.0f, count - 1.0f);
        }
        angle[i] = position * step;
        const float whole = std::floor(position);
        const int item = static_cast<int>(whole);
        const float fraction = position - whole;
        if (!touching) {
            if (fraction < 0.49f)
                angle[i] += kEaseSpeed * seconds;
            else if (fraction > 0.51f)
                angle[i] -= kEaseSpeed * seconds;
        }
        if (controller && item != index[i]) {
            index[i] = item;
            controller->Vibrate(kPulseStrength, 0);
        }
    }

    void Flip()
    {
        const float before = flipAngle;
        if (targetWheel % 2 == 1)
            flipAngle = std::min(flipAngle + kFlipStep, kPi);
        else
            flipAngle = std::max(flipAngle - kFlipStep, 0.0f);
        if ((before - kPi / 2.0f) * (flipAngle - kPi / 2.0f) < 0.0f)
            activeWheel = targetWheel;
    }
};

using ScrollWheel = ScrollWheelN<1>;
using DualScrollWheel = ScrollWheelN<2>;
