// ScreenToolScene: the common part of the annotation tool scenes that show
// a small screen on the controller model. Besides drawing the controller
// like every DefaultToolScene it finds the model's "display" node, the pad
// node ("touchpad" or "thumbstick") and the indicator's "arrow", keeps a
// 150 x 75 framebuffer that the derived scene paints with text
// (BeginScreenText / EndScreenText) and draws it on the "display" node with
// the "TabletScreenShader" program. The node is hidden outside that pass, so
// the model's own surface never shows there. The arrow is held at its rest
// pose; the pad at its rest pose (or as pressed, when it is a moving part)
// turned by PadTransform. A model without
// those nodes is drawn without them.
//
// The framebuffer and the program are made by the first paint or draw,
// which run with the GL context current (Init runs before one is).
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model, the program is the shader cache's. Thread safety: application
// thread, drawing with the GL context current.
#pragma once

#include "tools/DefaultToolScene.h"

#include "render/FBO.h"
#include "render/FrameOps.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

class TextEngine;

namespace SB {
class SceneNode;
class Shader;
} // namespace SB

class ScreenToolScene : public DefaultToolScene {
public:
    static constexpr int kDisplayWidth = 150;
    static constexpr int kDisplayHeight = 75;
    // The colour of the screen's text (markup may colour parts of it).
    static constexpr glm::ivec4 kScreenText{255, 255, 255, 255};

    using DefaultToolScene::DefaultToolScene;

    // The base loading, then the pad, arrow and display nodes are found.
    void LoadControllerModel(bool isRight) override;
    // The base drawing, then the display pass.
    void Draw(SB::RenderQueue& queue, const SB::Camera& camera) override;
    void PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue, const ControllerPtr& controller) override;

    // The screen's picture; null before the first paint or draw.
    SB::FBO* GetDisplay() { return m_graphicsReady ? &m_display : nullptr; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
    SB::SceneNode* GetPadNode() const { return m_padNode; }

protected:
    // Binds the cleared screen and readies the text engine for it; the
    // caller draws its lines and ends with EndScreenText.
    TextEngine& BeginScreenText();
    void EndScreenText();
    // The pad node's turn on top of its pose; none by default.
    virtual glm::mat4 PadTransform() const { return glm::mat4(1.0f); }

private:
    void PrepareGraphics();

    SB::FBO m_display;
    SB::Shader* m_displayProgram = nullptr;
    bool m_graphicsReady = false;
    SB::SceneNode* m_padNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
    glm::mat4 m_padRest{1.0f};
    glm::mat4 m_arrowRest{1.0f};
    SB::FrameOps::SavedTarget m_savedTarget{};
};
