/*
 * Places and erases the points of coloured traces at the pointer tip, and previews what the next
 * trigger release will do. The trigger's press is only claimed; the edit happens on release, using
 * the scene's colour index either as the trace to extend or as the eraser. Update draws the
 * matching preview each frame with the same distance test as the release, so the two must be
 * changed together. A touchpad press rebuilds the radial menu's entries from the current state,
 * and their callbacks then step frames, switch the eraser or show and hide the points.
 */
#include "tools/annotationtools/PointTracerLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/PointTracerToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/PointTraceManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

namespace {

using Radial = RadialMenuComponent;

const glm::ivec4 kRed(255, 0, 0, 255);
constexpr float kPlacePulse = 1.0f;
constexpr int kLinkAlpha = 100;

// The w of 1 makes the placement's translation count. Without a placement, project space is taken
// to be world space.
glm::vec3 ToWorld(const ITransformation* placement, const glm::vec3& p)
{
    return placement ? glm::vec3(placement->GetTransform() * glm::vec4(p, 1.0f)) : p;
}

} // namespace

// The common gate for edits and previews: a non-null result means that the core exists, the
// project is a voxel project and it has a trace manager. Callers rely on this and dereference the
// manager and m_core without checking again.
VoxelProject* PointTracerLogic::TracedProject() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    if (!project || project->GetType() != BaseProject::Type::Voxel || !project->GetPointTraceManager())
        return nullptr;
    return project;
}

PointTracerToolScene* PointTracerLogic::Scene() const
{
    return dynamic_cast<PointTracerToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

RadialMenuComponent* PointTracerLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void PointTracerLogic::Init(const pugi::xml_node&)
{
    // Only the labels: the icons come from the texture cache when the menu
    // is first opened, as the tool list is read before any GL context is
    // current.
    if (RadialMenuComponent* radial = Radial()) {
        radial->SetLabel(Radial::kCenter, "Cancel");
        radial->SetLabel(Radial::kDown, "Erase Mode");
        radial->SetLabel(Radial::kRight, "Next Frame");
        radial->SetLabel(Radial::kLeft, "Previous Frame");
    }
}

bool PointTracerLogic::IsDisabled()
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    // Only a count of exactly 1 disables the tool; with no project it stays enabled.
    return project && project->GetFrameCount() == 1;
}

// The argument is the state now in force, and the button offers the opposite: with the eraser on
// it reads "Draw Mode".
void PointTracerLogic::SetEraserButton(bool eraser)
{
    if (RadialMenuComponent* radial = Radial())
        radial->SetEntry(Radial::kDown, eraser ? "new.pvr" : "erase.pvr", eraser ? "Draw Mode" : "Erase Mode",
                         [this] { ToggleEraser(); });
}

// Runs on each touchpad press and not just once, because the scene's colour can change by other
// ways than this button, and the eraser entry has to match it.
void PointTracerLogic::InstallFixedButtons()
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    const PointTracerToolScene* scene = Scene();
    SetEraserButton(scene && scene->GetColorIndex() == PointTracerToolScene::kEraserColour);
    // The project is looked up when the button is used, not when it is installed, so a project
    // changed in between is the one that steps.
    radial->SetEntry(Radial::kRight, "next_icon.pvr", "Next Frame", [this] {
        if (VoxelProject* project = TracedProject())
            project->LoadNextFrame();
    });
    radial->SetEntry(Radial::kLeft, "previous_icon.pvr", "Previous Frame", [this] {
        if (VoxelProject* project = TracedProject())
            project->LoadPreviousFrame();
    });
}

bool PointTracerLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    // Claimed even without a project, although nothing is edited until the release.
    if (button == VRController::TriggerButton)
        return true;
    VoxelProject* project = TracedProject();
    RadialMenuComponent* radial = Radial();
    if (button != VRController::TouchpadButton || !project || !radial)
        return false;
    InstallFixedButtons();
    // Read once, so that the icon, the label and the action agree: a button reading "Hide Points"
    // hides them even if the state changes before it is used.
    const bool shown = project->GetPointTraceManager()->GetShowPoints();
    radial->SetEntry(Radial::kUp, shown ? "hide.pvr" : "show.pvr", shown ? "Hide Points" : "Show Points",
                     [this, project, shown] { ToggleShowPoints(project, shown); });
    // The press has only prepared the entries, so it is reported as not handled.
    return false;
}

void PointTracerLogic::ToggleShowPoints(VoxelProject* project, bool shown)
{
    Core* core = m_tool->m_core;
    if (!core)
        return;
    // The attached project and the current one are both set to the same value instead of each
    // being flipped. They therefore end up alike even if they differed before, and if they are one
    // and the same project the second call changes nothing.
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetPointTraceManager())
            attached->GetPointTraceManager()->SetShowPoints(!shown);
    // The project captured at the press, while it is still the current one.
    if (project && project == TracedProject())
        project->GetPointTraceManager()->SetShowPoints(!shown);
}

void PointTracerLogic::ToggleEraser()
{
    PointTracerToolScene* scene = Scene();
    if (!TracedProject() || !scene)
        return;
    const bool eraser = scene->GetColorIndex() == PointTracerToolScene::kEraserColour;
    // Leaving the eraser restores the scene's earlier colour. The button is then relabelled from
    // the new state, the negation of the one read above.
    if (eraser)
        scene->RestoreColor();
    else
        scene->SetColorIndex(PointTracerToolScene::kEraserColour);
    SetEraserButton(!eraser);
}

bool PointTracerLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = TracedProject();
    const PointTracerToolScene* scene = Scene();
    if (button != VRController::TriggerButton || !project || !scene || !controller)
        return false;
    PointTraceManager& traces = *project->GetPointTraceManager();
    // Points are stored in project space, so the tip is taken there and stays correct however the
    // volume is placed.
    const glm::vec3 tip = GetPointerTipInProjectSpace(controller);
    const int colour = scene->GetColorIndex();
    if (colour == PointTracerToolScene::kEraserColour) {
        const PointTraceManager::NearestPoint nearest = traces.GetNearestPoint(tip);
        // kNearWorld is a world distance, while the tip and the points are in project space. At a
        // scale of 2 the limit is halved, so the reach in the user's hand stays the same.
        const float near = kNearWorld / ProjectToWorldScale(project->GetTransformation());
        // A frame of -1 means that no point was found. The search is given no frame, so the erase
        // uses the frame of the point found, which need not be the current one.
        if (nearest.frame != -1 && glm::distance(nearest.position, tip) < near)
            traces.ErasePoint(nearest.traceId, nearest.frame);
        // The release counts as handled even when no point was near enough to erase.
        return true;
    }
    // Before its first frame is loaded the project has no frame to mark.
    const int frame = project->GetCurrentFrameId();
    if (frame < 0)
        return false;
    // The colour index doubles as the trace id, so each colour has its own trace.
    traces.InsertPoint(colour, frame, tip);
    controller->Vibrate(kPlacePulse, 0);
    return true;
}

void PointTracerLogic::Update(float)
{
    VoxelProject* project = TracedProject();
    const PointTracerToolScene* scene = Scene();
    if (!project || !scene || !m_tool->m_controller || !m_tool->m_core->GetGeometryRenderer())
        return;
    PointTraceManager& traces = *project->GetPointTraceManager();
    const int colour = scene->GetColorIndex();
    // Handled before the capture check below, so the erase preview is still drawn during a
    // key-frame capture, while the trace preview is not.
    if (colour == PointTracerToolScene::kEraserColour) {
        DrawErasePreview(*project, traces);
        return;
    }
    KeyFrameManager* keyFrames = m_tool->m_core->GetKeyFrameManager();
    if (keyFrames && keyFrames->GetIsCapturing())
        return;
    DrawTracePreview(*project, traces, colour);
}

// Draws a red dot at the tip and, if a point is within reach, a cross on it: the point that a
// release would now erase.
void PointTracerLogic::DrawErasePreview(VoxelProject& project, PointTraceManager& traces)
{
    GeometryRenderer& renderer = *m_tool->m_core->GetGeometryRenderer();
    UserGeometrySync* sync = m_tool->m_core->GetUserGeometrySync();
    const ControllerPtr& controller = m_tool->m_controller;
    const float radius = traces.GetDefaultPointRadius();
    renderer.AddVertex(GetPointerTipInWorldSpace(controller), radius, kRed);
    // The dot is committed to the renderer alone; the cross below is also given the sync.
    renderer.CommitPoints();

    const ITransformation* placement = project.GetTransformation();
    const glm::vec3 tip = GetPointerTipInProjectSpace(controller);
    const PointTraceManager::NearestPoint nearest = traces.GetNearestPoint(tip);
    // The search result is in project space and has to be moved to world space for drawing. The
    // cross's half length is five point radii, so with a radius of 0.002 it is 0.01.
    if (nearest.frame != -1 && glm::distance(nearest.position, tip) < kNearWorld / ProjectToWorldScale(placement))
        renderer.DrawCross(sync, ToWorld(placement, nearest.position), 5.0f * radius, radius, kRed);
}

void PointTracerLogic::DrawTracePreview(VoxelProject& project, PointTraceManager& traces, int colour)
{
    GeometryRenderer& renderer = *m_tool->m_core->GetGeometryRenderer();
    UserGeometrySync* sync = m_tool->m_core->GetUserGeometrySync();
    const ControllerPtr& controller = m_tool->m_controller;
    const float radius = traces.GetDefaultPointRadius();
    const glm::vec3 tipWorld = GetPointerTipInWorldSpace(controller);
    const glm::ivec3 rgb = PointTraceManager::GetColorByID(colour);

    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // The size check comes first, because a controller may report fewer than two axes and axes[1]
    // would then be out of range.
    if (axes.size() > 1 && axes[1].x > kLinkTrigger) {
        const ITransformation* placement = project.GetTransformation();
        const auto frame = static_cast<uint32_t>(project.GetCurrentFrameId());
        // The trace's neighbours on either side of the current frame, each joined to the tip by a
        // dashed line. At an end of the trace one of them is not found, and only the other line is
        // drawn.
        for (const PointTraceManager::FramePosition& neighbour :
             {traces.GetPositionLowerBoundAtFrame(colour, frame), traces.GetPositionUpperBoundAtFrame(colour, frame)})
            if (neighbour.found)
                renderer.DrawDashedLine(sync, ToWorld(placement, neighbour.position), tipWorld, kDashLength,
                                        radius * 0.5f, glm::ivec4(rgb, kLinkAlpha));
    }
    renderer.AddVertex(tipWorld, radius * ConfigManager::GetFloatVariable("radiusMultiplier"), glm::ivec4(rgb, 255));
    // The sync is optional, but the renderer was checked in Update, so the local dot is committed
    // either way.
    if (sync)
        sync->CommitPoints();
    renderer.CommitPoints();
}
