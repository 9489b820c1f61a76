// ROIManager: the region of interest (ROI) of one project and its saved
// ROIs with their masks.
//
// The ROI is an axis-aligned box in the project's model space (the space in
// which the project's placement reports its bounding box). It limits the
// octree blocks drawn, clips the volume renderer (which gets it normalised
// to the bounding box), bounds mask painting, marching cubes and statistics,
// and is shared with the other users of a session. The ROI tools edit it by
// dragging its corners and edges (numbered as below); the project runs
// Update every frame, which draws it, publishes a changed box, follows the
// session's box and replays the mask strokes other users sent.
//
// A box can be saved as a numbered ROI: ordinary ROIs take the ids 1, 2, 3,
// ..., overlap-mask ROIs (each label one bit) -1, -2, ...; 0 means none. The
// list is kept sorted with positive ids ascending first, then negative ids
// descending. Per experiment the database keeps "roiMeta::<id>" (the box in
// voxel units), "roiMin::<id>"/"roiMax::<id>" (model space) and
// "roiMask::<id>" (the R16 mask raster). Selecting a saved ROI locks the box
// and loads its mask into the project's volume renderer.
//
// Corner i (0..7) takes x from the maximum when bit 4 of i is set, y when
// bit 2 is set, z when bit 1 is set. The twelve edges join the corners
// (0,1), (0,2), (0,4), (7,6), (7,5), (7,3), (6,4), (5,4), (2,3), (1,3),
// (1,5), (2,6), in that order.
//
// The own project is the attached project when the manager is attached,
// else the main one, looked up through the core at each call.
//
// Ownership: one per project, held by the project through a shared pointer;
// it points at the application core and the host, which outlive it. It owns
// a pool of one worker for its background jobs (saving masks, rasterising a
// mesh into the mask); their completions run in Update.
//
// Thread safety: application thread, except the jobs' work: the mask save
// works on a copy of the mask and its key taken when it is queued; the mesh
// rasterising writes the raster it was given and reads the abort flag. The
// task mutex guards the running-task count only. Destruction sets the abort
// flag, then stops the pool: queued jobs are dropped with their completions.
#pragma once

#include "annotations/ROIHost.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/RoiMetaRecord.h"

#include "volumerender/VolumeRenderHost.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stack>
#include <string>
#include <utility>
#include <vector>

class DenseVoxelRenderer;
class GeometryRenderer;
class LabelTextureFactory;
class OctreeDriver;
class TaskManager;

namespace SB {
class CollisionModel;
}

class ROIManager : public IROIManager {
public:
    // The box: minimum, then maximum corner.
    using aabbf = std::pair<glm::vec3, glm::vec3>;
    using dvrPtr = std::shared_ptr<DenseVoxelRenderer>;
    // A saved ROI: its id and box (28 bytes in memory and in the database).
    using RoiMeta = RoiMetaRecord;
    using RoiMetaList = std::vector<RoiMeta>;
    using IdPair = std::pair<int, int>;

    // `isAttached`: the manager belongs to the attached project. The core
    // may be null (no project is then found); without a host nothing is
    // drawn into the session, no renderer is reached and no key frame kept.
    ROIManager(IVolumeRenderCore* core, bool isAttached, IROIHost* host = nullptr);
    ~ROIManager() override;
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    IVolumeRenderCore* GetCore() const { return m_core; }
    IROIHost* GetHost() const { return m_host; }
    bool GetIsAttached() const { return m_isAttached; }
    // The pool of the background jobs, for tests that hold or run them.
    TaskManager& GetTaskManager() { return *m_taskManager; }

    // --- The box (application thread) ---
    glm::vec3 GetMax() const { return m_max; }
    glm::vec3 GetMin() const { return m_min; }
    // |max - min| per axis.
    glm::vec3 GetROIDimensions() const { return m_dimensions; }
    // The corners and edges of the last frame that drew the box.
    std::vector<glm::vec3> GetRoiCorners() const { return m_corners; }
    std::vector<std::pair<glm::vec3, glm::vec3>> GetRoiEdges() const { return m_edges; }
    int GetHighlightedCornerIndex() const { return m_highlightedCorner; }
    int GetHighlightedEdgeIndex() const { return m_highlightedEdge; }
    // -1 for none; not range-checked.
    void HighlightCorner(int index) { m_highlightedCorner = index; }
    void HighlightEdge(int index) { m_highlightedEdge = index; }

    // Sets the box from two opposite corners in any order, clamped to the
    // own project's bounding box, and shows or hides it (SetShowRoi).
    void SetRoiBB(const glm::vec3& a, const glm::vec3& b, bool show = true) override;
    // Moves the highlighted corner to `position` (clamped in place); a
    // corner dragged across the opposite face swaps the sides and stays
    // highlighted under its new number.
    void DragCorner(glm::vec3& position);
    // Moves the whole box so that the highlighted edge's midpoint follows
    // `position`, which is clamped in place so the box stays in the project
    // (a box larger than the project ends at its lower bound).
    void DragEdge(glm::vec3& position);
    // Empties the box, the renderer's mask and the octree's mask volumes,
    // and publishes the empty box.
    void ResetROI();
    // Shrinks the box about its centre so that it needs no more octree
    // blocks than the fixed-resolution mode may load (OctreeDriver::GetMaxBlocks).
    void LimitRoiForFixedResolutionLevel() override;
    bool GetShowRoi() const { return m_show; }
    // Shows the box (the render option "ROI", the octree's and renderer's
    // ROI) or hides it (the option stays on while a mask exists).
    void SetShowRoi(bool show);
    void SetPerformRoi(bool perform) { m_perform = perform; }
    bool GetPerformRoi() const { return m_perform; }
    bool GetIsRoiDrawn() override { return m_drawn; }
    void SetIsRoiDrawn(bool drawn) override { m_drawn = drawn; }
    bool GetLocked() override { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }

    // --- Queries ---
    // False exactly when the box is shown and thinner than 2.0 on some axis.
    bool IsRoiValid() const;
    // The box normalised to the own project's bounding box; the unit box
    // while hidden or without a project.
    aabbf GetNormalizedRoiForMarchingCubes() const;
    // Bytes of the current box (id 0) or of a saved ROI in the current
    // project's data with `channels` channels, over all frames.
    uint64_t GetROIDataSize(int roiId, int channels) const;
    // "%.2f %s" with the unit " TB", " GB", " MB", " KB" or " B": the number
    // and unit are separated by two spaces.
    static std::string ConvertROIDataSizeToString(uint64_t bytes);

    // --- Per frame (application thread) ---
    // Runs the jobs' completions, draws the box into `renderer` (not while
    // a key-frame capture runs), then publishes a changed box or follows
    // the session's, and applies the shown box to `project`'s octree and
    // renderer. `project` is the owning volume project (may be null).
    void Update(GeometryRenderer* renderer, IVolumeRenderProject* project);
    int GetUpdateCount() const { return m_updateCount; }
    // The extent of each axis as a billboard beside the box's edge through
    // the minimum corner, with a line to the edge.
    void DrawDimensionBillboard(LabelTextureFactory* factory, GeometryRenderer& renderer,
                                IVolumeRenderProject* project);
    // The world-state key frame covering the current time records the
    // current state.
    void UpdateKeyFrame();

    // --- Settings of the ROI tool ---
    uint16_t GetMaskID() const { return m_maskID; }
    void SetMaskID(uint16_t id) { m_maskID = id; }
    glm::ivec2 GetColocChannels() override { return m_colocChannels; }
    void SetColocChannels(const glm::ivec2& channels) { m_colocChannels = channels; }
    // One of the pair: slot 0 the first channel, 1 the second; others are ignored.
    void SetColocChannels(int slot, int channel)
    {
        if (slot == 0 || slot == 1)
            m_colocChannels[slot] = channel;
    }
    void SetNeedRunCountShader() { m_needRunCountShader = true; }
    // Returns the flag and clears it.
    bool ResetNeedRunCountShader() { return std::exchange(m_needRunCountShader, false); }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(bool menus, bool subMenus) override { m_menusDirty = {menus, subMenus}; }
    int GetMaskEditMode() const { return m_maskEditMode; }
    void SetMaskEditMode(int mode) { m_maskEditMode = mode; }
    bool GetShowDataSize() const { return m_showDataSize; }
    void SetShowDataSize(bool show) { m_showDataSize = show; }
    int GetMaskDilateChannel() const { return m_maskDilateChannel; }
    void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }

    // --- Saved ROIs ---
    // Attaches to a project database and appends its saved ROIs to the list.
    void InjectDB(ProjectIO::DBAccessor db);
    int GetInjectCount() const { return m_injectCount; }
    // Saves the current box as a new ROI (an overlap-mask ROI with
    // `overlap`) and selects it; an all-zero box is not saved.
    void SaveRoiMeta(bool overlap = false);
    // Removes the first listed ROI with `id` and its mask record (its
    // "roiMeta" record too unless `keepMeta`). Nothing happens for an id not
    // listed.
    void EraseROI(int id, bool keepMeta);
    // Selects a saved ROI: its box (locked) and its mask. 0 or an unlisted id
    // deselects and empties the box. A mask record of older projects (R8) is
    // rewritten as R16; the ROI stays listed.
    void SelectRoiByID(int id) override;
    int GetSelectedRoiID() const { return m_selectedRoi; }
    int GetSelectedRoi() const { return m_selectedRoi; }
    RoiMetaList GetRoiList() const { return m_roiList; }
    int GetROICount() const { return m_roiCount; }
    int GetNextRoiID() const { return m_nextRoiId; }
    int GetNextOverlapRoiID() const { return m_nextOverlapRoiId; }
    // The list order: positive ids ascending, then negative ids descending.
    static bool RoiListOrder(const RoiMeta& a, const RoiMeta& b);

    // --- Masks ---
    // Saves the renderer's mask (read back from its texture) as the selected
    // ROI's "roiMask" record: at once while other jobs run, else on the
    // pool from a copy made now. A renderer without a mask deletes the
    // record. Nothing with "demoMode" on.
    void SaveRoiMask(bool markMenusDirty = false) override;
    // How often a mask save was asked for.
    int GetRoiMaskSaveCount() const { return m_roiMaskSaves; }
    // Hands the save of one octree mask block to the own project's driver
    // (OctreeDriver::SaveMaskBlock); nothing happens without one.
    void SaveMaskBlock(int blockIndex, const glm::ivec3& blockSize) override;
    // Empties the renderer's mask and the octree's mask volumes.
    void ResetCurrentMask();
    // Rasterises the closed `mesh` into a new mask of `renderer` on the pool:
    // voxel (x, y, z) gets the mask id when a ray from voxelToMesh (x, y, z,
    // 1) along voxelToMesh's first column crosses the mesh an odd number of
    // times. The completion saves and selects the box `roiBox` as a new ROI.
    // Ignored while another counted job runs. The mesh must outlive the job.
    void MeshToMask(aabbf roiBox, aabbf projectBox, const glm::mat4& voxelToMesh, dvrPtr renderer,
                    SB::CollisionModel* mesh);
    // The work of MeshToMask on an R16 `mask`: x outermost, z innermost; it
    // ends early once `abort` is set.
    static void RasteriseMesh(Raster& mask, const glm::mat4& voxelToMesh, SB::CollisionModel& mesh, uint16_t maskId,
                              const std::atomic<bool>& abort);
    // Clears the voxels of `mask` (R8 or R16) whose `data` value lies outside
    // the active render's "u_threshold" bounds (exp of its two numbers,
    // scaled to the mask type's range). Without such a record, with a value
    // that does not hold two numbers, or with data of another type or size,
    // the mask is returned unchanged (logged, except the missing record).
    static Raster ThresholdMask(Raster mask, Raster data, ProjectIO::DBAccessor db);
    // Whether a mask save or a mesh rasterising is under way.
    bool GetHasRunningTasks();

    // --- Undo stack of mask-id pairs ---
    // Ignores a pair whose first id is 0, whose ids are equal or that is on
    // top already.
    void PushUndoIdPair(IdPair pair);
    // (0, 0) when empty.
    IdPair PopUndoIdPair();
    void ClearUndoIdPairs();

private:
    // The own project (attached or main), the one SetShowRoi works on
    // (attached or current) and the current project.
    IVolumeRenderProject* GetProject() const;
    IVolumeRenderProject* GetShowProject() const;
    IVolumeRenderProject* GetCurrentProject() const;
    OctreeDriver* GetDriver() const;
    dvrPtr GetRenderer(IVolumeRenderProject* project) const;
    // The point clamped into the own project's bounding box (unchanged
    // without one).
    glm::vec3 Clamp(const glm::vec3& point) const;
    glm::vec3 ClampEdgeTarget(glm::vec3 position, int edge) const;
    // The box normalised to `project`'s bounding box.
    aabbf Normalised(IVolumeRenderProject* project, const glm::vec3& min, const glm::vec3& max) const;
    void RefreshCounting();
    void RebuildCornersAndEdges();
    void DrawBox(GeometryRenderer& renderer, IVolumeRenderProject* project);
    void FollowSession(IVolumeRenderProject* project);
    void FitMeshes(IVolumeRenderProject* project);
    // "%s::%s" of the database's experiment and the record name.
    std::string RecordKey(const std::string& name) const;
    static bool IsEmptyBox(const glm::vec3& min, const glm::vec3& max)
    {
        return min == glm::vec3(0.0f) && max == glm::vec3(0.0f);
    }
    void AddRunningTask(int delta);
    // Loads the mask record of `id` into the renderer (SelectRoiByID 5 and 6).
    void LoadRoiMask(int id, DenseVoxelRenderer& renderer);

    IVolumeRenderCore* m_core = nullptr;
    IROIHost* m_host = nullptr;
    ProjectIO::DBAccessor m_db;
    glm::vec3 m_max{0.0f};
    glm::vec3 m_min{0.0f};
    glm::vec3 m_dimensions{0.0f};
    std::vector<glm::vec3> m_corners;
    std::vector<std::pair<glm::vec3, glm::vec3>> m_edges;
    uint16_t m_maskID = 1;
    int m_highlightedCorner = -1;
    int m_highlightedEdge = -1;
    std::unique_ptr<TaskManager> m_taskManager;
    std::atomic<bool> m_abort{false};
    glm::ivec2 m_colocChannels{0, 0};
    bool m_isAttached = false;
    bool m_show = false;
    bool m_perform = false;
    bool m_drawn = false;
    bool m_locked = false;
    bool m_needRunCountShader = false;
    std::pair<bool, bool> m_menusDirty{true, true};
    std::stack<IdPair> m_undoIdPairs;
    int m_maskEditMode = 0;
    std::mutex m_taskMutex;
    int m_runningTasks = 0;
    int m_roiCount = 0;
    int m_nextRoiId = 0;
    int m_nextOverlapRoiId = -1;
    int m_selectedRoi = 0;
    RoiMetaList m_roiList;
    bool m_showDataSize = false;
    int m_maskDilateChannel = 0;
    // Calls counted for the projects' tests.
    int m_updateCount = 0;
    int m_injectCount = 0;
    int m_roiMaskSaves = 0;
};
