// MeshSelectorToolLogic: the logic of the mesh selector tool. Every frame
// the controller's laser picks the nearest visible mesh of each open project
// (the current one, and the attached one when there is one), drawing one
// laser per project and setting the project's hovered mesh for this hand. A
// trigger release selects the hovered mesh of each project (or clears the
// selection when nothing is hovered or the selected mesh is clicked again),
// and the selection's label (name and tags) floats beside the controller.
// The radial menu hides the selection, turns it into a mask of the current
// project's volume, shows hidden meshes again or clears the selection.
//
// Projects: `other` false always means the current project, true the other
// open project (the attached one while the main project is current, the
// main one while the attached project is current); without an attached
// project there is no other one.
//
// Hover, selection and the label live in each project's mesh manager; the
// logic keeps only its textures and the mesh whose mask job runs, so that
// the job's collision model outlives it.
//
// Ownership: owned by its tool. Thread safety: application thread; Update
// draws into the core's geometry renderer.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <string>
#include <vector>

class MeshManager;
class SurfaceMesh;
class VoxelProject;

namespace SB {
class Texture;
}

class MeshSelectorToolLogic : public ToolComponent {
public:
    static constexpr float kLaserReach = 100.0f;
    static constexpr float kLaserWidth = 0.002f;
    static constexpr glm::ivec3 kLaserColour{232, 156, 56};
    // World metres per label pixel.
    static constexpr float kLabelScale = 0.00015f;
    // The label's offsets from the controller along its X and Z axes, and
    // the text's lift above its background along Y.
    static constexpr float kLabelOffsetX = 0.075f;
    static constexpr float kLabelOffsetZ = 0.05f;
    static constexpr float kLabelLift = 0.001f;
    // Pixels the background reaches beyond the text texture.
    static constexpr int kBackgroundMargin = 10;
    // Pixels the text texture reaches beyond the measured text.
    static constexpr int kTextMargin = 50;
    static constexpr float kLabelVertexSize = 0.0003f;
    static constexpr const char* kBackgroundTexture = "citationBackground.pvr";

    using ToolComponent::ToolComponent;
    ~MeshSelectorToolLogic() override;

    void Init(const pugi::xml_node& element) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;
    // As the mesh review tool: disabled with a project that has no meshes
    // and none on their way.
    bool IsDisabled() override;

    void SelectHoveredMesh(bool other);
    void DrawSelectionLabel(bool other);
    void ClearSelection();
    void HideSelection();
    void ResetMeshes();
    void CreateMask();

    // The label text of a mesh: "<b>name</b>", then "<n>" and each tag.
    static std::string LabelText(const std::string& name, const std::vector<std::string>& tags);
    // The project `other` stands for (see above); null when there is none.
    VoxelProject* ProjectFor(bool other) const;

private:
    MeshManager* ManagerFor(bool other) const;
    // The hand index of the mesh managers' hover: this tool's isRight flag.
    int Hand() const;
    void LoadTextures();
    // Laser and hover for one project; the ray in world space.
    void PickIn(VoxelProject& project, const glm::vec3& origin, const glm::vec3& direction);

    std::shared_ptr<SB::Texture> m_background;
    bool m_texturesLoaded = false;
    // The mesh the running mask job reads; released once no job runs.
    std::shared_ptr<SurfaceMesh> m_maskedMesh;
};
