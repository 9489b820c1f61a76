// PointTracerToolScene: the scene of the point tracer tool. Besides drawing
// the controller with its screen like every ScreenToolScene it keeps the
// tool's trace colour (0 "Red" to 6 "Violet", 7 the eraser) with the colour
// to return to when the eraser is switched off, and runs a frame wheel on
// the touchpad: circling the finger steps the current project's frame, one
// step of the project's frame rate value per 45 degrees of turning, and a
// quick turn coasts on after the finger leaves. The screen shows the
// dialled frame and the colour, or "ERASER MODE".
//
// The wheel only moves a target frame; the target is loaded at the next
// 100 ms tick once the project is idle (a busy project keeps the last
// target for later), playback overrides it, and while the wheel is idle the
// target follows the project's current frame. A project without frames
// steps nothing.
//
// Ownership: owned by its tool; the project, the menu handler and the swipe
// component are looked up on each use. Thread safety: application thread,
// drawing with the GL context current.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <string>

class VoxelProject;

class PointTracerToolScene : public ScreenToolScene {
public:
    static constexpr int kEraserColour = 7;
    // Turning that makes one frame step, and the interval of frame loads.
    static constexpr float kStepAngle = 0.78539816f;
    static constexpr int kLoadIntervalMs = 100;
    // Per-update decay of the coasting speed, and the speed below which it
    // stops (radians per second).
    static constexpr float kCoastDecay = 0.97f;
    static constexpr float kCoastStop = 0.2f;

    using ScreenToolScene::ScreenToolScene;

    // ScreenToolScene::Init, then the wheel at rest, frame 0 and colour 0.
    void Init(const pugi::xml_node& element) override;
    // Any touched button makes the wheel follow the touchpad.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The wheel, the frame step, the frame load and the screen.
    void Update(float seconds) override;

    // The colour modulo 8 (the remainder of a truncating division).
    int GetColorIndex() const { return m_colorIndex % 8; }
    // The counting colours' name of the colour; "Eraser" for 7.
    std::string GetColorName() const;
    // Remembers the colour unless it is the eraser, takes `index` and shows
    // it in the menu.
    void SetColorIndex(int index);
    // Back to the remembered colour, shown in the menu.
    void RestoreColor();
    int GetPreviousColor() const { return m_previousColor; }

    int GetTargetFrame() const { return m_targetFrame; }
    bool IsFrameChangePending() const { return m_frameChangePending; }
    float GetWheelAngle() const { return m_wheelAngle; }
    float GetWheelSpeed() const { return m_wheelSpeed; }
    bool IsActive() const { return m_active; }

protected:
    glm::mat4 PadTransform() const override;

private:
    VoxelProject* VolumeProject() const;
    void TurnWheel(float seconds);
    void StepFrame(VoxelProject& project);
    void LoadTargetFrame(VoxelProject& project);
    void DrawScreen();

    bool m_active = false;
    glm::vec2 m_lastDirection{0.0f};
    int32_t m_colorIndex = 0;
    int32_t m_previousColor = 0;
    float m_wheelAngle = 0.0f;
    float m_accumulatedAngle = 0.0f;
    float m_wheelSpeed = 0.0f;
    int32_t m_targetFrame = 0;
    int32_t m_milliseconds = 0;
    bool m_frameChangePending = false;
};
