// OctreeDriver: streams the blocks of one opened project from the project
// store into GPU 3-D textures, within a video-memory budget.
//
// A project is a tree of equally sized voxel blocks: the root covers the
// whole volume at the coarsest resolution and every node has k children
// (k = 4 splits x and y, k = 8 all three axes) at twice the resolution. Node a
// has the children a·k + 1 + i. The driver keeps one texture slot per node,
// decides every frame which nodes should be resident (Update), evicts the
// least recently used ones when the budget is exceeded, and hands the
// resident textures to the render pass. It also holds the per-node mask
// blocks, the cut planes and the results of the GPU statistics passes (the
// render pass fills those).
//
// Ownership: a member object of every volume project, bound with Init when
// the project file is opened; the combined volume reader binds one without
// render schemes and renderer and only samples voxels (GetVoxelValue). The
// transformation, render schemes, renderer and core are not owned.
//
// Thread safety: everything runs on the thread that owns the GL context,
// except GetVoxelValue (reads only the topology and the project; any thread)
// and the still-wanted test handed to the store with every block request,
// which runs on the store's loader thread and reads only a snapshot of the
// culling state published once per frame and an atomic failure counter. The
// LRU heap has its own mutex, the cut planes `m_cutPlaneMutex`, the mask-save
// flag and the save queue `m_maskSaveMutex`. The mask file is read, appended
// to and indexed on the GL thread; the task of SaveMaskBlock rewrites a
// block's voxels inside its record meanwhile, which nothing here moves or
// cuts off.
#pragma once

#include "volumerender/BlockValueRange.h"
#include "volumerender/detail/ComputeSupport.h"
#include "volumerender/Frustum.h"
#include "volumerender/ITransformation.h"
#include "volumerender/VolumeTexture.h"

#include "render/FBO.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockIndex.h"
#include "projectstore/MinHeap.h"
#include "projectstore/Project.h"

#include "foundation/Camera.h"
#include "foundation/FileHandle.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class DenseVoxelRenderer;
class IRayCaster;
class IVolumeRenderCore;
class RenderSchemes;

namespace SB {
class Shader;
}

// One texture slot per node.
struct BlockSlot {
    int32_t frame = 0;     // the time point whose block the texture holds
    VolumeTexture texture;
    bool loaded = false;   // holds a block of the tree and counts against the budget
    // The values the texture holds, measured at every upload through the
    // driver (the placeholder's zeros otherwise). Anything else that writes
    // into the texture makes them unknown.
    BlockValueRange values = BlockValueRange::Zero();
};

// A block to load this frame.
struct BlockCandidate {
    int32_t node = 0;
    float distance = 0.0f; // from the centre of `box` to the render viewer position
    Box parentBox;         // the parent's box (the own box in fixed-resolution mode)
    Box box;
};

// A block drawn by the latest draw.
struct DrawListEntry {
    Box box;
    int32_t node = 0;
};

class OctreeDriver {
public:
    // What the still-wanted test needs of one frame, copied once per frame so
    // that the loader thread never reads members the application thread is
    // changing.
    struct CullState {
        Frustum frustum;
        std::array<glm::vec4, 10> cutPlanes{};
        int32_t planeCount = 0;
        glm::vec3 roiMin{0.0f};
        glm::vec3 roiMax{0.0f};
        bool roiChanged = false;
        bool highQualityMode = false;
        bool fixedResolutionMode = false;
        glm::vec3 viewerPositionModel{0.0f};
        glm::ivec3 blockSize{0};
        float lodFactor = 1.0f;
        float blockStop = 1.0f;
        // Set when the driver is gone or rebound: every later test answers
        // "not wanted".
        bool withdrawn = false;
    };

    // Blocks this far from the viewer (world units) or farther are not
    // drawn by the eye's pass.
    static constexpr float kMaxBlockDistance = 7.0f;

    OctreeDriver();
    ~OctreeDriver();
    OctreeDriver(const OctreeDriver&) = delete;
    OctreeDriver& operator=(const OctreeDriver&) = delete;

    // The driver of the core's main or attached project; null without a
    // core, a project or a driver.
    static OctreeDriver* FindInCore(IVolumeRenderCore* core, bool isAttachedProject);

    // Binds the driver to a project and recreates every slot. GL thread.
    void Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
              DenseVoxelRenderer* dvr, IVolumeRenderCore* core, bool isAttachedProject);

    // --- Per frame ---------------------------------------------------------------
    // Chooses, requests, uploads and evicts the blocks of this frame.
    void Update();
    // `insideFrustum`: the box lies within a box found wholly inside the
    // frustum, whose test it therefore passes without being asked.
    void Traverse(int32_t node, const Box& box, int32_t depthLeft, bool insideFrustum = false);
    void TraverseFixedResolution(int32_t node, const Box& box);
    bool ShouldRefine(const Box& box) const;
    float ComputeLodMetric(const Box& box) const;
    static bool IsBoxClipped(const Box& box, const glm::vec4& plane);
    bool IntersectsRoi(const Box& box) const;
    void AddCandidates(int32_t node, const Box& box);
    void LoadBlock(const BlockCandidate& candidate);
    // Unloads every loaded block not in `kept` and rebuilds the heap from the
    // kept ones.
    void UnloadAllExcept(const std::set<int32_t>& kept);
    void DrawFixedResolutionBoxes();

    // The camera the culling frustum is built from; the draw copies its
    // camera in (orientation, up, near and far are kept; Update moves it to
    // the viewer).
    void SetLodCamera(const SB::Camera& camera) { m_lodCamera = camera; }
    void SetLodFactor(float pixelsPerRadian) { m_lodFactor = pixelsPerRadian; }

    // --- Render pass ---------------------------------------------------------------
    // Draws the resident blocks into the current framebuffer through the
    // volume renderer, front to back. `depthTexture` is the eye's scene depth
    // (a multisample texture when `multisampled`). Nothing at all happens
    // while the slice views are on, or without a renderer.
    void Render(uint32_t depthTexture, bool multisampled, SB::Camera* camera);
    // Draws one block unless it lies outside the camera's frustum. Without
    // `shaderOverride` the current render supplies the program and receives
    // the per-block uniforms.
    void DrawBlock(SB::Camera* camera, int32_t node, DrawListEntry& entry, SB::Shader* shaderOverride);
    // Signed distance in world units from the level-of-detail viewer to the
    // entry's box (negative inside).
    float GetBlockDistance(DrawListEntry& entry);
    // Appends the blocks to draw under `node` to the draw list, nearest
    // subtree first.
    void CollectDrawBlocks(int32_t node, const glm::vec3& boxMin, const glm::vec3& boxMax);
    glm::vec3 GetRenderViewerPositionModel() const { return m_renderViewerPositionModel; }
    float GetLodFactor() const { return m_lodFactor; }

    // --- Explicit camera and slice views ----------------------------------------------
    // Draws every block of the draw traversal (at any distance from the
    // viewer) for a view and projection given by the caller into the
    // renderer's own colour target of 512 x 512 pixels, with the scheme's
    // slice render (render 3; the current render where the scheme has fewer)
    // taking its slider values from the current render. Without
    // `useIntensity` the intensities are 1. The target (null without a
    // renderer) holds the picture until the renderer's next frame. The
    // caller's framebuffer bindings and viewport are kept; the level-of-
    // detail camera too.
    SB::FBO* RenderWithCamera(const glm::mat4& view, const glm::mat4& projection, bool useIntensity);
    // While the slice views are on: renders the three thin orthogonal slabs
    // through the slice view's placement, copies each picture into one of
    // the slice framebuffers and hands them, as three corner points in the
    // world each, to the owning project's data slice renderer. The caller's
    // framebuffer bindings are kept. Once per frame, before the eyes.
    void RenderSliceViews();
    // The framebuffer of slice i (0 to 2).
    const SB::FBO& GetSliceFbo(int32_t i) const { return m_sliceFbos.at(static_cast<size_t>(i)); }
    glm::vec3 GetSliceViewCenter() const { return m_sliceViewCenter; }
    glm::mat4 GetSliceViewMatrix() const { return m_sliceViewMatrix; }
    float GetSliceViewScale() const { return m_sliceViewScale; }

    // --- Fixed-resolution and capture traversals --------------------------------
    // Fixed resolution: draws the resident, marked blocks of the fixed level
    // (GetMaxLevel) and unloads every other block.
    void RenderFixedResolution(SB::Camera* camera);
    // Appends the marked, resident, present blocks of the fixed level under
    // `node` to the draw list, nearest first, and their nodes to `nodes`.
    void CollectFixedResolutionBlocks(int32_t node, const Box& box, std::set<int32_t>& nodes);
    // High quality: draws every block of the deepest level, calling the
    // block scheduler between passes until each has been drawn, counted as
    // too far away (7 units) or found absent from the project. Each pass
    // draws front to back up to the first block still missing. A capture in
    // which no block arrives for the stall limit's passes in a row (each
    // such pass pauses a millisecond) ends with a logged warning, drawing
    // what arrived behind the missing blocks.
    void RenderHighQuality(SB::Camera* camera);
    // Appends the blocks of the deepest level under `node` not yet captured.
    void CollectCaptureBlocks(int32_t node, const Box& box);
    void SetCaptureStallLimit(int32_t passes) { m_captureStallLimit = passes; }
    const std::set<int32_t>& GetCapturedNodes() const { return m_capturedNodes; }

    // --- GPU statistics passes ---------------------------------------------------
    // Runs the first pending pass over the draw list: histogram,
    // colocalisation, mask volumes, ray cast, then the mask update; the
    // other requests stay pending. A pass whose storage buffer would exceed
    // the context's storage-block limit is refused with a logged error and
    // its request cleared. With an empty draw list the ray cast and the
    // mask update keep their requests and do nothing.
    void RunStatisticsPass();
    // The read-backs of the histogram, mask-volume and ray-cast passes.
    void ReadHistogram();
    void ReadMaskVolumes();
    void ReadRayCastResults();

    // --- Mask block edits ------------------------------------------------------------
    // Makes the node's mask block resident and editable (created as zeros
    // and appended to the mask file when it was never stored) and lets the
    // renderer apply its pending brush edit to it. A node whose edit flag is
    // set is skipped.
    void UpdateMaskBlock(int32_t node, const Box& box, const Box& data, const Box& roi, bool erase);
    // Rebuilds every ancestor of the nodes from its children, level by level
    // up to the root; an ancestor whose mask slot holds data keeps the
    // octants of the children not edited.
    void PropagateMaskEdits(std::unordered_set<int32_t> nodes);

    // --- Bulk unloads ------------------------------------------------------------
    void UnloadAllBlocks();
    void UnloadAllMaskBlocks();

    // --- Topology ----------------------------------------------------------------
    // Child i of a box: halved in x and y (k = 4) or in all three axes (k = 8).
    Box ChildBox(const Box& box, int32_t i) const;
    static Box ChildBox(const Box& box, int32_t i, int32_t treeK);
    // (k^(h+1) − 1) / (k − 1).
    static int32_t NodeCount(int32_t treeK, int32_t pyramidHeight);
    int32_t GetNodeCount() const { return m_nodeCount; }
    int32_t GetTreeK() const { return m_treeK; }

    // One voxel of the finest level; `position` in finest voxels relative to
    // the centre of the volume. 0 outside the volume and when the block cannot
    // be read. Any thread.
    int32_t GetVoxelValue(int32_t frame, int32_t channel, const glm::vec3& position);
    // GetVoxelValue in its steps, for callers that sample many voxels of one
    // block: where the voxel at `position` lies (the finest-level node and
    // the voxel within its block; false outside the volume), the block of a
    // node (from the store's cache, else read now and kept there; invalid
    // when it cannot be read), and one component of a voxel of such a block
    // (0 outside it or for a channel it lacks). Any thread.
    bool LocateVoxel(const glm::vec3& position, int32_t& node, glm::ivec3& voxel) const;
    Raster GetLookupBlock(int32_t frame, int32_t node);
    static int32_t SampleOf(const Raster& block, const glm::ivec3& voxel, int32_t channel);

    // --- Accessors -----------------------------------------------------------------
    int32_t GetMaxBlocks() const;
    VolumeTexture* GetBlockSlot(int32_t node) { return &m_blockSlots[node].texture; }
    const BlockSlot& GetSlot(int32_t node) const { return m_blockSlots[node]; }
    int32_t GetMaxLevel() const { return m_maxLevel; }
    int32_t GetFailedLoads() const;
    void SetCurrentFrame(int32_t frame) { m_currentFrame = frame; }
    int32_t GetCurrentFrame() const { return m_currentFrame; }
    void SetViewerPosition(const glm::vec3& position) { m_explicitViewerPosition = position; }
    void SetUseViewerPosition(bool use) { m_useViewerPosition = use; }
    void SetUseHeadClipping(bool use) { m_useHeadClipping = use; }
    bool GetUseHeadClipping() const { return m_useHeadClipping; }
    void SetHighQualityMode(bool on) { m_highQualityMode = on; }
    void SetFixedResolutionMode(bool on) { m_fixedResolutionMode = on; }
    bool GetFixedResolutionMode() const { return m_fixedResolutionMode; }
    void SetRoiBounds(const glm::vec3& min, const glm::vec3& max);
    void SetMaskID(uint16_t id) { m_maskID = id; }
    uint16_t GetMaskID() const { return m_maskID; }
    float GetMaskVolume(uint16_t id) const { return m_maskVolumes ? m_maskVolumes[id] : 0.0f; }
    std::vector<uint16_t> GetUsedMaskIDs() const;
    void ClearMaskVolumes();
    // A copy sharing the GL texture; an empty record when the driver has no masks.
    VolumeTexture GetMaskBlockTexture(int32_t node) const
    {
        return node >= 0 && static_cast<size_t>(node) < m_maskSlots.size() ? m_maskSlots[node] : VolumeTexture();
    }
    std::wstring GetMaskFilePath() const { return m_maskFilePath; }
    void RequestMaskVolumes(bool request) { m_maskVolumesRequested = request; }
    bool GetMaskVolumesRequested() const { return m_maskVolumesRequested; }
    // Ignored while a histogram pass is pending.
    void RequestHistogram(bool request, int32_t mode, bool option);
    int32_t GetStatsMode() const { return m_statsMode; }
    bool GetStatsOption() const { return m_statsOption; }
    // A new request forgets an earlier refusal.
    void RequestCastRays(bool request)
    {
        m_castRaysRequested = request;
        if (request)
            m_castRaysRefused = false;
    }
    bool GetCastRaysRequested() const { return m_castRaysRequested; }
    // The last ray-cast request was dropped without a pass (no caster, or
    // its buffer refused); nothing was delivered for it.
    bool GetCastRaysRefused() const { return m_castRaysRefused; }
    void RequestColocalisation(bool request) { m_colocRequested = request; }
    bool GetColocRequested() const { return m_colocRequested; }
    void SetMaskUpdateRequested(bool request) { m_maskUpdateRequested = request; }
    bool GetMaskUpdateRequested() const { return m_maskUpdateRequested; }
    void SetAutoWindowFractions(glm::vec2 fractions);
    glm::vec2 GetAutoWindowFractions() const { return m_autoWindowFractions; }
    // The data values that the block textures show as 0 and 1, per channel
    // (values outside are clamped to them), so that the sliders' 0 ... 1
    // covers the data whatever its range: float and 32-bit integer blocks
    // go up as floats, 8- and 16-bit blocks in their own type with the range
    // over all of its levels (a window that reaches below 0 or above the
    // type's largest value, which the sliders cannot). Without a range
    // (after Init, or ClearValueRange) blocks go up as stored: 8- and 16-bit
    // ones normalised by their type. A change of range sends the resident
    // blocks up again. A channel whose high is not above its low is uploaded
    // as 0. Label volumes meshed by intensity need their values as stored:
    // no range.
    void SetValueRange(const glm::vec4& low, const glm::vec4& high);
    void ClearValueRange();
    // The range SetValueRange set, in `low` and `high`; false (the two left
    // as they were) when none is set.
    bool GetValueRange(glm::vec4& low, glm::vec4& high) const;
    // Intervals along each ray of the last ray-cast pass (at most 512).
    int32_t GetRayIntervalCount() const { return m_rayIntervalCount; }
    // The intensities of the mesh-by-intensity pass wait for the project.
    bool GetSegmentIDsReady() const { return m_segmentIDsReady; }
    void SetSegmentIDsReady(bool ready) { m_segmentIDsReady = ready; }
    glm::vec2 GetColocCoefficients() const { return m_colocCoefficients; }
    std::vector<glm::vec4> GetHistogram() const { return m_histogram; }
    std::vector<uint16_t> GetSegmentIDs() const { return m_segmentIDs; }
    glm::vec4 GetAverageIntensity() const { return m_averageIntensity; }
    float GetStatsValue() const { return m_statsValue; }
    void ResetStatistics();
    void SetSliceViews(bool enabled);
    bool GetSliceViews() const { return m_sliceViewsEnabled; }
    void SetSliceView(const glm::vec3& center, const glm::mat4& matrix, float scale);
    void SetMaskSaveBusy(bool busy);
    bool GetMaskSaveBusy();
    // The volume renderer's channel colour matrix; identity without one.
    glm::mat4 GetColorMatrix() const;
    bool GetStatsRequested() const { return m_statsRequested; }
    // Results waiting for the owner, who shows them and clears the flag.
    bool GetStatsReady() const { return m_statsReady; }
    void SetStatsReady(bool ready) { m_statsReady = ready; }
    bool GetColocReady() const { return m_colocReady; }
    void SetColocReady(bool ready) { m_colocReady = ready; }

    // --- Octree mask file (".vxk" beside the project's block file) ----------------
    // The file holds one record of 16-bit mask ids per node that ever had a
    // mask block, followed by the index of those records. Mask blocks are
    // shared by all time points: the index entry of a node is its number.
    //
    // Reads the index of an existing file; a missing or damaged index is
    // reported and rebuilt from the records. Called by Init.
    void OpenMaskFile();
    // Sizes the index for the project's tree (never shrinks it); done before
    // the first append.
    void ReserveMaskIndex();
    // Makes the node's mask block resident when the file holds it and binds
    // the node's mask slot to texture unit 6.
    void EnsureMaskBlock(int32_t node);
    // Reads the listed nodes' blocks into their slots; the byte size is
    // taken from each record (the argument is kept for the callers).
    void LoadMaskBlocks(uint64_t byteSize, const std::vector<int32_t>& nodes);
    void ReadMaskBlock(const SB::FileHandle& file, int32_t node);
    // Stores an all-zero block for the node after the last record (creating
    // the file when needed). Nothing is written with "demoMode" on.
    void AppendMaskBlock(int32_t node);
    // Writes the index after the last record unless the file already ends
    // with an up-to-date one.
    void WriteMaskIndex();
    // Position of the node's voxels in the file; 0 when it has no record.
    uint64_t GetMaskBlockFileOffset(int32_t node) const;
    std::unordered_set<int32_t> GetEditedMaskBlocks() const { return m_editedMaskBlocks; }
    // Marks a node's mask block as changed since the last mask pass.
    void AddEditedMaskBlock(int32_t node) { m_editedMaskBlocks.insert(node); }
    // Moves the edited blocks that hold data to the save queue (drops them
    // with "demoMode" on).
    void QueueEditedMaskBlocks();
    std::unordered_set<int32_t> GetMaskBlocksToSave();
    void ResetMaskBlockFlags(bool value);
    bool GetMaskBlockFlag(int32_t node) const
    {
        return node >= 0 && static_cast<size_t>(node) < m_maskBlockFlags.size() && m_maskBlockFlags[node];
    }
    // The renderer hand-shake after each draw.
    void AfterRender();
    // Reads the node's mask block back from its texture (GL thread) and
    // writes it over the node's record in the mask file as a task of the
    // process-wide TaskManager, on a copy of the voxels. The task's
    // completion (run by ProcessMainThreadTasks on the application thread)
    // logs "Mask raster saved." and clears the save-busy flag of the driver
    // the core then holds for this project: the project may have been closed
    // meanwhile, and this driver destroyed, so the task never touches it.
    // Without a core nobody can be found, and the flag stays set. A node
    // without a record, or whose texture is not a whole mask block of
    // `blockSize` (rounded up to 4), is skipped and the flag cleared at once.
    // A failed write is logged.
    void SaveMaskBlock(int32_t node, const glm::ivec3& blockSize);
    // Bytes of one mask block record's voxels: rows of width × 2 bytes padded
    // to 4, times height and depth.
    uint64_t GetMaskBlockByteSize() const;
    glm::ivec3 GetMaskBlockSize() const { return m_maskBlockSize; }
    // The mask block of a data block: each side rounded up to a multiple of 4.
    static glm::ivec3 MaskBlockSizeFor(const glm::ivec3& blockSize);
    const BlockIndex& GetMaskIndex() const { return m_maskIndex; }
    uint64_t GetMaskIndexOffset() const { return m_maskIndexOffset; }

    // --- Cut planes ----------------------------------------------------------------
    // Sets the current plane (kept side a·x + b·y + c·z + d >= 0, model
    // space) and switches the render option "CUT_PLANE" on.
    void SetCutPlaneObject(const glm::vec4& plane, bool notify);
    void ResetCutPlaneObject(bool notify);
    // Deletes a plane in use; later planes move down one place.
    void RemoveCutPlane(int32_t index);
    void NextCutplaneObject();
    void PreviousCutplaneObject();
    // All ten entries, used or not.
    std::vector<glm::vec4> GetPlaneList();
    int32_t GetPlaneCount() const { return m_planeCount; }
    int32_t GetCurrentPlaneIndex() const { return m_currentPlaneIndex; }
    void SetCurrentPlaneIndex(int32_t index);

    // Read access for the render pass, owners and tests.
    uint64_t GetLoadedBlocks() const { return m_loadedBlocks; }
    uint64_t GetUploadsThisFrame() const { return m_uploadsThisFrame; }
    uint64_t GetBudget() const { return m_budget; }
    uint64_t GetInitialBudget() const { return m_initialBudget; }
    int32_t GetBlockBytes() const { return m_blockBytes; }
    int32_t GetFreeVramKB() const { return m_freeVramKB[0]; }
    bool IsLeaf(int32_t node) const { return m_leafNodes[node]; }
    bool IsAbsent(int32_t node) const { return m_absentBlocks[node]; }
    uint64_t GetLastUse(int32_t node) const { return m_lastUse[node]; }
    const std::vector<BlockCandidate>& GetCandidates() const { return m_candidates; }
    const std::vector<DrawListEntry>& GetDrawList() const { return m_drawList; }
    std::vector<DrawListEntry>& GetDrawList() { return m_drawList; }
    const SB::Camera& GetLodCamera() const { return m_lodCamera; }
    const Frustum& GetFrustum() const { return m_frustum; }
    glm::vec3 GetViewerPositionModel() const { return m_viewerPositionModel; }
    void SetRenderViewerPositionModel(const glm::vec3& p) { m_renderViewerPositionModel = p; }
    // Cut planes (edited by the cut-plane tools).
    void SetCutPlanes(const std::vector<glm::vec4>& planes, int32_t count);
    ProjectIO::Project& GetProject() { return m_project; }

private:
    // The loader-thread link: outlives the driver while block requests that
    // carry it are queued in the store.
    struct LoaderLink {
        std::atomic<int32_t> failedLoads{0};
        std::shared_ptr<const CullState> state; // read and written with std::atomic_load/store
    };

    static bool ShouldRefine(const CullState& state, const Box& box);
    // The same, skipping the frustum test when `insideFrustum` is set on
    // entry; on return it is set when the box lies wholly inside the frustum.
    static bool ShouldRefine(const CullState& state, const Box& box, bool& insideFrustum);
    // The still-wanted test; runs on the store's loader thread.
    static bool IsStillWanted(LoaderLink& link, const BlockCandidate& candidate);
    static float ComputeLodMetric(const CullState& state, const Box& box);
    void CaptureCullState();
    void Stamp(int32_t node);
    int32_t ComputeMaxLevel() const;
    bool IsSlotCurrent(int32_t node) const;
    // Marks a slot loaded after an upload; counts it the first time.
    void UploadIntoSlot(int32_t node, const Raster& raster);
    void UnloadSlot(int32_t node);
    void DrawDebugBox(const Box& box, const glm::ivec4& colour);
    void QueryFreeVideoMemory();
    // Whether the index has a record for the node (bounded by the entries
    // actually held).
    bool HasMaskRecord(int32_t node) const;
    // Reads the index at the end of an opened mask file; false when it is
    // missing or does not fit the file.
    bool ReadMaskIndex(const SB::FileHandle& file, uint64_t fileSize);
    // Rebuilds the index from the whole records after the headers.
    void RebuildMaskIndex(const SB::FileHandle& file, uint64_t fileSize);
    bool IsDemoMode() const;
    // An all-zero mask block for the node, uploaded into a new texture with
    // nearest filtering and appended to the mask file.
    void CreateMaskBlock(int32_t node);
    // The level of a node (the root is level 0).
    int32_t NodeLevel(int32_t node) const;
    // The children of `node` that the tree holds, with their boxes, nearest
    // to the render viewer first; the number of them.
    int32_t OrderedChildren(int32_t node, const Box& box, std::array<std::pair<int32_t, Box>, 8>& children) const;
    // The render viewer in model space: the explicit viewer position when it
    // is used, else the world's viewer.
    glm::vec3 RenderViewerInModel() const;
    // Draws the list front to back, skipping blocks 7 units away or more.
    void DrawNearBlocks(SB::Camera* camera);
    // The ray-cast set-up: grid, widening, intervals and buffer. False when
    // no buffer was made (nothing is read back then).
    bool SetUpRayCast(IRayCaster& caster, uint64_t storageLimit);
    // The mask pass of the statistics machinery, after its dispatches.
    void FinishMaskUpdate();
    // The mask work of one block the pass reaches, drawn or not: its mask
    // block's edit (block masks) and the queued mask operations.
    void EditBlockMask(int32_t node, const Box& box);
    // Lets the renderer apply the queued mask edits, then asks for the
    // histogram, colocalisation and mask volumes of the result.
    void RunQueuedMaskOperations();
    // Drops the request of the selected pass after a refusal.
    void ClearStatisticsRequest(int pass);

    // Statistics (filled by the render pass).
    std::vector<uint16_t> m_segmentIDs;
    bool m_isAttachedProject = false;
    bool m_maskVolumesRequested = false;
    std::unique_ptr<float[]> m_maskVolumes; // 65536 entries after Init
    std::unique_ptr<uint32_t[]> m_maskCountReadback;
    std::unique_ptr<float[]> m_maskBlockScales;
    int32_t m_statsMode = 0;
    bool m_statsRequested = false;
    bool m_statsOption = false;
    bool m_maskUpdateRequested = false;
    glm::vec2 m_autoWindowFractions{0.0f};
    // SetValueRange's range; unset after Init.
    bool m_hasValueRange = false;
    glm::vec4 m_valueLow{0.0f};
    glm::vec4 m_valueHigh{1.0f};
    bool m_statsReady = false;
    bool m_colocRequested = false;
    bool m_colocReady = false;
    bool m_castRaysRequested = false;
    bool m_castRaysRefused = false;
    bool m_segmentIDsReady = false;
    int32_t m_rayIntervalCount = 0;
    glm::vec2 m_colocCoefficients{0.0f};
    std::vector<glm::vec4> m_histogram;
    float m_statsValue = 0.0f;
    std::vector<uint32_t> m_statsReadback;
    glm::vec4 m_averageIntensity{0.0f};
    std::unique_ptr<uint32_t[]> m_colocReadback;
    // The storage buffer of the pass running in this frame; deleted after
    // its read-back.
    ComputeSupport::StorageBuffer m_statsBuffer;

    ProjectIO::Project m_project;
    int32_t m_treeK = 0;
    // The project's pyramid height, for the voxel lookups.
    int32_t m_lookupHeight = -1;
    DenseVoxelRenderer* m_dvr = nullptr;
    RenderSchemes* m_renderSchemes = nullptr;
    ITransformation* m_transformation = nullptr;
    IVolumeRenderCore* m_core = nullptr;

    // Octree mask file (read and written by the mask pipeline).
    std::wstring m_maskFilePath;
    std::vector<VolumeTexture> m_maskSlots;
    std::vector<bool> m_maskBlockFlags;
    glm::ivec3 m_maskBlockSize{0};
    bool m_maskSaveBusy = false; // guarded by m_maskSaveMutex
    std::mutex m_maskSaveMutex;
    uint64_t m_maskRecordHeaderSize = 0;
    FileSignature m_maskFileSignature;
    ProjectHeader m_maskFileHeader;
    BlockIndex m_maskIndex;
    // Where the next record goes and the index is written: just after the
    // last whole record.
    uint64_t m_maskIndexOffset = 0;
    // The index in memory differs from the one stored at the end of the file.
    bool m_maskIndexStale = false;
    std::unordered_set<int32_t> m_editedMaskBlocks;
    std::unordered_set<int32_t> m_maskBlocksToSave; // guarded by m_maskSaveMutex

    std::vector<DrawListEntry> m_drawList;
    std::vector<BlockSlot> m_blockSlots;
    // The projected corners of the block being drawn (kept to spare an
    // allocation per block).
    std::vector<glm::vec2> m_outlineCorners;
    std::vector<bool> m_absentBlocks;
    std::vector<bool> m_leafNodes;
    glm::vec3 m_viewerPosition{0.0f};
    glm::vec3 m_viewerPositionModel{0.0f};
    glm::vec3 m_viewDirectionModel{0.0f};
    glm::vec3 m_renderViewerPositionModel{0.0f};
    glm::vec3 m_viewDirection{0.0f};
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiMax{0.0f};
    bool m_roiChanged = false;
    uint16_t m_maskID = 0;
    int32_t m_planeCount = 0;
    std::vector<glm::vec4> m_cutPlanes; // guarded by m_cutPlaneMutex
    int32_t m_currentPlaneIndex = 0;
    int32_t m_nodeCount = 0;
    int32_t m_currentFrame = 0;
    // The frame's failure counter lives in the loader link (the loader
    // thread lowers it).
    int32_t m_blockBytes = 0;
    uint64_t m_budget = 0;
    std::atomic<uint64_t> m_loadedBlocks{0};
    int32_t m_freeVramKB[4] = {0, 0, 0, 0};
    std::atomic<uint64_t> m_uploadsThisFrame{0};
    std::vector<uint64_t> m_lastUse;
    std::vector<BlockCandidate> m_candidates;
    uint64_t m_useClock = 0;
    MinHeap m_lruHeap;
    float m_lodFactor = 0.0f;
    glm::ivec3 m_blockSize{0};
    // The source's voxels per axis and the extent the block tree covers
    // (at least the source's): where the source's planes lie in the box.
    glm::ivec3 m_sourceSize{0};
    glm::vec3 m_coveredSize{0.0f};
    SB::Camera m_lodCamera;
    Frustum m_frustum;
    std::mutex m_cutPlaneMutex;
    glm::vec3 m_explicitViewerPosition{0.0f};
    bool m_useHeadClipping = false;
    bool m_useViewerPosition = false;
    std::set<int32_t> m_capturedNodes;
    // Capture passes in a row without a newly captured block after which a
    // high-quality capture gives up.
    int32_t m_captureStallLimit = 3000;
    bool m_highQualityMode = false;
    bool m_fixedResolutionMode = false;
    int32_t m_maxLevel = 0;
    uint64_t m_initialBudget = 0;
    int32_t m_maxBlocks = 0;
    int32_t m_maxBlocksWithMasks = 0;
    bool m_sliceViewsEnabled = false;
    float m_sliceViewScale = 0.0f;
    glm::mat4 m_sliceViewMatrix{1.0f};
    glm::vec3 m_sliceViewCenter{0.0f};
    std::vector<SB::FBO> m_sliceFbos;

    // This frame's culling state (application thread) and its published copy.
    CullState m_cull;
    std::shared_ptr<LoaderLink> m_loaderLink;
};
