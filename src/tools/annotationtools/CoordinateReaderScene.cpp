/*
 * Follows the pointer tip, converts it to the selected frame, paints the numbers on the
 * controller's screen and marks the tip in the scene. Update stores unit and coordinates in
 * members which PaintScreen then formats, so they must be filled before it is called. A touchpad
 * release just swaps the frame name; the next Update does the conversion and the repaint.
 */
#include "tools/annotationtools/CoordinateReaderScene.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "narration/KeyFrameManager.h"
#include "projects/Crosshair.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/TextEngine.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <cstdio>

namespace {

const glm::ivec4 kTipColour(255, 0, 0, 255);
const glm::vec2 kFrameLine(10.0f, 20.0f);
const glm::vec2 kCoordinateLines(10.0f, 40.0f);

} // namespace

void CoordinateReaderScene::Init(const pugi::xml_node& element)
{
    ScreenToolScene::Init(element);
    m_frameName = kWorld;
    m_unit = "m";
    m_coordinates = glm::vec3(0.0f);
}

bool CoordinateReaderScene::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    // The base class sees the release too, but its answer is not used; the return value is decided
    // here alone.
    ScreenToolScene::OnButtonRelease(controller, other, button);
    if (button == VRController::TouchpadButton) {
        m_frameName = m_frameName == kWorld ? kObject : kWorld;
        return true;
    }
    if (button != VRController::TriggerButton || !controller)
        return false;
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const std::shared_ptr<Crosshair> crosshair = project ? project->GetCrosshair() : nullptr;
    // In the space the crosshair draws itself from, so that it lands on
    // the tip.
    if (placement && crosshair)
        crosshair->SetPosition(placement->WorldToModel(GetPointerTipInWorldSpace(controller)));
    return false;
}

void CoordinateReaderScene::Update(float)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !controller)
        return;
    m_projectUnit = project->GetProjectUnit();
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    const ITransformation* placement = project->GetTransformation();
    // Without a transformation there is no model space to convert to, so world values in metres
    // are shown whatever frame is selected.
    if (m_frameName == kWorld || !placement) {
        m_unit = "m";
        m_coordinates = tip;
    } else {
        m_unit = m_projectUnit;
        m_coordinates = placement->WorldToModel(tip);
    }
    PaintScreen();

    // The screen is already painted at this point, so a running capture suppresses the marker but
    // not the numbers.
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if ((keyFrames && keyFrames->GetIsCapturing()) || !renderer)
        return;
    renderer->AddVertex(tip, kTipPointSize, kTipColour);
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->CommitPoints();
    renderer->CommitPoints();
}

void CoordinateReaderScene::PaintScreen()
{
    TextEngine& text = BeginScreenText();
    const int style = text.GetStyleId("Small");
    char line[160];
    // snprintf cuts the text at the buffer size, terminator included, so a long project unit is
    // shortened and not written past the end.
    std::snprintf(line, sizeof(line), "CoordSys: <c#a0a010ff>%s / %s</c>", m_frameName.c_str(), m_unit.c_str());
    text.DrawText(line, kScreenText, style, kFrameLine, 0, false);
    // Two decimals per axis: 0.1234 shows as 0.12.
    std::snprintf(line, sizeof(line),
                  "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>", m_coordinates.x,
                  m_coordinates.y, m_coordinates.z);
    text.DrawText(line, kScreenText, style, kCoordinateLines, 0, false);
    EndScreenText();
    ++m_paintCount;
}
