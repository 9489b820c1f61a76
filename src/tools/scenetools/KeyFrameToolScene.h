// KeyFrameToolScene: the scene of the key-frame tool, and the base of the
// scenes that step through time with a scroll wheel on the touchpad and
// show a small screen on the controller. It draws the controller as
// DefaultToolScene does, finds the model's "display" node (kept hidden; it
// shows only in the pass that draws the screen's picture on it) and keeps
// the wheel's touch: a touch of the touchpad starts the wheel's turn at the
// finger's direction, an untouch ends it. Both travel on to the other
// components, so the radial menu still sees its touch and untouch.
//
// The key-frame tool's own wheel has 12 items and wraps: each change of
// item moves the key-frame manager's time by 100 ms, forward when the wheel
// turns clockwise (to a lower item, or from 0 to 11), and applies the state
// at the new time; with the logic's move flag set the key frame under the
// cursor moves with it instead. The screen (150 x 75) shows the time in
// seconds and the number of the key frame under the cursor.
//
// The screen's framebuffer and program are made by the first update or
// draw that needs them, with the GL context current (Init runs before one
// is).
//
// Ownership: owned by its tool; the display node points into the scene's
// own model. Thread safety: application thread; loading and drawing with
// the GL context current.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/components/ScrollWheel.h"

#include "render/FBO.h"

#include <string>

namespace SB {
class SceneNode;
class Shader;
}

class KeyFrameManager;

class KeyFrameToolScene : public DefaultToolScene {
public:
    static constexpr int kWheelItems = 12;
    static constexpr int kWheelStepMs = 100;
    static constexpr int kDisplayWidth = 150;
    static constexpr int kDisplayHeight = 75;
    static constexpr const char* kDisplayFormat =
        "<b><c#60c060ff>Time (s):  </c></b>%.1f\n<b><c#6060c0ff>Frame:  </c></b>%s";

    using DefaultToolScene::DefaultToolScene;

    // The base Init; the wheel gets 12 items, wrap on, inertia off, speed 0.
    void Init(const pugi::xml_node& element) override;
    // The base loading, then the "display" node is found (null when the
    // model has none) and hidden.
    void LoadControllerModel(bool isRight) override;
    // The base touch indicator; the touchpad also starts or ends the wheel's
    // touch. Both travel on to the other components (false).
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Turns the wheel, steps the time on a change of item and redraws the
    // screen.
    void Update(float seconds) override;
    // The controller, its highlights and the queue, then the screen on the
    // "display" node.
    void Draw(SB::RenderQueue& queue, const SB::Camera& camera) override;

    // The time change of a wheel going from item `previous` to `current`:
    // +100 ms clockwise, -100 ms counter-clockwise, 0 when unchanged.
    static int WheelStep(int previous, int current, int items = kWheelItems);
    // " #<n> " for the n-th key frame (counting from 1) of the world-state
    // track starting at the one under the current time; "None" between key
    // frames.
    static std::string FrameLabel(const KeyFrameManager& manager);
    // The screen's markup for a time in ms and a frame label.
    static std::string DisplayText(int timeMs, const std::string& frameLabel);

    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
    const ScrollWheel& GetWheel() const { return m_wheel; }
    ScrollWheel& GetWheel() { return m_wheel; }
    int GetPreviousWheelIndex() const { return m_previousWheelIndex; }
    // The screen's picture; null before the first draw into it.
    SB::FBO* GetDisplay() { return m_displayReady ? &m_displayFbo : nullptr; }
    // The markup of the last screen drawn ("" before the first).
    const std::string& GetDisplayText() const { return m_displayText; }

protected:
    SB::SceneNode* m_displayNode = nullptr;
    ScrollWheel m_wheel{};

private:
    void PrepareDisplay();
    void DrawDisplay(KeyFrameManager& manager);

    SB::Shader* m_displayShader = nullptr;
    SB::FBO m_displayFbo;
    bool m_displayReady = false;
    int m_previousWheelIndex = 0;
    std::string m_displayText;
};
