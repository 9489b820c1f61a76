#include "tools/annotationtools/CountingToolScene.h"

#include "tools/Tool.h"

#include "annotations/CountingPointManager.h"
#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"

#include <cstdio>
#include <map>

namespace {

constexpr int kDotsPerInch = 72;
const glm::ivec4 kWhite(255, 255, 255, 255);

} // namespace

void CountingToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_colour = 0;
    m_previousColour = 0;
}

void CountingToolScene::PrepareGraphics()
{
    if (m_graphicsReady)
        return;
    m_graphicsReady = true;
    m_display.Init(kDisplayWidth, kDisplayHeight, false, true, false, false);
    m_displayProgram = ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
}

std::string CountingToolScene::GetColourName() const
{
    return CountingPointManager::GetColorNameByID(GetColour());
}

void CountingToolScene::SetColour(int colour)
{
    m_previousColour = m_colour;
    m_colour = colour;
}

void CountingToolScene::Update(float)
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    if (!project || !project->GetCountingPointManager())
        return;
    PrepareGraphics();
    DrawDisplayPicture();
}

void CountingToolScene::DrawDisplayPicture()
{
    const CountingPointManager& points = *m_tool->m_core->GetCurrentProject()->GetCountingPointManager();
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    m_display.BindWithViewport();
    SB::FrameOps::ClearColourTransparent();
    TextEngine& text = TextEngine::GetInstance();
    text.SetDPI(kDotsPerInch, kDotsPerInch);
    text.SetViewportSize(glm::ivec2(kDisplayWidth, kDisplayHeight));
    const int style = text.GetStyleId("Regular");
    // The stored colour, not modulo 8: only 7 itself is the eraser.
    if (m_colour == kEraserColour) {
        text.DrawText("<c#aa2222ff>ERASER MODE</c>", kWhite, style, glm::vec2(10.0f, 30.0f), 0, false);
    } else {
        char line[96];
        std::snprintf(line, sizeof(line), "<c#a0a010ff>Color:</c> %s", GetColourName().c_str());
        text.DrawText(line, kWhite, style, glm::vec2(10.0f, 30.0f), 0, false);
        const std::map<int32_t, int32_t> counts = points.GetCountMap();
        const auto entry = counts.find(GetColour());
        std::snprintf(line, sizeof(line), "<c#a0a010ff>Count:</c> %d", entry == counts.end() ? 0 : entry->second);
        text.DrawText(line, kWhite, style, glm::vec2(10.0f, 60.0f), 0, false);
    }
    text.Flush();
    m_display.Unbind();
    SB::FrameOps::RestoreTarget(saved);
}

void CountingToolScene::LoadControllerModel(bool isRight)
{
    DefaultToolScene::LoadControllerModel(isRight);
    SB::SceneNode* model = m_controllerModel.model.get();
    m_padNode = model ? model->FindNode(PadNodeName()) : nullptr;
    m_arrowNode = model ? model->FindNode("arrow") : nullptr;
    m_displayNode = model ? model->FindNode("display") : nullptr;
    m_padRest = m_padNode ? m_padNode->m_localMatrix.front() : glm::mat4(1.0f);
    m_arrowRest = m_arrowNode ? m_arrowNode->m_localMatrix.front() : glm::mat4(1.0f);
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void CountingToolScene::PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue,
                                            const ControllerPtr& controller)
{
    if (&model == &m_controllerModel) {
        for (auto [node, rest] : {std::pair{m_padNode, m_padRest}, std::pair{m_arrowNode, m_arrowRest}}) {
            if (!node)
                continue;
            node->m_localMatrix.front() = rest;
            node->MarkDirty();
        }
    }
    DefaultToolScene::PoseControllerModel(model, queue, controller);
}

void CountingToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    DefaultToolScene::Draw(queue, camera);
    if (!m_displayNode || !m_tool->m_controller)
        return;
    PrepareGraphics();
    DrawScreenNode(m_displayNode, m_display, m_displayProgram, camera);
}
