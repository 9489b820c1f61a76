// Swipe control: turning the world by 45 degrees or raising and lowering it
// by 0.25 with a flick of the thumb. SwipeControlComponent forwards the
// controller's input to one of two detectors, chosen by the head set and
// controller in use: the thumbstick detector for thumbstick controllers
// (Oculus, and the two Windows Mixed Reality models with a stick), the
// touchpad detector otherwise. Components that use the thumb themselves
// call CancelSwipe so that their gesture is not also a swipe.
//
// Nothing acts with the setting "swipeToRotate" off or "demoMode" on. The
// world's height stays within -0.75 to 3.0; every turn pivots about the
// user's head.
//
// Ownership: the tool owns the component; the component owns both
// detectors, which share its tool. Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec2.hpp>

#include <memory>

// The base of the two detectors and the two actions they trigger.
class SwipeDetector : public ToolComponent {
public:
    using ToolComponent::ToolComponent;

    // Voids the gesture in progress.
    virtual void CancelSwipe() = 0;

    // Turns the world by 45 degrees about the vertical axis through the
    // head: clockwise seen from above when `right`.
    void SwipeRotate(bool right);
    // Raises (or lowers) the world by 0.25, within -0.75 to 3.0.
    void SwipeVertical(bool up);

    static constexpr float kStep = 0.25f;
    static constexpr float kMinHeight = -0.75f;
    static constexpr float kMaxHeight = 3.0f;
    static constexpr float kTurn = 0.7853982f;
};

// One action per push of the stick beyond 0.85; the stick must come back
// within the dead zone (0.2) before the next.
class ThumbstickSwipeDetector : public SwipeDetector {
public:
    using SwipeDetector::SwipeDetector;

    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;
    // Ignores the stick until the next untouch.
    void CancelSwipe() override { m_cancelled = true; }

private:
    bool m_armed = false;
    bool m_cancelled = false;
};

// One action per touch: a stroke of more than 0.4 pad units within 30
// degrees of an axis, lasting more than 0.05 s and less than 0.35 s,
// without pressing the pad and while the hand's radial menu is closed.
class TouchpadSwipeDetector : public SwipeDetector {
public:
    using SwipeDetector::SwipeDetector;

    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;
    // Ignores the current touch.
    void CancelSwipe() override { m_cancelled = true; }

private:
    glm::vec2 m_start{0.0f};
    glm::vec2 m_current{0.0f};
    float m_touchSeconds = 0.0f;
    bool m_cancelled = false;
};

class SwipeControlComponent : public ToolComponent {
public:
    explicit SwipeControlComponent(Tool* tool);

    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Chooses the detector when the head set's vendor changes, then updates
    // it. Nothing without a head set.
    void Update(float seconds) override;

    // Voids the active detector's gesture.
    void CancelSwipe();

    // Null until the first update with a head set.
    SwipeDetector* GetActiveDetector() const { return m_active.get(); }
    ThumbstickSwipeDetector* GetThumbstickDetector() const { return m_thumbstick.get(); }
    TouchpadSwipeDetector* GetTouchpadDetector() const { return m_touchpad.get(); }

private:
    // 0 HTC, 1 Oculus, 2 Windows Mixed Reality, 3 other; 4 none yet.
    int m_lastVendor = 4;
    std::shared_ptr<SwipeDetector> m_active;
    std::shared_ptr<ThumbstickSwipeDetector> m_thumbstick;
    std::shared_ptr<TouchpadSwipeDetector> m_touchpad;
};
