/*
 * Turns touchpad contact into a disc radius. The touch handlers pass contact to the shared wheel
 * state, Update times the contact and advances the wheel, and GetPlaneRadius converts the
 * resulting index on demand. Init must run before Update, since it sets the item counts and start
 * angle.
 */
#include "tools/meshtools/MeshCorrectorToolScene.h"

#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"

#include "app/core/Core.h"
#include "vr/VRDevice.h"

namespace {

// Half-way between items 25 and 26 of the radius wheel, in single precision.
constexpr float kCorrectorStartAngle = 160.22124f / 50.0f;

} // namespace

MeshCorrectorToolScene::MeshCorrectorToolScene(Tool* tool) : DualWheelToolScene(tool)
{
    m_wheel.inertia[0] = true;
    m_wheel.inertia[kRadiusWheel] = true;
    m_wheel.wrap = true;
}

bool MeshCorrectorToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonTouch(controller, other, button);
    return m_wheel.OnTouch(controller, button);
}

bool MeshCorrectorToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonUntouch(controller, other, button);
    return m_wheel.OnUntouch(button);
}

void MeshCorrectorToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_wheel.itemCount[0] = kFaceItems;
    m_wheel.itemCount[kRadiusWheel] = kRadiusItems;
    m_wheel.angle[kRadiusWheel] = kCorrectorStartAngle;
    m_wheel.speed[0] = 0.0f;
    m_wheel.speed[kRadiusWheel] = 0.0f;
    m_wheel.inertia[kRadiusWheel] = false;
    // The target is the wheel opposite the active one: active 0 gives target 1.
    m_wheel.targetWheel = (m_wheel.activeWheel + 1) % 2;
}

void MeshCorrectorToolScene::Update(float seconds)
{
    Core* core = m_tool->m_core;
    if (!core || !core->GetCurrentProject())
        return;
    DualScrollWheel& wheel = m_wheel;
    if (!wheel.armed && wheel.touchController)
        wheel.touchSeconds += seconds;
    // Time accumulates only while unarmed, and arming zeroes it, so this runs once per arming.
    // With frames of 0.125 s the sum passes 0.3 on the third (0.375). StartTouch gets the thumb's
    // position at that moment, not at first contact.
    if (wheel.touchSeconds > kArmSeconds && wheel.touchController) {
        wheel.StartTouch(wheel.touchController->GetAxes()[0]);
        wheel.armed = true;
        wheel.touchSeconds = 0.0f;
        if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
            swipe->CancelSwipe();
    }
    const ControllerPtr& controller = m_tool->m_controller;
    // Skips only the wheel's step; the touch timer above has already advanced for this frame.
    if (controller && (controller->GetButtonStates()[VRController::TouchpadButton] & VRController::kPressed))
        return;
    wheel.Update(controller, seconds);
}

float MeshCorrectorToolScene::GetPlaneRadius() const
{
    // Adding 1 keeps the radius above zero at index 0; index 25 gives 26 x 0.0008 = 0.0208.
    return static_cast<float>(m_wheel.index[kRadiusWheel] + 1) * kRadiusPerItem;
}
