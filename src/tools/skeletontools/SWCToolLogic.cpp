/*
 * Drives skeleton drawing and editing as a state machine over m_mode. Trigger presses insert, join
 * or select nodes at once, while Update finds the hovered node, draws the preview and then applies
 * what a held trigger does. Assisted tracing feeds back into the presses: the preview step writes
 * m_snappedPoint and m_radius, and the next press uses them instead of the pointer tip and the
 * wheel's radius. m_currentNode is the node the next one is joined to, or -1 when no segment is
 * open. Per-hand settings are read from the configuration at each use.
 */
#include "tools/skeletontools/SWCToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/skeletontools/SWCToolMenuHandler.h"
#include "tools/skeletontools/SWCToolScene.h"
#include "tools/skeletontools/TracePatchAnalysis.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/Palette.h"
#include "foundation/VRWorldTransform.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "render/UserGeometrySync.h"
#include "skeletons/SWCManager.h"
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// 1 / kRadiusPerItem, as the wheel's items count.
constexpr float kItemsPerWorldLength = 333.33334f;
constexpr float kHighlightFactor = 1.5f;
// From here to the cylinder preview length these are world lengths, used with points already taken
// into world space, so neither the project's nor the skeleton's scale is applied to them.
constexpr float kLineSize = 0.001f;
constexpr float kEraseCrossHalf = 0.01f;
constexpr float kEditTypeSize = 0.01f;
constexpr float kShollCursorSize = 0.0025f;
constexpr float kCylinderPreviewLength = 0.01f;
constexpr float kShollLabelSize = 2.5e-4f;
const glm::ivec4 kRed(255, 0, 0, 200);
const glm::ivec4 kDimRed(100, 0, 0, 200);
const glm::ivec4 kEraseColour(255, 0, 0, 127);
const glm::ivec4 kShollColour(50, 50, 120, 127);

constexpr const char* kNewIcon = "new.pvr";
constexpr const char* kEraseIcon = "erase.pvr";
constexpr const char* kShowIcon = "show.pvr";
constexpr const char* kHideIcon = "hide.pvr";
constexpr const char* kCheckMarkIcon = "checkMark.pvr";
constexpr const char* kNextIcon = "next_icon.pvr";
constexpr const char* kPreviousIcon = "previous_icon.pvr";

// Takes the value the next click will set, not the current one, so the label names an action; 0
// stands for off.
std::string AssistLabel(int next)
{
    return next < 1 ? "Turn Off Assisted Tracing" : "Assisted Trace Channel " + std::to_string(next);
}

// The w of 1 makes translation apply, so this is for points only; directions elsewhere in the file
// use a w of 0.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

// Measures how much the transform stretches a unit vector along the diagonal (0.57735 is 1 /
// sqrt(3)); the w of 0 leaves translation out. A uniform scale of 2 gives 2. Axis scales of 1, 1
// and 4 give sqrt(18 / 3), about 2.45, so for uneven scales the result is an average, not exact
// for one axis.
float SkeletonScale(const glm::mat4& skeletonTransform)
{
    return glm::length(glm::vec3(skeletonTransform * glm::vec4(0.57735f, 0.57735f, 0.57735f, 0.0f)));
}

// Parses the text before the first colon, or the whole string if there is none. Parsing stops at
// the first character that is not part of the number, so "3abc:4" gives 3. When no digits are
// found, strtol leaves end at the start, which selects the fallback of 0.
int32_t FirstNodeType(const std::string& swcTypes)
{
    const std::string first = swcTypes.substr(0, swcTypes.find(':'));
    char* end = nullptr;
    const long value = std::strtol(first.c_str(), &end, 10);
    if (first.empty() || end == first.c_str()) {
        Print(LOG_WARNING, "The first skeleton type of \"%s\" has no number; new nodes get type 0.", swcTypes.c_str());
        return 0;
    }
    return static_cast<int32_t>(value);
}

SWCToolLogic::SWCToolLogic(Tool* tool)
    : ToolComponent(tool), m_nodeType(FirstNodeType(ConfigManager::GetStringVariable("swcTypes")))
{
}

VoxelProject* SWCToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

// The controller decides when there is one; before that the tool's own flag does, so the per-hand
// keys also resolve in Init.
bool SWCToolLogic::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

const char* SWCHandKey(SWCHandSetting setting, bool right)
{
    // Rows are indexed by the enumerator's value, so their order must follow SWCHandSetting, and a
    // new setting needs a row in the matching place.
    static constexpr const char* kKeys[][2] = {{"assistedTracingCh.L", "assistedTracingCh.R"},
                                               {"patchSizeL", "patchSizeR"},
                                               {"lockRadiusL", "lockRadiusR"},
                                               {"swcCutL", "swcCutR"}};
    return kKeys[static_cast<int>(setting)][right ? 1 : 0];
}

const char* SWCToolLogic::HandKey(SWCHandSetting setting) const
{
    return SWCHandKey(setting, IsRight());
}

// Converts a length in node units to world length by combining the project's scale with the
// skeleton's own. Multiply a node's radius by it to compare with the wheel, divide a world radius
// by it to store a node. It is 1 without a project, so dividing by it then changes nothing.
float SWCToolLogic::WorldPerNodeLength() const
{
    VoxelProject* project = Project();
    if (!project)
        return 1.0f;
    const ITransformation* placement = project->GetTransformation();
    const float sw = placement ? placement->GetScale() : 1.0f;
    return sw * SkeletonScale(project->GetSWCManager()->GetTransform());
}

std::shared_ptr<SB::Texture> SWCToolLogic::Icon(const char* name)
{
    return TextureManager::GetInstance().GetTexture(name, 1);
}

void SWCToolLogic::Init(const pugi::xml_node&)
{
    // The tool list is read before any GL context is current: the patch
    // buffer and the icons wait for the first update (PrepareGraphics).
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
    // The callbacks keep a pointer to this object, so the menu must not run them after the logic
    // is destroyed. The up entry is not set here because it depends on the project; PressTouchpad
    // fills it in.
    radial->SetCallback(RadialMenuComponent::kDown, RadialMenuComponent::kClick, [this] { ToggleEraseMode(); });
    radial->SetLabel(RadialMenuComponent::kDown, "Erase Mode");
    radial->SetCallback(RadialMenuComponent::kLeft, RadialMenuComponent::kClick, [this] { CycleAssistChannel(); });
    radial->SetLabel(RadialMenuComponent::kLeft,
                     "Assisted Trace Channel " +
                         std::to_string(ConfigManager::GetIntVariable(HandKey(SWCHandSetting::kAssistChannel)) + 1));
    radial->SetCallback(RadialMenuComponent::kRight, RadialMenuComponent::kClick, [this] { FinishSegment(); });
    radial->SetLabel(RadialMenuComponent::kRight, "Finish Current Segment");
}

// Runs its body once; both Update and AssistedTraceStep call it, so whichever comes first does the
// work.
void SWCToolLogic::PrepareGraphics()
{
    if (m_graphicsReady)
        return;
    m_graphicsReady = true;
    m_patch.Init(kPatchPixels, kPatchPixels, false, true, true, false);
    for (const char* name : {kNewIcon, kEraseIcon, kShowIcon, kHideIcon, kCheckMarkIcon, kNextIcon, kPreviousIcon})
        Icon(name);
    if (RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>()) {
        // The icon shows the mode a click leads to, so erase mode shows the icon for drawing.
        // ToggleEraseMode keeps the same convention.
        radial->SetIcon(RadialMenuComponent::kDown, Icon(m_mode == kSWCErase ? kNewIcon : kEraseIcon));
        radial->SetIcon(RadialMenuComponent::kLeft, Icon(kNextIcon));
        radial->SetIcon(RadialMenuComponent::kRight, Icon(kCheckMarkIcon));
    }
}

// With a project the press is acted on but still reported as unhandled. Without one it is reported
// as handled and nothing happens.
bool SWCToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    if (!project)
        return true;
    if (button == VRController::TriggerButton)
        PressTrigger(*project);
    else if (button == VRController::TouchpadButton)
        PressTouchpad(*project);
    return false;
}

void SWCToolLogic::PressTrigger(VoxelProject& project)
{
    m_triggerHeld = true;
    // Restarted on each press, so the hold time that UpdateMode compares with kHoldSeconds belongs
    // to this press alone.
    m_triggerSeconds = 0.0f;
    SWCManager& skeleton = *project.GetSWCManager();
    glm::vec3 q = ConfigManager::GetIntVariable(HandKey(SWCHandSetting::kAssistChannel)) != 0
                      ? m_snappedPoint
                      : GetPointerTipInProjectSpace(m_tool->m_controller);
    // m_radius is a world length while nodes store their own units: a radius of 0.006 at 0.002
    // world units per node unit is stored as 3.
    const float nodeRadius = m_radius / WorldPerNodeLength();
    // A NaN or infinite radius must not reach the skeleton. Such a press inserts nothing and
    // leaves the mode as it was.
    const bool placeable = std::isfinite(m_radius);
    switch (m_mode) {
    case kSWCDraw:
        if (placeable) {
            m_currentNode = skeleton.InsertPoint(q, nodeRadius, m_nodeType);
            m_mode = kSWCTrace;
        }
        break;
    case kSWCSelect:
        // Picks up an existing node as the start of a segment without adding an edge; the next
        // press, now in trace mode, makes the first one.
        if (m_hoveredNode != -1) {
            m_currentNode = m_hoveredNode;
            m_mode = kSWCTrace;
            SetWheelFromNode(m_hoveredNode);
        }
        break;
    case kSWCTrace:
        // In empty space a new node is added and joined to the current one; on an existing node
        // only an edge is added, which is how a segment connects to another branch. The edge must
        // be made before m_currentNode moves on, or the previous end would be lost.
        if (m_hoveredNode == -1) {
            if (placeable) {
                const int64_t id = skeleton.InsertPoint(q, nodeRadius, m_nodeType);
                skeleton.InsertEdge(id, m_currentNode);
                m_currentNode = id;
            }
        } else {
            skeleton.InsertEdge(m_hoveredNode, m_currentNode);
            m_currentNode = m_hoveredNode;
            SetWheelFromNode(m_hoveredNode);
        }
        break;
    case kSWCMove: m_mode = kSWCSelect; break;
    // A press while hidden only brings the skeleton back; it places no node.
    case kSWCHidden:
        skeleton.SetShowSWC(true);
        m_currentNode = -1;
        m_mode = kSWCDraw;
        break;
    case kSWCSholl:
        if (m_hoveredNode != -1)
            skeleton.SetShollOrigin(m_hoveredNode);
        break;
    default: break;
    }
}

// Sets the wheel so that following nodes take over this node's radius, unless the hand's radius is
// locked. It reverses the item-to-radius step in Update but truncates: radius 4 at 0.002 world
// units per node unit is 0.008, or 2.67 items, so item 2 is set and read back as about 0.006.
void SWCToolLogic::SetWheelFromNode(int64_t node)
{
    if (ConfigManager::GetBoolVariable(HandKey(SWCHandSetting::kLockRadius)))
        return;
    SWCToolScene* scene = dynamic_cast<SWCToolScene*>(GetScene());
    VoxelProject* project = Project();
    if (!scene || !project)
        return;
    const float radius = project->GetSWCManager()->GetVertex(node).radius;
    scene->SetRadiusItem(static_cast<int>(radius * WorldPerNodeLength() * kItemsPerWorldLength));
}

void SWCToolLogic::PressTouchpad(VoxelProject& project)
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    // The up entry is rebuilt on each touchpad press, since visibility can have changed since the
    // last one. The callback keeps the state seen now, so its click does what the label says.
    const bool shown = project.GetSWCManager()->GetShowSWC();
    VoxelProject* captured = &project;
    radial->SetIcon(RadialMenuComponent::kUp, Icon(shown ? kHideIcon : kShowIcon));
    radial->SetCallback(RadialMenuComponent::kUp, RadialMenuComponent::kClick,
                        [this, captured, shown] { ToggleSkeletonVisibility(captured, shown); });
    radial->SetLabel(RadialMenuComponent::kUp, shown ? "Hide SWCs" : "Show SWCs");
}

bool SWCToolLogic::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    if (!project || button != VRController::TriggerButton)
        return false;
    m_triggerHeld = false;
    // UpdateMode's trace case tests this clock without asking whether the trigger is held, so it
    // must go back to 0 here, or a finished hold would keep ending segments.
    m_triggerSeconds = 0.0f;
    if (m_mode == kSWCMove) {
        m_mode = kSWCDraw;
    } else if (m_mode == kSWCSholl) {
        // The analysis runs once, on release, after DragShollRadius has followed the pointer
        // during the hold.
        project->GetSWCManager()->ComputeShollAnalysis(project->GetProjectFile().GetVoxelUnit(),
                                                       project->GetSkeletonCapture());
    }
    return true;
}

bool SWCToolLogic::OnButtonTouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    // A touched pad makes Update report no hovered node and dims the preview, so no node is picked
    // while the finger rests on the pad.
    if (button == VRController::TouchpadButton)
        m_touchpadTouched = true;
    return false;
}

bool SWCToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton)
        m_touchpadTouched = false;
    return false;
}

void SWCToolLogic::Update(float seconds)
{
    if (m_triggerHeld)
        m_triggerSeconds += seconds;
    if (m_tool->m_core)
        PrepareGraphics();
    VoxelProject* project = Project();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !controller)
        return;
    // The wheel's radius is restored on each update; with assisted tracing, DrawPreview then
    // replaces it with the estimated one in the draw and trace modes.
    if (SWCToolScene* scene = dynamic_cast<SWCToolScene*>(GetScene()))
        m_radius = static_cast<float>(scene->GetRadiusItem()) * kRadiusPerItem;

    SWCManager& skeleton = *project->GetSWCManager();
    const glm::vec3 tip = GetPointerTipInProjectSpace(controller);
    // The lookup gets its own copy, so the distance below is measured from the true tip whatever
    // the call does to its argument.
    glm::vec3 query = tip;
    const SkeletonPoint nearest = skeleton.GetNearestPoint(query);
    const float sw = project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f;
    const bool near = (glm::length(tip - nearest.position) - nearest.radius) * sw < kHoverDistance;
    // An empty skeleton answers a vertex of radius 0 that does not exist.
    const bool exists = nearest.radius > 0.0f || skeleton.GetVertex(nearest.id).radius != 0.000001f;
    // Hovering needs a node within reach, a vertex that exists and an untouched pad. A node of
    // radius 0 can still be hovered, as long as its vertex does not carry the 0.000001 that marks
    // a missing one.
    m_hoveredNode = near && exists && !m_touchpadTouched ? nearest.id : -1;

    // Drawing comes before UpdateMode because erasing there deletes the hovered node and clears
    // m_hoveredNode, which the highlight still needs.
    DrawPreview(controller);
    UpdateMode(*project, tip);
    // Recomputed on each update, so the cut plane follows the controller while the setting is on.
    if (ConfigManager::GetBoolVariable(HandKey(SWCHandSetting::kCut)))
        ApplyTraceCut(*project);
}

void SWCToolLogic::UpdateMode(VoxelProject& project, const glm::vec3& tip)
{
    SWCManager& skeleton = *project.GetSWCManager();
    const bool hovered = m_hoveredNode != -1;
    switch (m_mode) {
    case kSWCDraw:
        // Draw and select swap as the pointer enters and leaves a node, but only with the trigger
        // up, so sweeping across a node during a press does not change the mode.
        if (!m_triggerHeld && hovered)
            m_mode = kSWCSelect;
        break;
    case kSWCSelect:
        // Reached through trace mode when a node is held: the press selects it and enters trace,
        // the hold limit returns the mode to select, and the next update, with the clock still
        // past the limit, enters move. From then on the node follows the tip until the release.
        if (m_triggerHeld && m_triggerSeconds >= kHoldSeconds)
            m_mode = kSWCMove;
        else if (!m_triggerHeld && !hovered)
            m_mode = kSWCDraw;
        break;
    case kSWCErase:
        // Repeats on each update while the trigger is down, so sweeping erases one node per
        // update. The id is cleared because it no longer names a node.
        if (m_triggerHeld && hovered) {
            skeleton.DeletePoint(m_hoveredNode);
            m_hoveredNode = -1;
        }
        break;
    case kSWCTrace:
        // A long press ends the segment instead of extending it. Clearing the current node keeps
        // the next insertion from being joined to the old end.
        if (m_triggerSeconds >= kHoldSeconds) {
            m_currentNode = -1;
            m_mode = kSWCSelect;
        }
        break;
    case kSWCMove:
        // The node to move is the one hovered in this update, not one remembered from the start of
        // the hold, so losing the hover pauses the move.
        if (m_triggerHeld && hovered) {
            glm::vec3 position = tip;
            skeleton.UpdatePosition(m_hoveredNode, position);
        }
        break;
    case kSWCEditType:
        // Holding the trigger paints m_nodeType onto each node the pointer is found over.
        if (m_triggerHeld && hovered)
            skeleton.UpdateType(m_hoveredNode, m_nodeType);
        break;
    case kSWCSholl: DragShollRadius(project, tip); break;
    default: break;
    }
}

void SWCToolLogic::DragShollRadius(VoxelProject& project, const glm::vec3& tip)
{
    SWCManager& skeleton = *project.GetSWCManager();
    const SWCP::Vertex origin = skeleton.GetShollOrigin();
    const ControllerPtr& controller = m_tool->m_controller;
    const bool pressed = (controller->GetButtonStates()[VRController::TriggerButton] & VRController::kPressed) != 0;
    // A radius of 0 means no origin has been chosen. The polled button state and m_triggerHeld
    // must agree, so a trigger already down before this logic saw a press does not start a drag.
    if (origin.radius == 0.0f || !pressed || !m_triggerHeld)
        return;
    const int interval = ConfigManager::GetIntVariable("shollRadiusInterval");
    const float distance = glm::length(glm::vec3(origin.x, origin.y, origin.z) - tip);
    // An interval of 0 (or below) rounds to whole units.
    const int step = interval > 0 ? interval : 1;
    // Snaps the distance to the nearest multiple of the step: with a step of 10, 27 becomes 30 and
    // 4 becomes 0. A result of 0 leaves the stored radius alone, though the label still shows it.
    const int m = step * static_cast<int>(std::round(distance / static_cast<float>(step)));
    if (m > 0)
        skeleton.SetShollRadius(static_cast<float>(m));

    LabelTextureFactory* labels = m_tool->m_core->GetLabelTextureFactory();
    GeometryRenderer* front = project.GetGrFront();
    if (!labels || !front)
        return;
    char text[64];
    std::snprintf(text, sizeof(text), "%d%s", m, project.GetProjectFile().GetVoxelUnit().c_str());
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(92, 92);
    const int style = engine.GetStyleId("Large");
    const glm::ivec4 white(255);
    const glm::ivec2 size = engine.GetTextSize(text, white, style);
    front->AddVertex(tip, kShollLabelSize, white);
    front->SetBillboardTexture(labels->GetTexture(text, glm::vec4(white), glm::vec4(0.0f), style, size, false),
                               glm::ivec4(size, size / 2));
    front->CommitBillboards();
}

void SWCToolLogic::ApplyTraceCut(VoxelProject& project)
{
    const ControllerPtr& controller = m_tool->m_controller;
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    // Without a world transform the controller's own pose is used as the world pose.
    const glm::mat4 w = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    const glm::vec3 c = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
    // Column 1 is the controller's y axis, so the plane faces along its negative.
    const glm::vec3 down = -glm::vec3(w[1]);
    // The w of 0 keeps translation out of the direction. Normalising comes last because both the
    // inverse transform and the voxel scale can change the length.
    const glm::vec3 normal =
        glm::normalize(glm::vec3(placement->GetInverseTransform() * glm::vec4(down, 0.0f)) * placement->GetVoxelScale());
    const glm::vec3 cp = Apply(placement->GetInverseCorrectedTransform(), c);
    // Plane in the form n.x + d = 0, with d chosen so that the controller's position lies on it.
    // For normal (0, -1, 0) and position (5, 3, 0), d is 3, and -3 + 3 gives 0.
    const glm::vec4 plane(normal, -glm::dot(normal, cp));
    project.SetCutPlaneObject(plane, false);
    // The attached project receives the same plane, expressed in the current project's
    // coordinates, so both are cut with equal values.
    if (m_tool->m_core->HasBoundProject())
        if (VoxelProject* attached = m_tool->m_core->GetAttachedProject())
            attached->SetCutPlaneObject(plane, false);
}

void SWCToolLogic::DrawPreview(const ControllerPtr& controller)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    if (!project || !controller)
        return;
    // Leaving here during a capture also skips AssistedTraceStep, so m_snappedPoint keeps its last
    // value and the radius stays the wheel's.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
        if (keyFrames->GetIsCapturing())
            return;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation* placement = project->GetTransformation();
    if (!renderer || !placement)
        return;
    SWCManager& skeleton = *project->GetSWCManager();
    const glm::mat4 M = placement->GetCorrectedTransform();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // Takes controller coordinates to project space; its first three columns are the controller's
    // axes in project units, which AssistedTraceStep uses to lay out the patch.
    const glm::mat4 U = placement->GetInverseCorrectedTransform() * ControllerWorldMatrix(*controller, world);
    const glm::vec3 p = GetPointerTipInProjectSpace(controller);
    const glm::vec3 pw = Apply(M, p);
    const float sw = placement->GetScale();
    const float sk = SkeletonScale(skeleton.GetTransform());

    if (m_hoveredNode != -1) {
        const SkeletonPoint node = skeleton.GetVertex(m_hoveredNode);
        renderer->AddVertex(Apply(M, node.position), sw * kHighlightFactor * node.radius * sk, kRed);
        renderer->CommitSWCSpheres();
    }
    const glm::ivec4 colour = m_touchpadTouched ? kDimRed : kRed;
    UserGeometrySync sink;
    UserGeometrySync& sync = core->GetUserGeometrySync() ? *core->GetUserGeometrySync() : sink;
    const bool assisted = ConfigManager::GetIntVariable(HandKey(SWCHandSetting::kAssistChannel)) >= 1;
    switch (m_mode) {
    case kSWCErase:
        // Each axis is committed as its own strip; collecting all six points in one would join the
        // arms with extra lines.
        for (int axis = 0; axis < 3; ++axis) {
            glm::vec3 e(0.0f);
            e[axis] = kEraseCrossHalf;
            renderer->AddVertex(pw - e, kLineSize, kEraseColour);
            renderer->AddVertex(pw + e, kLineSize, kEraseColour);
            sync.CommitLineStrip();
            renderer->CommitLineStrip();
        }
        break;
    case kSWCTrace: {
        // The line ends where the next press would put the node: the snapped point when assisted,
        // otherwise the tip. The shared preview of the draw case follows.
        const glm::vec3 q = assisted ? m_snappedPoint : p;
        renderer->AddVertex(Apply(M, skeleton.GetVertex(m_currentNode).position), kLineSize, colour);
        renderer->AddVertex(Apply(M, q), kLineSize, colour);
        renderer->CommitLineStrip();
    }
        [[fallthrough]];
    case kSWCDraw:
        if (assisted) {
            // Stored in m_radius so that a press before the next update inserts a node of the size
            // shown.
            m_radius = AssistedTraceStep(p, M, U);
        } else {
            renderer->AddVertex(pw, m_radius, colour);
            sync.CommitSWCSpheres();
            // The cylinder needs a second point, set off along the controller's y axis. It is
            // added after the sync commit, so the sync call is the same for both kinds of preview.
            if (ConfigManager::GetBoolVariable("cylinderPreviewSWC")) {
                const glm::vec3 up = glm::vec3(ControllerWorldMatrix(*controller, world)[1]);
                renderer->AddVertex(GetPointerTipInWorldSpace(controller) + kCylinderPreviewLength * up, m_radius,
                                    colour);
                renderer->CommitCylinderStrip();
            } else {
                renderer->CommitSWCSpheres();
            }
        }
        break;
    case kSWCEditType: {
        renderer->AddVertex(pw, kEditTypeSize, GetPaletteColorIntRGBA(m_nodeType));
        renderer->CommitSWCSpheres();
        break;
    }
    case kSWCSholl:
        // The cursor shows only with the trigger up; during a drag DragShollRadius puts the
        // distance label at the tip instead.
        if ((controller->GetButtonStates()[VRController::TriggerButton] & VRController::kPressed) == 0) {
            renderer->AddVertex(pw, kShollCursorSize, kShollColour);
            renderer->CommitSWCSpheres();
        }
        break;
    default: break;
    }
}

// Finds the centre and width of the structure in front of the tip. It renders a thin slab of the
// volume into the patch texture, reads one channel back to memory, has TracePatchAnalysis estimate
// a centre and spread in pixels, and maps both back to space. The centre goes to m_snappedPoint in
// project space and the world radius is returned. Every early exit returns the present m_radius
// and leaves the snapped point unchanged.
float SWCToolLogic::AssistedTraceStep(const glm::vec3& p, const glm::mat4& M, const glm::mat4& U)
{
    // Shared by every hand: one frame's read-back at a time.
    static std::vector<uint8_t> readBack;

    PrepareGraphics();
    VoxelProject* project = Project();
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    if (!project || !renderer)
        return m_radius;
    const int channel = ConfigManager::GetIntVariable(HandKey(SWCHandSetting::kAssistChannel));
    // h is the full side of the patch, half the configured size: the corners below lie at h / 2 to
    // either side of the tip and reach h ahead of it.
    const float h = 0.5f * ConfigManager::GetFloatVariable(HandKey(SWCHandSetting::kPatchSize));
    const glm::vec3 X(U[0]), Y(U[1]), Z(U[2]);
    const glm::ivec4 white(255);

    // The patch shown where it is taken.
    std::shared_ptr<DataSliceRenderer> slices = project->GetDataSliceRenderer();
    if (slices) {
        slices->AddSlice(Apply(M, p - (h / 2.0f) * X), 0.0f, white);
        slices->AddSlice(Apply(M, p + (h / 2.0f) * X), 0.0f, white);
        slices->AddSlice(Apply(M, p - (h / 2.0f) * X - h * Z), 0.0f, white);
    }

    // A camera whose unit cube is the patch square in front of the tip.
    const glm::vec3 c = Apply(M, p - (h / 2.0f) * Z);
    const glm::vec3 f = Apply(M, p - h * Z);
    const glm::vec3 r = Apply(M, p + (h / 2.0f) * X - (h / 2.0f) * Z);
    const glm::vec3 u = Apply(M, p + 0.01f * h * Y - (h / 2.0f) * Z);
    // The columns are half extents around the centre c, so the inverse maps the patch to -1 .. 1
    // on each axis. With h = 4 the centre is 2 ahead of the tip, the square reaches 2 from it
    // along X and Z, and the slab is only 0.04 thick to each side along Y.
    glm::mat4 frame(1.0f);
    frame[0] = glm::vec4(r - c, 0.0f);
    frame[1] = glm::vec4(f - c, 0.0f);
    frame[2] = glm::vec4(u - c, 0.0f);
    frame[3] = glm::vec4(c, 1.0f);
    const glm::mat4 view = glm::inverse(frame);

    // The volume render and the copy change the bound framebuffers, so the bindings are saved
    // first and restored even when the render returns nothing. In that case the patch keeps its
    // earlier contents.
    const SB::FrameOps::SavedBindings saved = SB::FrameOps::SaveBindings();
    if (SB::FBO* rendered = project->GetOctreeDriver()->RenderWithCamera(view, glm::mat4(1.0f), true)) {
        rendered->BindForReading();
        m_patch.BindForDrawing();
        SB::FrameOps::CopyColour(m_patch.GetName(), glm::ivec2(kPatchPixels));
    }
    SB::FrameOps::RestoreBindings(saved);

    if (slices) {
        // The slices were queued before the render, but their texture can only be handed over now
        // that the patch has been filled.
        slices->SetSliceTexture(m_patch.GetTexture());
        slices->BindPendingSlices();
    }

    // The slice render writes channel k into colour component k - 1 (red
    // for channel 1 and anything outside 2 .. 4).
    const int component = channel >= 2 && channel <= 4 ? channel - 1 : 0;
    // The read-back works on whichever texture is bound, so the patch must be bound just before
    // it.
    m_patch.BindColorTexture(0);
    const glm::ivec2 size = SB::FrameOps::ReadBoundTextureComponent(component, readBack);
    if (size.x < kPatchPixels || size.y < kPatchPixels)
        return m_radius;
    // Rows are taken as padded to a multiple of 4 bytes: a width of 130 gives a stride of 132,
    // while 128 stays 128.
    const size_t stride = static_cast<size_t>((size.x + 3) / 4 * 4);
    const TracePatchEstimate estimate = TracePatchAnalysis::Analyse(readBack.data(), stride);

    const float scale = static_cast<float>(kPatchPixels);
    // Pixel x runs across the patch and is centred by the 0.5; pixel y runs from the tip outwards,
    // along -Z. An estimate in the middle of the patch gives p - (h / 2) * Z, the patch centre c.
    m_snappedPoint = p + h * ((estimate.centreX / scale - 0.5f) * X - (estimate.centreY / scale) * Z);
    const float spread = estimate.spread / scale;
    const glm::vec3 v = glm::vec3((M * U) * glm::vec4(spread, spread, spread, 0.0f));
    // The spread was put on all three axes, so dividing by 3 under the root takes out the sqrt(3)
    // this adds. With a uniform scale of 1, h = 0.04 and a spread of 0.1 give 0.004.
    const float radius = std::sqrt(((h * v.x) * (h * v.x) + (h * v.y) * (h * v.y) + (h * v.z) * (h * v.z)) / 3.0f);

    renderer->AddVertex(Apply(M, m_snappedPoint), radius, kRed);
    renderer->CommitSWCSpheres();
    return radius;
}

void SWCToolLogic::ToggleEraseMode()
{
    if (!Project())
        return;
    // Changing to or from erase mode drops the open segment, so a node erased later cannot remain
    // the current one.
    m_currentNode = -1;
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    const bool erasing = m_mode == kSWCErase;
    m_mode = erasing ? kSWCDraw : kSWCErase;
    if (radial) {
        radial->SetIcon(RadialMenuComponent::kDown, Icon(erasing ? kEraseIcon : kNewIcon));
        radial->SetLabel(RadialMenuComponent::kDown, erasing ? "Erase Mode" : "Draw Mode");
    }
    RefreshMenuCheckboxes();
}

void SWCToolLogic::CycleAssistChannel()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    const int count = project->GetChannelCount();
    const char* key = HandKey(SWCHandSetting::kAssistChannel);
    // Steps through count + 1 values, with 0 as off: two channels give 0, 1, 2 and then 0 again.
    // The value is saved at once and belongs to this hand only.
    const int value = (ConfigManager::GetIntVariable(key) + 1) % (count + 1);
    ConfigManager::SetIntVariable(key, value);
    ConfigManager::SaveConfig();
    if (auto* menu = dynamic_cast<SWCToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->SelectAssistChannel(value, count);
    // The label looks one step ahead: with two channels and value 2 the next value is 0, so it
    // offers to turn assistance off.
    if (RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>())
        radial->SetLabel(RadialMenuComponent::kLeft, AssistLabel((value + 1) % (count + 1)));
}

void SWCToolLogic::FinishSegment()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    project->GetSWCManager()->SetShollRadius(0.0f);
    m_currentNode = -1;
    // Sholl mode stays active with its radius cleared. After the change to select, the next update
    // falls back to draw if no node is hovered and the trigger is up.
    if (m_mode != kSWCSholl)
        m_mode = kSWCSelect;
}

void SWCToolLogic::ToggleSkeletonVisibility(VoxelProject* project, bool shown)
{
    m_currentNode = -1;
    Core* core = m_tool->m_core;
    // Both projects are set to the same explicit state rather than each being flipped, so they end
    // up alike even if they differed before.
    if (core && core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->GetSWCManager()->SetShowSWC(!shown);
    if (project)
        project->GetSWCManager()->SetShowSWC(!shown);
    m_mode = shown ? kSWCHidden : kSWCDraw;
    RefreshMenuCheckboxes();
}

void SWCToolLogic::RefreshMenuCheckboxes()
{
    // The cast yields null when the tool has no menu handler or one of another type, and the
    // refresh is then skipped.
    if (auto* menu = dynamic_cast<SWCToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->RefreshModeCheckboxes();
}
