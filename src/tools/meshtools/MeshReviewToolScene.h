// MeshReviewToolScene: the scene of the mesh review tool. It draws the
// controller with its screen like every ScreenToolScene and keeps the
// review colour the logic draws with (0 "Red" to 6 "Violet", 7 the
// eraser). The screen shows the action ("Count") and the colour, or
// "ERASER MODE", and is redrawn every update while a project is open.
//
// Ownership: owned by its tool. Thread safety: application thread, drawing
// with the GL context current.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"

#include <string>

class MeshReviewToolScene : public ScreenToolScene {
public:
    static constexpr int kEraser = 7;

    using ScreenToolScene::ScreenToolScene;

    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // The colour modulo 8 (the remainder of a truncating division).
    int GetColorIndex() const { return m_colorIndex % 8; }
    void SetColorIndex(int index) { m_colorIndex = index; }
    int GetAction() const { return m_action; }
    // The screen's two lines as they are drawn.
    std::string ActionLine() const;
    std::string ColorLine() const;

private:
    int m_colorIndex = 0;
    int m_action = 0;
};
