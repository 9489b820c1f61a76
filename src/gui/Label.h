// Label: one text string drawn by the text engine at its element's text
// corner (the rectangle's bottom-left corner, from the view's top-left
// corner), converted to points. The alignment flags place the text relative
// to that point. A label has no render proxy of its own and draws no
// children.
//
// The owner of a frame's text (the surface drawing the tree) flushes the
// text engine after drawing.
//
// Ownership and thread safety: those of GUIElement.
#pragma once

#include "gui/GUIElement.h"

#include <glm/vec4.hpp>

#include <string>

class Label : public GUIElement {
public:
    // Alignment flags, as layouts name them in "align0" and "align1".
    enum Alignment : int { kTop = 1, kBottom = 2, kVCenter = 4, kLeft = 8, kRight = 16, kHCenter = 32 };

    Label() = default;

    void Draw(const glm::mat4& viewProjection, bool recurse) override;
    std::unique_ptr<GUIElement> Clone() const override;

    // The position DrawText receives: the text corner in points.
    glm::vec2 GetTextPosition() const;

    std::string m_text;
    int m_style = -1;      // the text engine's style id
    bool m_localCodePage = true;
    glm::ivec4 m_color{255, 255, 255, 255};
    int m_alignment = 0;   // Alignment flags

protected:
    Label(const Label&) = default;
};
