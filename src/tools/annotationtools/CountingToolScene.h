// CountingToolScene: the scene of the counting tool. Besides drawing the
// controller like every DefaultToolScene it keeps the tool's counting colour
// (0 "Red" to 6 "Violet", 7 the eraser) with the colour before the last
// change, so that the eraser can be switched off again, and shows on the
// controller's small screen (the model's "display" node) the colour and how
// many points of it the current project holds, or "ERASER MODE".
//
// The screen is a 150 x 75 framebuffer redrawn every update while a project
// is open and drawn on the "display" node with the "TabletScreenShader"
// program; the node is hidden outside that pass, so the model's own surface
// never shows there. The pad node ("touchpad" or "thumbstick") and the
// indicator's "arrow" are held at their rest pose. A model without those
// nodes is drawn without them.
//
// The framebuffer and the program are made by the first update or draw,
// which run with the GL context current (Init runs before one is).
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model, the program is the shader cache's. Thread safety: application
// thread, drawing with the GL context current.
#pragma once

#include "tools/DefaultToolScene.h"

#include "render/FBO.h"

#include <glm/mat4x4.hpp>

#include <string>

namespace SB {
class SceneNode;
class Shader;
} // namespace SB

class CountingToolScene : public DefaultToolScene {
public:
    static constexpr int kEraserColour = 7;
    static constexpr int kDisplayWidth = 150;
    static constexpr int kDisplayHeight = 75;

    using DefaultToolScene::DefaultToolScene;

    // DefaultToolScene::Init; colour and previous colour 0.
    void Init(const pugi::xml_node& element) override;
    // Redraws the screen's picture while a project is open.
    void Update(float seconds) override;
    // The base loading, then the pad, arrow and display nodes are found.
    void LoadControllerModel(bool isRight) override;
    // The base drawing, then the display pass.
    void Draw(SB::RenderQueue& queue, const SB::Camera& camera) override;
    void PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue, const ControllerPtr& controller) override;

    // The colour modulo 8 (the remainder of a truncating division).
    int GetColour() const { return m_colour % 8; }
    // The counting point manager's name of the colour; "Eraser" for 7.
    std::string GetColourName() const;
    // Remembers the colour as the previous one, then takes `colour`.
    void SetColour(int colour);
    void RestorePreviousColour() { m_colour = m_previousColour; }
    int GetPreviousColour() const { return m_previousColour; }

    // The screen's picture; null before the first update or draw.
    SB::FBO* GetDisplay() { return m_graphicsReady ? &m_display : nullptr; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }

private:
    void PrepareGraphics();
    void DrawDisplayPicture();

    int m_colour = 0;
    int m_previousColour = 0;
    SB::FBO m_display;
    SB::Shader* m_displayProgram = nullptr;
    bool m_graphicsReady = false;
    SB::SceneNode* m_padNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
    glm::mat4 m_padRest{1.0f};
    glm::mat4 m_arrowRest{1.0f};
};
