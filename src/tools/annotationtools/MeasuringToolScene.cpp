/*
 * Composes the text on the controller's screen from the mode and the values last set, and draws it
 * on each update while the tool has a core. The setters only store, so a new value appears with
 * the next redraw.
 */
#include "tools/annotationtools/MeasuringToolScene.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "render/TextEngine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ScreenLine {
    std::string text;
    glm::ivec4 colour;
    glm::vec2 position;
};

// The format must take exactly one floating-point value; with %1.2f, 12.5 becomes "12.50". The
// buffer holds even the largest float, which has 39 digits before the point, together with the
// colour tags used below.
std::string MeasuringValueLine(const char* format, float value)
{
    char line[96];
    std::snprintf(line, sizeof(line), format, static_cast<double>(value));
    return line;
}

// The screen's lines for these values; without a project only "Load Project".
std::vector<ScreenLine> MeasuringScreenLines(bool hasProject, bool angleMode, float angle, float localDistance, float totalDistance)
{
    using Scene = MeasuringToolScene;
    if (!hasProject)
        return {{"Load Project", Scene::kNoProjectColour, Scene::kNoProjectLine}};
    if (angleMode)
        return {{"Angle Mode", Scene::kModeColour, Scene::kModeLine},
                {MeasuringValueLine("Angle: <c#a0a010ff>%1.2f</c>", angle), Scene::kScreenText, Scene::kFirstValueLine}};
    return {{"Distance Mode", Scene::kModeColour, Scene::kModeLine},
            {MeasuringValueLine("Local: <c#a0a010ff>%1.2f</c>", localDistance), Scene::kScreenText, Scene::kFirstValueLine},
            {MeasuringValueLine("Total: <c#a0a010ff>%1.2f</c>", totalDistance), Scene::kScreenText, Scene::kSecondValueLine}};
}

} // namespace

void MeasuringToolScene::Init(const pugi::xml_node& element)
{
    ScreenToolScene::Init(element);
    // Only the mode is reset here; the stored angle and distances are left as they are.
    m_angleMode = false;
}

void MeasuringToolScene::Update(float)
{
    // A tool outside an application (the tool list's checks) has no
    // context to draw with.
    if (m_tool->m_core)
        DrawDisplayPicture();
}

void MeasuringToolScene::DrawDisplayPicture()
{
    // Needs a core, which Update has checked. Asking for the project on each redraw lets the
    // screen follow its opening and closing.
    const bool hasProject = m_tool->m_core->GetCurrentProject() != nullptr;
    TextEngine& text = BeginScreenText();
    const int style = text.GetStyleId("Regular");
    for (const ScreenLine& line : MeasuringScreenLines(hasProject, m_angleMode, m_angle, m_localDistance, m_totalDistance))
        text.DrawText(line.text, line.colour, style, line.position, 0, false);
    EndScreenText();
}
