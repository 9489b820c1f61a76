// DecoratorToolLogic: the logic of the decorator tool, with which the user
// places arrows and boxes into the current project. A shape takes two
// trigger clicks: the first fixes the start point at the pointer tip, the
// second, released within 0.75 s of its press, fixes the end point and
// stores the shape in the project's DecoratorToolManager with the scene's
// colour and thickness. Holding the second press for 0.75 s drops the shape
// with a strong pulse. In the erase states the decorations under the tip
// are marked every frame and a trigger press deletes them. After every
// click the world-state key frame under the time cursor is recorded again.
//
// States (GetMode): 0 arrow idle, 1 arrow started, 2 box idle, 3 box
// started, 4 erase (back to the arrow), 5 erase (back to the box).
//
// The radial menu: up shows or hides the decorations (set up at each
// touchpad press), down switches between drawing and erasing, left between
// arrows and boxes, the centre cancels. The hand menu switches the shape
// (through the switch request served by the next Update) and the eraser
// (SwitchEraser), and resets the tool (Reset).
//
// Without a current project nothing happens, except that Update resets a
// started shape (an erase state stays) and clears the preview.
//
// Ownership: owned by its tool; the scene, menu, radial menu and project are
// looked up on each use, and the radial callbacks reach the tool through
// `this`. Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec4.hpp>

class DecoratorToolMenuHandler;
class DecoratorToolScene;
class RadialMenuComponent;
class VoxelProject;

class DecoratorToolLogic : public ToolComponent {
public:
    enum Mode : int { kArrowIdle = 0, kArrowStarted, kBoxIdle, kBoxStarted, kEraseArrow, kEraseBox };
    // A second press held this long drops the shape.
    static constexpr float kHoldLimit = 0.75f;
    static constexpr float kDropPulse = 2.0f;
    static constexpr float kSwitchPulse = 1.0f;

    using ToolComponent::ToolComponent;

    // The radial menu's fixed entries.
    void Init(const pugi::xml_node& element) override;
    // The trigger (handled) and the touchpad (not handled).
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Never handled.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    // Back to the idle arrow, unless erasing; every pending hold and switch
    // request is dropped.
    void Reset();
    // Into the erase state of the current shape, or out of it.
    void SwitchEraser();

    // The radial actions.
    void ToggleShape();
    void ToggleEraseMode();
    // Shows the decorations of `project` (and of the attached project of a
    // bound pair) when `shown` is false, else hides them.
    void ToggleDecorations(VoxelProject* project, bool shown);

    int GetMode() const { return m_mode; }
    bool IsErasing() const { return m_mode == kEraseArrow || m_mode == kEraseBox; }
    bool IsHoldActive() const { return m_holdActive; }
    float GetHoldTime() const { return m_holdTime; }
    const glm::vec4& GetStartPoint() const { return m_startPoint; }

    // Written by the menu (action "select_decorator_mode").
    bool m_boxSelected = false;
    bool m_shapeSwitchRequested = false;

private:
    VoxelProject* Project() const;
    DecoratorToolScene* Scene() const;
    DecoratorToolMenuHandler* Menu() const;
    RadialMenuComponent* Radial() const;
    void SyncMenu();
    void RecordKeyFrame();
    void SetEraseButton();
    void SetShapeButton();
    // Everything the eraser changes outside the mode.
    void ShowEraseState();

    int m_mode = kArrowIdle;
    bool m_holdActive = false;
    bool m_justStarted = false;
    float m_holdTime = 0.0f;
    glm::vec4 m_startPoint{0.0f};
};
