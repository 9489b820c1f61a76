// MeasuringToolLogic: the logic of the measuring tool. In distance mode each
// trigger release places a point of a polyline at the pointer tip; its
// segment lengths and total length show on the controller's screen while it
// grows, and it becomes a stored distance measurement of the project's
// MeasuringToolManager when it is finished (radial menu, hiding the
// measurements, or its second point while "measureLineSegments" is on). In
// angle mode three releases place the first point, the vertex and the last
// point of a stored angle. A trigger pull on a highlighted measurement point
// drags it until the release; a pull near the scale bar drags the scale
// bar; with the eraser a release erases the highlighted measurement. While
// "measureWithinCutplanes" is on, distance points on the cut-away side of a
// cut plane are refused with a pulse.
//
// Points are kept in the project's model space, where the manager keeps its
// measurements and the octree its cut planes. The preview of the
// measurement in progress is drawn for this user only.
//
// The radial menu: up shows or hides the measurements, down switches the
// eraser, left switches between distance and angle mode, right finishes the
// polyline, the centre cancels.
//
// Without a current project nothing changes and presses and releases are
// not handled.
//
// Ownership: owned by its tool; the siblings and the project are looked up
// on each use, the radial callbacks reach the tool through `this`. The
// highlight is the manager's record for this hand, read through the
// manager it was taken from. Thread safety: application thread; Update
// draws into the core's renderer.
#pragma once

#include "tools/ToolComponent.h"

#include "annotations/MeasuringToolManager.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SB {
class Texture;
}

class MeasuringToolScene;
class RadialMenuComponent;
class VoxelProject;

class MeasuringToolLogic : public ToolComponent {
public:
    static constexpr float kPulse = 2.0f;
    static constexpr glm::ivec4 kPointerColour{0, 240, 15, 255};
    static constexpr glm::ivec4 kEraserColour{255, 0, 0, 255};
    static constexpr float kCrossHalfLength = 0.01f;
    static constexpr float kCrossPointSize = 0.001f;
    static constexpr float kGlowPointSize = 0.003f;
    static constexpr float kDashLength = 0.02f;
    static constexpr float kDashPointSize = 0.001f;
    // The angle label of the preview: its texture size, its billboard's
    // point size and how far (world units) it hangs below the vertex.
    static constexpr glm::ivec2 kAngleLabelSize{49, 15};
    static constexpr float kAngleLabelPointSize = 0.0012f;
    static constexpr float kAngleLabelDrop = 0.01f;
    // The scale bar is highlighted within this share of its length.
    static constexpr float kScaleBarReach = 0.2f;

    using ToolComponent::ToolComponent;
    ~MeasuringToolLogic() override;

    // Trigger: taken with a project (grabs the scale bar, starts a move or
    // waits for the release). Grip: drops this hand's highlight.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Trigger: erases, ends a move, lets go of the scale bar or adds a point.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Clears the measurement in progress and fills the radial menu's labels
    // and actions; the icons follow with the first update.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // The radial menu's actions.
    void ToggleShowMeasurements();
    void ToggleAngleMode();
    void FinishMeasurement();
    void ToggleEraser();

    // The measurement in progress, in project space.
    const std::vector<glm::vec3>& GetDistancePoints() const { return m_distancePoints; }
    const std::vector<float>& GetSegmentLengths() const { return m_segmentLengths; }
    float GetTotalLength() const { return m_totalLength; }
    int GetAnglePointCount() const { return m_anglePointCount; }
    bool IsEraser() const { return m_eraser; }
    bool IsMoving() const { return m_moving; }
    bool IsScaleBarGrabbed() const { return m_scaleBarGrabbed; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsReleaseConsumed() const { return m_releaseConsumed; }

private:
    using Highlight = MeasuringToolManager::MeasurementHighlight;

    VoxelProject* Project() const;
    MeasuringToolManager* Manager() const;
    MeasuringToolScene* Scene() const;
    RadialMenuComponent* Radial() const;
    // 0 the right hand, 1 the left (the manager's hand numbers).
    uint8_t Hand() const;
    // This hand's highlight when it was taken from `manager`, else null.
    const Highlight* CurrentHighlight(MeasuringToolManager& manager) const;
    glm::vec3 ToProject(const glm::vec3& world) const;
    glm::vec3 ToWorld(const glm::vec3& model) const;

    void PrepareGraphics();
    void SetRadialEntry(int direction, const std::shared_ptr<SB::Texture>& icon, const std::string& label,
                        std::function<void()> click);
    void ShowUpEntry(bool shown);
    void ClearInProgress();
    // Stores the polyline in progress when it has two points or more.
    void StorePolyline(MeasuringToolManager& manager);
    void StartMove(MeasuringToolManager& manager, const Highlight& highlight, const ControllerPtr& controller);
    void EndMove(MeasuringToolManager& manager);
    // A distance point on the cut-away side of a cut plane is refused while
    // "measureWithinCutplanes" is on.
    void AddPoint(MeasuringToolManager& manager, const glm::vec3& tip);
    void MoveHighlighted(const Highlight& highlight, const glm::vec3& tip);
    void DrawPreview(const glm::vec3& tip, const glm::vec3& tipWorld);
    void Pulse(const ControllerPtr& controller) const;

    bool m_scaleBarGrabbed = false;
    bool m_triggerHeld = false;
    bool m_moving = false;
    bool m_releaseConsumed = false;
    bool m_eraser = false;
    std::vector<glm::vec3> m_distancePoints;
    std::vector<float> m_segmentLengths;
    float m_totalLength = 0.0f;
    int m_anglePointCount = 0;
    glm::vec3 m_firstAnglePoint{0.0f};
    glm::vec3 m_secondAnglePoint{0.0f};
    // The manager whose record for this hand is the highlight; null for none.
    MeasuringToolManager* m_highlightManager = nullptr;
    std::function<void()> m_finishAction;
    bool m_graphicsReady = false;
    // What the radial menu's up entry offers: true "Hide Measurements".
    bool m_upEntryShown = true;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_rulerIcon;
    std::shared_ptr<SB::Texture> m_angleIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_checkMarkIcon;
};
