// CountingToolScene: the scene of the counting tool. Besides drawing the
// controller with its screen like every ScreenToolScene it keeps the tool's
// counting colour (0 "Red" to 6 "Violet", 7 the eraser) with the colour
// before the last change, so that the eraser can be switched off again, and
// shows on the controller's screen the colour and how many points of it the
// current project holds, or "ERASER MODE". The screen is redrawn every
// update while a project is open.
//
// Ownership: owned by its tool. Thread safety: application thread, drawing
// with the GL context current.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"

#include <string>

class CountingToolScene : public ScreenToolScene {
public:
    static constexpr int kEraserColour = 7;

    using ScreenToolScene::ScreenToolScene;

    // DefaultToolScene::Init; colour and previous colour 0.
    void Init(const pugi::xml_node& element) override;
    // Redraws the screen's picture while a project is open.
    void Update(float seconds) override;

    // The colour modulo 8 (the remainder of a truncating division).
    int GetColour() const { return m_colour % 8; }
    // The counting point manager's name of the colour; "Eraser" for 7.
    std::string GetColourName() const;
    // Remembers the colour as the previous one, then takes `colour`.
    void SetColour(int colour);
    void RestorePreviousColour() { m_colour = m_previousColour; }
    int GetPreviousColour() const { return m_previousColour; }

private:
    void DrawDisplayPicture();

    int m_colour = 0;
    int m_previousColour = 0;
};
