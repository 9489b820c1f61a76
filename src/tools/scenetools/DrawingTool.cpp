/*
 * Turns the held trigger and the moving pointer tip into stroke points, frame by frame, and draws
 * the unfinished stroke until it is handed over. The button handlers set state that the next
 * update reads: it refreshes brush size and radial menu first, then, given a controller and a
 * project, draws or erases and shows the brush. Points are kept in project space and turned into
 * world space for drawing, so widths are divided by the project's scale when stored and multiplied
 * by it when shown. The hand menu and the logic meet only in the drawing manager, which both read
 * and change.
 */
#include "tools/scenetools/DrawingTool.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/components/SwipeControlComponent.h"

#include "app/core/Core.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUIElement.h"
#include "gui/RadioButton.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/TextureManager.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>

namespace {

using Radial = RadialMenuComponent;

// The plane brush's corners are drawn in this colour; the texture gives
// the shown colour.
const glm::ivec4 kPlaneCornerColour(255, 0, 0, 255);
// The item colour of the brush group.
const glm::vec4 kBrushItemColour(0.298f, 0.616f, 0.741f, 1.0f);

// The components keep their size: 200 becomes 200.0, not a fraction of 1. ColourAsIntegers relies
// on this when the preview turns a node's colour back.
glm::vec3 ColourAsFloats(const glm::ivec3& colour)
{
    return glm::vec3(static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b));
}

glm::ivec3 ColourAsIntegers(const glm::vec3& colour)
{
    return glm::ivec3(static_cast<int>(colour.r), static_cast<int>(colour.g), static_cast<int>(colour.b));
}

} // namespace

// --- DrawingToolLogic ---------------------------------------------------------

DrawingToolLogic::DrawingToolLogic(Tool* tool) : ToolComponent(tool) {}

DrawingToolLogic::~DrawingToolLogic() = default;

// Inside the members `Radial::kUp` still means the alias above, because a name before `::` is
// looked up among types and namespaces only; `Radial()` calls this method.
RadialMenuComponent* DrawingToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

DrawingManager* DrawingToolLogic::Drawings() const
{
    return m_tool->m_core ? m_tool->m_core->GetDrawingManager() : nullptr;
}

void DrawingToolLogic::Init(const pugi::xml_node&)
{
    // Wraps a manager call so that the manager is looked up when the action runs, not when it is
    // made. An action triggered while the tool has no core therefore does nothing. The lambdas
    // passed in must capture nothing, or they would not convert to the function pointer.
    const auto withDrawings = [this](void (*action)(DrawingManager&)) {
        return [this, action] {
            if (DrawingManager* drawings = Drawings())
                action(*drawings);
        };
    };
    m_actions[kUndo] = withDrawings([](DrawingManager& d) { d.Undo(); });
    m_actions[kRedo] = withDrawings([](DrawingManager& d) { d.Redo(); });
    m_actions[kClear] = withDrawings([](DrawingManager& d) { d.ClearDrawings(); });
    // Any type other than the plane swaps to the plane, so the result is one of the two known
    // brushes whatever was set before.
    m_actions[kSwapBrush] =
        withDrawings([](DrawingManager& d) { d.SetBrushType(d.GetBrushType() == kPlaneBrush ? kCubeBrush : kPlaneBrush); });
    // The manager wraps the index at both ends of the palette.
    m_actions[kNextColor] = withDrawings([](DrawingManager& d) { d.SetColorIndex(d.GetColorIndex() + 1); });
    m_actions[kPreviousColor] = withDrawings([](DrawingManager& d) { d.SetColorIndex(d.GetColorIndex() - 1); });

    m_wheel = ScrollWheel{};
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.wrap = false;
    m_wheel.speed[0] = 0.0f;
    // The middle of item 0, so that the wheel rests where it starts.
    m_wheel.angle[0] = ScrollWheel::kTwoPi * 0.5f / kWheelItems;
    // Matches the item the wheel's start angle lies in: with 20 items each spans about 0.314
    // radians, and the angle starts at about 0.157. The first update then sees no change and the
    // start size stays.
    m_previousWheelIndex = 0;
    m_wheelIndexBefore = 0;

    // Labels and actions only: the icons are set at the first update.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    const struct {
        int direction;
        const char* label;
        Action action;
    } entries[] = {{Radial::kUp, "Swap Brush", kSwapBrush},
                   {Radial::kLeft, "Undo", kUndo},
                   {Radial::kRight, "Redo", kRedo},
                   {Radial::kDown, "Clear", kClear}};
    // Needs m_actions filled above. The left and right entries hold only until the first update,
    // which sets them again for the current mode.
    for (const auto& entry : entries) {
        radial->SetLabel(entry.direction, entry.label);
        radial->SetCallback(entry.direction, Radial::kClick, m_actions[entry.action]);
    }
}

// An index out of range is ignored, and so is a call before Init, when the entries are empty;
// calling an empty std::function would throw.
void DrawingToolLogic::RunAction(int action)
{
    if (action >= 0 && action < kActionCount && m_actions[action])
        m_actions[action]();
}

// The reference points into m_icons and lives as long as the logic. `icon` is not checked and must
// be below kIconCount. A load that gave null is tried again at the next request.
const std::shared_ptr<SB::Texture>& DrawingToolLogic::IconTexture(int icon)
{
    std::shared_ptr<SB::Texture>& texture = m_icons[static_cast<size_t>(icon)];
    if (!texture)
        texture = TextureManager::GetInstance().GetTexture(kIconFiles[icon], 1);
    return texture;
}

void DrawingToolLogic::SetRadialIcon(int direction, int icon)
{
    // The menu is tested first, so a tool without one loads no texture.
    if (RadialMenuComponent* radial = Radial())
        radial->SetIcon(direction, IconTexture(icon));
}

bool DrawingToolLogic::IsSessionMode() const
{
    Core* core = m_tool->m_core;
    if (!core)
        return false;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return (client && client->GetState() == MultiplayerClient::kStateConnected) ||
           core->GetNarrationPlayerState() == NarrationPlayer::kRecording;
}

// --- Buttons ------------------------------------------------------------------

bool DrawingToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    // No point is added here; the next Update does that, once the tip is far enough from
    // m_lastPoint.
    m_drawing = true;
    return true;
}

bool DrawingToolLogic::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    FinishStroke();
    m_drawing = false;
    return true;
}

bool DrawingToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button != VRController::TouchpadButton)
        return false;
    // The wheel needs the finger's position as the start of the swipe. Without a controller only
    // the flag can be set.
    if (controller)
        m_wheel.StartTouch(controller->GetAxes()[0]);
    else
        m_wheel.touching = true;
    // Each touch compares against item 0 again, so UpdateBrushSize reacts to the first index other
    // than 0 that comes with a movement, even if the wheel already stood there before the touch.
    m_previousWheelIndex = 0;
    m_wheelIndexBefore = 0;
    return true;
}

bool DrawingToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TouchpadButton)
        return false;
    m_wheel.EndTouch();
    m_previousWheelIndex = 0;
    m_wheelIndexBefore = 0;
    return true;
}

// --- The frame ----------------------------------------------------------------

void DrawingToolLogic::Update(float seconds)
{
    const ControllerPtr& controller = m_tool->m_controller;
    // Runs before the early returns, so the wheel keeps turning without a core or a project.
    m_wheel.Update(controller, seconds);
    Core* core = m_tool->m_core;
    DrawingManager* drawings = Drawings();
    if (!core || !drawings)
        return;
    VoxelProject* project = core->GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;

    UpdateBrushSize();
    // Asked once per frame, so that the radial menu and the eraser work with the same mode.
    const bool sessionMode = IsSessionMode();
    UpdateRadial(sessionMode);
    UpdateBrushIcon(*drawings);
    if (!controller || !placement)
        return;

    const glm::mat4 controllerWorld = ControllerWorldMatrix(*controller, core->GetVRWorldTransform());
    const glm::vec3 tip = GetPointerTipInProjectSpace(controller);
    // The controller's Z axis in project space. A matrix's third column has w = 0 here, so the
    // project's translation drops out. The vector is not normalised: it carries the inverse scale,
    // which Preview's matrix takes out again.
    const glm::vec3 direction(placement->GetInverseTransform() * controllerWorld[2]);
    Draw(*drawings, *project, tip, direction, sessionMode);
    DrawBrushShape(*drawings, controllerWorld, GetPointerTipInWorldSpace(controller));
    // Polls the trigger as well, so a stroke is handed over even if OnButtonRelease was not
    // called. On idle frames the stroke is empty and the call does nothing.
    if ((controller->GetButtonStates()[VRController::TriggerButton] & VRController::kPressed) == 0)
        FinishStroke();
}

void DrawingToolLogic::UpdateBrushSize()
{
    const int previous = m_previousWheelIndex;
    const int index = m_wheel.index[0];
    m_wheelIndexBefore = previous;
    // Stored before the test below, so an index change without a movement is taken over silently
    // and does not alter the size later.
    m_previousWheelIndex = index;
    if (index == previous || !m_wheel.moved)
        return;
    // Item 0 gives 0.005, item 9 gives 0.05 and item 19 gives 0.1, so the size can't reach zero.
    m_strokeBrushSize = static_cast<float>(index + 1) * kSizePerItem;
    m_previewBrushSize = m_strokeBrushSize;
    // The same touch must not also count as a swipe.
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

void DrawingToolLogic::UpdateRadial(bool sessionMode)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // The flag is set only once a menu was found; until then the icons are tried again each frame.
    if (!m_sideIconsSet) {
        SetRadialIcon(Radial::kLeft, kPreviousIcon);
        SetRadialIcon(Radial::kRight, kNextIcon);
        SetRadialIcon(Radial::kDown, kClearIcon);
        m_sideIconsSet = true;
    }
    // Set every frame because a session or a recording can start or end at any time while the tool
    // is in hand.
    radial->SetLabel(Radial::kLeft, sessionMode ? "Prev Color" : "Undo");
    radial->SetCallback(Radial::kLeft, Radial::kClick, m_actions[sessionMode ? kPreviousColor : kUndo]);
    radial->SetLabel(Radial::kRight, sessionMode ? "Next Color" : "Redo");
    radial->SetCallback(Radial::kRight, Radial::kClick, m_actions[sessionMode ? kNextColor : kRedo]);
}

void DrawingToolLogic::UpdateBrushIcon(DrawingManager& drawings)
{
    const int brush = drawings.GetBrushType();
    if (brush == m_shownBrushType)
        return;
    m_shownBrushType = brush;
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // The icon shows the brush in use, not the one a click would change to.
    SetRadialIcon(Radial::kUp, brush == kCubeBrush ? kCubeIcon : kPlaneIcon);
    radial->SetLabel(Radial::kUp, "Swap Brush");
    radial->SetCallback(Radial::kUp, Radial::kClick, m_actions[kSwapBrush]);
}

void DrawingToolLogic::Draw(DrawingManager& drawings, VoxelProject& project, const glm::vec3& tip,
                            const glm::vec3& direction, bool sessionMode)
{
    // Relies on Update having checked the core, the project and its transformation; none is tested
    // again here.
    const ITransformation& placement = *project.GetTransformation();
    const float scale = placement.GetScale();
    const bool eraser = drawings.GetColorIndex() == kEraserIndex;
    if (!m_drawing)
        return;
    // Returns before the preview, so points already in the current stroke are not drawn while the
    // eraser is chosen.
    if (eraser) {
        Erase(drawings, tip, direction, scale, sessionMode);
        return;
    }
    // m_lastPoint is not reset between strokes: a new stroke gets its first point only when the
    // tip is more than one unit from the last point of the one before.
    const glm::vec3 away = tip - m_lastPoint;
    if (glm::dot(away, away) > kPointSpacingSquared) {
        DrawingNode node;
        node.position = tip;
        node.normal = direction;
        node.color = ColourAsFloats(drawings.GetCurrentColor());
        // World size to project units: 0.05 at a scale of 0.001 is stored as 50, and Preview
        // multiplies it back to 0.05.
        node.width = m_strokeBrushSize / scale;
        // All points of one stroke share this number; FinishStroke advances it after the
        // hand-over.
        node.strokeID = m_strokeCounter;
        node.command = DrawingNode::AddPoint;
        node.brushType = drawings.GetBrushType();
        m_currentStroke.push_back(node);
        // The client decides whether the point goes anywhere.
        if (MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient())
            client->UpdateDrawingPoints(node);
        m_lastPoint = tip;
    }
    Preview(drawings, placement.GetTransform(), scale);
}

void DrawingToolLogic::Erase(DrawingManager& drawings, const glm::vec3& tip, const glm::vec3& direction,
                             float scale, bool sessionMode)
{
    const float radius = m_strokeBrushSize / scale;
    // Runs every frame while the trigger is held; only the message below is spaced out.
    drawings.RemoveOwnStrokesNear(tip, radius);
    if (!sessionMode || glm::distance(tip, m_lastPoint) <= kEraseMessageSpacing)
        return;
    DrawingNode node;
    node.position = tip;
    node.normal = direction;
    node.color = ColourAsFloats(drawings.GetCurrentColor());
    node.width = radius;
    // A fixed id in place of the stroke counter, as an erase node belongs to no stroke.
    node.strokeID = DrawingNode::kEraseStrokeID;
    node.command = DrawingNode::Erase;
    node.brushType = drawings.GetBrushType();
    if (MultiplayerClient* client = m_tool->m_core->GetMultiplayerClient())
        client->UpdateDrawingPoints(node);
    // Moved only when the spacing was exceeded, so slow movements add up: steps of 0.004 pass 0.01
    // at the third.
    m_lastPoint = tip;
}

void DrawingToolLogic::Preview(DrawingManager& drawings, const glm::mat4& projectToWorld, float scale) const
{
    if (m_currentStroke.empty())
        return;
    // The matrix's columns applied by hand: a long stroke is re-sent every
    // frame.
    const glm::vec3 x(projectToWorld[0]), y(projectToWorld[1]), z(projectToWorld[2]), t(projectToWorld[3]);
    for (const DrawingNode& node : m_currentStroke) {
        const glm::vec3& p = node.position;
        const glm::vec3& n = node.normal;
        // The current matrix is applied to stored project points, so the stroke stays with the
        // volume if that is moved while drawing. The normal leaves out the translation `t`, being
        // a direction.
        drawings.AddRenderPoint(x * p.x + y * p.y + z * p.z + t, node.width * scale, ColourAsIntegers(node.color),
                                x * n.x + y * n.y + z * n.z);
    }
    drawings.FinishRenderStroke();
    // One mode serves the whole preview and comes from the first point, so swapping the brush in
    // mid-stroke does not change how it is shown.
    drawings.PushBrushMode(m_currentStroke.front().brushType);
}

void DrawingToolLogic::DrawBrushShape(DrawingManager& drawings, const glm::mat4& controllerWorld,
                                      const glm::vec3& worldTip)
{
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    const float s = m_previewBrushSize;
    if (drawings.GetBrushType() == kCubeBrush) {
        renderer->AddVertex(worldTip, s, drawings.GetCurrentColor());
        renderer->SetCubeOrientation(controllerWorld);
        renderer->CommitCubes();
        return;
    }
    // Without a GL context there is no colour texture and nothing to show.
    std::shared_ptr<SB::Texture> texture = drawings.GetCurrentColorTexture();
    if (!texture)
        return;
    // The corners turn with the controller about the tip; the controller's
    // own position does not move them.
    const glm::mat3 turn(controllerWorld);
    const auto corner = [&](float cx, float cy) { return worldTip + turn * glm::vec3(cx, cy, 0.0f); };
    // Three corners: upper left, upper right, lower left. With s = 0.05 they span 0.1 by 0.05
    // around the tip.
    renderer->AddVertex(corner(-s, s / 2.0f), s, kPlaneCornerColour);
    renderer->AddVertex(corner(s, s / 2.0f), s, kPlaneCornerColour);
    renderer->AddVertex(corner(-s, -s / 2.0f), s, kPlaneCornerColour);
    renderer->SetBillboardTexture(std::move(texture), glm::ivec4(0));
    renderer->CommitTriangles();
}

// Called from the release and from every frame with the trigger up, so it must be harmless to
// repeat: an empty stroke returns before the counter moves.
void DrawingToolLogic::FinishStroke()
{
    if (m_currentStroke.empty())
        return;
    DrawingManager* drawings = Drawings();
    // The stroke is kept, not dropped, when the eraser is chosen; a later call hands it over once
    // another palette entry is set.
    if (!drawings || drawings->GetColorIndex() == kEraserIndex)
        return;
    drawings->AddStroke(m_currentStroke);
    m_currentStroke.clear();
    // Advances only for strokes handed over; after 65535 it continues at 0.
    ++m_strokeCounter;
}

// --- DrawingToolMenuHandler ---------------------------------------------------

DrawingManager* DrawingToolMenuHandler::Drawings() const
{
    return m_tool->m_core ? m_tool->m_core->GetDrawingManager() : nullptr;
}

std::unique_ptr<GUIElement> DrawingToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    const DrawingManager* drawings = Drawings();
    const int colour = drawings ? drawings->GetColorIndex() : 0;
    const int brush = drawings ? drawings->GetBrushType() : 0;
    // Four by two gives eight cells, so the last index, 7, is the eraser's. A group absent from
    // the layout is skipped.
    if (auto* radio = Find<RadioButton>(root.get(), kColorRadio))
        radio->SetItemsWithColors(kColourRows, kColourColumns, colour, GetColorNames(), GetColorValues());
    if (auto* radio = Find<RadioButton>(root.get(), kBrushRadio))
        radio->SetItems(1, 2, brush, {"Plane", "Cube"}, kBrushItemColour);
    // Records what the new menu shows, so that Update touches the group only after a later change.
    m_shownBrushType = brush;
    return root;
}

void DrawingToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const bool colour = action.action == "select_count_color";
    const bool brush = action.action == "select_brush_type";
    int value = 0;
    // Other actions leave before their argument is parsed; `value` is used only after a successful
    // parse.
    if ((!colour && !brush) || !ParseInteger(action.argument, value))
        return;
    DrawingManager* drawings = Drawings();
    if (!drawings)
        return;
    if (colour) {
        drawings->SetColorIndex(value);
    } else if (value == DrawingToolLogic::kPlaneBrush || value == DrawingToolLogic::kCubeBrush) {
        // Only the two brushes exist; the manager would hand any number on
        // to the stroke renderer.
        drawings->SetBrushType(value);
        // Keeps the next Update from seeing a difference and setting the group again.
        m_shownBrushType = value;
    }
}

// Compares with the manager every frame instead of being told, which catches a swap from any
// source, the radial menu included.
void DrawingToolMenuHandler::Update(float)
{
    const DrawingManager* drawings = Drawings();
    if (!drawings || drawings->GetBrushType() == m_shownBrushType)
        return;
    m_shownBrushType = drawings->GetBrushType();
    if (auto* radio = Find<RadioButton>(m_menu, kBrushRadio))
        radio->SetSelectedIndex(m_shownBrushType);
}
