/*
 * Lets the user place, drag, recolour and erase tracked points with the pointer tip, and step
 * through the project's frames from the radial menu. Update looks for the point under the tip and
 * keeps it in m_hoveredPoint; a trigger press acts on that point or creates a new series, and the
 * release ends the drag. Positions are compared in model space, so reaches given in world units
 * are divided by the project's scale. The scene holds the chosen colour, and one special colour
 * index stands for the eraser.
 */
#include "tools/annotationtools/OnionTrackerToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/OnionTrackerToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/AnnotationColors.h"
#include "annotations/OnionTrackingManager.h"
#include "app/core/Core.h"
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"
#include "projects/VoxelProject.h"
#include "render/TextureManager.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

namespace {

using Radial = RadialMenuComponent;

constexpr const char* kOnionShowIcon = "show.pvr";
constexpr const char* kOnionHideIcon = "hide.pvr";
constexpr const char* kOnionEraseIcon = "erase.pvr";
constexpr const char* kOnionNewIcon = "new.pvr";
constexpr const char* kOnionNextIcon = "next_icon.pvr";
constexpr const char* kOnionPreviousIcon = "previous_icon.pvr";

void OnionPulse(const ToolComponent::ControllerPtr& controller, float strength)
{
    if (controller)
        controller->Vibrate(strength, 0);
}

// Marks the object pressed, running its press callback only on the first
// press.
void PressOnionPoint(InteractiveObject& object)
{
    if (!object.m_activated)
        object.Activate();
    object.m_activated = true;
}

// The counterpart of PressOnionPoint: a point that is not pressed gets no Deactivate call, so a
// repeated release does nothing more.
void ReleaseOnionPoint(InteractiveObject& object)
{
    if (object.m_activated)
        object.Deactivate();
    object.m_activated = false;
}

} // namespace

OnionTrackerToolLogic::~OnionTrackerToolLogic() = default;

VoxelProject* OnionTrackerToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

// Null without a core or a project, so callers test the result before using it.
OnionTrackingManager* OnionTrackerToolLogic::Manager() const
{
    VoxelProject* project = Project();
    return project ? project->GetOnionTrackingManager().get() : nullptr;
}

OnionTrackerToolScene* OnionTrackerToolLogic::Scene() const
{
    return dynamic_cast<OnionTrackerToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

RadialMenuComponent* OnionTrackerToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

bool OnionTrackerToolLogic::IsRightHand() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

std::shared_ptr<SB::Texture> OnionTrackerToolLogic::Icon(const char* name) const
{
    return TextureManager::GetInstance().GetTexture(name, 1);
}

// Without a placement, world and model space are taken as the same and the tip is returned
// unchanged.
glm::vec3 OnionTrackerToolLogic::TipInModel(VoxelProject& project, const ControllerPtr& controller) const
{
    const glm::vec3 world = GetPointerTipInWorldSpace(controller);
    const ITransformation* placement = project.GetTransformation();
    return placement ? placement->WorldToModel(world) : world;
}

// Update divides by this value, so a missing placement or a scale that is zero, negative or not a
// number gives 1.
float OnionTrackerToolLogic::ScaleOf(VoxelProject& project) const
{
    const ITransformation* placement = project.GetTransformation();
    const float scale = placement ? placement->GetScale() : 1.0f;
    return scale > 0.0f ? scale : 1.0f;
}

// Sets labels and actions only; the icons wait for LoadIcons, and the up entry is filled by
// PressTouchpad because its text depends on the current visibility. The callbacks capture `this`
// and look the project up when clicked, so they act on whichever project is current then.
void OnionTrackerToolLogic::Init(const pugi::xml_node&)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kDown, "Erase Mode");
    radial->SetCallback(Radial::kDown, Radial::kClick, [this] { ToggleEraser(); });
    radial->SetLabel(Radial::kRight, "Next Frame");
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] {
        if (VoxelProject* project = Project())
            project->LoadNextFrame();
    });
    radial->SetLabel(Radial::kLeft, "Previous Frame");
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] {
        if (VoxelProject* project = Project())
            project->LoadPreviousFrame();
    });
}

void OnionTrackerToolLogic::LoadIcons()
{
    if (m_iconsLoaded)
        return;
    // Set before the textures are fetched, so the loading is attempted once and not repeated on
    // each update.
    m_iconsLoaded = true;
    m_eraseIcon = Icon(kOnionEraseIcon);
    m_newIcon = Icon(kOnionNewIcon);
    m_showIcon = Icon(kOnionShowIcon);
    m_hideIcon = Icon(kOnionHideIcon);
    m_nextIcon = Icon(kOnionNextIcon);
    m_previousIcon = Icon(kOnionPreviousIcon);
    if (RadialMenuComponent* radial = Radial()) {
        const OnionTrackerToolScene* scene = Scene();
        // The eraser may have been switched on before the icons were loaded, so the down icon
        // follows the scene's present colour rather than assuming draw mode.
        const bool eraser = scene && scene->GetColorIndex() == OnionTrackerToolScene::kEraserColor;
        radial->SetIcon(Radial::kDown, eraser ? m_newIcon : m_eraseIcon);
        radial->SetIcon(Radial::kRight, m_nextIcon);
        radial->SetIcon(Radial::kLeft, m_previousIcon);
    }
}

bool OnionTrackerToolLogic::IsDisabled()
{
    VoxelProject* project = Project();
    // Stepping between frames needs more than one of them, so a single-frame project disables the
    // tool; having no project does not.
    return project && project->GetFrameCount() == 1;
}

void OnionTrackerToolLogic::ToggleEraser()
{
    OnionTrackerToolScene* scene = Scene();
    if (!Project() || !scene)
        return;
    const bool wasEraser = scene->GetColorIndex() == OnionTrackerToolScene::kEraserColor;
    // Leaving the eraser returns to the colour that was in use before it.
    scene->SetColorIndex(wasEraser ? scene->GetPreviousColorIndex() : OnionTrackerToolScene::kEraserColor);
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // Read back from the scene instead of negating wasEraser, so that the menu shows the index the
    // scene really holds. The entry names the mode that the next click leads to: "Draw Mode" while
    // erasing.
    const bool eraser = scene->GetColorIndex() == OnionTrackerToolScene::kEraserColor;
    if (m_iconsLoaded)
        radial->SetIcon(Radial::kDown, eraser ? m_newIcon : m_eraseIcon);
    radial->SetLabel(Radial::kDown, eraser ? "Draw Mode" : "Erase Mode");
}

bool OnionTrackerToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    OnionTrackingManager* manager = Manager();
    if (!project || !manager)
        return false;
    if (button == VRController::TriggerButton) {
        PressTrigger(*project, *manager, controller);
        return true;
    }
    if (button == VRController::TouchpadButton)
        PressTouchpad(*manager);
    // The touchpad press travels on to the radial menu.
    return false;
}

// Requires m_hoveredPoint to be set, as it is dereferenced here; both callers in PressTrigger test
// it first. From here on Update moves the point until OnButtonRelease ends the drag.
void OnionTrackerToolLogic::GrabHovered(OnionTrackingManager& manager, const ControllerPtr& controller,
                                        const glm::vec3& tip)
{
    m_dragging = true;
    // Drag pulses count the travel from where the point was taken.
    m_lastPulsePosition = tip;
    manager.SetIsDragging(true, IsRightHand());
    PressOnionPoint(*m_hoveredPoint);
    OnionPulse(controller, kPulse);
}

void OnionTrackerToolLogic::PressTrigger(VoxelProject& project, OnionTrackingManager& manager,
                                         const ControllerPtr& controller)
{
    // Stays set until the release, also when the press only recolours or erases; Update uses it to
    // hold back hover pulses and highlight changes.
    m_triggerDown = true;
    const int32_t frame = project.GetCurrentFrameId();
    const glm::vec3 tip = controller ? TipInModel(project, controller) : glm::vec3(0.0f);
    const OnionTrackerToolScene* scene = Scene();
    const int colour = scene ? scene->GetColorIndex() : 0;
    const bool eraser = colour == OnionTrackerToolScene::kEraserColor;
    const InteractivePointPtr hovered = std::dynamic_pointer_cast<InteractivePoint>(m_hoveredPoint);

    // A hovered point takes precedence over creating a series: in colour series mode its series is
    // recoloured, otherwise the point is picked up.
    if (!m_dragging && m_hoveredPoint && !eraser) {
        if (m_colorSeriesMode)
            manager.ChangeSeriesColor(GetOnionColorValue(colour), hovered);
        else
            GrabHovered(manager, controller, tip);
        return;
    }
    // With the eraser the press ends here whether or not a point was hit, so erasing in empty
    // space never creates a series.
    if (eraser) {
        if (m_hoveredPoint) {
            manager.RemovePointFromSeries(frame, hovered);
            OnionPulse(controller, kPulse);
        }
        return;
    }
    manager.CreatePointSeries(frame, tip, GetOnionColorValue(colour));
    const std::shared_ptr<ObjectScene> objects = manager.GetObjectScene();
    // The new point is picked up at once, so one pull of the trigger both creates it and drags it
    // into place.
    m_hoveredPoint = objects ? objects->FindNearestObject(tip, 1.0f) : nullptr;
    if (!m_hoveredPoint) {
        // The new series' handle is always found at the tip; without one
        // there is nothing to drag.
        return;
    }
    GrabHovered(manager, controller, tip);
}

// Rebuilds the up entry at each touchpad press, before the radial menu gets the same press, so its
// label matches the visibility at that moment. With points shown it reads "Hide Points" and its
// click sets them hidden.
void OnionTrackerToolLogic::PressTouchpad(OnionTrackingManager& manager)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    const bool shown = manager.GetShowPoints();
    if (m_iconsLoaded)
        radial->SetIcon(Radial::kUp, shown ? m_hideIcon : m_showIcon);
    radial->SetLabel(Radial::kUp, shown ? "Hide Points" : "Show Points");
    // The captured value fixes the outcome at press time. Two bound projects that differed before
    // the click therefore end up alike, whereas toggling each one would keep them different.
    radial->SetCallback(Radial::kUp, Radial::kClick, [this, shown] {
        Core* core = m_tool->m_core;
        if (!core)
            return;
        // Both projects of a bound pair show alike.
        if (core->HasBoundProject())
            if (VoxelProject* attached = core->GetAttachedProject())
                if (OnionTrackingManager* other = attached->GetOnionTrackingManager().get())
                    other->SetShowPoints(!shown);
        if (OnionTrackingManager* current = Manager())
            current->SetShowPoints(!shown);
    });
}

bool OnionTrackerToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    // Cleared before any project or manager is looked up, so the trigger does not stay marked as
    // held if the project closes during the press.
    m_triggerDown = false;
    if (m_dragging) {
        m_dragging = false;
        // The point is released before the manager updates its world state and learns that this
        // hand has stopped dragging.
        if (m_hoveredPoint)
            ReleaseOnionPoint(*m_hoveredPoint);
        if (OnionTrackingManager* manager = Manager()) {
            manager->UpdateWorldState();
            manager->SetIsDragging(false, IsRightHand());
        }
        OnionPulse(controller, kPulse);
    }
    return true;
}

// Either carries the dragged point along or searches for the one under the tip, never both. That
// keeps a held point from being swapped for a nearer one.
void OnionTrackerToolLogic::Update(float)
{
    VoxelProject* project = Project();
    OnionTrackingManager* manager = Manager();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !manager)
        return;
    // Comes before the controller check, so the icons are loaded even while no controller is
    // present.
    LoadIcons();
    if (!controller)
        return;
    const glm::vec3 tip = TipInModel(*project, controller);
    const float scale = ScaleOf(*project);

    if (m_dragging) {
        // The travel is measured in model units, so the world distance is divided by the scale: at
        // scale 2, a hand movement of 0.1 is 0.05 in the model. The pulses thus feel equally
        // spaced at any zoom.
        if (glm::distance(m_lastPulsePosition, tip) > kDragPulseDistance / scale) {
            m_lastPulsePosition = tip;
            OnionPulse(controller, kDragPulse);
        }
        // The point sits exactly at the tip with an identity rotation; turning the controller does
        // not turn it.
        if (m_hoveredPoint)
            m_hoveredPoint->SetTransform(tip, glm::mat4(1.0f));
    } else {
        const std::shared_ptr<ObjectScene> objects = manager->GetObjectScene();
        std::shared_ptr<InteractiveObject> candidate =
            objects ? objects->FindNearestObject(tip, kHoverRadii * GetOnionPointRadius() / scale) : nullptr;
        // Compared with the previous point before that is replaced below, so the pulse comes once
        // on reaching a new point and not on each update spent over it.
        if (candidate && candidate != m_hoveredPoint && !m_triggerDown)
            OnionPulse(controller, kPulse);
        m_hoveredPoint = std::move(candidate);
    }
    // While the trigger is held without a drag, after erasing or recolouring, the manager's
    // highlight is left alone; it follows the hovered point again after the release.
    if (!m_triggerDown || m_dragging)
        manager->SetHighlightedPoint(std::dynamic_pointer_cast<InteractivePoint>(m_hoveredPoint));
}
