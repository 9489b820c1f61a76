/*
 * Turns finger circles on the touchpad into frame steps of the current volume project, and keeps
 * the trace colour in step with the menu. Touch events switch the wheel between following and
 * coasting; Update does the work, in the order wheel, step, load, screen. These stages share
 * m_accumulatedAngle, the turning not yet spent on steps, and m_targetFrame, the dialled frame,
 * while m_frameChangePending marks a wheel step still waiting to be loaded. Colour changes run
 * separately, through SetColorIndex and RestoreColor.
 */
#include "tools/annotationtools/PointTracerToolScene.h"

#include "tools/Tool.h"
#include "tools/annotationtools/PointTracerToolMenuHandler.h"
#include "tools/components/ScrollWheel.h"
#include "tools/components/SwipeControlComponent.h"

#include "annotations/CountingPointManager.h"
#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/TextEngine.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kSettleSpeed = 2.0f;
constexpr float kPulseStrength = 0.5f;

} // namespace

void PointTracerToolScene::Init(const pugi::xml_node& element)
{
    ScreenToolScene::Init(element);
    m_active = false;
    m_lastDirection = glm::vec2(0.0f);
    m_colorIndex = 0;
    m_previousColor = 0;
    m_wheelAngle = 0.0f;
    m_accumulatedAngle = 0.0f;
    m_wheelSpeed = 0.0f;
    m_targetFrame = 0;
    m_milliseconds = 0;
    m_frameChangePending = false;
}

bool PointTracerToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int)
{
    m_active = true;
    // Starting from the finger's present direction makes the first sample measure from the
    // touch-down point, not from where the last touch ended.
    if (controller)
        m_lastDirection = FingerTurn::StartDirection(controller->GetAxes()[0]);
    return true;
}

bool PointTracerToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int)
{
    m_active = false;
    return true;
}

std::string PointTracerToolScene::GetColorName() const
{
    return CountingPointManager::GetColorNameByID(GetColorIndex());
}

void PointTracerToolScene::SetColorIndex(int index)
{
    // Picking the eraser twice must not lose the colour: from 2, a first 7 stores 2, a second 7
    // stores nothing, and RestoreColor returns to 2.
    if (m_colorIndex != kEraserColour)
        m_previousColor = m_colorIndex;
    m_colorIndex = index;
    if (auto* menu = dynamic_cast<PointTracerToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->SelectColor(index);
}

void PointTracerToolScene::RestoreColor()
{
    m_colorIndex = m_previousColor;
    if (auto* menu = dynamic_cast<PointTracerToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->SelectColor(m_colorIndex);
}

glm::mat4 PointTracerToolScene::PadTransform() const
{
    return glm::rotate(glm::mat4(1.0f), m_wheelAngle, glm::vec3(0.0f, 0.0f, 1.0f));
}

VoxelProject* PointTracerToolScene::VolumeProject() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project && project->GetType() == BaseProject::Type::Voxel ? project : nullptr;
}

void PointTracerToolScene::TurnWheel(float seconds)
{
    if (m_active) {
        const ControllerPtr& controller = m_tool->m_controller;
        if (!controller)
            return;
        const FingerTurn turn = FingerTurn::Sample(controller->GetAxes()[0], m_lastDirection);
        m_wheelAngle += turn.angle;
        m_accumulatedAngle += turn.angle;
        // The new sample counts 30 percent and the old speed 70, which evens out jitter; the check
        // on seconds prevents a division by zero.
        if (turn.turned && seconds > 0.0f)
            m_wheelSpeed = 0.3f * turn.angle / seconds + 0.7f * m_wheelSpeed;
        return;
    }
    // Coasting, while the part of a step not yet taken settles back.
    const float steps = m_accumulatedAngle / kStepAngle;
    // Outside a dead band of 0.01 step the leftover drifts towards zero at 2 radians per second.
    // m_wheelAngle moves with it, so the drawn pad and the count stay together.
    if (steps < -0.01f) {
        m_wheelAngle += kSettleSpeed * seconds;
        m_accumulatedAngle += kSettleSpeed * seconds;
    } else if (steps > 0.01f) {
        m_wheelAngle -= kSettleSpeed * seconds;
        m_accumulatedAngle -= kSettleSpeed * seconds;
    }
    // The decay applies per update, not per second: a coast at 2 radians per second drops below
    // 0.2 after 76 updates, whatever their length.
    m_wheelSpeed *= kCoastDecay;
    m_wheelAngle += m_wheelSpeed * seconds;
    m_accumulatedAngle += m_wheelSpeed * seconds;
    if (std::fabs(m_wheelSpeed) < kCoastStop)
        m_wheelSpeed = 0.0f;
}

void PointTracerToolScene::StepFrame(VoxelProject& project)
{
    if (m_accumulatedAngle <= kStepAngle && m_accumulatedAngle >= -kStepAngle)
        return;
    const int frames = project.GetFrameCount();
    // A project without frames (a live one before its first time point)
    // has nothing to step to.
    if (frames <= 0)
        return;
    int step = std::max(static_cast<int>(project.GetFrameHzValue()), 1);
    if (step > frames)
        step = 1;
    if (const ControllerPtr& controller = m_tool->m_controller)
        controller->Vibrate(kPulseStrength, 0);
    m_frameChangePending = true;
    // Counter-clockwise (a positive angle) goes back in time.
    if (m_accumulatedAngle > kStepAngle) {
        // At most one step is taken per update and the rest is kept: 1.0 radian leaves about 0.215
        // for later.
        m_accumulatedAngle -= kStepAngle;
        m_targetFrame -= step;
    } else {
        m_accumulatedAngle += kStepAngle;
        m_targetFrame += step;
    }
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
    // C++ remainders keep the sign, hence the added frames: with 50 frames and a step of 10, going
    // back from 3 gives -7, which wraps to 43.
    m_targetFrame = ((m_targetFrame % frames) + frames) % frames;
}

void PointTracerToolScene::LoadTargetFrame(VoxelProject& project)
{
    if (m_milliseconds <= kLoadIntervalMs)
        return;
    m_milliseconds = 0;
    if (project.GetCurrentFrameId() == m_targetFrame) {
        m_frameChangePending = false;
    } else if (project.GetPlayState()) {
        m_targetFrame = project.GetCurrentFrameId();
        m_frameChangePending = false;
    } else if (project.IsBusy()) {
        // Tried again at the next tick.
    } else if (m_frameChangePending) {
        project.LoadFrame(m_targetFrame, true);
        m_frameChangePending = false;
    } else {
        // No wheel step is waiting here, so a frame changed elsewhere becomes the start of the
        // next step.
        m_targetFrame = project.GetCurrentFrameId();
    }
}

void PointTracerToolScene::Update(float seconds)
{
    // The time is cut to whole milliseconds: at 90 updates per second each adds 11, so the 100 ms
    // limit is passed on the tenth update.
    m_milliseconds += static_cast<int32_t>(seconds * 1000.0f);
    TurnWheel(seconds);
    VoxelProject* project = VolumeProject();
    if (!project) {
        m_targetFrame = 0;
        return;
    }
    StepFrame(*project);
    LoadTargetFrame(*project);
    DrawScreen();
}

void PointTracerToolScene::DrawScreen()
{
    TextEngine& text = BeginScreenText();
    const int style = text.GetStyleId("Regular");
    char line[96];
    std::snprintf(line, sizeof(line), "Frame: <c#a0a010ff>%d</c>", m_targetFrame);
    text.DrawText(line, kScreenText, style, glm::vec2(10.0f, 30.0f), 0, false);
    // The stored colour, not modulo 8: only 7 itself is the eraser.
    if (m_colorIndex == kEraserColour) {
        text.DrawText("<c#aa2222ff>ERASER MODE</c>", kScreenText, style, glm::vec2(10.0f, 60.0f), 0, false);
    } else {
        std::snprintf(line, sizeof(line), "Color: <c#a0a010ff>%s</c>", GetColorName().c_str());
        text.DrawText(line, kScreenText, style, glm::vec2(10.0f, 60.0f), 0, false);
    }
    EndScreenText();
}
