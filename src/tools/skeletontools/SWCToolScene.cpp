/*
 * Times touches on the touchpad and lets the finger turn the radius wheel once a touch has rested
 * long enough. OnButtonTouch remembers the controller, Update counts the seconds, starts the
 * wheel's touch and voids the pending swipe, and OnButtonUntouch clears all of it. The radius lock
 * is read from the settings of the tool's hand on each check. The wheel's item is the single
 * source of the cursor radius, which the label converts to skeleton units.
 */
#include "tools/skeletontools/SWCToolScene.h"

#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"
#include "tools/skeletontools/SWCToolLogic.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "skeletons/SWCManager.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <cmath>
#include <cstdio>

namespace {

// With 50 items a step is 0.1257 rad, so this angle is 6.25 steps, within item 7 by the spacing of
// SetRadiusItem.
constexpr float kStartAngle = 0.7853982f;
constexpr float kLabelSize = 0.00025f;
constexpr float kLabelAbove = 0.075f;
constexpr float kLabelAhead = 0.01f;

} // namespace

bool SWCToolScene::RadiusLocked() const
{
    const bool right = m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
    return ConfigManager::GetBoolVariable(SWCHandKey(SWCHandSetting::kLockRadius, right));
}

void SWCToolScene::CancelSwipe()
{
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

bool SWCToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton && !RadiusLocked()) {
        m_touchController = controller;
        m_touchSeconds = 0.0f;
        m_armed = false;
    }
    return false;
}

// Does not ask for the lock, so a touch begun before the radius was locked still ends properly.
bool SWCToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton) {
        m_touchController.reset();
        m_armed = false;
        m_touchSeconds = 0.0f;
        m_wheel.EndTouch();
    }
    return false;
}

void SWCToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_wheel.itemCount[0] = kFaceItems;
    m_wheel.itemCount[kRadiusWheel] = kRadiusItems;
    m_wheel.inertia[0] = true;
    // The radius stops at the first and last item instead of jumping between smallest and largest.
    m_wheel.wrap = false;
    m_wheel.speed[0] = 0.0f;
    m_wheel.speed[kRadiusWheel] = 0.0f;
    m_wheel.angle[kRadiusWheel] = kStartAngle;
    m_wheel.targetWheel = (m_wheel.activeWheel + 1) % 2;
}

// Items count from 1 and the half step aims at the middle, away from the borders to the
// neighbours: item 7 lies at 6.5 x 0.1257 = 0.817 rad.
void SWCToolScene::SetRadiusItem(int item)
{
    const float step = 2.0f * DualScrollWheel::kPi / static_cast<float>(m_wheel.itemCount[kRadiusWheel]);
    m_wheel.angle[kRadiusWheel] = step * (static_cast<float>(item - 1) + 0.5f);
    CancelSwipe();
}

void SWCToolScene::Update(float seconds)
{
    if (m_touchController && !m_armed)
        m_touchSeconds += seconds;
    // Arming stops the count and zeroes it, so StartTouch runs once per touch, from where the
    // finger is now rather than where it landed.
    if (m_touchSeconds > kArmSeconds && m_touchController) {
        m_wheel.StartTouch(m_touchController->GetAxes()[0]);
        m_armed = true;
        m_touchSeconds = 0.0f;
        CancelSwipe();
    }
    if (m_touchController)
        DrawRadiusLabel();
    const ControllerPtr& controller = m_tool->m_controller;
    // The lock is checked again here, so locking during a touch stops the wheel at once.
    if (controller && (controller->GetButtonStates()[VRController::TouchpadButton] & VRController::kTouched) && !RadiusLocked())
        m_wheel.Update(controller, seconds);
}

void SWCToolScene::DrawRadiusLabel()
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !renderer || !labels || !controller)
        return;
    const ITransformation* placement = project->GetTransformation();
    const float sw = placement ? placement->GetScale() : 1.0f;
    const float sk = SkeletonScale(project->GetSWCManager()->GetTransform());
    // Dividing by both scales undoes the placement and the skeleton transform: item 10 with scales
    // 0.5 and 0.02 shows 0.03 / 0.5 / 0.02 = 3.00.
    const float value = static_cast<float>(GetRadiusItem()) * SWCToolLogic::kRadiusPerItem / sw / sk;
    char text[160];
    std::snprintf(text, sizeof(text), "<c#555555ff><b>Radius:</b></c> %.2f <b>%s</b>", value,
                  project->GetProjectUnit().c_str());
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetStyleId("Large");
    const glm::ivec4 white(255);
    const glm::ivec2 size = engine.GetTextSize(text, white, style);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 frame = ControllerWorldMatrix(*controller, world);
    // Offsets follow the controller's own axes, so the label keeps its place beside the tip as the
    // hand turns.
    const glm::vec3 at =
        GetPointerTipInWorldSpace(controller) + kLabelAbove * glm::vec3(frame[1]) + kLabelAhead * glm::vec3(frame[2]);
    renderer->AddVertex(at, kLabelSize, glm::ivec4(0, 0, 0, 255));
    renderer->SetBillboardTexture(
        labels->GetTexture(text, glm::vec4(white), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, false),
        glm::ivec4(size, size / 2));
    renderer->CommitBillboards();
}

