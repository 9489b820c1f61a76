// OnionTrackerToolLogic: the logic of the onion tracker tool, which follows
// objects through the frames of a time series. The trigger on empty space
// starts a new onion series with a point at the pointer tip in the current
// frame and drags that point; on a series' point it drags the point (or, in
// colour-series mode, recolours the point's series); with the eraser (the
// scene's colour 7) it removes the hovered point from its series. A drag
// gives a light pulse for every 0.025 / scale of pointer travel in model
// space; a change of the hovered point gives a pulse while the trigger is
// up. The touchpad's radial menu shows or hides the points, switches the
// eraser and steps the frames.
//
// The series belong to the current project's OnionTrackingManager; the tool
// only edits them. Without a current volume project nothing happens and
// presses are not handled. The tool is disabled on a volume of one frame.
//
// Ownership: owned by its tool; the scene and the radial menu are looked up
// on each use, and the radial callbacks reach the tool through `this`. The
// hovered point is shared with the manager's object scene.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>

#include <memory>

namespace SB {
class Texture;
}

class InteractiveObject;
class OnionTrackerToolScene;
class OnionTrackingManager;
class RadialMenuComponent;
class VoxelProject;

class OnionTrackerToolLogic : public ToolComponent {
public:
    // Model-space travel between two drag pulses, at placement scale 1.
    static constexpr float kDragPulseDistance = 0.025f;
    static constexpr float kDragPulse = 0.5f;
    static constexpr float kPulse = 1.0f;
    // A point is hovered within this many point radii of the tip.
    static constexpr float kHoverRadii = 4.0f;

    using ToolComponent::ToolComponent;
    ~OnionTrackerToolLogic() override;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Labels and actions of the radial menu (the radial component comes
    // before the logic in the tool list); the icons wait for the first
    // update, when a GL context is current.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    // A volume of exactly one frame has nothing to track.
    bool IsDisabled() override;

    bool GetColorSeriesMode() const { return m_colorSeriesMode; }
    void SetColorSeriesMode(bool on) { m_colorSeriesMode = on; }

    // The eraser on, or back to the colour chosen before it; the radial
    // menu's down button follows.
    void ToggleEraser();

    const std::shared_ptr<InteractiveObject>& GetHoveredPoint() const { return m_hoveredPoint; }
    bool IsTriggerDown() const { return m_triggerDown; }
    bool IsDragging() const { return m_dragging; }

private:
    VoxelProject* Project() const;
    OnionTrackingManager* Manager() const;
    OnionTrackerToolScene* Scene() const;
    RadialMenuComponent* Radial() const;
    bool IsRightHand() const;
    // The pointer tip of `controller` in the project's model space.
    glm::vec3 TipInModel(VoxelProject& project, const ControllerPtr& controller) const;
    // The placement's uniform scale (1 without one).
    float ScaleOf(VoxelProject& project) const;
    void PressTrigger(VoxelProject& project, OnionTrackingManager& manager, const ControllerPtr& controller);
    void PressTouchpad(OnionTrackingManager& manager);
    // Takes hold of the hovered point at `tip`: runs its press callback
    // unless it is already pressed.
    void GrabHovered(OnionTrackingManager& manager, const ControllerPtr& controller, const glm::vec3& tip);
    void LoadIcons();
    std::shared_ptr<SB::Texture> Icon(const char* name) const;

    std::shared_ptr<InteractiveObject> m_hoveredPoint;
    glm::vec3 m_lastPulsePosition{0.0f};
    bool m_triggerDown = false;
    bool m_dragging = false;
    bool m_colorSeriesMode = false;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
