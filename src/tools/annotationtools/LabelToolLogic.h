// LabelToolLogic: the logic of the label tool, which pins instances of the
// current project's text labels (LabelManager) into the volume and erases
// them. Every frame it previews the current label as a billboard at the
// pointer tip; a touchpad wheel of 8 items sizes it (item n is n x 0.00025
// in the world, the largest at wheel index 0; item 3 until the wheel is
// first turned) but is not turned while the pad is pressed, so a radial
// click does not resize the label. A trigger release places an instance at
// the tip, or in erase mode removes the nearest instance within 0.1 in the
// world; either way the hand gets a pulse.
//
// The radial menu: up shows or hides every label ("showLabels", saved),
// down switches erase mode, right and left step through the labels
// (wrapping; 0 when the project has none).
//
// Without a current project the trigger release does nothing but is still
// taken, and no preview but the eraser's cross is drawn.
//
// Ownership: owned by its tool; the project is looked up on each use, and
// the radial callbacks reach the tool through `this`. Thread safety:
// application thread; Update draws into the core's renderer.
#pragma once

#include "tools/ToolComponent.h"
#include "tools/components/ScrollWheel.h"

class LabelManager;
class RadialMenuComponent;
class VoxelProject;

class LabelToolLogic : public ToolComponent {
public:
    static constexpr int kWheelItems = 8;
    static constexpr int kStartSizeItem = 3;
    // World size of the preview per size item.
    static constexpr float kSizePerItem = 0.00025f;
    static constexpr float kPulse = 2.0f;

    using ToolComponent::ToolComponent;

    // The wheel at the middle of its last item and the radial menu.
    void Init(const pugi::xml_node& element) override;
    // Never handled; a touchpad press puts the icons on the radial menu.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // True for the trigger.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // True for a touchpad touch with a project: the wheel follows it.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    // The radial actions; each does nothing without a project.
    void ToggleShowLabels();
    void ToggleEraseMode();
    void NextLabel();
    void PreviousLabel();

    int GetCurrentLabel() const { return m_currentLabel; }
    int GetSizeItem() const { return m_sizeItem; }
    float GetLabelSize() const { return m_labelSize; }
    bool IsEraseMode() const { return m_eraseMode; }
    const ScrollWheel& GetWheel() const { return m_wheel; }

private:
    VoxelProject* Project() const;
    RadialMenuComponent* Radial() const;
    void DrawErasePreview();
    void DrawLabelPreview(VoxelProject& project, const glm::vec3& tip);

    int m_currentLabel = 0;
    float m_labelSize = kStartSizeItem * kSizePerItem;
    int m_sizeItem = kStartSizeItem;
    ScrollWheel m_wheel{};
    bool m_eraseMode = false;
};
