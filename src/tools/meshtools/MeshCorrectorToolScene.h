// MeshCorrectorToolScene: the scene of the mesh corrector tool. Besides
// drawing the controller like every DefaultToolScene, it turns the touchpad
// into the wheel that sizes the cutting-plane disc of split mode: a
// DualScrollWheel whose second wheel has 50 items that wrap around, item n
// meaning a disc radius of (n + 1) x 0.0008 in the world (0.0008 to 0.04).
// A fresh scene flips over to that wheel and starts half-way into item 25.
// A touch arms the wheel only after resting 0.3 s, so that a short touch
// stays a swipe or a radial-menu touch; arming cancels the pending swipe. A
// touchpad click never turns the wheel. The pad node of the model
// ("touchpad" on the wand, "thumbstick" on the others) turns with the wheel
// and the indicator's "arrow" flips with it; a model without them is drawn
// without that posing. Without a current project Update does nothing.
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model. Thread safety: application thread, drawing with the GL context
// current.
#pragma once

#include "tools/DualWheelToolScene.h"

class MeshCorrectorToolScene : public DualWheelToolScene {
public:
    static constexpr int kFaceItems = 4;
    static constexpr int kRadiusItems = 50;
    static constexpr int kRadiusWheel = 1;
    // World radius of the disc per item of the radius wheel.
    static constexpr float kRadiusPerItem = 0.0008f;
    // A touch turns the wheel only after resting this long.
    static constexpr float kArmSeconds = 0.3f;

    // Both wheels keep turning after the thumb leaves and the radius wheel
    // wraps around; Init then stops the radius wheel's inertia.
    explicit MeshCorrectorToolScene(Tool* tool);

    // Touchpad touches start and end the touch period; never handled.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // DefaultToolScene::Init, then the wheel settings.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // The disc radius the logic draws and cuts with.
    float GetPlaneRadius() const;
    bool IsArmed() const { return m_wheel.armed; }
};
