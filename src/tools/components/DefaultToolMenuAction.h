// DefaultToolMenuAction: makes a controller a pointing device on the in-VR
// tablet and the menu display. The nearer of the two that the controller's
// ray meets is the target: the ray moves its cursor, the trigger clicks it
// (with a short pulse on release), the thumb held up or down on the touched
// pad scrolls it every frame and a sideways flick scrolls it once. The menu
// button runs the menu machine's menu action on release. It draws the
// pointer beam to the target (not during a key-frame capture) and, while
// the tutorial runs, labels the buttons the current step names.
//
// Ownership: the tool owns the component. Thread safety: application thread
// only.
#pragma once

#include "tools/ToolComponent.h"

#include "app/vrscene/VirtualDisplay.h"

class DefaultToolMenuAction : public ToolComponent {
public:
    using ToolComponent::ToolComponent;

    // Trigger: presses the target's cursor (consumed when there is a
    // target). Menu button: consumed, nothing else.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Menu button (and id 1): the menu action, consumed. Trigger: pulse and
    // release the target's cursor (consumed when there is a target).
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Hover, beam, tutorial labels, scrolling.
    void Update(float seconds) override;

    // What the tool's controller points at.
    struct Target {
        MenuViewIntersection tabletHit;
        MenuViewIntersection displayHit;
        bool onTablet = false;
        bool onDisplay = false;

        bool Any() const { return onTablet || onDisplay; }
        const MenuViewIntersection& Hit() const { return onTablet ? tabletHit : displayHit; }
    };
    Target FindTarget() const;

    bool IsFlickArmed() const { return m_flickArmed; }

private:
    void Scroll(const Target& target, float amount);
    void DrawTutorialLabels(const ControllerPtr& controller);

    bool m_flickArmed = false;
};
