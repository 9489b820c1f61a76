/*
 * Shows the counting tool's current colour and its point count on the controller's screen, or the
 * eraser notice. Update checks that there is a project with a point manager and only then draws,
 * so the drawing code dereferences both without checks of its own. The text is read afresh from
 * the point manager on each draw, so nothing has to be invalidated when points change.
 */
#include "tools/annotationtools/CountingToolScene.h"

#include "tools/Tool.h"

#include "annotations/CountingPointManager.h"
#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/TextEngine.h"

#include <cstdio>
#include <map>

void CountingToolScene::Init(const pugi::xml_node& element)
{
    ScreenToolScene::Init(element);
    m_colour = 0;
    m_previousColour = 0;
}

std::string CountingToolScene::GetColourName() const
{
    return CountingPointManager::GetColorNameByID(GetColour());
}

void CountingToolScene::SetColour(int colour)
{
    // Must be saved before the overwrite. Only one step is kept: going from 2 to 7 leaves 2 to
    // return to.
    m_previousColour = m_colour;
    m_colour = colour;
}

void CountingToolScene::Update(float)
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    if (!project || !project->GetCountingPointManager())
        return;
    DrawDisplayPicture();
}

void CountingToolScene::DrawDisplayPicture()
{
    const CountingPointManager& points = *m_tool->m_core->GetCurrentProject()->GetCountingPointManager();
    TextEngine& text = BeginScreenText();
    const int style = text.GetStyleId("Regular");
    // The stored colour, not modulo 8: only 7 itself is the eraser.
    if (m_colour == kEraserColour) {
        text.DrawText("<c#aa2222ff>ERASER MODE</c>", kScreenText, style, glm::vec2(10.0f, 30.0f), 0, false);
    } else {
        char line[96];
        std::snprintf(line, sizeof(line), "<c#a0a010ff>Color:</c> %s", GetColourName().c_str());
        text.DrawText(line, kScreenText, style, glm::vec2(10.0f, 30.0f), 0, false);
        const std::map<int32_t, int32_t> counts = points.GetCountMap();
        // A colour without an entry in the map is shown as 0.
        const auto entry = counts.find(GetColour());
        std::snprintf(line, sizeof(line), "<c#a0a010ff>Count:</c> %d", entry == counts.end() ? 0 : entry->second);
        text.DrawText(line, kScreenText, style, glm::vec2(10.0f, 60.0f), 0, false);
    }
    EndScreenText();
}
