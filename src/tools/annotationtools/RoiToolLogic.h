// RoiToolLogic: the logic of the ROI tool. In VR the user draws a box-shaped
// region of interest into the current volume project, resizes it by its
// corner and edge handles, locks it, and then edits the masks inside it.
//
// Two phases, told apart by ROIManager::GetLocked:
// - box phase (not locked): the trigger draws a new box, or drags the corner
//   or edge handle that the pointer highlights (nearer than 0.03 m; handles
//   within 0.2 m are drawn in a colour running from red to blue);
// - mask phase (locked): the trigger paints, selects, merges, deletes or
//   dilates masks by the ROI manager's mask edit mode (RoiMaskEditMode).
// The touchpad's radial menu discards, saves or locks the box and forces
// rendering at the maximum depth in the box phase, and shows masks, toggles
// erasing, steps through mask ids, undoes and limits dilation in the mask
// phase. While a meshing run the ROI menu started waits for the user, it
// asks Save Surfaces / Discard Surfaces instead.
//
// The box, mask ids, undo pairs and menu-dirty flags belong to the project's
// ROIManager; the mask voxels to its renderer and octree driver, reached
// through RoiToolMaskPasses. Everything is looked up afresh on each call;
// without a current project press and release answer false and nothing
// changes.
//
// Settings read when used: "ROIBrushType" (0 sphere, 1 cube, others paint
// without a preview) every mask-phase frame, "eraseCurrentMask" when a
// stroke is sent to the session.
//
// Ownership: owned by its tool; the icons and the mask passes are its own.
// s_taskRunning is shared by both hands' instances.
//
// Thread safety: application thread, with the GL context current.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SB {
class Texture;
}

class GeometryRenderer;
class LabelTextureFactory;
class RadialMenuComponent;
class RoiToolMaskPasses;
class RoiToolScene;
class VoxelProject;

// The ROI manager's mask edit modes.
enum RoiMaskEditMode : int { kRoiPaint = 0, kRoiSelect = 1, kRoiMerge = 2, kRoiDelete = 3, kRoiDilate = 4 };

class RoiToolLogic : public ToolComponent {
public:
    // Handle distances in world metres: drawn within kHandleReach,
    // highlighted within kHandleGrab.
    static constexpr float kHandleReach = 0.2f;
    static constexpr float kHandleGrab = 0.03f;
    static constexpr float kHandleSize = 0.0075f;
    static constexpr float kMarkerSize = 0.003f;
    // World radius of a probe, before the placement's scale.
    static constexpr float kProbeRadius = 0.004f;
    // Brush radius per scroll-wheel step.
    static constexpr float kBrushStep = 0.004f;
    static constexpr float kDefaultBrushRadius = 0.02f;

    // Clears s_taskRunning: a new tool starts without a meshing run.
    explicit RoiToolLogic(Tool* tool);
    ~RoiToolLogic() override;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Loads the ten icons and fills the five mask-edit callbacks.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    bool IsHidden() override { return true; }

    // --- Radial menu and the meshing run ---
    // Rebuilds the four radial buttons from the ROI state (needs a project).
    void RefreshRadialMenu();
    // Shows the Save Surfaces / Discard Surfaces prompt, or (false) rebuilds
    // the ordinary menu.
    void SetSurfacesPrompt(bool show);
    // The ROI tool menu closed: the run's prompt ends, the menu returns.
    void OnMenuClosed();
    // The ROI tool menu started a meshing run.
    static void SetTaskRunning() { s_taskRunning = true; }

    // --- Mask phase ---
    void RefreshMaskView(bool alsoOtherHand, bool skipMaskVolumes);
    // The brush radius is `steps` x kBrushStep.
    void SetBrushSize(int steps) { m_brushRadius = static_cast<float>(steps) * kBrushStep; }

    // --- Helpers ---
    // The ROI's data size as a label beside the controller's pointer.
    void DrawDataSizeLabel(LabelTextureFactory* factory, GeometryRenderer* renderer, VoxelProject* project);
    // The index of the point nearest to `point`, the first of equal
    // distances; -1 for an empty list.
    static int FindNearestPoint(const glm::vec3& point, const std::vector<glm::vec3>& points);
    // The handle colour at world distance d (kHandleGrab to kHandleReach):
    // red at 0.03 m to blue at 0.2 m; the grab colour below 0.03 m.
    static glm::ivec4 HandleColour(float distance);
    // ((id - 1) mod 16) + 1 with the remainder's sign taken from the
    // dividend: 0 for mask id 0.
    static int MaskColourIndex(int maskId);

    // Replaces the mask passes (tests record them).
    void SetMaskPasses(std::shared_ptr<RoiToolMaskPasses> passes) { m_passes = std::move(passes); }

    // State, for the menu handler, the scene and the other hand.
    bool GetTriggerDown() const { return m_triggerDown; }
    bool GetDrawingRoi() const { return m_drawingRoi; }
    bool GetRoiChanged() const { return m_roiChanged; }
    bool GetDraggingCorner() const { return m_draggingCorner; }
    bool GetDraggingEdge() const { return m_draggingEdge; }
    bool GetHandleHighlighted() const { return m_handleHighlighted; }
    bool GetSurfacesPrompt() const { return m_surfacesPrompt; }
    bool GetEraseMode() const { return m_eraseMode; }
    float GetBrushRadius() const { return m_brushRadius; }
    // Whether this hand's handles or box are busy (the other hand then
    // leaves the box alone).
    bool OwnsBox() const { return m_handleHighlighted || m_draggingEdge || m_draggingCorner || m_drawingRoi; }

    // A meshing run the ROI menu started is running or awaits Save/Discard.
    static bool s_taskRunning;

private:
    VoxelProject* Project() const;
    RadialMenuComponent* Radial() const;
    RoiToolScene* Scene() const;
    // The icons, in the order of RoiIcon; loaded by the first menu.
    enum RoiIcon : int { kHideIcon, kShowIcon, kEraseIcon, kNewIcon, kCheckIcon, kXIcon, kBlankIcon, kNextIcon,
                         kPreviousIcon, kResetIcon };
    void LoadIcons();
    std::shared_ptr<SB::Texture> Icon(int index);
    // The other hand's ROI logic, found through `other`'s active tool.
    RoiToolLogic* OtherLogic(const ControllerPtr& other) const;
    // The devices' secondary controller when `controller` is the primary,
    // else the primary.
    ControllerPtr OtherController(const ControllerPtr& controller) const;
    bool IsRight() const;
    void Pulse(float strength) const;

    // Box phase.
    void UpdateBox(VoxelProject& project);
    void HighlightHandles(VoxelProject& project, const std::vector<glm::vec3>& corners,
                          const std::vector<glm::vec3>& midpoints, const glm::mat4& modelToWorld,
                          const glm::vec3& tipProject, const glm::vec3& tipWorld);
    void DrawSphere(const glm::vec3& world, float size, const glm::ivec4& colour) const;

    // Mask phase.
    bool PressMask(VoxelProject& project);
    bool ReleaseMask(VoxelProject& project);
    void UpdateMask(VoxelProject& project);
    void PaintAtTip(VoxelProject& project, int brushType);
    void DrawCubePreview(VoxelProject& project, const glm::ivec4& colour);
    // Pointer tip in model space and the probe radius in model units.
    bool ProbePlace(VoxelProject& project, glm::vec3& position, float& radius) const;
    // The project when a mask-edit callback may run: no meshing run, a
    // project, a locked ROI.
    VoxelProject* MaskEditProject() const;
    void ProbeAtTip(VoxelProject& project, int mode);
    void SelectProbedMask(VoxelProject& project);

    // Radial menu.
    void SetButton(int direction, int icon, std::function<void()> action, const std::string& label);
    void SetEmpty(int direction);
    void RefreshBoxMenu(VoxelProject& project);
    void RefreshMaskMenu(VoxelProject& project);
    void SetEraseButton();
    void DiscardRoi();
    void SaveRoi(VoxelProject* project);
    void SaveOverlapRoi(VoxelProject* project);
    void ForceMaximumDepth(VoxelProject* project, bool masks);
    void ToggleMasks();
    void ToggleErase(bool masksShown);
    void StepMask(bool overlap, bool forward);
    void EndSurfacesPrompt(bool save);

    glm::vec3 m_anchorPoint{0.0f};
    glm::vec3 m_endPoint{0.0f};
    bool m_triggerDown = false;
    bool m_drawingRoi = false;
    bool m_roiChanged = false;
    bool m_draggingCorner = false;
    bool m_draggingEdge = false;
    bool m_handleHighlighted = false;
    bool m_surfacesPrompt = false;
    bool m_eraseMode = false;
    std::function<void()> m_probeMask;
    std::function<void()> m_probeSecondMask;
    std::function<void()> m_clearProbedMask;
    std::function<void()> m_probeMaskToDelete;
    std::function<void()> m_undoMaskEdit;
    float m_brushRadius = kDefaultBrushRadius;
    std::vector<std::shared_ptr<SB::Texture>> m_icons;
    std::shared_ptr<RoiToolMaskPasses> m_passes;
};
