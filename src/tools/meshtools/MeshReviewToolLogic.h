// MeshReviewToolLogic: the logic of the mesh review tool. While the project's
// mesh set is in review mode (showing only the current tag), the trigger
// draws strokes of review markers on the current tag's meshes, at the
// pointer tip or, in laser mode, where the controller's laser meets a mesh;
// with the eraser colour (7) a release removes the marker within 2 cm of
// the reference point instead. The touchpad's radial menu grades the tag
// (Good right, Bad left), skips it (up) or undoes the last stroke (down);
// grading and skipping move on to the next unreviewed tag and tell the menu
// states with "meshReview_update". Outside review mode a hint billboard
// stands at the pointer tip.
//
// Ownership: owned by its tool; the scene, the radial menu, the laser and
// the project are looked up on each use.
//
// Thread safety: application thread; Update draws into the core's renderer.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>

class Core;
class MeshReviewPointManager;
class MeshSet;
class VoxelProject;

class MeshReviewToolLogic : public ToolComponent {
public:
    static constexpr int kEraser = 7;
    // The eraser reaches markers this close to its reference (world).
    static constexpr float kEraseRadius = 0.02f;
    // Markers of a stroke stand this far apart (world, over the project scale).
    static constexpr float kSpacing = 0.025f;
    static constexpr float kLaserReach = 100.0f;
    static constexpr float kLaserWidth = 0.002f;
    static constexpr const char* kHint = "Please enable Mesh Review to use this tool";

    using ToolComponent::ToolComponent;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    // True with a project whose mesh set has nothing to show and nothing
    // on its way.
    bool IsDisabled() override;
    // The rule of IsDisabled for the core's current project, which the mesh
    // selector shares.
    static bool HasNoMeshes(Core* core);

    void SetLaserMode(bool on) { m_laserMode = on; }
    bool GetLaserMode() const { return m_laserMode; }
    bool IsDrawing() const { return m_isDrawing; }
    // The laser's last hit in mesh-set space; (0, 0, 0) for none.
    const glm::vec3& GetLaserHit() const { return m_laserHit; }

    void GradeGood();
    void GradeBad();
    void SkipMesh();
    void UndoStroke();
    void DrawPointPreview();
    void DrawEraserPreview();
    void SendReviewUpdate();

private:
    // The current project's mesh set while it is in review mode, else null.
    MeshSet* ReviewSet() const;
    MeshReviewPointManager* Markers() const;
    int ColorIndex() const;
    void Grade(int grade);
    void SetRadialIcons();
    void DrawLaser(MeshSet& set);

    bool m_isDrawing = false;
    glm::vec3 m_lastPoint{0.0f};
    glm::vec3 m_laserHit{0.0f};
    // The laser's direction in mesh-set space (not normalised).
    glm::vec3 m_laserDirection{0.0f};
    bool m_laserMode = false;
    bool m_iconsSet = false;
};
