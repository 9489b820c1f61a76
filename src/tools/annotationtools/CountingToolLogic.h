// CountingToolLogic: the logic of the counting tool. With the trigger the
// user places a counting point of the scene's colour at the pointer tip,
// recolours the nearest point or, with the eraser (colour 7), erases it;
// while a proofreading session runs (point manager state 1) the trigger
// adds, moves and erases the session's candidates instead. A point is near
// the tip within 2 cm in the world. The touchpad's radial menu shows and
// hides the points, switches the eraser and, while proofreading, steps
// through the regions. After an automatic count two radial-menu dialogs
// follow, driven by Update from the point manager's flags: choose between
// the previous (cyan) and the new (magenta) result, then save or discard
// the unsaved points. Every update draws the pointer preview, or with the
// eraser a red cross at the tip and on the point it would erase.
//
// An edit re-records the world-state key frame covering the current time.
//
// Without a current project (or its point manager) the tool does nothing
// and reports presses as not handled.
//
// Ownership: owned by its tool; the siblings (scene, menu handler, radial
// menu) and the project are looked up on each use, and the radial
// callbacks reach the tool through `this`.
//
// Thread safety: application thread; Update draws into the core's renderer.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace SB {
class Texture;
}

class CountingPointManager;
class GeometryRenderer;
class CountingToolMenuHandler;
class CountingToolScene;
class ITransformation;
class RadialMenuComponent;
class VoxelProject;

class CountingToolLogic : public ToolComponent {
public:
    // A point is near the tip within this world distance.
    static constexpr float kNearWorld = 0.02f;
    // The eraser's crosses.
    static constexpr float kCrossHalfLength = 0.01f;
    static constexpr float kCrossPointSize = 0.001f;

    using ToolComponent::ToolComponent;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // True for the release of a trigger press the logic took.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Labels the radial menu's centre "Cancel" (the radial component comes
    // before the logic in the tool list).
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // Opens (rebuilding the radial menu) or closes a dialog; closing hands
    // the radial menu a touchpad release, which closes it.
    void SetColourChoiceMode(bool open);
    void SetSaveChoiceMode(bool open);
    bool IsColourChoiceOpen() const { return m_colourChoiceOpen; }
    bool IsSaveChoiceOpen() const { return m_saveChoiceOpen; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    // The tip of the last trigger press in project space.
    const glm::vec3& GetPointerPosition() const { return m_pointer; }

    // Back to the colour before the eraser, or on to the eraser.
    void ToggleEraser();
    void DrawPointerPreview();
    void DrawEraserHighlight();

private:
    VoxelProject* Project() const;
    CountingToolScene* Scene() const;
    CountingToolMenuHandler* Menu() const;
    RadialMenuComponent* Radial() const;
    CountingPointManager* Points() const;
    // The core's renderer while a preview can be drawn (points and a
    // controller), else null.
    GeometryRenderer* PreviewRenderer() const;
    // Icon, label and click of a radial direction; a null click does nothing.
    void SetEntry(RadialMenuComponent& radial, int direction, const char* icon, const std::string& label,
                  std::function<void()> click) const;
    // The nearest proofreading candidate (its id and position), or none.
    bool NearestCandidate(const CountingPointManager& points, const glm::vec3& at,
                          std::pair<int32_t, glm::vec3>& candidate) const;
    void PressTrigger(VoxelProject& project, const ControllerPtr& controller);
    void PressTouchpad(VoxelProject& project);
    void CloseRadial();
    // Sets a dialog's flag; the radial menu to fill when it opens, else
    // null after closing the radial menu.
    RadialMenuComponent* SwitchDialog(bool& flag, bool open);

    bool m_triggerHeld = false;
    glm::vec3 m_pointer{0.0f};
    bool m_saveChoiceOpen = false;
    bool m_colourChoiceOpen = false;
};

// World length of one project-space unit under `placement` (1 without one).
float ProjectToWorldScale(const ITransformation* placement);
