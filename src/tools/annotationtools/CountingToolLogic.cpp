/*
 * Turns trigger and touchpad input into edits of the project's counting points and draws the
 * matching preview at the pointer. PressTrigger adds, moves, recolours or erases points, depending
 * on the manager's state and the scene's colour, while PressTouchpad fills the radial menu for
 * that same state. Update opens and closes two radial dialogs, one to compare point lists and one
 * to save points, from what the point manager reports. While a dialog is open outside
 * proofreading, presses are left alone, so that the dialog keeps its radial entries.
 */
#include "tools/annotationtools/CountingToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "app/core/Core.h"
#include "app/hud/HUD.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

namespace {

constexpr int kProofreading = 1;
// The radial-menu views of the virtual display: left and right hand.
constexpr int kLeftRadialView = 4;
constexpr int kRightRadialView = 5;
const glm::ivec4 kRed(255, 0, 0, 255);

using Radial = RadialMenuComponent;

glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p)
{
    // The 1 in w lets the matrix's translation count. The resulting w is dropped without a
    // division, so the matrix has to be affine.
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

// A direction that does nothing: blank icon, no label.
constexpr const char* kBlank = "blank.pvr";

} // namespace

float ProjectToWorldScale(const ITransformation* placement)
{
    if (!placement)
        return 1.0f;
    // The length of the first matrix column is the scale along x and stands for all axes, so the
    // placement is expected to scale uniformly. A column of (0, 2, 0) gives 2. A zero column gives
    // 1, because callers divide by the result.
    const float scale = glm::length(glm::vec3(placement->GetTransform()[0]));
    return scale > 0.0f ? scale : 1.0f;
}

VoxelProject* CountingToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

CountingToolScene* CountingToolLogic::Scene() const
{
    // The cast gives null when the tool's scene is of another type, so callers have to test the
    // result.
    return dynamic_cast<CountingToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

CountingToolMenuHandler* CountingToolLogic::Menu() const
{
    return dynamic_cast<CountingToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>());
}

RadialMenuComponent* CountingToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void CountingToolLogic::SetEntry(RadialMenuComponent& radial, int direction, const char* icon,
                                 const std::string& label, std::function<void()> click) const
{
    radial.SetEntry(direction, icon, label, std::move(click));
}

CountingPointManager* CountingToolLogic::Points() const
{
    VoxelProject* project = Project();
    return project ? project->GetCountingPointManager() : nullptr;
}

void CountingToolLogic::Init(const pugi::xml_node&)
{
    // The icons are fetched from the texture cache when a menu is built:
    // the tool list is read before any GL context is current.
    if (RadialMenuComponent* radial = Radial())
        radial->SetLabel(Radial::kCenter, "Cancel");
}

bool CountingToolLogic::NearestCandidate(const CountingPointManager& points, const glm::vec3& at,
                                         std::pair<int32_t, glm::vec3>& candidate) const
{
    // The candidate is written even when the answer is false, so its position may be used only
    // after testing the result.
    candidate = points.GetNearestProofPoint(at);
    // The manager answers a temporary point at the origin when it has no
    // candidate at all; that must not be moved or erased.
    if (candidate.first == CountingPointManager::kTempPointID)
        return points.GetTempPointCount() > 0;
    return candidate.first != -1;
}

bool CountingToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    CountingPointManager* points = Points();
    if (!points || !controller)
        return false;
    // With a dialog open in state 0, the trigger must not set points and PressTouchpad must not
    // replace the dialog's entries.
    if ((m_saveChoiceOpen || m_colourChoiceOpen) && points->GetState() == 0)
        return false;
    if (button == VRController::TriggerButton) {
        PressTrigger(*project, controller);
        return true;
    }
    // The entries are rewritten but the press is not taken, since the radial menu still has to
    // open on it.
    if (button == VRController::TouchpadButton)
        PressTouchpad(*project);
    return false;
}

bool CountingToolLogic::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (!Project() || button != VRController::TriggerButton)
        return false;
    // Only the release of a press the logic took: one it left (an open
    // dialog) belongs to the component that took it.
    const bool held = m_triggerHeld;
    // Cleared before the answer is given, so a second release without a new press is not taken.
    m_triggerHeld = false;
    return held;
}

void CountingToolLogic::PressTrigger(VoxelProject& project, const ControllerPtr& controller)
{
    CountingPointManager& points = *project.GetCountingPointManager();
    const ITransformation* placement = project.GetTransformation();
    // The tip is read once per press: search, distance test and insertion all work on this one
    // position.
    m_pointer = GetPointerTipInProjectSpace(controller);
    m_triggerHeld = true;
    // kNearWorld is a world distance, while the points are in project space. At a project scale of
    // 2 the limit is halved, which keeps the reach in the world the same.
    const float near = kNearWorld / ProjectToWorldScale(placement);
    // A non-zero touchpad state forces a new point where a nearby one would otherwise be moved or
    // recoloured.
    const bool padInUse = controller->GetButtonStates()[VRController::TouchpadButton] != 0;
    const CountingToolScene* scene = Scene();
    const int colour = scene ? scene->GetColour() : 0;
    const bool eraser = colour == CountingToolScene::kEraserColour;

    if (points.GetState() == kProofreading) {
        std::pair<int32_t, glm::vec3> candidate;
        // The distance is measured only if there is a candidate, as the position has no meaning
        // without one.
        const bool isNear =
            NearestCandidate(points, m_pointer, candidate) && glm::distance(candidate.second, m_pointer) < near;
        if (eraser) {
            if (isNear)
                points.EraseProofPoint(candidate.second, candidate.first);
        } else if (!isNear || padInUse) {
            points.AddTempPoint(m_pointer);
        } else if (candidate.first == CountingPointManager::kTempPointID) {
            // A temporary point is passed on by its position, because kTempPointID does not tell
            // one such point from another.
            points.MoveProofPoint(candidate.second, m_pointer);
        } else {
            // The counted point moves to the tip and keeps its colour.
            const CountingPointManager::ColorPoint counted = points.GetNearestPoint(m_pointer);
            // The old point was looked up and copied before this insertion; a lookup afterwards
            // would find the new point at the tip and erase that one.
            points.InsertPoint(m_pointer, counted.color);
            points.ErasePoint(counted);
        }
    } else {
        const CountingPointManager::ColorPoint nearest = points.GetNearestPoint(m_pointer);
        // An id of -1 means that no point was found, so the distance is not computed for it.
        const bool isNear = nearest.uniqueID != -1 && glm::distance(nearest.position, m_pointer) < near;
        if (eraser) {
            if (isNear)
                points.ErasePoint(nearest);
        } else if (!isNear || nearest.color == colour || padInUse) {
            // Reached when no point is near, when the nearest already has this colour, or when the
            // pad is in use. With colour 2 selected, a press beside a point of colour 2 adds a
            // second point, while one beside a point of colour 1 turns that point into colour 2.
            points.InsertPoint(m_pointer, colour);
        } else {
            // Recoloured in place: a new point (and id) where the old one was.
            points.InsertPoint(nearest.position, colour);
            points.ErasePoint(nearest);
        }
    }
    // Comes after the edit, so the key frame is updated with the points already changed. m_core
    // needs no test here, since the project was found through it.
    if (KeyFrameManager* keyFrames = m_tool->m_core->GetKeyFrameManager())
        keyFrames->UpdateWorldStateKeyFrame();
}

void CountingToolLogic::PressTouchpad(VoxelProject& project)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // The entries are written anew on each press, because icons, labels and captured values fit
    // only the state at that moment.
    CountingPointManager& points = *project.GetCountingPointManager();
    const CountingToolScene* scene = Scene();
    const bool eraser = scene && scene->GetColour() == CountingToolScene::kEraserColour;
    const char* eraserIcon = eraser ? "new.pvr" : "erase.pvr";
    const char* eraserLabel = eraser ? "Draw Mode" : "Erase Mode";

    if (points.GetState() == kProofreading) {
        // The callbacks look up the project when clicked, as it may have changed or closed since
        // the menu was filled.
        SetEntry(*radial, Radial::kRight, "next_icon.pvr", "Next Region", [this] {
            VoxelProject* current = Project();
            CountProofreader* proofreader = current ? current->GetCountProofreader() : nullptr;
            // A true answer from NextRegion means the session goes on; false leads to the closing
            // message and the confetti.
            if (!proofreader || proofreader->NextRegion())
                return;
            Core* core = m_tool->m_core;
            if (HUD* hud = core->GetHUD())
                hud->ShowMessage("Finished! Use menu to save.", 3000);
            if (ConfettiManager* confetti = core->GetConfettiManager())
                confetti->LaunchParty();
        });
        SetEntry(*radial, Radial::kLeft, "previous_icon.pvr", "Previous Region", [this] {
            VoxelProject* current = Project();
            if (CountProofreader* proofreader = current ? current->GetCountProofreader() : nullptr)
                proofreader->PreviousRegion();
        });
        // Blanked because "Show Points" or "Hide Points" may still stand here from counting.
        SetEntry(*radial, Radial::kUp, kBlank, "", nullptr);
        SetEntry(*radial, Radial::kDown, eraserIcon, eraserLabel, [this] { ToggleEraser(); });
        return;
    }

    // Both values are read now and captured, so a click sets the opposite of what its label
    // showed. A bound pair ends up with equal settings even if the two projects differed before.
    const bool shown = points.GetShowCount();
    const bool outside = points.GetShowOutsideROI();
    // Both projects of a bound pair show alike.
    const auto forEachProject = [this](auto&& change) {
        Core* core = m_tool->m_core;
        if (core->HasBoundProject())
            if (VoxelProject* attached = core->GetAttachedProject())
                change(*attached->GetCountingPointManager());
        if (CountingPointManager* current = Points())
            change(*current);
    };
    // forEachProject is copied into the callbacks, because the local variable ends with this call
    // while the click comes later.
    SetEntry(*radial, Radial::kUp, shown ? "hide.pvr" : "show.pvr", shown ? "Hide Points" : "Show Points",
             [forEachProject, shown] {
                 forEachProject([shown](CountingPointManager& m) { m.SetShowCount(!shown); });
             });
    SetEntry(*radial, Radial::kLeft, outside ? "Counting_HIDEOutsideROI.pvr" : "Counting_SHOWOutsideROI.pvr",
             outside ? "Hide Points Outside ROI" : "Show Points Outside ROI", [this, forEachProject, outside] {
                 forEachProject([outside](CountingPointManager& m) { m.SetShowOutsideROI(!outside); });
                 // The menu handler keeps a checked state for the same setting, which has to
                 // follow a change made here.
                 if (CountingToolMenuHandler* menu = Menu())
                     menu->SetShowOutsideROIChecked(!outside);
             });
    SetEntry(*radial, Radial::kDown, eraserIcon, eraserLabel, [this] {
        // The toggle comes first, so that the menu is given the colour the scene ended up with, be
        // it the eraser or the restored one.
        ToggleEraser();
        if (CountingToolMenuHandler* menu = Menu(); menu && Scene())
            menu->SelectColour(Scene()->GetColour());
    });
    // Nothing to the right while counting: a "Next Region" left from a
    // finished session must not step it again.
    SetEntry(*radial, Radial::kRight, kBlank, "", nullptr);
}

void CountingToolLogic::ToggleEraser()
{
    CountingToolScene* scene = Scene();
    if (!Project() || !scene)
        return;
    // Erasing is a colour value and not a separate mode, so leaving it needs the previous colour
    // from the scene.
    if (scene->GetColour() == CountingToolScene::kEraserColour)
        scene->RestorePreviousColour();
    else
        scene->SetColour(CountingToolScene::kEraserColour);
}

void CountingToolLogic::CloseRadial()
{
    // Closes the menu by handing it a touchpad release that the user did not make; without a
    // controller nothing is sent.
    if (RadialMenuComponent* radial = Radial(); radial && m_tool->m_controller)
        radial->OnButtonRelease(m_tool->m_controller, nullptr, VRController::TouchpadButton);
}

RadialMenuComponent* CountingToolLogic::SwitchDialog(bool& flag, bool open)
{
    // The flag is set even if the tool has no radial menu, which keeps Update from opening the
    // dialog again in each frame. A null result tells the caller there are no entries to fill,
    // either because the dialog was closed or because the menu is missing.
    flag = open;
    if (open)
        return Radial();
    CloseRadial();
    return nullptr;
}

void CountingToolLogic::SetColourChoiceMode(bool open)
{
    RadialMenuComponent* radial = SwitchDialog(m_colourChoiceOpen, open);
    if (!radial)
        return;
    const auto choose = [this](bool keepNew) {
        // Manager and list are tested again at the click, since the lists may be gone by the time
        // the user answers.
        CountingPointManager* points = Points();
        if (points && points->GetDrawLastTempPoints())
            points->ChooseTempPointsList(keepNew);
    };
    SetEntry(*radial, Radial::kLeft, "checkMarkCyan.pvr", "Cyan Points", [choose] { choose(false); });
    SetEntry(*radial, Radial::kRight, "checkMarkMagenta.pvr", "Magenta Points", [choose] { choose(true); });
    // Up and down are blanked so that entries from the counting menu cannot be clicked while the
    // question is open.
    SetEntry(*radial, Radial::kUp, kBlank, "", nullptr);
    SetEntry(*radial, Radial::kDown, kBlank, "", nullptr);
}

void CountingToolLogic::SetSaveChoiceMode(bool open)
{
    RadialMenuComponent* radial = SwitchDialog(m_saveChoiceOpen, open);
    if (!radial)
        return;
    const auto finish = [this](bool save) {
        CountingPointManager* points = Points();
        if (!points || !points->GetDrawTempPoints())
            return;
        // Saving and discarding differ only in this argument; both reset the auto counter
        // afterwards. Project() is not tested, because Points() would have been null without one.
        points->ClearTempPoints(save);
        Project()->ResetAutoCounter();
    };
    SetEntry(*radial, Radial::kUp, "checkMark.pvr", "Save Points", [finish] { finish(true); });
    SetEntry(*radial, Radial::kDown, "x.pvr", "Discard Points", [finish] { finish(false); });
    SetEntry(*radial, Radial::kLeft, kBlank, "", nullptr);
    SetEntry(*radial, Radial::kRight, kBlank, "", nullptr);
}

void CountingToolLogic::Update(float)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    if (!project) {
        // The dialogs end with the project. Both radial views are hidden directly, since the end
        // of this method may have shown either of them.
        m_saveChoiceOpen = false;
        m_colourChoiceOpen = false;
        if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr) {
            display->SetViewVisible(kRightRadialView, false);
            display->SetViewVisible(kLeftRadialView, false);
        }
        return;
    }
    CountingPointManager* points = project->GetCountingPointManager();
    const bool proofreading = points && points->GetState() == kProofreading;
    // The flags are cleared without SwitchDialog, so no touchpad release is sent to the radial
    // menu, and the closing branches below are not entered either.
    if (proofreading) {
        m_saveChoiceOpen = false;
        m_colourChoiceOpen = false;
    }
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // A running capture skips the rest of the method: the preview as well as the dialogs and their
    // messages.
    if (!points || (keyFrames && keyFrames->GetIsCapturing()))
        return;

    const CountingToolScene* scene = Scene();
    if (scene && scene->GetColour() == CountingToolScene::kEraserColour)
        DrawEraserHighlight();
    else
        DrawPointerPreview();

    HUD* hud = core->GetHUD();
    // The first frame that sees the lists opens the dialog; the question follows from the next
    // frame on and is repeated while the dialog stays open.
    if (points->GetDrawLastTempPoints() && !proofreading) {
        if (m_colourChoiceOpen) {
            if (hud)
                hud->ShowPersistentMessage("Which color looks better?");
        } else {
            SetColourChoiceMode(true);
        }
    } else if (!points->GetDrawLastTempPoints() && m_colourChoiceOpen) {
        // The two buttons do not close the dialog themselves. It is closed here, once the manager
        // no longer reports the lists as drawn.
        SetColourChoiceMode(false);
    }

    // The save question waits for the colour choice, because both use the same four radial
    // directions. If the colour choice was closed just above, the save dialog can open in this
    // same frame.
    if (!m_colourChoiceOpen) {
        if (points->GetDrawTempPoints() && !proofreading) {
            if (m_saveChoiceOpen) {
                if (hud && points->GetTempPointCount() > 0)
                    hud->ShowPersistentMessage("Would you like to save these points?");
            } else {
                SetSaveChoiceMode(true);
                // With no temporary points the dialog still opens, but this hint appears once, on
                // opening, in place of the question.
                if (hud && points->GetTempPointCount() == 0)
                    hud->ShowMessage("Please adjust shader settings and try again.", 3000);
            }
        } else if (!points->GetDrawTempPoints() && m_saveChoiceOpen) {
            SetSaveChoiceMode(false);
        }
    }

    const ControllerPtr& controller = m_tool->m_controller;
    // Repeated in each frame while a dialog is open, with the view picked by the controller's
    // current hand.
    if ((m_colourChoiceOpen || m_saveChoiceOpen) && controller)
        if (VirtualDisplay* display = core->GetVirtualDisplay())
            display->SetViewVisible(controller->GetIsRight() ? kRightRadialView : kLeftRadialView, true);
}

GeometryRenderer* CountingToolLogic::PreviewRenderer() const
{
    GeometryRenderer* renderer = m_tool->m_core ? m_tool->m_core->GetGeometryRenderer() : nullptr;
    // One test for both drawing methods: a renderer comes back only with core, project, point
    // manager and controller present, so they use these without testing again.
    return Points() && m_tool->m_controller ? renderer : nullptr;
}

void CountingToolLogic::DrawPointerPreview()
{
    GeometryRenderer* renderer = PreviewRenderer();
    if (!renderer)
        return;
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    const CountingPointManager* points = Points();
    const ControllerPtr& controller = m_tool->m_controller;
    const CountingToolScene* scene = Scene();
    const glm::ivec3 colour = CountingPointManager::GetColorByID(scene ? scene->GetColour() : 0);
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // If the core has no sync, this local one takes the commits, which spares both branches below
    // a null test. It has to live as long as the reference, hence its place in the same scope.
    UserGeometrySync sink;
    UserGeometrySync& sync = core->GetUserGeometrySync() ? *core->GetUserGeometrySync() : sink;
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    const CountingToolMenuHandler* menu = Menu();
    if (menus && menus->IsMenuOpen() && menu && menu->GetTab() == CountingToolMenuHandler::kAutomatedTab) {
        // The size of the automatic count's kernel.
        const float size = ProjectToWorldScale(project->GetTransformation()) *
                           ConfigManager::GetFloatVariable("autoCountKernel") * 0.5f;
        // The kernel is given in project units, so half of it is scaled to world units to match
        // the tip: a kernel of 8 at a project scale of 0.01 gives 0.04.
        renderer->AddVertex(tip, size, colour);
        sync.CommitPoints();
        renderer->CommitSWCSpheres();
    } else {
        renderer->AddVertex(tip, points->GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier"),
                            colour);
        sync.CommitPoints();
        renderer->CommitPoints();
    }
}

void CountingToolLogic::DrawEraserHighlight()
{
    GeometryRenderer* renderer = PreviewRenderer();
    if (!renderer)
        return;
    UserGeometrySync* sync = m_tool->m_core->GetUserGeometrySync();
    VoxelProject* project = Project();
    const CountingPointManager* points = Points();
    const ControllerPtr& controller = m_tool->m_controller;
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // This cross marks the tip itself, even when no point is near enough to be erased.
    renderer->DrawCross(sync, tip, kCrossHalfLength, kCrossPointSize, kRed);

    const ITransformation* placement = project->GetTransformation();
    // The same tip again, now in project space: the search compares it with stored points, while
    // drawing needs world space.
    const glm::vec3 at = GetPointerTipInProjectSpace(controller);
    bool found = false;
    glm::vec3 position(0.0f);
    // Uses the same lookups and the same limit as PressTrigger, so the second cross marks the
    // point that a trigger press would erase. A change to the choice in one method has to be made
    // in the other too.
    if (points->GetState() == kProofreading) {
        std::pair<int32_t, glm::vec3> candidate;
        found = NearestCandidate(*points, at, candidate);
        position = candidate.second;
    } else {
        const CountingPointManager::ColorPoint nearest = points->GetNearestPoint(at);
        found = nearest.uniqueID != -1;
        position = nearest.position;
    }
    // The position counts only if a point was found. It is in project space and goes through the
    // placement before drawing, or is taken as it stands when there is no placement.
    if (found && glm::distance(position, at) < kNearWorld / ProjectToWorldScale(placement))
        renderer->DrawCross(sync, placement ? Apply(placement->GetTransform(), position) : position, kCrossHalfLength,
                            kCrossPointSize, kRed);
}
