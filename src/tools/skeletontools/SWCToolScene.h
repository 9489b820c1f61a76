// SWCToolScene: the scene of the skeleton tracing tool. Besides drawing the
// controller like every DefaultToolScene, it owns the touchpad wheel that
// sets the tracing cursor's radius: a DualScrollWheel whose second wheel has
// 50 items, item n meaning a cursor radius of n x 0.003 in the world. A
// touch arms the wheel after 0.3 s (so a short touch or a click changes no
// radius); while the touchpad is touched the radius a node placed now would
// get floats above the controller as a label. The pad node of the model
// ("touchpad" on the wand, "thumbstick" on the others) turns with the wheel,
// and the indicator's "arrow" flips with it; a model without them is drawn
// without that posing.
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model. Thread safety: application thread, drawing with the GL context
// current.
#pragma once

#include "tools/DualWheelToolScene.h"

#include <memory>

class SWCToolScene : public DualWheelToolScene {
public:
    static constexpr int kFaceItems = 4;
    static constexpr int kRadiusItems = 50;
    static constexpr int kRadiusWheel = 1;
    // A touch turns the wheel only after resting this long.
    static constexpr float kArmSeconds = 0.3f;

    using DualWheelToolScene::DualWheelToolScene;

    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // DefaultToolScene::Init, then the wheel turns over to the radius face.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // The radius wheel's item, 1 to 50.
    int GetRadiusItem() const { return m_wheel.index[kRadiusWheel] + 1; }
    // Puts the radius wheel in the middle of item n and voids a swipe.
    void SetRadiusItem(int item);

    bool IsArmed() const { return m_armed; }

private:
    bool RadiusLocked() const;
    void CancelSwipe();
    void DrawRadiusLabel();

    float m_touchSeconds = 0.0f;
    ControllerPtr m_touchController;
    bool m_armed = false;
};
