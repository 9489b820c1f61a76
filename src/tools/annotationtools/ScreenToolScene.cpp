/*
 * Gives a tool scene a small text screen on its controller model. A derived scene paints between
 * BeginScreenText and EndScreenText, and Draw later shows that framebuffer on the model's display
 * node. Loading a model looks up the nodes and stores the rest poses that posing starts from.
 */
#include "tools/annotationtools/ScreenToolScene.h"

#include "tools/Tool.h"

#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

namespace {

// At 72 dots per inch one typographic point is one pixel.
constexpr int kDotsPerInch = 72;

} // namespace

void ScreenToolScene::PrepareGraphics()
{
    if (m_graphicsReady)
        return;
    m_graphicsReady = true;
    m_display.Init(kDisplayWidth, kDisplayHeight, false, true, false, false);
    m_displayProgram = ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
}

TextEngine& ScreenToolScene::BeginScreenText()
{
    PrepareGraphics();
    // There is one slot for the saved target, so Begin and End calls must pair up and not nest.
    m_savedTarget = SB::FrameOps::SaveTarget();
    m_display.BindWithViewport();
    SB::FrameOps::ClearColourTransparent();
    TextEngine& text = TextEngine::GetInstance();
    text.SetDPI(kDotsPerInch, kDotsPerInch);
    text.SetViewportSize(glm::ivec2(kDisplayWidth, kDisplayHeight));
    return text;
}

void ScreenToolScene::EndScreenText()
{
    // Flushing comes before unbinding, so that text still batched lands in this framebuffer and
    // not in the restored target.
    TextEngine::GetInstance().Flush();
    m_display.Unbind();
    SB::FrameOps::RestoreTarget(m_savedTarget);
}

void ScreenToolScene::LoadControllerModel(bool isRight)
{
    DefaultToolScene::LoadControllerModel(isRight);
    SB::SceneNode* model = m_controllerModel.model.get();
    // The node pointers belong to the model just loaded; without a model they become null and the
    // rest poses identity.
    m_padNode = model ? model->FindNode(PadNodeName()) : nullptr;
    m_arrowNode = model ? model->FindNode("arrow") : nullptr;
    m_displayNode = model ? model->FindNode("display") : nullptr;
    m_padRest = m_padNode ? m_padNode->m_localMatrix.front() : glm::mat4(1.0f);
    m_arrowRest = m_arrowNode ? m_arrowNode->m_localMatrix.front() : glm::mat4(1.0f);
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void ScreenToolScene::PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue,
                                          const ControllerPtr& controller)
{
    const bool own = &model == &m_controllerModel;
    if (own) {
        // Starting from the rest pose keeps the turn below from adding up: a 5 degree turn would
        // otherwise be 10 after the second call.
        for (auto [node, rest] : {std::pair{m_padNode, m_padRest}, std::pair{m_arrowNode, m_arrowRest}}) {
            if (!node)
                continue;
            node->m_localMatrix.front() = rest;
            node->MarkDirty();
        }
    }
    // The base may press the pad as a moving part; the turn comes on top.
    DefaultToolScene::PoseControllerModel(model, queue, controller);
    if (own && m_padNode) {
        // Multiplying on the right applies the turn in the pad's own space, before its pose.
        m_padNode->m_localMatrix.front() = m_padNode->m_localMatrix.front() * PadTransform();
        m_padNode->MarkDirty();
    }
}

void ScreenToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    DefaultToolScene::Draw(queue, camera);
    if (!m_displayNode || !m_tool->m_controller)
        return;
    PrepareGraphics();
    DrawScreenNode(m_displayNode, m_display, m_displayProgram, camera);
}
