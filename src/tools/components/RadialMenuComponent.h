// RadialMenuComponent: turns a controller's touchpad or thumbstick into a
// five-way radial menu (up, down, left, right, centre) shown on the hand's
// radial view of the menu display (view 4 left, 5 right). The tool fills it
// with icons, labels and callbacks; the component follows the thumb,
// highlights the touched direction and fires enter, leave, hover and click
// for it. It tells the session whether the hand's menu is open.
//
// Settings read at the moment of use: "demoMode" (touchpad presses neither
// open the menu nor reset the direction; releases still click) and
// "easierTouchpadControls" (an open menu is clicked by releasing a touchpad
// or trigger press that began while it was open; once a direction is
// active, small deflections keep choosing among the four directions).
//
// Ownership: the tool owns the component; the component owns its copy of
// the hand's radial tree, which the menu machine shows (not owns) after
// ActivateForHand. The callbacks are the tool's and must not outlive it.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class GUIElement;
class VirtualDisplay;

namespace SB {
class Texture;
}

class RadialMenuComponent : public ToolComponent {
public:
    enum Direction : int { kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kCenter = 4, kNone = 5 };
    enum Event : int { kEnter = 0, kLeave = 1, kClick = 2, kHover = 3 };
    using Callback = std::function<void()>;

    // Clones the hand's radial tree from the menu machine (none without one).
    explicit RadialMenuComponent(Tool* tool);
    ~RadialMenuComponent() override;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    // Replaces the event's callback for the direction. Event numbers other
    // than 0 to 3 and empty callbacks are ignored.
    void SetCallback(int direction, int event, Callback callback);
    // Puts the texture on the direction's button (a material of its own per
    // call) and shows this menu for the tool's hand.
    void SetIcon(int direction, std::shared_ptr<SB::Texture> texture);
    void SetLabel(int direction, const std::string& text) { m_labels[direction] = text; }
    // Icon (a texture file of the texture folder; "blank.pvr", logged, when
    // it is missing), label and click callback of a direction at once; a
    // null click replaces the old one with one that does nothing.
    void SetEntry(int direction, const char* icon, const std::string& label, Callback click);
    // "" when none was set.
    std::string GetLabel(int direction) const;
    // Makes this menu the one the menu machine shows for the hand.
    void ActivateForHand(bool isRight);
    // The direction's button in "AccentSolid", every other one dark grey.
    void HighlightDirection(int direction);
    // The direction of a touch at (x, y) (see the top of this file).
    int GetDirection(float x, float y) const;

    int GetCurrentDirection() const { return m_direction; }
    GUIElement* GetRadialElement() const { return m_radialElement.get(); }

private:
    // Calls the callback of `event` stored for the current direction.
    void Fire(int event);
    void Click(const ControllerPtr& controller, int view);
    int ViewOf(const ControllerPtr& controller) const;
    VirtualDisplay* Display() const;
    bool IsRightHand(const ControllerPtr& controller) const;

    int m_direction = kNone;
    std::map<int, Callback> m_onEnter;
    std::map<int, Callback> m_onLeave;
    std::map<int, Callback> m_onClick;
    std::map<int, Callback> m_onHover;
    std::map<int, std::string> m_labels;
    std::unique_ptr<GUIElement> m_radialElement;
    bool m_touchpadPressed = false;
    bool m_triggerPressed = false;
};

// "_up" 0, "_down" 1, "_left" 2, "_right" 3, "_center" 4, anything else 5;
// the text must equal the suffix exactly.
int ParseDirectionSuffix(const std::string& suffix);
