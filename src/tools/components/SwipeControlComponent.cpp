/*
 * Turns thumbstick pushes or touchpad strokes into animated turns and height steps of the world.
 * SwipeControlComponent chooses one of its two detectors in Update, from the headset vendor and
 * controller model, and passes touches, untouches, updates and cancels to that one; with none
 * chosen they are dropped. The thumbstick detector acts during Update, while the touchpad detector
 * gathers a stroke there and judges it when the finger lifts. Both end in SwipeRotate or
 * SwipeVertical, which do nothing unless the settings allow swipes.
 */
#include "tools/components/SwipeControlComponent.h"

#include "tools/ControllerModel.h"
#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "vr/VRDevice.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <cmath>

namespace {

// Must stay below kStickThreshold: the gap between arming and firing is what limits a held stick
// to one swipe.
constexpr float kDeadZone = 0.2f;
constexpr float kStickThreshold = 0.85f;
constexpr float kMinTouchSeconds = 0.05f;
constexpr float kMaxTouchSeconds = 0.35f;
constexpr float kMinStroke = 0.4f;
// cos 30 degrees: a stroke within 30 degrees of an axis.
constexpr float kAxisCosine = 0.866f;

// A head set's back end is in force: the controllers exist.
bool HasHeadSet(Core* core)
{
    return core && core->ShouldUseVirtualDisplay() && core->GetVRSelector() && core->GetVRSelector()->GetVR();
}

glm::vec2 FirstAxis(VRController& controller)
{
    const std::vector<glm::vec2>& axes = controller.GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}

bool SwipesAllowed()
{
    return ConfigManager::GetBoolVariable("swipeToRotate") && !ConfigManager::GetBoolVariable("demoMode");
}

} // namespace

void SwipeDetector::SwipeVertical(bool up)
{
    SB::VRWorldTransform* world = m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr;
    if (!SwipesAllowed() || !world)
        return;
    const glm::vec3 translation = world->GetTranslation();
    const float z = glm::clamp(translation.z + (up ? kStep : -kStep), kMinHeight, kMaxHeight);
    world->AnimateTranslationTo(glm::vec3(translation.x, translation.y, z));
}

void SwipeDetector::SwipeRotate(bool right)
{
    SB::VRWorldTransform* world = m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr;
    if (!SwipesAllowed() || !world)
        return;
    const glm::vec3 headBefore = world->GetWorldHeadPosition();
    const float before = world->GetRotation();
    const float after = right ? before - kTurn : before + kTurn;
    // Where the head would be after the turn, to move the world back under it.
    world->SetRotation(after);
    const glm::vec3 headAfter = world->GetWorldHeadPosition();
    // The turn was applied just to measure the head's shift. It is undone so that the animation
    // starts from the old angle instead of jumping.
    world->SetRotation(before);
    const glm::vec3 translation = world->GetTranslation();
    world->AnimateRotationTo(after);
    // If the head was at (2, 0, 0) and would end at (0, 2, 0), the world moves by (2, -2, 0),
    // which brings the head back to where it was.
    world->AnimateTranslationTo(translation + (headBefore - headAfter));
}

bool ThumbstickSwipeDetector::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int)
{
    m_armed = false;
    m_cancelled = false;
    return false;
}

void ThumbstickSwipeDetector::Update(float)
{
    const ControllerPtr& controller = m_tool->m_controller;
    if (!HasHeadSet(m_tool->m_core) || !controller || m_cancelled)
        return;
    const glm::vec2 stick = FirstAxis(*controller);
    // One push gives one swipe. A stick at 0.1 arms, 0.5 to the right changes nothing, 0.9 turns
    // and disarms, and holding it there returns early until the stick drops below 0.2 again.
    if (glm::length(stick) < kDeadZone)
        m_armed = true;
    else if (!m_armed)
        return;
    // Sideways is tested first, so a diagonal past the threshold on both axes turns rather than
    // changing the height.
    if (stick.x > kStickThreshold)
        SwipeRotate(true);
    else if (stick.x < -kStickThreshold)
        SwipeRotate(false);
    else if (stick.y > kStickThreshold)
        SwipeVertical(true);
    else if (stick.y < -kStickThreshold)
        SwipeVertical(false);
    else
        return;
    m_armed = false;
}

bool TouchpadSwipeDetector::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int)
{
    // Both ends start at the same point, so a touch lifted before Update has sampled it has a
    // stroke of zero length.
    m_start = m_current = controller ? FirstAxis(*controller) : glm::vec2(0.0f);
    m_cancelled = false;
    return false;
}

void TouchpadSwipeDetector::Update(float seconds)
{
    const ControllerPtr& controller = m_tool->m_controller;
    if (!HasHeadSet(m_tool->m_core)) {
        m_touchSeconds = 0.0f;
        m_start = glm::vec2(0.0f);
        return;
    }
    if (!controller)
        return;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    const int32_t pad = buttons.size() > VRController::TouchpadButton ? buttons[VRController::TouchpadButton] : 0;
    // Equality means touched with no other state bit set. A press puts the time at 0.35, which the
    // strict upper limit in OnButtonUntouch rejects; later touched frames add to it, so the touch
    // stays ruled out until it ends.
    if (pad == VRController::kTouched) {
        m_touchSeconds += seconds;
        m_current = FirstAxis(*controller);
    } else if (pad > VRController::kTouched) {
        // A press is a click, not a swipe.
        m_touchSeconds = kMaxTouchSeconds;
    }
}

bool TouchpadSwipeDetector::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&, int)
{
    VirtualDisplay* display = m_tool->m_core ? m_tool->m_core->GetVirtualDisplay() : nullptr;
    const bool right = controller ? controller->GetIsRight() : m_tool->m_isRight;
    const bool menuOpen = display && display->IsViewVisible(right ? 5 : 4);
    if (!menuOpen && !m_cancelled && m_touchSeconds > kMinTouchSeconds && m_touchSeconds < kMaxTouchSeconds) {
        const glm::vec2 stroke = m_current - m_start;
        const float length = glm::length(stroke);
        // Also keeps a zero length out of the division below.
        if (length > kMinStroke) {
            const glm::vec2 direction = stroke / length;
            // A stroke of (0.5, 0.2) has direction x of about 0.93 and turns right. One of (0.4,
            // 0.4) gives 0.71 on both axes and is ignored as too diagonal.
            if (std::fabs(direction.x) > kAxisCosine)
                SwipeRotate(direction.x > 0.0f);
            else if (std::fabs(direction.y) > kAxisCosine)
                SwipeVertical(direction.y > 0.0f);
        }
    }
    m_touchSeconds = 0.0f;
    m_start = glm::vec2(0.0f);
    return false;
}

SwipeControlComponent::SwipeControlComponent(Tool* tool)
    : ToolComponent(tool), m_thumbstick(std::make_shared<ThumbstickSwipeDetector>(tool)),
      m_touchpad(std::make_shared<TouchpadSwipeDetector>(tool))
{
}

bool SwipeControlComponent::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    return m_active ? m_active->OnButtonTouch(controller, other, button) : false;
}

bool SwipeControlComponent::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    return m_active ? m_active->OnButtonUntouch(controller, other, button) : false;
}

void SwipeControlComponent::Update(float seconds)
{
    Core* core = m_tool->m_core;
    if (!HasHeadSet(core))
        return;
    const std::shared_ptr<VRBackend> vr = core->GetVRSelector()->GetVR();
    const int vendor = vr->GetHeadsetVendor();
    // The controller model is looked at just when the vendor changes, so a different model under
    // the same vendor keeps the current detector.
    if (vendor != m_lastVendor) {
        m_lastVendor = vendor;
        const bool touchpad =
            vendor != VRBackend::Oculus && !IsReverbController(vr->GetControllerModel(m_tool->m_isRight));
        m_active = touchpad ? std::static_pointer_cast<SwipeDetector>(m_touchpad)
                            : std::static_pointer_cast<SwipeDetector>(m_thumbstick);
    }
    if (m_active)
        m_active->Update(seconds);
}

void SwipeControlComponent::CancelSwipe()
{
    if (m_active)
        m_active->CancelSwipe();
}
