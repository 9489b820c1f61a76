// The drawing tool: freehand strokes drawn with the pointer tip into the
// space of the open project, shared with the other users of a session.
//
// DrawingToolLogic keeps only the stroke being drawn. While the trigger is
// held and a project is open, every frame whose tip lies more than one
// project unit (one voxel) from the last point sent adds a point: it goes
// into the current stroke and, as a drawing node, to the session client,
// which carries it to the others and into a narration being recorded. The
// trigger's release hands the stroke to the application's DrawingManager,
// which owns the finished strokes, the palette, the brush type and the
// undo buffer, and advances the stroke counter (uint16, wrapping), so that
// consecutive strokes carry different ids. Palette entry 7 is the eraser:
// it removes every own stroke with a point closer to the tip than the brush
// size (project units); removed strokes do not go to the undo buffer. In a
// session the eraser also sends erase nodes, spaced by more than 0.01
// project units.
//
// The radial menu: up swaps the brush ("Plane" / "Cube"), down clears;
// left and right undo and redo, or step the colour while a session is
// connected or a narration records (undo and redo act on the single-user
// strokes only). A circular swipe on the touchpad (20 items, no wrap) sets
// the brush size to (item + 1) x 0.005 world units; it starts at 0.05
// whatever the wheel shows. The brush shape is drawn at the tip every frame
// with a project open: a plane 2s x s in the current colour, or a cube of
// size s.
//
// DrawingToolMenuHandler shows "DrawingToolMenu.xml": the colour group
// ("count_color_radio_button", 4 x 2) and the brush group
// ("brush_radio_button", "Plane" and "Cube"), which follows a brush swap
// made from the radial menu within a frame. Its actions are
// "select_count_color" and "select_brush_type" with the item's index as
// argument; an argument that is not a whole decimal number is ignored.
//
// The tool reads and writes no settings and no files.
//
// Ownership: both are owned by their tool; the drawing manager, the session
// client and the renderer are the core's, looked up on each use. The radial
// callbacks reach the logic through `this` and are dropped with it. Thread
// safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"
#include "tools/ToolMenuHandler.h"
#include "tools/components/ScrollWheel.h"

#include "app/vrscene/DrawingManager.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class RadialMenuComponent;
class VoxelProject;

namespace SB {
class Texture;
}

class DrawingToolLogic : public ToolComponent {
public:
    using DrawingNode = DrawingManager::DrawingNode;

    static constexpr int kWheelItems = 20;
    // World units of brush size per wheel item.
    static constexpr float kSizePerItem = 0.005f;
    static constexpr float kStartBrushSize = 0.05f;
    static constexpr int kEraserIndex = 7;
    // Squared project-space distance from the last point beyond which the
    // tip adds a point: one voxel.
    static constexpr float kPointSpacingSquared = 1.0f;
    // Project-space distance from the last point beyond which the eraser
    // sends another erase node in a session.
    static constexpr float kEraseMessageSpacing = 0.01f;
    static constexpr int kPlaneBrush = 0;
    static constexpr int kCubeBrush = 1;

    // The radial actions, in the order of their callbacks.
    enum Action : int { kUndo, kRedo, kClear, kSwapBrush, kNextColor, kPreviousColor, kActionCount };
    // The icons, in the order they are loaded.
    enum Icon : int { kPreviousIcon, kNextIcon, kClearIcon, kPlaneIcon, kCubeIcon, kIconCount };
    static constexpr const char* kIconFiles[kIconCount] = {"previous_icon.pvr", "next_icon.pvr", "x.pvr",
                                                           "stopIcon.pvr", "singleVolume.pvr"};

    explicit DrawingToolLogic(Tool* tool);
    ~DrawingToolLogic() override;

    // Trigger: drawing starts; true. Other buttons: false.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Trigger: the stroke is finished (with or without a project) and
    // drawing ends; true. Other buttons: false.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Touchpad: the wheel follows the thumb from here; true.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The radial actions and labels and the wheel; reads no parameters.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    // Asked of scenes only; the logic is never hidden.
    bool IsHidden() override { return false; }
    bool IsDisabled() override { return false; }

    // What the radial buttons do.
    void RunAction(int action);

    // Session mode: the session client connected, or a narration recording.
    bool IsSessionMode() const;

    bool IsDrawing() const { return m_drawing; }
    const std::vector<DrawingNode>& GetCurrentStroke() const { return m_currentStroke; }
    uint16_t GetStrokeCounter() const { return m_strokeCounter; }
    // Where the numbering of the next stroke starts (a tool that takes over
    // another's numbering; tests).
    void SetStrokeCounter(uint16_t counter) { m_strokeCounter = counter; }
    const glm::vec3& GetLastPoint() const { return m_lastPoint; }
    float GetStrokeBrushSize() const { return m_strokeBrushSize; }
    float GetPreviewBrushSize() const { return m_previewBrushSize; }
    const ScrollWheel& GetWheel() const { return m_wheel; }

private:
    RadialMenuComponent* Radial() const;
    DrawingManager* Drawings() const;
    // The icon's texture, loaded at its first use: the tool list is read
    // before a GL context is current.
    const std::shared_ptr<SB::Texture>& IconTexture(int icon);
    void SetRadialIcon(int direction, int icon);
    void UpdateBrushSize();
    void UpdateRadial(bool sessionMode);
    void UpdateBrushIcon(DrawingManager& drawings);
    // Steps 7 to 9 of a frame with a project open.
    void Draw(DrawingManager& drawings, VoxelProject& project, const glm::vec3& tip, const glm::vec3& direction,
              bool sessionMode);
    void Erase(DrawingManager& drawings, const glm::vec3& tip, const glm::vec3& direction, float scale,
               bool sessionMode);
    void Preview(DrawingManager& drawings, const glm::mat4& projectToWorld, float scale) const;
    void DrawBrushShape(DrawingManager& drawings, const glm::mat4& controllerWorld, const glm::vec3& worldTip);
    // Hands a non-empty stroke to the manager unless the eraser is chosen.
    void FinishStroke();

    glm::vec3 m_lastPoint{0.0f};
    std::vector<DrawingNode> m_currentStroke;
    uint16_t m_strokeCounter = 0;
    ScrollWheel m_wheel{};
    int m_previousWheelIndex = 0;
    int m_wheelIndexBefore = 0;
    float m_strokeBrushSize = kStartBrushSize;
    float m_previewBrushSize = kStartBrushSize;
    // -1 until the first update sets the icon.
    int m_shownBrushType = -1;
    std::array<std::shared_ptr<SB::Texture>, kIconCount> m_icons;
    std::array<std::function<void()>, kActionCount> m_actions;
    bool m_drawing = false;
    // The left and right icons never change; they are set at the first
    // update, as each set shows the radial menu for the hand.
    bool m_sideIconsSet = false;
};

class DrawingToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "DrawingToolMenu.xml";
    static constexpr const char* kColorRadio = "count_color_radio_button";
    static constexpr const char* kBrushRadio = "brush_radio_button";
    static constexpr int kColourRows = 4;
    static constexpr int kColourColumns = 2;

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // The brush group follows the manager's brush type.
    void Update(float seconds) override;

    int GetShownBrushType() const { return m_shownBrushType; }

private:
    DrawingManager* Drawings() const;

    int m_shownBrushType = 0;
};
