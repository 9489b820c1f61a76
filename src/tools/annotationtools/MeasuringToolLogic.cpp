/*
 * Measures distances and angles with the pointer tip and lets finished measurements be moved or
 * erased. Points gather here, in project space, until a polyline or a three-point angle is
 * complete and passes to the project's MeasuringToolManager, which also holds the highlight and
 * the scale bar. Update finds what the tip is near, and the next trigger press or release acts on
 * that result: a press grabs, a release places, drops or erases. m_releaseConsumed links the two,
 * so that a release which ended something else places no point. The scene component only receives
 * numbers and the mode to show.
 */
#include "tools/annotationtools/MeasuringToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/MeasuringToolMenuHandler.h"
#include "tools/annotationtools/MeasuringToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

namespace {

using Radial = RadialMenuComponent;

const glm::vec4 kAngleLabelText(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 kAngleLabelBackground(0.0f, 0.0f, 0.0f, 1.0f);

std::shared_ptr<SB::Texture> MeasuringIcon(const char* name)
{
    return TextureManager::GetInstance().GetTexture(name, 1);
}

// True when `p` lies on the cut-away side of a plane (n, w): (p + w n)·n < 0.
// Unused entries of the list are all zero and cut nothing.
bool IsMeasuringPointCutAway(const glm::vec3& p, const std::vector<glm::vec4>& planes)
{
    for (const glm::vec4& plane : planes) {
        const glm::vec3 n(plane);
        // For a unit normal this is p·n + w. With n = (1, 0, 0) and w = -0.5, a point at x = 0.3
        // gives -0.2 and is cut away, while x = 0.5 gives 0 and is kept.
        if (glm::dot(p + plane.w * n, n) < 0.0f)
            return true;
    }
    return false;
}

} // namespace

MeasuringToolLogic::~MeasuringToolLogic() = default;

VoxelProject* MeasuringToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

MeasuringToolManager* MeasuringToolLogic::Manager() const
{
    // A manager that is not null implies a core and a project, which is why callers that hold one
    // use m_core without a check.
    VoxelProject* project = Project();
    return project ? project->GetMeasuringToolManager() : nullptr;
}

MeasuringToolScene* MeasuringToolLogic::Scene() const
{
    // Null when the tool has no scene or one of another type; each user checks, so measuring works
    // without a display.
    return dynamic_cast<MeasuringToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

RadialMenuComponent* MeasuringToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

uint8_t MeasuringToolLogic::Hand() const
{
    // The index under which the manager keeps this hand's highlight: 0 for right, 1 for left.
    // Before a controller is attached the tool's own setting decides.
    const bool right = m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
    return right ? 0 : 1;
}

const MeasuringToolLogic::Highlight* MeasuringToolLogic::CurrentHighlight(MeasuringToolManager& manager) const
{
    // A highlight counts only if this logic was the one to update it in this very manager. After a
    // change of project the remembered pointer differs, and the new manager's highlight is ignored
    // until Update has run on it.
    if (m_highlightManager != &manager)
        return nullptr;
    const Highlight& highlight = manager.GetHighlight(Hand());
    return highlight.kind == Highlight::kNone ? nullptr : &highlight;
}

glm::vec3 MeasuringToolLogic::ToProject(const glm::vec3& world) const
{
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // The w of 1 makes the translation apply. Without a placement the point is returned unchanged,
    // here and in ToWorld, so the two still match.
    return placement ? glm::vec3(placement->GetInverseCorrectedTransform() * glm::vec4(world, 1.0f)) : world;
}

glm::vec3 MeasuringToolLogic::ToWorld(const glm::vec3& model) const
{
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? glm::vec3(placement->GetCorrectedTransform() * glm::vec4(model, 1.0f)) : model;
}

void MeasuringToolLogic::Pulse(const ControllerPtr& controller) const
{
    if (controller)
        controller->Vibrate(kPulse, 0);
}

// --- The radial menu ----------------------------------------------------------------

void MeasuringToolLogic::SetRadialEntry(int direction, const std::shared_ptr<SB::Texture>& icon,
                                        const std::string& label, std::function<void()> click)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // Before the first update the icons are not loaded yet; they follow then.
    if (icon)
        radial->SetIcon(direction, icon);
    radial->SetLabel(direction, label);
    radial->SetCallback(direction, Radial::kClick, std::move(click));
}

void MeasuringToolLogic::Init(const pugi::xml_node&)
{
    ClearInProgress();
    // One action serves both the radial entry and the automatic finish in AddPoint, so both ways
    // of ending a polyline behave alike.
    m_finishAction = [this] { FinishMeasurement(); };
    // The tool list is read before any GL context is current: the icons
    // are fetched by the first update (PrepareGraphics).
    if (RadialMenuComponent* radial = Radial())
        radial->SetLabel(Radial::kCenter, "Cancel");
    SetRadialEntry(Radial::kDown, nullptr, "Erase Mode", [this] { ToggleEraser(); });
    SetRadialEntry(Radial::kUp, nullptr, "Hide Measurements", [this] { ToggleShowMeasurements(); });
    SetRadialEntry(Radial::kRight, nullptr, "Finish Measurement", m_finishAction);
    SetRadialEntry(Radial::kLeft, nullptr, "Angle Mode", [this] { ToggleAngleMode(); });
}

void MeasuringToolLogic::PrepareGraphics()
{
    if (m_graphicsReady)
        return;
    // Set before the radial menu is looked up, so the textures are fetched once even when the tool
    // has no menu.
    m_graphicsReady = true;
    m_eraseIcon = MeasuringIcon("erase.pvr");
    m_newIcon = MeasuringIcon("new.pvr");
    m_rulerIcon = MeasuringIcon("Measure_Ruler.pvr");
    m_angleIcon = MeasuringIcon("Measure_Angle.pvr");
    m_showIcon = MeasuringIcon("show.pvr");
    m_hideIcon = MeasuringIcon("hide.pvr");
    m_checkMarkIcon = MeasuringIcon("checkMark.pvr");
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    MeasuringToolManager* manager = Manager();
    // The icons follow the present state rather than the defaults of Init, since eraser,
    // visibility and mode may have changed before the first update. Each icon shows what a click
    // would do, not what is on.
    const bool shown = !manager || manager->GetShowMeasurements();
    const bool angleMode = manager && manager->GetAngleMode();
    radial->SetIcon(Radial::kDown, m_eraser ? m_newIcon : m_eraseIcon);
    radial->SetIcon(Radial::kUp, shown ? m_hideIcon : m_showIcon);
    m_upEntryShown = shown;
    radial->SetIcon(Radial::kRight, m_checkMarkIcon);
    radial->SetIcon(Radial::kLeft, angleMode ? m_rulerIcon : m_angleIcon);
}

void MeasuringToolLogic::ToggleShowMeasurements()
{
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return;
    const bool shown = !manager->GetShowMeasurements();
    manager->SetShowMeasurements(shown);
    // The unfinished measurement ends with the toggle: an angle lacks its third point and is
    // dropped, while a polyline of two or more points is stored first.
    if (manager->GetAngleMode()) {
        m_anglePointCount = 0;
    } else {
        StorePolyline(*manager);
        ClearInProgress();
    }
    ShowUpEntry(shown);
}

void MeasuringToolLogic::ShowUpEntry(bool shown)
{
    // Update compares this with the manager's state and calls here again when they differ, so it
    // has to be kept in step with the entry.
    m_upEntryShown = shown;
    SetRadialEntry(Radial::kUp, shown ? m_hideIcon : m_showIcon, shown ? "Hide Measurements" : "Show Measurements",
                   [this] { ToggleShowMeasurements(); });
}

void MeasuringToolLogic::ToggleAngleMode()
{
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return;
    const bool angleMode = !manager->GetAngleMode();
    manager->SetAngleMode(angleMode);
    // The mode can be changed here or shown on the menu panel; the panel is told to read it again
    // so that the two agree.
    if (auto* menu = dynamic_cast<MeasuringToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->RefreshAngleMode();
    // Also before the hand's panel was ever built.
    if (MeasuringToolScene* scene = Scene())
        scene->SetAngleMode(angleMode);
    SetRadialEntry(Radial::kLeft, angleMode ? m_rulerIcon : m_angleIcon, angleMode ? "Distance Mode" : "Angle Mode",
                   [this] { ToggleAngleMode(); });
}

void MeasuringToolLogic::FinishMeasurement()
{
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return;
    // Stored before clearing, as the manager is given the points gathered here.
    StorePolyline(*manager);
    ClearInProgress();
    Pulse(m_tool->m_controller);
    // If the trigger is held during the radial click, its release must not begin a new polyline.
    // The next trigger press resets the flag.
    m_releaseConsumed = true;
}

void MeasuringToolLogic::ToggleEraser()
{
    if (!Manager())
        return;
    m_eraser = !m_eraser;
    SetRadialEntry(Radial::kDown, m_eraser ? m_newIcon : m_eraseIcon, m_eraser ? "Draw Mode" : "Erase Mode",
                   [this] { ToggleEraser(); });
}

// --- The measurement in progress ----------------------------------------------------

void MeasuringToolLogic::ClearInProgress()
{
    // Points, segment lengths and total describe one polyline and have to be emptied together. The
    // angle points need no reset, because they are read only as far as the count allows.
    m_distancePoints.clear();
    m_segmentLengths.clear();
    m_totalLength = 0.0f;
    m_anglePointCount = 0;
}

void MeasuringToolLogic::StorePolyline(MeasuringToolManager& manager)
{
    const size_t count = m_distancePoints.size();
    // A single point has no length, so it is not stored; callers that clear afterwards discard it.
    if (count < 2)
        return;
    manager.AddMeasurement(m_distancePoints, m_segmentLengths);
    // The label sits in the middle of the last segment: for points ending in (2, 0, 0) and (2, 4,
    // 0) that is (2, 2, 0).
    manager.AddLabel(0.5f * (m_distancePoints[count - 2] + m_distancePoints[count - 1]));
}

void MeasuringToolLogic::AddPoint(MeasuringToolManager& manager, const glm::vec3& tip)
{
    if (manager.GetAngleMode()) {
        // The second point is the vertex. The third is never kept here: it completes the angle in
        // the manager and the count returns to 0 for the next one.
        ++m_anglePointCount;
        if (m_anglePointCount == 1) {
            m_firstAnglePoint = tip;
        } else if (m_anglePointCount == 2) {
            m_secondAnglePoint = tip;
        } else {
            manager.AddAngle(m_firstAnglePoint, m_secondAnglePoint, tip);
            m_anglePointCount = 0;
        }
        return;
    }
    // Refuses a point in the cut-away part of the volume, leaving the polyline as it was. Angle
    // points have returned above and are not tested.
    if (ConfigManager::GetBoolVariable("measureWithinCutplanes")) {
        VoxelProject* project = Project();
        OctreeDriver* octree = project ? project->GetOctreeDriver() : nullptr;
        if (octree && IsMeasuringPointCutAway(tip, octree->GetPlaneList()))
            return;
    }
    // Each point has one length, the distance from the point before it, and the first has 0.
    // Points at x = 0, 3 and 7 give lengths 0, 3 and 4 and a total of 7.
    const float segment = m_distancePoints.empty() ? 0.0f : glm::distance(m_distancePoints.back(), tip);
    m_distancePoints.push_back(tip);
    m_segmentLengths.push_back(segment);
    m_totalLength += segment;
    if (MeasuringToolScene* scene = Scene())
        scene->SetTotalDistance(m_totalLength);
    // In this mode the second point ends the measurement. The action clears the points, so nothing
    // after it may rely on them.
    if (ConfigManager::GetBoolVariable("measureLineSegments") && m_distancePoints.size() == 2)
        m_finishAction();
}

// --- Buttons ------------------------------------------------------------------------

void MeasuringToolLogic::StartMove(MeasuringToolManager& manager, const Highlight& highlight,
                                   const ControllerPtr& controller)
{
    // Grabbing discards an unfinished measurement without storing it.
    ClearInProgress();
    m_moving = true;
    // Switched off for as long as the point is held; EndMove switches it on again, so the two
    // calls must stay paired.
    manager.SetFollowWorldState(false);
    Pulse(controller);
    MeasuringToolScene* scene = Scene();
    if (!scene)
        return;
    // The kind decides what the element pointer refers to, so it has to be tested before the cast.
    // The display changes to the mode of the grabbed element, whatever mode the tool is in.
    if (highlight.kind == Highlight::kAnchor) {
        const auto* anchor = static_cast<const MeasuringToolManager::Anchor*>(highlight.element);
        scene->SetAngleMode(false);
        scene->SetLocalDistance(anchor->segmentLength);
        scene->SetTotalDistance(anchor->totalLength);
    } else {
        scene->SetAngleMode(true);
        scene->SetAngle(static_cast<const MeasuringToolManager::AngleAnchor*>(highlight.element)->angle);
    }
}

void MeasuringToolLogic::EndMove(MeasuringToolManager& manager)
{
    manager.SaveAll();
    ClearInProgress();
    m_moving = false;
    manager.SetFollowWorldState(true);
    // The release that drops the point would otherwise go on to place a new one at the same spot.
    m_releaseConsumed = true;
    MeasuringToolScene* scene = Scene();
    if (!scene)
        return;
    // StartMove may have put the display in the other mode, so the manager's own mode is restored,
    // with the readings at zero.
    if (manager.GetAngleMode()) {
        scene->SetAngleMode(true);
        scene->SetAngle(0.0f);
    } else {
        scene->SetAngleMode(false);
        scene->SetLocalDistance(0.0f);
        scene->SetTotalDistance(0.0f);
    }
}

bool MeasuringToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    MeasuringToolManager* manager = Manager();
    if (!manager)
        return false;
    if (button == VRController::GripButton) {
        // Gripping drops the highlight at once, and the press is left unhandled.
        manager->ClearHighlight(Hand());
        return false;
    }
    if (button != VRController::TriggerButton)
        return false;
    // Each trigger press starts afresh; only what happens between it and its release can consume
    // that release.
    m_releaseConsumed = false;
    m_triggerHeld = true;
    // Pulling the trigger brings hidden measurements back; the radial entry follows in the next
    // update.
    manager->SetShowMeasurements(true);
    // The scale bar goes before a highlighted point when both are in reach. With the eraser on a
    // point is not grabbed, as the release will delete it, but the bar can still be moved.
    if (manager->GetIsScaleBarHighlighted()) {
        m_scaleBarGrabbed = true;
        Pulse(controller);
    } else if (const Highlight* highlight = CurrentHighlight(*manager); highlight && !m_eraser) {
        StartMove(*manager, *highlight, controller);
    }
    return true;
}

bool MeasuringToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    MeasuringToolManager* manager = Manager();
    if (!manager || button != VRController::TriggerButton)
        return false;
    m_triggerHeld = false;
    // Every release lets go of the scale bar, also one that erases or ends
    // a move: a grab left behind would drag the bar with the pointer until
    // some later release. The end of a drag places no point.
    const bool dragged = m_scaleBarGrabbed;
    m_scaleBarGrabbed = false;
    if (m_eraser) {
        manager->DeleteHighlighted(Hand());
        return true;
    }
    // EndMove sets m_releaseConsumed, so the test below has to come after it.
    if (m_moving)
        EndMove(*manager);
    // Also places nothing while the tip is merely near the scale bar, where a pull is meant for
    // the bar.
    if (m_releaseConsumed || dragged || manager->GetIsScaleBarHighlighted() || !controller)
        return true;
    // Points are kept in project space, so they stay in place on the volume when it is moved or
    // scaled.
    const glm::vec3 tip = ToProject(GetPointerTipInWorldSpace(controller));
    AddPoint(*manager, tip);
    // A refused point has its pulse too, and no other.
    Pulse(controller);
    return true;
}

// --- Update -------------------------------------------------------------------------

void MeasuringToolLogic::MoveHighlighted(const Highlight& highlight, const glm::vec3& tip)
{
    MeasuringToolScene* scene = Scene();
    if (highlight.kind == Highlight::kAnchor) {
        MeasuringToolManager::Measurement* anchors = highlight.measurement;
        if (!anchors || anchors->empty())
            return;
        auto* grabbed = static_cast<MeasuringToolManager::Anchor*>(highlight.element);
        // The new position must be in place before the loop, which measures both segments that
        // meet at this anchor.
        grabbed->position = tip;
        // All lengths are computed again, since moving one anchor changes its two segments and
        // every total after it. Segments of 0, 3 and 4 give totals of 0, 3 and 7.
        float total = 0.0f;
        for (size_t i = 0; i < anchors->size(); ++i) {
            MeasuringToolManager::Anchor& anchor = (*anchors)[i];
            anchor.segmentLength = i == 0 ? 0.0f : glm::distance((*anchors)[i - 1].position, anchor.position);
            total += anchor.segmentLength;
            anchor.totalLength = total;
        }
        if (scene) {
            scene->SetLocalDistance(grabbed->segmentLength);
            scene->SetTotalDistance(grabbed->totalLength);
        }
    } else if (highlight.kind == Highlight::kAnglePoint) {
        auto* angle = static_cast<MeasuringToolManager::AngleAnchor*>(highlight.element);
        // pointIndex counts from 1: 1 is the vertex, 2 and 3 are the ends of the arms. Anything
        // outside that range moves nothing.
        glm::vec3* points[3] = {&angle->position, &angle->ref1, &angle->ref2};
        if (highlight.pointIndex < 1 || highlight.pointIndex > 3)
            return;
        *points[highlight.pointIndex - 1] = tip;
        angle->angle = MeasuringToolManager::ComputeAngle(angle->ref1, angle->position, angle->ref2);
        if (scene)
            scene->SetAngle(angle->angle);
    }
}

void MeasuringToolLogic::DrawPreview(const glm::vec3& tip, const glm::vec3& tipWorld)
{
    // Relies on Update having checked the manager, the renderer and the controller; none is
    // checked again here.
    Core& core = *m_tool->m_core;
    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    MeasuringToolManager& manager = *Manager();
    MeasuringToolScene* scene = Scene();
    // Records nothing: the preview is this user's own.
    UserGeometrySync local;
    const auto dashed = [&](const glm::vec3& a, const glm::vec3& b) {
        renderer.DrawDashedLine(&local, a, b, kDashLength, kDashPointSize, kPointerColour);
    };
    const auto glow = [&](const glm::vec3& at) {
        renderer.AddVertex(at, kGlowPointSize, kPointerColour);
        renderer.CommitPoints();
    };

    if (!manager.GetAngleMode()) {
        if (m_distancePoints.empty())
            return;
        const glm::vec3 last = ToWorld(m_distancePoints.back());
        // The rubber band from the last placed point to the tip; the placed segments follow, from
        // the newest back to the oldest.
        dashed(last, tipWorld);
        glow(last);
        // The test comes before the decrement, so the unsigned index stops at 0. With three points
        // i takes 1 and then 0, drawing segments 1-2 and 0-1; with one point the body does not
        // run.
        for (size_t i = m_distancePoints.size() - 1; i-- > 0;) {
            const glm::vec3 point = ToWorld(m_distancePoints[i]);
            dashed(point, ToWorld(m_distancePoints[i + 1]));
            glow(point);
        }
        // Measured in project space like the stored lengths, so the preview matches what a release
        // would add. With 3 already placed and the tip 2 further on, the total shows 5.
        const float local = glm::distance(tip, m_distancePoints.back());
        if (scene) {
            scene->SetLocalDistance(local);
            scene->SetTotalDistance(local + m_totalLength);
        }
        return;
    }

    if (m_anglePointCount <= 0)
        return;
    const glm::vec3 first = ToWorld(m_firstAnglePoint);
    const glm::vec3 vertex = ToWorld(m_secondAnglePoint);
    // With one point the line runs from it to the tip; with two it starts at the vertex, and the
    // finished first arm is drawn below.
    dashed(m_anglePointCount == 1 ? first : vertex, tipWorld);
    if (m_anglePointCount != 2)
        return;
    dashed(first, vertex);
    const float angle = MeasuringToolManager::ComputeAngle(m_firstAnglePoint, m_secondAnglePoint, tip);
    if (scene)
        scene->SetAngle(angle);
    // Label textures are drawn with the text engine's fonts and program.
    const TextEngine& engine = TextEngine::GetInstance();
    LabelTextureFactory* labels = core.GetLabelTextureFactory();
    if (!labels || !engine.IsInitialised() || !engine.GetShader())
        return;
    std::shared_ptr<SB::Texture> texture =
        labels->GetTexture(MeasuringToolManager::AngleLabelText(angle), kAngleLabelText, kAngleLabelBackground,
                           engine.GetStyleId("ScaleBar"), kAngleLabelSize, false);
    // The label hangs below the vertex along z, in world space, so the drop does not depend on the
    // project's placement.
    renderer.AddVertex(vertex - glm::vec3(0.0f, 0.0f, kAngleLabelDrop), kAngleLabelPointSize, kPointerColour);
    renderer.SetBillboardTexture(texture, glm::ivec4(kAngleLabelSize, kAngleLabelSize / 2));
    renderer.CommitBillboards();
}

void MeasuringToolLogic::Update(float)
{
    MeasuringToolManager* manager = Manager();
    if (!manager) {
        // Points in progress are in the old project's space and would be meaningless in the next
        // one.
        ClearInProgress();
        // What was grabbed went with its project.
        m_highlightManager = nullptr;
        m_moving = false;
        m_scaleBarGrabbed = false;
        return;
    }
    Core& core = *m_tool->m_core;
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!renderer || !controller)
        return;
    // Called from here because drawing needs a current GL context anyway, which Init could not
    // count on.
    PrepareGraphics();
    // A pull or the menu shows the measurements again.
    if (manager->GetShowMeasurements() != m_upEntryShown)
        ShowUpEntry(manager->GetShowMeasurements());
    const uint8_t hand = Hand();
    const glm::vec3 tipWorld = GetPointerTipInWorldSpace(controller);

    // 1. The eraser's cross, seen by everybody.
    if (m_eraser)
        renderer->DrawCross(core.GetUserGeometrySync(), tipWorld, kCrossHalfLength, kCrossPointSize, kEraserColour);

    // 2. The pointer point.
    const glm::vec3 tip = ToProject(tipWorld);
    // Back through the project's placement, as a stored point will be drawn, so the pointer shows
    // where the point would appear.
    const glm::vec3 world = ToWorld(tip);
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    // The scale bar flag is still that of the previous update, as it is set at the very end of
    // this one.
    const bool free = !manager->GetIsScaleBarHighlighted() && !capturing && !m_moving;
    if (free && !m_eraser) {
        renderer->AddVertex(world, kGlowPointSize, kPointerColour);
        if (UserGeometrySync* sync = core.GetUserGeometrySync())
            sync->CommitPoints();
        renderer->CommitPoints();
    }

    // 3. The highlight.
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    // The list is checked for length first, as a controller may report fewer buttons. The state is
    // tested as bits, so other bits set beside the pressed one do not matter.
    const bool grip = buttons.size() > VRController::GripButton &&
                      (buttons[VRController::GripButton] & VRController::kPressed) != 0;
    if (grip) {
        m_highlightManager = nullptr;
        manager->ClearHighlight(hand);
    } else if (free) {
        // Not reached during a move, so the highlight stays on the grabbed element instead of
        // jumping to another that the tip passes.
        manager->UpdateHighlight(world, hand);
        m_highlightManager = manager;
    }

    // 4. The grabbed point follows the tip.
    if (m_moving)
        if (const Highlight* highlight = CurrentHighlight(*manager))
            MoveHighlighted(*highlight, tip);

    // 5. The measurement in progress.
    if (!m_moving)
        DrawPreview(tip, world);

    // 6. The scale bar. A grabbed one follows the tip before the test, so
    // that a quick drag keeps it highlighted.
    if (m_scaleBarGrabbed)
        manager->SetScaleBarPosition(tip);
    // The reach grows with the bar's length. A point being moved cannot highlight the bar, so
    // dragging it past does not change what the next press grabs.
    const float reach = kScaleBarReach * manager->GetScaleBarLength();
    manager->SetIsScaleBarHighlighted(glm::distance(tip, manager->GetScaleBarPosition()) < reach && !m_moving);
}
