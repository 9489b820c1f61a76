// PointTracerLogic: the logic of the point tracer tool. A trigger release
// stores the pointer tip, in project space, as the point of the scene's
// colour at the project's current frame (replacing the frame's point of
// that trace); with the eraser (colour 7) it erases the nearest point of any
// trace and frame within 1 cm in the world. Trigger presses are always
// taken; the action comes with the release. The touchpad's radial menu
// switches the eraser (down), steps the frame (left, right) and shows or
// hides the traces (up, refreshed at each touchpad press). Every update
// draws the preview at the tip: with a trace colour a point, and while the
// trigger is pulled slightly dashed links to the trace's marked neighbours
// of the current frame; with the eraser a red point and a red cross on the
// point it would erase.
//
// The tool is disabled for a project with exactly one frame. Without a
// current volume project (or its point-trace manager) it does nothing.
//
// Ownership: owned by its tool; the scene, the radial menu and the project
// are looked up on each use, and the radial callbacks reach the tool
// through `this`. Thread safety: application thread; Update draws into the
// core's renderer.
#pragma once

#include "tools/ToolComponent.h"

class PointTraceManager;
class PointTracerToolScene;
class RadialMenuComponent;
class VoxelProject;

class PointTracerLogic : public ToolComponent {
public:
    // A point is near the tip within this world distance.
    static constexpr float kNearWorld = 0.01f;
    // The trigger axis above which the links to the neighbours show.
    static constexpr float kLinkTrigger = 0.01f;
    static constexpr float kDashLength = 0.02f;

    using ToolComponent::ToolComponent;

    // The radial menu's fixed directions.
    void Init(const pugi::xml_node& element) override;
    // True for the trigger; a touchpad press refreshes the up button.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // True when the trigger placed a point or tried to erase one.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;
    // A project of a single frame has nothing to trace through.
    bool IsDisabled() override;

    // Back to the colour before the eraser, or on to the eraser.
    void ToggleEraser();
    // Shows the traces of `project` (and of the attached project of a bound
    // pair) when `shown` is false, else hides them.
    void ToggleShowPoints(VoxelProject* project, bool shown);

private:
    // The current project when it is a volume project with a point-trace
    // manager, else null.
    VoxelProject* TracedProject() const;
    PointTracerToolScene* Scene() const;
    RadialMenuComponent* Radial() const;
    void SetEraserButton(bool eraser);
    void InstallFixedButtons();
    void DrawErasePreview(VoxelProject& project, PointTraceManager& traces);
    void DrawTracePreview(VoxelProject& project, PointTraceManager& traces, int colour);
};
