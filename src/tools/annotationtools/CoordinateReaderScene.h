// CoordinateReaderScene: the coordinate reader tool, all in its scene. The
// controller's small screen shows the pointer tip's coordinates, either in
// the world ("World", in metres) or in the current project's own model
// space ("Object", in the project's unit); a touchpad release switches
// between the two. Each frame the tip is also marked with a red point that
// the other users of a session see (not while a key-frame capture runs),
// and a trigger release moves the project's crosshair to the tip.
//
// Without a current project the screen keeps its last picture, nothing is
// marked and the trigger does nothing.
//
// Ownership: owned by its tool, like every ScreenToolScene. Thread safety:
// application thread, drawing with the GL context current.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"

#include <glm/vec3.hpp>

#include <string>

class CoordinateReaderScene : public ScreenToolScene {
public:
    static constexpr const char* kWorld = "World";
    static constexpr const char* kObject = "Object";
    static constexpr float kTipPointSize = 0.0025f;

    using ScreenToolScene::ScreenToolScene;

    void Init(const pugi::xml_node& element) override;
    // True for the touchpad (the frame switches); the trigger moves the
    // crosshair but is not taken.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    const std::string& GetFrameName() const { return m_frameName; }
    const std::string& GetUnit() const { return m_unit; }
    const glm::vec3& GetCoordinates() const { return m_coordinates; }
    // How many times the screen was painted.
    int GetPaintCount() const { return m_paintCount; }

private:
    void PaintScreen();

    glm::vec3 m_coordinates{0.0f};
    std::string m_frameName = kWorld;
    std::string m_unit = "m";
    std::string m_projectUnit;
    int m_paintCount = 0;
};
