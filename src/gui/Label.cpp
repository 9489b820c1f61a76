/*
 * Hands a label's text and converted position to the text engine.
 */
#include "gui/Label.h"

#include "render/TextEngine.h"

void Label::Draw(const glm::mat4&, bool)
{
    if (!m_visible)
        return;
    TextEngine::GetInstance().DrawText(m_text, m_color, m_style, GetTextPosition(), m_alignment, m_localCodePage);
}

glm::vec2 Label::GetTextPosition() const
{
    // The division gives pixels, the factor points: 200 / 2 * 0.5 = 50.
    return m_textCorner / m_unitsPerPixel * m_pointsPerPixel;
}

std::unique_ptr<GUIElement> Label::Clone() const
{
    return std::unique_ptr<GUIElement>(new Label(*this));
}
