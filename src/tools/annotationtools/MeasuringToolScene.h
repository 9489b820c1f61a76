// MeasuringToolScene: the scene of the measuring tool. Besides drawing the
// controller with its screen like every ScreenToolScene it shows on that
// screen what the tool measures: "Load Project" while no project is open,
// else the mode ("Distance Mode" with the length of the segment in progress
// and the total length, or "Angle Mode" with the angle in degrees). The
// logic and the menu handler set the values; the picture is redrawn every
// update.
//
// Ownership: owned by its tool. Thread safety: application thread, drawing
// with the GL context current.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"

#include <glm/vec2.hpp>

class MeasuringToolScene : public ScreenToolScene {
public:
    // The screen's lines: text origins in pixels from the top-left corner.
    static constexpr glm::vec2 kNoProjectLine{10.0f, 30.0f};
    static constexpr glm::vec2 kModeLine{10.0f, 20.0f};
    static constexpr glm::vec2 kFirstValueLine{10.0f, 45.0f};
    static constexpr glm::vec2 kSecondValueLine{10.0f, 65.0f};
    static constexpr glm::ivec4 kNoProjectColour{255, 0, 0, 255};
    static constexpr glm::ivec4 kModeColour{0, 255, 0, 255};

    using ScreenToolScene::ScreenToolScene;

    // ScreenToolScene::Init, then distance mode.
    void Init(const pugi::xml_node& element) override;
    // Redraws the screen's picture.
    void Update(float seconds) override;

    void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
    void SetAngle(float degrees) { m_angle = degrees; }
    void SetLocalDistance(float distance) { m_localDistance = distance; }
    void SetTotalDistance(float distance) { m_totalDistance = distance; }
    bool GetAngleMode() const { return m_angleMode; }
    float GetAngle() const { return m_angle; }
    float GetLocalDistance() const { return m_localDistance; }
    float GetTotalDistance() const { return m_totalDistance; }

private:
    void DrawDisplayPicture();

    float m_localDistance = 0.0f;
    float m_totalDistance = 0.0f;
    float m_angle = 0.0f;
    bool m_angleMode = false;
};
