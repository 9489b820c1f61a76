/*
 * Resets the review colour when the tool is set up and writes two lines on the controller's
 * screen, the action and the colour. Update redraws them on each call, between BeginScreenText and
 * EndScreenText, while a project is open.
 */
#include "tools/meshtools/MeshReviewToolScene.h"

#include "tools/Tool.h"

#include "annotations/CountingPointManager.h"
#include "app/core/Core.h"
#include "render/TextEngine.h"

#include <cstdio>

void MeshReviewToolScene::Init(const pugi::xml_node& element)
{
    ScreenToolScene::Init(element);
    m_colorIndex = 0;
    m_action = 0;
}

std::string MeshReviewToolScene::ActionLine() const
{
    return "Action: <c#a0a010ff>Count</c>";
}

std::string MeshReviewToolScene::ColorLine() const
{
    // The stored index, not modulo 8: only 7 itself is the eraser.
    if (m_colorIndex == kEraser)
        return "<c#aa2222ff>ERASER MODE</c>";
    char line[96];
    // A name too long for the buffer is cut short rather than written past its end, and the result
    // is still terminated.
    std::snprintf(line, sizeof(line), "Color: <c#a0a010ff>%s</c>",
                  CountingPointManager::GetColorNameByID(GetColorIndex()));
    return line;
}

void MeshReviewToolScene::Update(float)
{
    if (!m_tool->m_core || !m_tool->m_core->GetCurrentProject())
        return;
    TextEngine& text = BeginScreenText();
    const int style = text.GetStyleId("Small");
    text.DrawText(ActionLine(), kScreenText, style, glm::vec2(10.0f, 20.0f), 0, false);
    text.DrawText(ColorLine(), kScreenText, style, glm::vec2(10.0f, 60.0f), 0, false);
    EndScreenText();
}
