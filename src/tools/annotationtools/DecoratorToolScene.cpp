/*
 * Draws what the decorator tool shows at the pointer and holds the colour and thickness for new
 * shapes. The logic switches previews and cursors through flags; Update moves the end point to the
 * pointer tip, draws whichever flag comes first, and then runs the wheel that sets the thickness.
 * A touch is not given to the wheel at once but has to last a while, which leaves short touches to
 * the other components. Points are in project space, while sizes given in world units are
 * converted before drawing.
 */
#include "tools/annotationtools/DecoratorToolScene.h"

#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"

#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <cmath>

namespace {

// The decoration colours by index; the eraser (7) has none of its own.
constexpr glm::ivec3 kColours[] = {
    {240, 0, 15}, {255, 127, 0}, {255, 240, 15}, {0, 240, 15}, {0, 255, 255}, {0, 0, 255}, {139, 0, 139},
};

constexpr float kDashWorld = 0.02f;
constexpr float kShaftSize = 0.001f;
// The head's base sits this far from the start point along the arrow.
constexpr float kHeadLength = 0.33f;
constexpr float kHeadWidth = 1.75f;
// The box's dashes are this many shaft sizes long.
constexpr float kBoxDashRadii = 5.0f;
constexpr float kCursorSize = 0.003f;
constexpr float kEraserHalfWorld = 0.01f;
constexpr glm::ivec4 kEraserCrossColour{255, 0, 0, 100};

} // namespace

bool DecoratorToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonTouch(controller, other, button);
    if (button == VRController::TouchpadButton) {
        // The controller is kept so that EngageWheel can count the time of this touch and later
        // read the finger's position from it.
        m_touchController = controller;
        m_touchTime = 0.0f;
        m_wheelEngaged = false;
    }
    return false;
}

bool DecoratorToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    DefaultToolScene::OnButtonUntouch(controller, other, button);
    if (button == VRController::TouchpadButton) {
        m_touchController.reset();
        m_wheelEngaged = false;
        m_touchTime = 0.0f;
        // Called even if the touch was too short to reach the wheel.
        m_wheel.EndTouch();
    }
    return false;
}

void DecoratorToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_arrowPreview = false;
    m_boxPreview = false;
    m_wheel.itemCount[0] = kFaceItems;
    m_wheel.itemCount[kThicknessWheel] = kThicknessItems;
    // The half item puts the angle in the middle of its item, away from the borders where a small
    // movement would change the index. With 10 items and start item 2, for example, it would be (2
    // + 0.5) / 10, a quarter turn.
    m_wheel.angle[kThicknessWheel] =
        DualScrollWheel::kTwoPi * (static_cast<float>(kStartThicknessItem) + 0.5f) / kThicknessItems;
    // The index the angle stands for, so that the thickness is right before
    // the wheel's first update (and that update gives no tick).
    m_wheel.index[kThicknessWheel] = kStartThicknessItem;
    m_wheel.inertia[0] = true;
    m_wheel.inertia[kThicknessWheel] = false;
    m_wheel.speed[0] = 0.0f;
    m_wheel.speed[kThicknessWheel] = 0.0f;
    m_wheel.wrap = false;
    // Picks the other one of the two wheels: 0 gives 1, and 1 gives 0.
    m_wheel.targetWheel = (m_wheel.activeWheel + 1) % 2;
    m_colorIndex = -1;
    SetColorIndex(0);
}

void DecoratorToolScene::SetColorIndex(int index)
{
    // The eraser leaves index and colours alone, so the last drawing colour is there again once
    // erasing ends.
    if (index == kEraserColour)
        return;
    m_colorIndex = index;
    // An index outside the table is remembered, but the colours stay as they were. The colour
    // table needs an entry for each index below kEraserColour.
    if (index < 0 || index >= kEraserColour)
        return;
    const glm::ivec3 rgb = kColours[index];
    m_color = glm::ivec4(rgb, 255);
    m_alternativeColor = glm::ivec4(rgb, kPreviewAlpha);
}

float DecoratorToolScene::GetRadius() const
{
    // Adding one keeps the thinnest item above zero: item 0 gives one step of radius, item 4 gives
    // five.
    return static_cast<float>(m_wheel.index[kThicknessWheel] + 1) * kRadiusPerItem;
}

// Each start method sets its own flag and clears the other, so the two previews are never on
// together and a switch of shape needs no ClearPreview first.
void DecoratorToolScene::StartArrowPreview(const glm::vec4& p)
{
    m_startPoint = p;
    m_arrowPreview = true;
    m_boxPreview = false;
}

void DecoratorToolScene::StartBoxPreview(const glm::vec4& p)
{
    m_startPoint = p;
    m_boxPreview = true;
    m_arrowPreview = false;
}

void DecoratorToolScene::ClearPreview()
{
    m_arrowPreview = false;
    m_boxPreview = false;
}

void DecoratorToolScene::Update(float seconds)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (!project)
        return;
    // Without a controller the end point keeps its last value, and the preview stays where it was.
    if (const ControllerPtr& controller = m_tool->m_controller)
        m_endPoint = glm::vec4(GetPointerTipInProjectSpace(controller), 1.0f);
    DrawPreview();
    // The wheel is engaged before its update, so a touch that has just lasted long enough takes
    // effect in the same frame. The preview above still uses the thickness from before this
    // update.
    EngageWheel(seconds);
    m_wheel.Update(m_tool->m_controller, seconds);
}

void DecoratorToolScene::EngageWheel(float seconds)
{
    // Time is counted only until the wheel takes the touch. After that it stays at zero, so the
    // check below cannot start the same touch twice.
    if (!m_wheelEngaged && m_touchController)
        m_touchTime += seconds;
    if (m_touchTime <= kArmSeconds || !m_touchController)
        return;
    m_wheel.StartTouch(m_touchController->GetAxes()[0]);
    m_wheelEngaged = true;
    m_touchTime = 0.0f;
    // From here on the touch belongs to the wheel and must not count as a swipe as well.
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

// Update has to check the core and the project first, as both are used here without a test.
void DecoratorToolScene::DrawPreview()
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core->GetCurrentProject();
    GeometryRenderer* g = project->GetGrFront();
    const ITransformation* placement = project->GetTransformation();
    if (!g || !placement)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const float s = placement->GetScale();
    // The thickness grows with the project: started at scale 2 and now at 4, the preview is drawn
    // with twice the chosen radius.
    const float u = GetRadius() / m_scaleAtStart * s;
    const glm::vec3 end(m_endPoint);
    const glm::vec3 start(m_startPoint);

    if (m_arrowPreview) {
        g->DrawDashedLine(sync, end, start, placement->WorldLengthToModel(kDashWorld), kShaftSize, m_color);
        // The arrow points at the start point and its tail follows the pointer. With the start at
        // 0 and the end at 3 along an axis, the head's base lies at 0.99. The strip uses that
        // position twice, first wide and then at shaft radius u, which makes the step between head
        // and shaft.
        const glm::vec3 head = start + kHeadLength * (end - start);
        g->AddVertex(start, kShaftSize * s, m_alternativeColor);
        g->AddVertex(head, kHeadWidth * u, m_alternativeColor);
        g->AddVertex(head, u, m_alternativeColor);
        g->AddVertex(end, u, m_alternativeColor);
        if (sync)
            sync->CommitCylinderStrip();
        g->CommitCylinderStrip();
    } else if (m_boxPreview) {
        // The identity matrix leaves the box unrotated in project space, with start and end as
        // opposite corners.
        g->DrawWireBox(sync, end, start, glm::mat4(1.0f), placement->WorldLengthToModel(kBoxDashRadii * u), u / 2.0f,
                       m_alternativeColor);
    } else if (m_idleCursor) {
        g->AddVertex(end, kCursorSize, m_alternativeColor);
        if (sync)
            sync->CommitSWCSpheres();
        g->CommitSWCSpheres();
    } else if (m_eraseCursor) {
        // The conversion keeps the cross the same size in the world at any project scale: each of
        // its three lines runs 0.01 to both sides of the tip, 0.02 in all.
        const float h = placement->WorldLengthToModel(kEraserHalfWorld);
        for (int axis = 0; axis < 3; ++axis) {
            glm::vec3 offset(0.0f);
            offset[axis] = h;
            g->AddVertex(end - offset, kShaftSize, kEraserCrossColour);
            g->AddVertex(end + offset, kShaftSize, kEraserCrossColour);
            if (sync)
                sync->CommitLineStrip();
            g->CommitLineStrip();
        }
    }
}

