// OnionTrackerToolScene: the scene of the onion tracker tool. Like the
// key-frame tool's scene it finds the controller's "display" node and turns
// a scroll wheel of 8 items (wrapping, without inertia) with circular finger
// motion on the touchpad: every change of item steps the current volume's
// frame by the frame skip, forward when the wheel turns clockwise (to a
// lower item, or from 0 to 7), backward the other way. A change of several
// items in one update is one step; the frame number is passed unchecked, as
// the project ignores frames out of range. The display shows "Frame: <n>"
// and "Frame Skip: <k>"; at the pointer tip a cursor in the onion colour
// (a sphere in colour-series mode), or a red cross with the eraser.
//
// The scene keeps the tool's onion colour (0 "Red" to 6 "Violet", 7 the
// eraser) with the colour before the last change, so that the eraser can be
// switched off again.
//
// The panel's framebuffer and program are made by the first update or draw
// that needs them, with the GL context current (Init runs before one is).
//
// Ownership: owned by its tool. Thread safety: application thread, drawing
// with the GL context current.
#pragma once

#include "tools/scenetools/KeyFrameToolScene.h"

#include "render/FBO.h"

#include <glm/vec2.hpp>

#include <string>

namespace SB {
class Shader;
}

class OnionTrackerToolScene : public KeyFrameToolScene {
public:
    static constexpr int kPanelWidth = 150;
    static constexpr int kPanelHeight = 75;
    static constexpr int kWheelItems = 8;
    static constexpr int kEraserColor = 7;
    // The eraser cursor: a cross of this half length and vertex size.
    static constexpr float kCrossHalfLength = 0.01f;
    static constexpr float kCrossVertexSize = 0.001f;
    // The colour cursor's size before "radiusMultiplier": a point, or a
    // sphere in colour-series mode.
    static constexpr float kPointCursorSize = 0.001f;
    static constexpr float kSphereCursorSize = 0.003f;

    using KeyFrameToolScene::KeyFrameToolScene;

    // The base Init; the wheel on item 0, frame skip 1, colour 0.
    void Init(const pugi::xml_node& element) override;
    // With a current volume project: turns the wheel, steps the frame on a
    // change of item, redraws the panel and commits the cursor.
    void Update(float seconds) override;
    // The controller, its highlight and the queue, then the panel on the
    // "display" node.
    void Draw(SB::RenderQueue& queue, const SB::Camera& camera) override;
    // Draws "Frame: <current + 1>" and "Frame Skip: <skip>" into the
    // panel's framebuffer; nothing without a current volume project.
    void DrawFrameInfo();

    int GetColorIndex() const { return m_colorIndex; }
    // The old index becomes the previous one unless it is the eraser.
    void SetColorIndex(int index);
    int GetPreviousColorIndex() const { return m_previousColorIndex; }
    int GetFrameSkip() const { return m_frameSkip; }
    void SetFrameSkip(int skip) { m_frameSkip = skip; }

    // The panel's picture; null before the first draw into it.
    SB::FBO* GetPanel() { return m_graphicsReady ? &m_panelFbo : nullptr; }
    // The markup of the last panel drawn ("" before the first).
    const std::string& GetFrameText() const { return m_frameText; }

private:
    void PrepareGraphics();
    void DrawCursor();

    SB::Shader* m_panelShader = nullptr;
    SB::FBO m_panelFbo;
    bool m_graphicsReady = false;
    glm::ivec2 m_panelSize{kPanelWidth, kPanelHeight};
    int m_lastWheelIndex = 0;
    int m_frameSkip = 1;
    int m_colorIndex = 0;
    int m_previousColorIndex = 0;
    std::string m_frameText;
};
