// KeyFrameToolScene: the scene of the key-frame tool, and the base of the
// scenes that step through time with a scroll wheel on the touchpad and
// show a small screen on the controller. It draws the controller as
// DefaultToolScene does, finds the model's "display" node (kept hidden; a
// derived scene shows it only while it draws its picture there) and keeps
// the wheel's touch: a touch of the touchpad starts the wheel's turn at the
// finger's direction, an untouch ends it. Turning the wheel and reading its
// item is left to the derived scene's Update.
//
// Ownership: owned by its tool; the display node points into the scene's
// own model. Thread safety: application thread; loading with the GL context
// current.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/components/ScrollWheel.h"

namespace SB {
class SceneNode;
}

class KeyFrameToolScene : public DefaultToolScene {
public:
    using DefaultToolScene::DefaultToolScene;

    // The base loading, then the "display" node is found (null when the
    // model has none) and hidden.
    void LoadControllerModel(bool isRight) override;
    // The base touch indicator; the touchpad also starts or ends the wheel's
    // touch. Both travel on to the other components (false).
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;

    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
    const ScrollWheel& GetWheel() const { return m_wheel; }
    ScrollWheel& GetWheel() { return m_wheel; }

protected:
    SB::SceneNode* m_displayNode = nullptr;
    ScrollWheel m_wheel{};
};
