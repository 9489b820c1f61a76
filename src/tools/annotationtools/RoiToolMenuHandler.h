// RoiToolMenuHandler: the hand menu of the ROI tool. It loads
// "RoiToolMenu.xml" with three tabs (0 General, 1 Meshes, 2 Segmentation):
// the saved ROIs of the current project and the masks of the selected one,
// the mask edit mode and brush shape, the marching-cubes options and the
// supervoxel segmentation of the locked ROI. Its actions change settings
// (each saved at once), the project's ROIManager, MeshManager and the
// volume renderer.
//
// Five buttons are hold-to-confirm: a press starts a countdown, which
// advances while the pressing controller's trigger stays down, fills the
// button's bar and runs the operation at its threshold; letting go first
// cancels it. Creating meshes (1 s), trimming the current mask (0.5 s, not
// in the Dilate mode), deleting a saved ROI (2.5 s), deleting a mask id
// (1.5 s) and segmenting into supervoxels (2 s).
//
// Both hands may hold a ROI tool: a change in one menu sets the other
// hand's menu-dirty flag in the ROIManager (first the right hand's, second
// the left hand's), and that menu rebuilds its lists in its next Update.
//
// The supervoxel job runs on a worker of the process-wide task manager and
// reads only its own record; its completion, back on the application
// thread, applies the result only when the handler still exists and the
// project it was launched for is still the current one with its ROI locked.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns; the item templates, loaded once with the
// first panel, are the handler's own.
// Thread safety: application thread only, but for RunSupervoxelJob.
#pragma once

#include "tools/ToolMenuHandler.h"

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>

class ROIManager;
class RoiToolLogic;
class VoxelProject;
class VRController;

class RoiToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "RoiToolMenu.xml";
    static constexpr const char* kRoiItemLayout = "RoiItemTemplate.xml";
    static constexpr const char* kMaskItemLayout = "MaskItemTemplate.xml";
    enum Tab : int { kGeneralTab = 0, kMeshesTab = 1, kSegmentationTab = 2 };
    // Rows of the ROI and mask lists are this far apart, in points.
    static constexpr float kRowPoints = 90.0f;
    // Countdown thresholds; the two deletes advance twice as fast.
    static constexpr float kMeshThreshold = 1.0f;
    static constexpr float kTrimThreshold = 0.5f;
    static constexpr float kItemDeleteThreshold = 5.0f;
    static constexpr float kMaskDeleteThreshold = 3.0f;
    static constexpr float kSupervoxelThreshold = 2.0f;

    // The item templates are loaded with the first panel: the tool list is
    // read before the GUI folder is known.
    explicit RoiToolMenuHandler(Tool* tool);
    ~RoiToolMenuHandler() override;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // Presses of the hold-to-confirm buttons start their countdowns.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;
    // The trigger's release cancels the countdowns of the current tab;
    // never handled, so other components see it too.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void ResetMenu() override;
    bool ListensToWristMenu() override { return true; }
    bool ListensToMainMenu() override { return true; }
    void Update(float seconds) override;

    // Every tab unselected: faint buttons with their line, contents hidden.
    void ResetTabs();
    // Sets the other hand's menu-dirty flag (needs a project).
    void MarkOtherMenuDirty();
    // Rebuilds the lists and widgets from the project and the settings.
    void RefreshLists();

    void CancelMeshCountdown();
    void CancelTrimCountdown();
    void CancelSupervoxelCountdown();
    void CancelItemDelete(int id);
    void CancelMaskDelete(int id);

    int GetTab() const { return m_currentTab; }
    bool GetRefreshRequested() const { return m_refreshRequested; }
    bool GetMeshCountdown() const { return m_meshCountdown; }
    bool GetTrimCountdown() const { return m_trimCountdown; }
    bool GetSupervoxelCountdown() const { return m_supervoxelCountdown; }
    int GetItemDeleteId() const { return m_itemDeleteId; }
    int GetMaskDeleteId() const { return m_maskDeleteId; }
    float GetMaskDeleteProgress() const { return m_maskDeleteProgress; }

    // Set from a supervoxel launch until its result is applied or dropped;
    // shared by both hands. Application thread only.
    static bool s_supervoxelRunning;

private:
    struct SupervoxelJob;

    VoxelProject* Project() const;
    RoiToolLogic* Logic() const;
    bool IsRight() const;
    void MarkBothMenusDirty();
    void SelectTab(int tab);
    void SetBar(GUIElement* root, const char* name, float percent);
    VRController* CountdownController() const;
    bool TriggerHeld() const;
    void Pulse() const;

    // Lists.
    void FillRoiRows(VoxelProject& project);
    void FillMaskRows(VoxelProject& project);
    void AttachRow(GUIElement& container, std::unique_ptr<GUIElement> row, size_t index);

    // Countdown steps and completions.
    void StepMeshCountdown(float seconds);
    void StepSegmentCountText();
    void StepTrimCountdown(float seconds);
    void StepItemDelete(float seconds);
    void StepMaskDelete(float seconds);
    void StepSupervoxelCountdown(float seconds);
    void CreateMeshes();
    void TrimMask();
    void DeleteRoi(int id);
    void DeleteMaskId(int id);
    void LaunchSupervoxels();
    static void RunSupervoxelJob(std::shared_ptr<SupervoxelJob> job);
    static void FinishSupervoxelJob(const std::shared_ptr<SupervoxelJob>& job, Raster result);

    std::unique_ptr<GUIElement> m_roiItemTemplate;
    std::unique_ptr<GUIElement> m_maskItemTemplate;
    bool m_refreshRequested = false;
    bool m_blankShown = false;
    bool m_meshCountdown = false;
    bool m_trimCountdown = false;
    bool m_saveMaskNextFrame = false;
    int32_t m_itemDeleteId = 0;
    int32_t m_maskDeleteId = -1;
    bool m_supervoxelCountdown = false;
    bool m_segmentCountShown = false;
    float m_meshProgress = 0.0f;
    float m_trimProgress = 0.0f;
    float m_itemDeleteProgress = 0.0f;
    float m_maskDeleteProgress = 0.0f;
    float m_supervoxelProgress = 0.0f;
    int32_t m_pressCursor = 0;
    int32_t m_currentTab = kGeneralTab;
    // Expires with the handler: a supervoxel completion checks it.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
