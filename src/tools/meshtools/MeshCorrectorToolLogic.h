// MeshCorrectorToolLogic: the logic of the mesh corrector, the VR tool that
// repairs the current project's surface meshes in three modes: split mode
// cuts the mesh the laser picks along the plane held with the controller
// (its +Y axis is the plane's normal), merge mode joins two picked meshes,
// delete mode removes one. Each edit is shown first and then accepted into
// the project database or discarded with the touchpad's radial menu (up
// "Accept", down "Discard", left and right the two other modes, blank while
// an edit waits for its answer).
//
// The cutting and joining run as jobs on the mesh manager's pool; their
// final steps (the results handed to the mesh manager, the state) run in
// the jobs' completions on the application thread. Each job holds one unit
// of the manager's running-task count from before it is queued until its
// completion, and each result mesh one more until its delivery. While a
// job runs the logic is Busy.
//
// A discarded edit removes only its own results from the mesh set: other
// unsaved meshes (say meshing results not yet kept) stay. A mesh's own
// transform is honoured: the plane is taken into the picked mesh's own
// coordinates, the halves keep the source's transform (stored on Accept),
// and merge sources of different transforms are baked into the set's
// coordinates before they are joined.
//
// Ownership: owned by its tool; the picked meshes and results are shared
// with the mesh set and the jobs. Thread safety: application thread; the
// jobs' work touches only the meshes it was given.
#pragma once

#include "tools/ToolComponent.h"

#include "meshes/MeshSplitMerge.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class MeshManager;
class MeshSet;
class SurfaceMesh;
class VoxelProject;

enum class MeshCorrectorState : int32_t {
    SplitIdle = 0,
    SplitMeshSelected = 1,
    SplitDone = 2,
    Busy = 3,
    MergeIdle = 4,
    MergeFirstSelected = 5,
    MergeDone = 6,
    DeleteIdle = 7,
    DeleteSelected = 8,
};

class MeshCorrectorToolLogic : public ToolComponent {
public:
    static constexpr float kLaserReach = 100.0f;
    static constexpr float kLaserWidth = 0.002f;
    static constexpr float kPulseStrength = 1.0f;
    // The virtual display's views of the right and the left hand's radial
    // menu, shown while an edit waits for its answer.
    static constexpr int kRightRadialView = 5;
    static constexpr int kLeftRadialView = 4;

    explicit MeshCorrectorToolLogic(Tool* tool);
    ~MeshCorrectorToolLogic() override;

    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Sets up the radial menu (labels, icons, clicks) for split mode.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    // True for a project whose mesh set neither holds nor awaits a mesh
    // while no mesh task runs; false without a project.
    bool IsDisabled() override;

    // Split mode with nothing picked; the selection is let go without
    // touching the meshes.
    void Reset();
    void EnterSplitMode();
    void EnterMergeMode();
    void EnterDeleteMode();
    // The radial "Accept" and "Discard".
    void Accept();
    void Discard();
    // The wrist menu's project selection: drops a pick or a shown edit.
    // While Busy it only logs "wait for the task" once: the running job's
    // completion ends Busy.
    void Cancel();
    // The picked meshes shown normally again, and forgotten.
    void ClearSelection();
    // Accept and Discard offered, the mode buttons blank.
    void ShowConfirmation();

    // The geometry of an edit: the source cut by the last captured plane
    // into the pair (positive, negative), and the two sources joined into
    // `merged` (first source first). False, logged, without a plane or
    // without the sources' arrays.
    bool SplitMesh(const std::shared_ptr<SurfaceMesh>& source,
                   const std::pair<std::shared_ptr<SurfaceMesh>, std::shared_ptr<SurfaceMesh>>& halves);
    bool MergeMeshes(const std::shared_ptr<SurfaceMesh>& merged,
                     const std::pair<std::shared_ptr<SurfaceMesh>, std::shared_ptr<SurfaceMesh>>& sources);

    MeshCorrectorState GetState() const { return m_state; }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetSelection() const { return m_selection; }
    const std::vector<Meshes::MeshCutPlane>& GetPlanes() const { return m_planes; }
    std::shared_ptr<SurfaceMesh> GetSplitPositive() const { return m_splitPositive; }
    std::shared_ptr<SurfaceMesh> GetSplitNegative() const { return m_splitNegative; }
    std::shared_ptr<SurfaceMesh> GetMerged() const { return m_merged; }
    bool IsConfirmShown() const { return m_confirmShown; }
    // The last laser's length and colour (for the tests and the scene).
    float GetLaserLength() const { return m_laserLength; }

    // For the tests: the state set directly.
    void SetStateForTest(MeshCorrectorState state) { m_state = state; }

private:
    enum class Mode { Split, Merge, Delete };

    VoxelProject* CurrentProject() const;
    bool TaskRunning(VoxelProject* project) const;
    // A radial button's label and click now, its icon with the next Update
    // (textures need the GL context that frames have).
    void SetButton(int direction, const char* icon, const std::string& label, std::function<void()> click);
    void ApplyIcons();
    void SetModeButtons(Mode mode);
    void SwitchMode(Mode mode);
    // Removes this edit's results (halves or merged mesh) from the set.
    void RemoveEditResults(MeshSet& set);
    // Drops a pick or a shown edit of `project`, back to the mode's idle
    // state; a pick for deletion only with dropDeletePick (Discard does,
    // Cancel does not).
    void StepBack(VoxelProject& project, bool dropDeletePick);
    void UpdatePointer(VoxelProject& project);
    void DrawPlanePreview(VoxelProject& project);
    void Pulse(const ControllerPtr& controller);
    void StartSplit(VoxelProject& project, const ControllerPtr& controller);
    void StartMerge(VoxelProject& project, const std::shared_ptr<SurfaceMesh>& hovered);
    // The jobs' completions, on the application thread.
    void FinishSplit(const std::shared_ptr<MeshSet>& set, MeshManager* manager,
                     const std::shared_ptr<SurfaceMesh>& source, std::shared_ptr<SurfaceMesh> positive,
                     std::shared_ptr<SurfaceMesh> negative);
    void FinishMerge(const std::shared_ptr<MeshSet>& set, MeshManager* manager, std::shared_ptr<SurfaceMesh> merged);
    // A completion that runs `step` only while the logic of `alive` lives;
    // the token is taken on the application thread, before the job.
    static std::function<void()> Guarded(std::weak_ptr<bool> alive, std::function<void()> step);

    std::vector<Meshes::MeshCutPlane> m_planes;
    std::vector<std::shared_ptr<SurfaceMesh>> m_selection;
    std::shared_ptr<SurfaceMesh> m_splitPositive;
    std::shared_ptr<SurfaceMesh> m_splitNegative;
    std::shared_ptr<SurfaceMesh> m_merged;
    int32_t m_addCounter = 0;
    MeshCorrectorState m_state = MeshCorrectorState::SplitIdle;
    bool m_confirmShown = false;
    // Views 5 and 4 were shown for the confirmation and are to be hidden
    // once the project is gone.
    bool m_viewsShown = false;
    bool m_waitLogged = false;
    float m_laserLength = 0.0f;
    static constexpr int kIconDirections = 4;
    const char* m_icons[kIconDirections] = {};
    bool m_iconsChanged = false;
    // Expires with the logic: completions queued on the pool test it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
