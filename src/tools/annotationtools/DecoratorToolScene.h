// DecoratorToolScene: the scene of the decorator tool. Besides drawing the
// controller like every DefaultToolScene it owns the colour of new arrows
// and boxes (seven colours; 7 is the eraser, which keeps the colour), draws
// the live preview of the shape being made (a dashed arrow with its head at
// the start point, or a dashed wire box, from the start point to the
// pointer tip), the sphere cursor of the idle states and the eraser's red
// cross, and turns the touchpad into the thickness wheel: a DualScrollWheel
// whose second wheel has 50 items, item n meaning a radius of
// (n + 1) x 0.0004 in the world. A touch arms the wheel only after 0.3 s, so
// that a short touch stays a swipe or a radial-menu touch; arming cancels a
// pending swipe. The pad node of the model ("touchpad" on the wand,
// "thumbstick" on the others) turns with the wheel, and the indicator's
// "arrow", when the model has one, flips with it.
//
// The preview and cursors are drawn into the current project's front
// renderer in its model space, every commit also recorded in the user
// geometry stream. Without a current project Update does nothing at all.
//
// The logic (DecoratorToolLogic) drives the preview through the small
// setters below; the menu (DecoratorToolMenuHandler) sets the colour.
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model. Thread safety: application thread, drawing with the GL context
// current.
#pragma once

#include "tools/DualWheelToolScene.h"

#include <glm/vec4.hpp>

class DecoratorToolScene : public DualWheelToolScene {
public:
    static constexpr int kFaceItems = 4;
    static constexpr int kThicknessItems = 50;
    static constexpr int kThicknessWheel = 1;
    // The thickness a fresh tool starts with.
    static constexpr int kStartThicknessItem = 25;
    // World radius per thickness item.
    static constexpr float kRadiusPerItem = 0.0004f;
    // A touch turns the wheel only after resting this long.
    static constexpr float kArmSeconds = 0.3f;
    static constexpr int kEraserColour = 7;
    // Alpha of the previews and cursors.
    static constexpr int kPreviewAlpha = 100;

    using DualWheelToolScene::DualWheelToolScene;

    // Touchpad touches arm and disarm the wheel; never handled.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // DefaultToolScene::Init, then the wheel turns over to the thickness
    // face, the thickness at item 25 and the colour red.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // 0 to 6 set the colour (and its preview colour of alpha 100); 7, the
    // eraser, changes nothing; any other index is stored and keeps the
    // colours.
    void SetColorIndex(int index);
    int GetColorIndex() const { return m_colorIndex; }
    glm::ivec4 GetColor() const { return m_color; }
    glm::ivec4 GetAlternativeColor() const { return m_alternativeColor; }
    // The world radius of new decorations: (thickness item + 1) x 0.0004.
    float GetRadius() const;
    int GetThicknessItem() const { return m_wheel.index[kThicknessWheel]; }

    // The previews start at `p` (model space); only one shows at a time.
    void StartArrowPreview(const glm::vec4& p);
    void StartBoxPreview(const glm::vec4& p);
    void ClearPreview();
    void SetEndPoint(const glm::vec4& p) { m_endPoint = p; }
    // The project's scale factor when the shape was started: the preview's
    // thickness follows later changes of the scale relative to it.
    void SetScaleAtStart(float scale) { m_scaleAtStart = scale; }
    void SetIdleCursor(bool on) { m_idleCursor = on; }
    void SetEraseCursor(bool on) { m_eraseCursor = on; }

    bool IsArrowPreview() const { return m_arrowPreview; }
    bool IsBoxPreview() const { return m_boxPreview; }
    bool IsIdleCursor() const { return m_idleCursor; }
    bool IsEraseCursor() const { return m_eraseCursor; }
    bool IsWheelEngaged() const { return m_wheelEngaged; }
    const glm::vec4& GetStartPoint() const { return m_startPoint; }
    const glm::vec4& GetEndPoint() const { return m_endPoint; }

private:
    void DrawPreview();
    void EngageWheel(float seconds);

    float m_touchTime = 0.0f;
    ControllerPtr m_touchController;
    bool m_wheelEngaged = false;
    bool m_arrowPreview = false;
    bool m_boxPreview = false;
    bool m_idleCursor = false;
    bool m_eraseCursor = false;
    float m_scaleAtStart = 1.0f;
    int m_colorIndex = 0;
    glm::vec4 m_endPoint{0.0f};
    glm::vec4 m_startPoint{0.0f};
    glm::ivec4 m_color{0};
    glm::ivec4 m_alternativeColor{0};
};
