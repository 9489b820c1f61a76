// RoiToolLogic's radial menu: its buttons in both phases, their actions and
// the Save Surfaces / Discard Surfaces prompt of a meshing run.
#include "tools/annotationtools/RoiToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/RoiToolMaskPasses.h"
#include "tools/annotationtools/RoiToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "foundation/Log.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "projects/VoxelProject.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <cmath>

namespace {

using Radial = RadialMenuComponent;

constexpr float kTogglePulse = 2.0f;
// Mask ids run 1 to 16 with overlapping masks (one bit each), else 1 to 255.
constexpr int kOverlapMaskIds = 16;
constexpr int kMaskIds = 255;

// The returned pointer keeps the renderer alive while the caller holds it. It is null both without
// a project and when the renderer is gone, so one test covers both.
std::shared_ptr<DenseVoxelRenderer> ProjectRenderer(VoxelProject* project)
{
    return project ? project->GetDVR().lock() : nullptr;
}

// The mask id after (or before) `id`, wrapping within 1 to `top`.
uint16_t SteppedMaskId(int id, int top, bool forward)
{
    if (forward) {
        // With top 16, id 15 gives 16, and 16 gives 17 % 17 = 0, which becomes 1 because 0 is not
        // a mask id.
        const int next = (id + 1) % (top + 1);
        return static_cast<uint16_t>(next == 0 ? 1 : next);
    }
    // Id 0 has no predecessor of its own: it wraps like id 1.
    return static_cast<uint16_t>(id <= 1 ? top : id - 1);
}

// A box-phase action acts on the project its menu was built for; a menu
// left open over a project that was closed since must not reach it.
bool IsStillCurrent(VoxelProject* captured, VoxelProject* current)
{
    // Only the addresses are compared, so a project that is gone is not touched. The menu builds
    // the captured pointer from a reference, so a match also means that there is a current
    // project.
    if (captured == current)
        return true;
    Print(LOG_WARNING, "The ROI menu was built for a project that is no longer current; the action is ignored.");
    return false;
}

} // namespace

// Sets icon, click action and label together, so a direction cannot keep one of them from an
// earlier menu.
void RoiToolLogic::SetButton(int direction, int icon, std::function<void()> action, const std::string& label)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetIcon(direction, Icon(icon));
    radial->SetCallback(direction, Radial::kClick, std::move(action));
    radial->SetLabel(direction, label);
}

void RoiToolLogic::SetEmpty(int direction)
{
    // The empty action replaces the old one; a blank icon alone would leave the previous button's
    // click working.
    SetButton(direction, kBlankIcon, [] {}, "");
}

void RoiToolLogic::RefreshRadialMenu()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    // The lock decides the phase: before it the menu shapes and saves the box, after it the menu
    // edits masks.
    if (project->GetROIManager()->GetLocked())
        RefreshMaskMenu(*project);
    else
        RefreshBoxMenu(*project);
}

void RoiToolLogic::RefreshBoxMenu(VoxelProject& project)
{
    SetEmpty(Radial::kUp);
    SetEmpty(Radial::kDown);
    // The buttons hold this raw pointer for as long as the menu stays up, so the actions that take
    // it check it with IsStillCurrent before they use it.
    VoxelProject* captured = &project;
    if (project.GetROIManager()->GetIsRoiDrawn()) {
        // Block masks offer only the plain lock, and Down stays empty. Without them the user also
        // chooses here between overlapping and ordinary masks.
        if (m_passes->GetUseBlockMasks(project)) {
            SetButton(Radial::kRight, kCheckIcon, [this, captured] { SaveRoi(captured); }, "Lock ROI");
        } else {
            SetButton(Radial::kDown, kCheckIcon, [this, captured] { SaveOverlapRoi(captured); },
                      "Save ROI for Overlapping Masks");
            SetButton(Radial::kRight, kCheckIcon, [this, captured] { SaveRoi(captured); }, "Save ROI");
        }
        SetButton(Radial::kLeft, kXIcon, [this] { DiscardRoi(); }, "Discard ROI");
        return;
    }
    SetEmpty(Radial::kLeft);
    SetEmpty(Radial::kRight);
    Core& core = *m_tool->m_core;
    const MultiplayerClient* client = core.GetMultiplayerClient();
    // Forcing maximum depth is not offered while a second project is attached or a multiplayer
    // session is active.
    if (core.GetAttachedProject() || (client && client->IsActiveState()))
        return;
    SetButton(Radial::kUp, kCheckIcon, [this, captured] { ForceMaximumDepth(captured, false); },
              "Force Rendering at Maximum Depth");
    SetButton(Radial::kDown, kCheckIcon, [this, captured] { ForceMaximumDepth(captured, true); },
              "Force Rendering and Masking at Maximum Depth");
}

void RoiToolLogic::RefreshMaskMenu(VoxelProject& project)
{
    // A missing renderer counts as showing the masks here, while RefreshMaskView counts it as
    // hiding them. The click actions below capture these values as they are now, so the menu has
    // to be rebuilt when one changes.
    const bool masksShown = m_passes->GetFillCarved(project, true);
    const bool overlap = m_passes->GetOverlapMode(project);
    const bool blockMasks = m_passes->GetUseBlockMasks(project);
    SetButton(Radial::kUp, masksShown ? kShowIcon : kHideIcon, [this] { ToggleMasks(); },
              masksShown ? "Hide Masks" : "Show Masks");

    const int mode = project.GetROIManager()->GetMaskEditMode();
    if (mode == kRoiPaint) {
        // SetEraseButton touches only icon and label, so the click is attached separately.
        // ToggleErase can then update the button and leave its action in place.
        SetEraseButton();
        if (RadialMenuComponent* radial = Radial())
            radial->SetCallback(Radial::kDown, Radial::kClick, [this, masksShown] { ToggleErase(masksShown); });
    } else {
        SetEmpty(Radial::kDown);
    }
    switch (mode) {
    case kRoiPaint:
    case kRoiSelect:
        SetButton(Radial::kRight, kNextIcon, [this, overlap] { StepMask(overlap, true); }, "Next Mask");
        SetButton(Radial::kLeft, kPreviousIcon, [this, overlap] { StepMask(overlap, false); }, "Previous Mask");
        break;
    case kRoiMerge:
    case kRoiDelete:
        if (mode == kRoiMerge)
            SetButton(Radial::kLeft, kResetIcon, m_clearProbedMask, "Rest Mask ID");
        else
            SetEmpty(Radial::kLeft);
        // Undo is offered only without block masks.
        if (blockMasks)
            SetEmpty(Radial::kRight);
        else
            SetButton(Radial::kRight, kPreviousIcon, m_undoMaskEdit, "Undo");
        break;
    case kRoiDilate:
        SetButton(
            Radial::kLeft, kCheckIcon,
            [this] {
                // The limit is given the mask id that is current at the click, not at the time the
                // menu was built. Without a project the renderer is null too, so `current` is not
                // dereferenced.
                VoxelProject* current = Project();
                if (const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(current))
                    renderer->SetDilateCountLimit(current->GetROIManager()->GetMaskID());
            },
            "Limit to Current Volume Size");
        SetButton(
            Radial::kRight, kResetIcon,
            [this] {
                // Passing 0 in place of a mask id clears the limit.
                if (const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(Project()))
                    renderer->SetDilateCountLimit(0);
            },
            "Reset Limit");
        break;
    default:
        break;
    }
}

void RoiToolLogic::SetEraseButton()
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // The button shows what a click will switch to, not the present state: while erasing it offers
    // "Draw Mask".
    radial->SetIcon(Radial::kDown, Icon(m_eraseMode ? kNewIcon : kEraseIcon));
    radial->SetLabel(Radial::kDown, m_eraseMode ? "Draw Mask" : "Erase Mask");
}

// Drops the box and returns to ordinary rendering. It works only before the lock and while no task
// runs.
void RoiToolLogic::DiscardRoi()
{
    VoxelProject* project = Project();
    if (s_taskRunning || !project || project->GetROIManager()->GetLocked())
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(project))
        renderer->SetUseBlockMasks(false);
    m_draggingCorner = m_draggingEdge = false;
    ROIManager& roi = *project->GetROIManager();
    roi.SetIsRoiDrawn(false);
    roi.ResetROI();
    // Histogram and colocalisation are recomputed after the reset, so that they no longer reflect
    // the discarded box.
    project->CreateHistogram();
    project->CalculateColoc();
    // Ends the fixed resolution that ForceMaximumDepth may have switched on.
    project->GetOctree()->SetFixedResolutionMode(false);
    Core& core = *m_tool->m_core;
    // A bound project has its box reset as well, so the two do not end up in different phases.
    if (core.HasBoundProject()) {
        ROIManager& attached = *core.GetAttachedProject()->GetROIManager();
        attached.SetIsRoiDrawn(false);
        attached.ResetROI();
    }
}

// Ends the box phase for ordinary masks: the box is fixed, the ROI locked and the renderer given
// the current mask id. From then on RefreshRadialMenu builds the mask menu.
void RoiToolLogic::SaveRoi(VoxelProject* project)
{
    if (s_taskRunning || !IsStillCurrent(project, Project()))
        return;
    m_draggingCorner = m_draggingEdge = false;
    ROIManager& roi = *project->GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(project);
    // With block masks the octree is asked for its mask volumes, and no ROI metadata is saved for
    // this project.
    if (renderer && renderer->GetUseBlockMasks())
        project->GetOctree()->RequestMaskVolumes(true);
    else
        roi.SaveRoiMeta(false);
    roi.SetAreMenusDirty(true, true);
    roi.SetLocked(true);
    if (renderer) {
        renderer->SetOverlapMode(false);
        renderer->SetMaskID(roi.GetMaskID());
    }
    Core& core = *m_tool->m_core;
    if (!core.HasBoundProject())
        return;
    // A bound project is locked in the same step, but keeps its own current mask id.
    VoxelProject& attached = *core.GetAttachedProject();
    ROIManager& attachedRoi = *attached.GetROIManager();
    attachedRoi.SaveRoiMeta(false);
    attachedRoi.SetLocked(true);
    if (const std::shared_ptr<DenseVoxelRenderer> attachedRenderer = ProjectRenderer(&attached)) {
        attachedRenderer->SetOverlapMode(false);
        attachedRenderer->SetMaskID(attachedRoi.GetMaskID());
    }
}

// Differs from SaveRoi in that the renderer goes into overlap mode and editing starts in paint
// mode.
void RoiToolLogic::SaveOverlapRoi(VoxelProject* project)
{
    if (s_taskRunning || !IsStillCurrent(project, Project()))
        return;
    m_draggingCorner = m_draggingEdge = false;
    // The same steps run for the current project and for a bound one, so both start from the same
    // state.
    auto lock = [](VoxelProject& target) {
        ROIManager& roi = *target.GetROIManager();
        roi.SaveRoiMeta(true);
        roi.SetMaskEditMode(kRoiPaint);
        roi.SetAreMenusDirty(true, true);
        roi.SetLocked(true);
        if (const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(&target))
            renderer->SetOverlapMode(true);
        // Starts at the lowest id; from here StepMask moves within 1 to 16, whatever id was
        // current before.
        target.SetMaskID(1, true);
    };
    lock(*project);
    Core& core = *m_tool->m_core;
    if (core.HasBoundProject())
        lock(*core.GetAttachedProject());
}

// Creates a small starting box instead of waiting for the user to draw one. Setting the drawn flag
// makes the box menu switch to its save and discard buttons.
void RoiToolLogic::ForceMaximumDepth(VoxelProject* project, bool masks)
{
    if (!IsStillCurrent(project, Project()))
        return;
    OctreeDriver& octree = *project->GetOctree();
    // The mode is flipped, not set. DiscardRoi clears it, so the first press after a discard turns
    // it on.
    octree.SetFixedResolutionMode(!octree.GetFixedResolutionMode());
    const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(project);
    if (renderer)
        renderer->SetUseBlockMasks(masks);
    m_roiChanged = true;
    m_drawingRoi = false;
    ROIManager& roi = *project->GetROIManager();
    roi.SetIsRoiDrawn(true);
    // One finest-level block at the volume's low corner.
    const Box box = project->GetTransformation()->GetBox();
    // Each level halves the block's edge: with a maximum level of 3 the fraction is 0.125, so a
    // volume 8 units wide starts with a box 1 unit wide.
    const float fraction = std::pow(0.5f, static_cast<float>(octree.GetMaxLevel()));
    roi.SetRoiBB(box.min, box.min + (box.max - box.min) * fraction, true);
    if (!masks)
        return;
    // The masking variant also prepares painting but does not lock the ROI; the user still does
    // that with "Lock ROI".
    roi.SetAreMenusDirty(true, true);
    roi.SetMaskEditMode(kRoiPaint);
    if (renderer)
        renderer->SetHasRoiMask(true);
}

void RoiToolLogic::ToggleMasks()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = ProjectRenderer(project))
        renderer->SetFillCarved(!renderer->GetFillCarved());
    // The menu comes after the flip because its icon and label, and the state captured by the
    // erase button, are read from the renderer.
    RefreshRadialMenu();
    RefreshMaskView(true, false);
}

void RoiToolLogic::ToggleErase(bool masksShown)
{
    m_eraseMode = !m_eraseMode;
    Pulse(kTogglePulse);
    SetEraseButton();
    // `masksShown` is the value from when the menu was built; ToggleMasks rebuilds the menu to
    // keep it current.
    if (RoiToolScene* scene = Scene())
        scene->RefreshMaskDisplay(masksShown, false);
}

void RoiToolLogic::StepMask(bool overlap, bool forward)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    const int top = overlap ? kOverlapMaskIds : kMaskIds;
    // Each project steps from its own id, so a bound project keeps its distance from the current
    // one until one of them wraps.
    auto step = [&](VoxelProject& target) {
        ROIManager& roi = *target.GetROIManager();
        target.SetMaskID(SteppedMaskId(roi.GetMaskID(), top, forward), false);
        roi.SetAreMenusDirty(true, true);
    };
    step(*project);
    Core& core = *m_tool->m_core;
    if (core.HasBoundProject())
        step(*core.GetAttachedProject());
}

void RoiToolLogic::SetSurfacesPrompt(bool show)
{
    if (!show) {
        // Hiding the prompt brings back the menu of the current phase, which takes a project to
        // choose.
        if (Project())
            RefreshRadialMenu();
        return;
    }
    SetButton(Radial::kUp, kCheckIcon, [this] { EndSurfacesPrompt(true); }, "Save Surfaces");
    SetButton(Radial::kDown, kXIcon, [this] { EndSurfacesPrompt(false); }, "Discard Surfaces");
    SetEmpty(Radial::kLeft);
    SetEmpty(Radial::kRight);
}

// Both answers end the run in the same way; only what happens to the meshes differs. Without a
// mesh manager nothing is saved, yet the prompt still closes.
void RoiToolLogic::EndSurfacesPrompt(bool save)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    const std::shared_ptr<MeshSet> meshSet = project->GetMeshSetPtr();
    if (save) {
        if (MeshManager* meshes = project->GetMeshManager())
            meshes->SaveMeshSet(meshSet);
    } else if (meshSet) {
        meshSet->RemovePendingMeshes();
    }
    // While this flag is set MaskEditProject returns null, so clearing it is what lets mask
    // editing go on.
    s_taskRunning = false;
    m_triggerDown = false;
    m_surfacesPrompt = false;
    RefreshRadialMenu();
    RefreshMaskView(true, false);
}

// Clears the same state as answering the prompt, but neither saves nor removes meshes. The flags
// are reset even without a project, since both refresh calls return by themselves in that case.
void RoiToolLogic::OnMenuClosed()
{
    m_triggerDown = false;
    m_surfacesPrompt = false;
    s_taskRunning = false;
    RefreshRadialMenu();
    RefreshMaskView(true, false);
}
