// OctreeDriver: the per-frame block scheduling (Update and its traversals,
// the block requests, eviction).
#include "volumerender/OctreeDriver.h"

#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GeometryRenderer.h"

#include "foundation/ConfigManager.h"
#include "foundation/SystemInfo.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Block data uploaded per frame stops once this much has gone up.
constexpr uint64_t kUploadCapBytes = uint64_t(1) << 27;
// Loads stop while less than this many blocks fit in the free memory.
constexpr uint64_t kFreeBlocksFloor = 8;
constexpr float kDebugBoxWidth = 0.0005f;
// The two colours tell nodes that have children in the tree from nodes that have none. An inner
// box marks a place where the traversal stopped early or still waits for finer blocks.
const glm::ivec4 kInnerBoxColour(1, 10, 1, 255);
const glm::ivec4 kFinestBoxColour(10, 10, 1, 255);

// A block with each channel's [low, high] stretched over the texture's
// 0 ... 1, what lies outside clamped: float and 32-bit integer blocks as
// floats, 8- and 16-bit blocks in their own type (the window then spans all
// of its levels). Other blocks are returned as they are.
Raster NormalisedBlock(const Raster& block, const glm::vec4& low, const glm::vec4& high)
{
    const Raster::DataType type = block.GetDataType();
    const Raster::ComponentKind kind = Raster::GetComponentKind(type);
    // Narrow blocks keep their type and therefore their memory size. A kind, a channel count or an
    // allocation that does not work out hands back the block unchanged, so the caller has
    // something to upload in every case.
    const bool narrow = kind == Raster::KIND_UINT8 || kind == Raster::KIND_UINT16;
    if (kind != Raster::KIND_FLOAT && kind != Raster::KIND_UINT32 && !narrow)
        return block;
    const uint32_t channels = Raster::GetChannelCount(type);
    if (channels < 1 || channels > 4)
        return block;
    Raster result = Raster::ConstructEmpty(narrow ? type : Raster::GetDataType(Raster::KIND_FLOAT, channels),
                                           block.GetSize());
    if (!result.Valid())
        return block;
    float scale[4], offset[4];
    for (uint32_t c = 0; c < channels; ++c) {
        const float span = high[static_cast<int>(c)] - low[static_cast<int>(c)];
        // An empty or reversed window has no usable span. Its scale of 0 sends every number of
        // that channel to 0 instead of dividing by zero.
        scale[c] = span > 0.0f ? 1.0f / span : 0.0f;
        offset[c] = low[static_cast<int>(c)];
    }
    // Used only for the integer results. In a 16-bit block with a window of 1000 to 5000, the
    // value 2000 becomes 0.25 and is stored as 0.25 * 65535, rounded to 16384, while 900 is
    // clamped to 0.
    const float levels = kind == Raster::KIND_UINT8 ? 255.0f : 65535.0f;
    const glm::ivec3 size = block.GetSize();
    // Counts components, not voxels: the channels of a voxel lie next to each other, so i modulo
    // the channel count finds the window that applies.
    const size_t count = static_cast<size_t>(size.x) * channels;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            // Each row is looked up separately in both rasters, so nothing here relies on rows
            // following each other without gaps.
            const uint8_t* from = block.GetScanLinePtr(y, z);
            uint8_t* to = result.GetScanLinePtr(y, z);
            for (size_t i = 0; i < count; ++i) {
                const size_t c = i % channels;
                float value;
                switch (kind) {
                case Raster::KIND_UINT8: value = from[i]; break;
                case Raster::KIND_UINT16: {
                    uint16_t integer;
                    // Copied byte by byte because a row pointer need not be aligned for the wider
                    // type; reading through a cast pointer would be undefined behaviour.
                    std::memcpy(&integer, from + i * 2, 2);
                    value = integer;
                    break;
                }
                case Raster::KIND_UINT32: {
                    uint32_t integer;
                    std::memcpy(&integer, from + i * 4, 4);
                    value = static_cast<float>(integer);
                    break;
                }
                default: std::memcpy(&value, from + i * 4, 4); break;
                }
                // NaN stays NaN: the block's value range then counts as unknown.
                const float normalised = std::isnan(value) ? value : std::clamp((value - offset[c]) * scale[c], 0.0f, 1.0f);
                if (kind == Raster::KIND_UINT8) {
                    to[i] = static_cast<uint8_t>(std::lround(normalised * levels));
                } else if (kind == Raster::KIND_UINT16) {
                    const uint16_t level = static_cast<uint16_t>(std::lround(normalised * levels));
                    std::memcpy(to + i * 2, &level, 2);
                } else {
                    std::memcpy(to + i * 4, &normalised, 4);
                }
            }
        }
    return result;
}

glm::vec3 Centre(const Box& box)
{
    return (box.min + box.max) * 0.5f;
}

// Whether `inner` is a non-empty box within `outer`: the condition under
// which a box wholly inside the frustum passes it on to `inner`.
bool Contains(const Box& outer, const Box& inner)
{
    for (int axis = 0; axis < 3; ++axis) {
        // Written as a negated chain so that a NaN in either box counts as not contained, and the
        // child then gets its own frustum test.
        if (!(outer.min[axis] <= inner.min[axis] && inner.min[axis] <= inner.max[axis] &&
              inner.max[axis] <= outer.max[axis]))
            return false;
    }
    return true;
}

// "showSubBoundBoxs" as read once at the start of the running traversal on
// this thread: a settings look-up takes a lock and a map search, and the
// traversal would otherwise do one for each of thousands of drawn nodes.
// Null outside a traversal, where the setting is read as usual.
thread_local const bool* t_showBoxes = nullptr;

// Points the thread's variable at its own member for as long as it lives, which is why it cannot
// be copied. The destructor restores the earlier pointer, so scopes may be nested and an early
// exit leaves nothing dangling.
class ShowBoxesScope {
public:
    ShowBoxesScope() : m_value(ConfigManager::GetBoolVariable("showSubBoundBoxs")), m_previous(t_showBoxes)
    {
        t_showBoxes = &m_value;
    }
    ~ShowBoxesScope() { t_showBoxes = m_previous; }
    ShowBoxesScope(const ShowBoxesScope&) = delete;
    ShowBoxesScope& operator=(const ShowBoxesScope&) = delete;

private:
    bool m_value;
    const bool* m_previous;
};

bool ShowBoxes()
{
    return t_showBoxes ? *t_showBoxes : ConfigManager::GetBoolVariable("showSubBoundBoxs");
}

// Whether the level-of-detail metric of the box exceeds `threshold`, decided
// from bounds on the arc tangents where they settle it: 1 above, 0 not
// above, -1 too close to call (the metric itself must be computed). For
// t > 0, max(t / (1 + t), t − t³/3) <= atan(t) <= min(t, π/2), the cubic
// bound being the larger up to t = 1; the median of the densities is
// monotonic in each, and the margin covers the rounding of both this and the
// exact evaluation many times over. Most nodes of a frame are far from the
// threshold, and this saves their arc tangents.
int LodMetricBeyond(const glm::vec3& viewer, const glm::ivec3& blockSize, const Box& box, float threshold)
{
    constexpr float kMargin = 1e-4f;
    const glm::vec3 size = box.max - box.min;
    const glm::vec3 q = glm::abs(viewer - Centre(box)) - size * 0.5f;
    // Distance from the viewer to the box surface, negative inside. A viewer 5 units from the
    // centre of a box of size 2, along x, has q = (4, -1, -1) and a distance of 4. On or within
    // the box no bound applies, and the exact metric has to decide.
    const float dist = glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    if (!(dist > 0.0f))
        return -1;
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Cubes: the same inputs give the same bounds.
        if (axis > 0 && size[axis] == size[0] && blockSize[axis] == blockSize[0]) {
            low[axis] = low[0];
            high[axis] = high[0];
            continue;
        }
        const float t = size[axis] / dist;
        const float voxels = static_cast<float>(blockSize[axis]);
        if (!(t > 0.0f) || !std::isnormal(t) || !(voxels > 0.0f))
            return -1;
        const float atanHigh = std::min(t, 1.5707964f);
        // Up to 1 the cubic bound is the tighter one; the rounded third is a
        // little above 1/3, which only lowers the bound.
        const float atanLow = t <= 1.0f ? t - t * t * t * (1.0f / 3.0f) : t / (1.0f + t);
        // A larger angle means a lower density, so the upper arc tangent gives the lower bound.
        // For 128 voxels and t = 0.5 the bounds are about 256 and 279, around an exact 276: a
        // threshold of 200 returns 1, one of 300 returns 0, and one of 270 stays undecided.
        low[axis] = voxels / atanHigh * (1.0f - kMargin);
        high[axis] = voxels / atanLow * (1.0f + kMargin);
    }
    // Takes the middle of three numbers without sorting: for 3, 9, 5 it is max(min(5, 9), min(3,
    // 9)) = 5. It must stay the same formula as the end of ComputeLodMetric, or the shortcut and
    // the exact test could disagree.
    const auto median = [](const float* d) {
        return std::max(std::min(d[2], std::max(d[0], d[1])), std::min(d[0], d[1]));
    };
    if (median(low) > threshold)
        return 1;
    if (median(high) <= threshold)
        return 0;
    return -1;
}

} // namespace

void OctreeDriver::QueryFreeVideoMemory()
{
    // Without a probe the free memory counts as zero. Outside fixed resolution mode LoadBlock then
    // turns away every block of non-zero size, while the root, which is not checked against the
    // memory, still loads.
    std::fill(std::begin(m_freeVramKB), std::end(m_freeVramKB), 0);
    if (m_core && m_core->GetVideoMemoryProbe())
        m_core->GetVideoMemoryProbe()->Query(m_freeVramKB);
}

void OctreeDriver::Stamp(int32_t node)
{
    // Each stamp is a new, higher number, so two nodes never share one and a smaller stamp means a
    // longer time without use.
    m_lastUse[node] = m_useClock++;
}

bool OctreeDriver::IsSlotCurrent(int32_t node) const
{
    const BlockSlot& slot = m_blockSlots[node];
    // A slot may still hold the block of another time frame. That counts as loaded for the memory,
    // but not as current for drawing or requests.
    return slot.loaded && slot.frame == m_currentFrame;
}

void OctreeDriver::UploadIntoSlot(int32_t node, const Raster& raster)
{
    BlockSlot& slot = m_blockSlots[node];
    // Counted by the loaded flag rather than by the texture's size: a real
    // block of 4 x 4 x 4 voxels looks like the placeholder.
    const bool wasLoaded = slot.loaded;
    slot.loaded = true;
    // Only the first upload into a slot raises the count and enters the heap. Replacing the data
    // for another time frame reuses the slot, so a node stands in the heap once and its bytes are
    // counted once.
    if (!wasLoaded) {
        ++m_loadedBlocks;
        m_lruHeap.Push(static_cast<uint64_t>(node));
        if (m_core && m_core->GetVideoMemoryProbe())
            m_core->GetVideoMemoryProbe()->AddHeldBytes(m_blockBytes);
    }
    slot.frame = m_currentFrame;
    Stamp(node);
    if (m_hasValueRange) {
        // The value range is measured on the same normalised data that goes into the texture.
        // Measuring the raw block would give a range on a different scale from what the texture
        // holds.
        const Raster normalised = NormalisedBlock(raster, m_valueLow, m_valueHigh);
        slot.texture.Upload(normalised);
        slot.values = BlockValueRange::Measure(normalised);
        return;
    }
    slot.texture.Upload(raster);
    slot.values = BlockValueRange::Measure(raster);
}

void OctreeDriver::CaptureCullState()
{
    CullState& s = m_cull;
    s.frustum = m_frustum;
    {
        // The lock covers the copying of the cut planes only. Surplus planes are dropped, and
        // unused places stay zero, which ShouldRefine takes as the end of the list.
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        s.cutPlanes.fill(glm::vec4(0.0f));
        for (size_t i = 0; i < m_cutPlanes.size() && i < s.cutPlanes.size(); ++i)
            s.cutPlanes[i] = m_cutPlanes[i];
        s.planeCount = std::clamp<int32_t>(m_planeCount, 0, static_cast<int32_t>(s.cutPlanes.size()));
    }
    s.roiMin = m_roiMin;
    s.roiMax = m_roiMax;
    s.roiChanged = m_roiChanged;
    s.highQualityMode = m_highQualityMode;
    s.fixedResolutionMode = m_fixedResolutionMode;
    s.viewerPositionModel = m_viewerPositionModel;
    s.blockSize = m_blockSize;
    s.lodFactor = m_lodFactor;
    // Read once per frame here, so that the test of each node needs no settings look-up.
    s.blockStop = ConfigManager::GetFloatVariable("blockStop");
    s.withdrawn = false;
    // Publishes a separate copy that is not changed afterwards. A loader that is still testing
    // against the previous copy keeps it alive through its shared pointer, and this thread goes on
    // using m_cull. IsStillWanted reads the pointer with the matching atomic load.
    std::atomic_store(&m_loaderLink->state, std::shared_ptr<const CullState>(std::make_shared<CullState>(s)));
}

void OctreeDriver::Update()
{
    QueryFreeVideoMemory();
    const uint64_t freeKB = static_cast<uint64_t>(std::max(m_freeVramKB[0], 0));
    const uint64_t blockBytes = static_cast<uint64_t>(std::max(m_blockBytes, 0));
    // Four fifths of what the blocks hold now plus what is free, since memory already held can be
    // reused. With 100 blocks of 8 MiB and 200 MiB free, the budget is 800 MiB, exactly what is
    // held. This and the counters are set before the early return, so they are fresh even without
    // a project.
    m_budget = (m_loadedBlocks.load() * blockBytes + freeKB * 1024) * 80 / 100;
    m_loaderLink->failedLoads = 0;
    m_uploadsThisFrame = 0;

    if (m_nodeCount == 0 || !m_project.GetImplementation() || m_project.GetFrameCount() <= 0)
        return;

    Box rootBox;
    rootBox.min = glm::vec3(-1.0f);
    rootBox.max = glm::vec3(1.0f);
    glm::mat4 model(1.0f);
    if (m_transformation) {
        rootBox = m_transformation->GetBox();
        model = m_transformation->GetCorrectedTransform();
    }

    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (m_useViewerPosition || !world)
        m_viewerPosition = m_explicitViewerPosition;
    else
        m_viewerPosition = world->GetWorldHeadPosition();
    // The fourth component of 0 leaves out the translation, as a direction must only be turned.
    // The head's direction is used even when the viewer position is given explicitly.
    if (world)
        m_viewDirection = glm::normalize(glm::vec3(world->GetWorldTrackingMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    else
        m_viewDirection = m_lodCamera.GetViewDirection();

    m_lodCamera.SetFrustumTangents(1.0f, 1.0f, 0.9f, 1.2f);
    m_lodCamera.SetPosition(m_viewerPosition);
    m_lodCamera.UpdateProjection();
    // Including the model matrix puts the frustum planes into model space. Node boxes can then be
    // tested as they are, without transforming each one.
    m_frustum = Frustum::FromMatrix(*m_lodCamera.GetProjectionMatrix() * *m_lodCamera.GetViewMatrix() * model);

    const glm::mat4 inverseModel = glm::inverse(model);
    m_viewerPositionModel = glm::vec3(inverseModel * glm::vec4(m_viewerPosition, 1.0f));
    m_viewDirectionModel = glm::normalize(glm::vec3(inverseModel * glm::vec4(m_viewDirection, 0.0f)));

    const int32_t oldMaxLevel = m_maxLevel;
    m_maxLevel = ComputeMaxLevel();

    // Runs only when the fixed level has just become finer, which is why the old level is kept
    // before it is recomputed.
    if (m_fixedResolutionMode && m_maxLevel > oldMaxLevel && m_core) {
        IVolumeRenderProject* current = m_core->GetCurrentProject();
        IROIManager* roi = current ? current->GetROIManager() : nullptr;
        if (roi && roi->GetIsRoiDrawn()) {
            if (roi->GetLocked()) {
                roi->SelectRoiByID(0);
                roi->SetIsRoiDrawn(true);
                Box box = rootBox;
                if (ITransformation* transformation = current->GetTransformation())
                    box = transformation->GetBox();
                // Each level halves the side of the box: at level 3 the new region spans one
                // eighth of each side, starting at the box's minimum corner.
                const float share = std::pow(0.5f, static_cast<float>(m_maxLevel));
                roi->SetRoiBB(box.min, box.min + (box.max - box.min) * share, true);
            } else {
                roi->LimitRoiForFixedResolutionLevel();
            }
        }
    }

    if (!m_fixedResolutionMode && !IsSlotCurrent(0)) {
        // The root is fetched with a condition that is always true and goes in without the budget
        // and upload checks of LoadBlock, so there is a coarse block to fall back on while finer
        // ones are missing.
        Raster root = m_project.GetBlock(m_currentFrame, 0, true, [] { return true; });
        if (root.Valid()) {
            UploadIntoSlot(0, root);
            ITablet* tablet = m_core ? m_core->GetTablet() : nullptr;
            if (tablet && tablet->IsShown())
                m_statsRequested = true;
            ++m_uploadsThisFrame;
        } else {
            ++m_loaderLink->failedLoads;
        }
    }
    Stamp(0);

    m_candidates.clear();
    if (m_project.GetFrameCount() <= 0)
        return;

    // Must follow the camera, viewer and ROI updates above and precede the traversals, which test
    // against this snapshot. The loads at the end of the frame are judged by the published copy.
    CaptureCullState();
    if (m_fixedResolutionMode) {
        TraverseFixedResolution(0, rootBox);
        DrawFixedResolutionBoxes();
    } else {
        const ShowBoxesScope showBoxes;
        Traverse(0, rootBox, ConfigManager::GetIntVariable("maxLevel"));
    }
    // Cleared only after both traversals and the box drawing, which still read it. The snapshot
    // keeps its own copy, so loaders continue to see the change.
    m_roiChanged = false;

    // The nearest blocks load first, so when the memory or upload limit is reached it is the
    // distant ones that wait. In high quality mode the traversal has already visited children by
    // distance, and its order is kept.
    if (!m_highQualityMode) {
        std::sort(m_candidates.begin(), m_candidates.end(),
                  [](const BlockCandidate& a, const BlockCandidate& b) { return a.distance < b.distance; });
    }
    for (const BlockCandidate& candidate : m_candidates)
        LoadBlock(candidate);

    if (m_fixedResolutionMode) {
        // Replaces the budget for the eviction below only. In this mode LoadBlock compares with
        // m_initialBudget itself, so the earlier loads were held to the same figure.
        m_budget = m_initialBudget;
        int32_t node = -1;
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(m_maskSaveMutex);
            // One mask block is saved at a time. Taking the node and raising the busy flag happen
            // under the same lock, so no node is lost or taken twice; the save itself starts after
            // the lock is released.
            if (!m_maskBlocksToSave.empty() && !m_maskSaveBusy) {
                node = *m_maskBlocksToSave.begin();
                m_maskBlocksToSave.erase(m_maskBlocksToSave.begin());
                m_maskSaveBusy = true;
                start = true;
            }
        }
        if (start && node >= 0 && m_core) {
            IVolumeRenderProject* current = m_core->GetCurrentProject();
            IROIManager* roi = current ? current->GetROIManager() : nullptr;
            if (roi)
                roi->SaveMaskBlock(node, m_blockSize);
            else
                SetMaskSaveBusy(false);
        } else if (start) {
            // Nobody would clear the flag: no save can run.
            SetMaskSaveBusy(false);
        }
    }

    // Evicts until the loaded blocks fit the budget or the heap is empty. The count is lowered
    // here and not in UnloadSlot, so every caller of UnloadSlot has to do the same.
    while (m_loadedBlocks.load() * blockBytes > m_budget) {
        // The stamps changed since the nodes were pushed.
        m_lruHeap.Heapify();
        const uint64_t node = m_lruHeap.Top();
        if (node == MinHeap::kNoItem)
            break;
        m_lruHeap.Pop();
        // Every loaded node stands in the heap once; anything else is stale.
        if (node >= static_cast<uint64_t>(m_nodeCount) || !m_blockSlots[node].loaded)
            continue;
        UnloadSlot(static_cast<int32_t>(node));
        --m_loadedBlocks;
    }
}

void OctreeDriver::Traverse(int32_t a, const Box& box, int32_t depthLeft, bool insideFrustum)
{
    bool inside = insideFrustum;
    // A node stops where refining is pointless or the depth is used up. With a setting of 3 the
    // root has 3 left, its children 2 and the next level 1, where it ends. A setting of 0 never
    // meets the value 1 and so sets no limit.
    const bool stop = !ShouldRefine(m_cull, box, inside) || (depthLeft == 1 && !m_highQualityMode);
    m_leafNodes[a] = stop;

    // Computed in 64 bits, since the child index of a node near the bottom of a large tree can
    // exceed 32 bits before it is compared with the node count.
    const int64_t firstChild = static_cast<int64_t>(a) * m_treeK + 1;
    const bool hasChildren = firstChild < m_nodeCount;
    bool childrenReady = true;
    bool allAbsent = true;
    for (int32_t i = 0; i < m_treeK; ++i) {
        const int64_t c = firstChild + i;
        if (c >= m_nodeCount)
            break;
        // Children known not to exist are not waited for, but one existing child that is not
        // loaded keeps the parent drawn in place of all its children. If every child is absent,
        // there is nothing to descend to.
        const bool absent = m_absentBlocks[c];
        if (!absent)
            allAbsent = false;
        if (!absent && !IsSlotCurrent(static_cast<int32_t>(c)))
            childrenReady = false;
    }
    if (m_highQualityMode) {
        const int32_t h = m_project.GetPyramidHeight();
        if (h > 0) {
            // In this mode the loaded state is ignored, and the descent is bounded by position in
            // the tree. For k = 8, height 3 and 585 nodes the limit is 585 - 512 - 64 = 9: nodes 0
            // to 8 are refined, and the traversal ends at level 2.
            const int64_t limit =
                static_cast<int64_t>(m_nodeCount) - ipow(m_treeK, h) - ipow(m_treeK, h - 1);
            childrenReady = a < limit;
        }
    }

    if (hasChildren && !stop && childrenReady && !allAbsent) {
        if (m_highQualityMode) {
            struct Child {
                int32_t node;
                Box box;
                float distance;
            };
            // At most eight children (k is 4 or 8): no allocation per node.
            std::array<Child, 8> children;
            size_t count = 0;
            for (int32_t i = 0; i < m_treeK && count < children.size(); ++i) {
                const int64_t c = firstChild + i;
                if (c >= m_nodeCount)
                    break;
                const Box childBox = ChildBox(box, i);
                children[count++] = {static_cast<int32_t>(c), childBox,
                                     glm::length(Centre(childBox) - m_renderViewerPositionModel)};
            }
            // Children are visited from near to far, so both the traversal and the list of
            // candidates follow the distance to the viewer.
            std::sort(children.begin(), children.begin() + count,
                      [](const Child& x, const Child& y) { return x.distance < y.distance; });
            for (size_t j = 0; j < count; ++j)
                Traverse(children[j].node, children[j].box, depthLeft - 1);
        } else {
            for (int32_t i = 0; i < m_treeK; ++i) {
                const int64_t c = firstChild + i;
                if (c >= m_nodeCount)
                    break;
                const Box childBox = ChildBox(box, i);
                // The child may skip the frustum test only if it really lies within the parent's
                // box; rounding in ChildBox could let it stick out slightly.
                Traverse(static_cast<int32_t>(c), childBox, depthLeft - 1, inside && Contains(box, childBox));
            }
        }
    } else if (!m_absentBlocks[a]) {
        // Blocks are requested only where the node should be refined but cannot be yet. A node
        // that stopped by its own test asks for nothing.
        if (!stop && !childrenReady)
            AddCandidates(a, box);
        if (ShowBoxes())
            DrawDebugBox(box, hasChildren ? kInnerBoxColour : kFinestBoxColour);
    }
    // Stamped after the children, so a parent has a later stamp than its whole subtree. Eviction
    // by age then removes finer blocks before the coarser one that can stand in for them.
    Stamp(a);
}

void OctreeDriver::TraverseFixedResolution(int32_t a, const Box& box)
{
    int32_t level = 0;
    for (int32_t n = a; n > 0; n = (n - 1) / m_treeK)
        ++level;
    // The tests apply at the target level only; every node above it is walked, so an octree at
    // level 3 visits up to 512 target nodes. In this mode ShouldRefine looks at the cut planes and
    // the ROI, not at the frustum or the density.
    if (level == m_maxLevel && ShouldRefine(box)) {
        m_leafNodes[a] = true;
        if (!m_absentBlocks[a]) {
            const float distance = glm::length(Centre(box) - m_renderViewerPositionModel);
            // The block's own box is passed as the parent box too, because the loader's later
            // check must repeat the test on this block and not on its parent.
            if (a < m_nodeCount && !IsSlotCurrent(a))
                m_candidates.push_back({a, distance, box, box});
        }
    } else {
        m_leafNodes[a] = false;
        if (level < m_maxLevel) {
            for (int32_t i = 0; i < m_treeK; ++i) {
                const int64_t c = static_cast<int64_t>(a) * m_treeK + 1 + i;
                if (c >= m_nodeCount)
                    break;
                TraverseFixedResolution(static_cast<int32_t>(c), ChildBox(box, i));
            }
        }
    }
    Stamp(a);
}

bool OctreeDriver::ShouldRefine(const Box& box) const
{
    return ShouldRefine(m_cull, box);
}

bool OctreeDriver::ShouldRefine(const CullState& s, const Box& box)
{
    bool inside = false;
    return ShouldRefine(s, box, inside);
}

// The flag is both input and output: true on entry skips the frustum test, and it is set when the
// box proves to lie wholly inside. Traverse hands it down, which spares whole subtrees the test.
// High quality mode accepts every box before any test.
bool OctreeDriver::ShouldRefine(const CullState& s, const Box& box, bool& insideFrustum)
{
    if (!s.fixedResolutionMode) {
        if (s.highQualityMode)
            return true;
        if (!insideFrustum) {
            const Frustum::BoxSide side = s.frustum.ClassifyBox(box);
            if (side == Frustum::BoxSide::Outside)
                return false;
            insideFrustum = side == Frustum::BoxSide::Inside;
        }
        const float threshold = s.blockStop * s.lodFactor;
        const int beyond = LodMetricBeyond(s.viewerPositionModel, s.blockSize, box, threshold);
        // A density above the threshold means the block is already fine enough for its apparent
        // size. The exact metric, with its arc tangents, is computed only if the bounds leave the
        // question open.
        if (beyond == 1 || (beyond < 0 && ComputeLodMetric(s, box) > threshold))
            return false;
    }
    for (int32_t i = 0; i < s.planeCount; ++i) {
        // An all-zero plane ends the list, even if the plane count says there are more.
        if (s.cutPlanes[i] == glm::vec4(0.0f))
            break;
        if (IsBoxClipped(box, s.cutPlanes[i]))
            return false;
    }
    if (s.roiChanged) {
        // The comparisons are strict, so a box that merely touches the region with a face is left
        // out. The region matters only in frames in which it has changed.
        return box.min.x < s.roiMax.x && box.max.x > s.roiMin.x && box.min.y < s.roiMax.y &&
               box.max.y > s.roiMin.y && box.min.z < s.roiMax.z && box.max.z > s.roiMin.z;
    }
    return true;
}

float OctreeDriver::ComputeLodMetric(const Box& box) const
{
    return ComputeLodMetric(m_cull, box);
}

float OctreeDriver::ComputeLodMetric(const CullState& s, const Box& box)
{
    const glm::vec3 size = box.max - box.min;
    const glm::vec3 q = glm::abs(s.viewerPositionModel - Centre(box)) - size * 0.5f;
    const float dist = glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    // A viewer inside the box has a negative distance, and NaN fails the comparison as well. The
    // density of 0 lies below any positive threshold, so the box around the viewer is refined.
    if (!(dist >= 0.0f))
        return 0.0f;
    // Blocks are mostly cubes: equal inputs give the same density, so the
    // arc tangent (the costliest step of the traversal) is taken once. Zero
    // sizes are left out: -0 equals +0 but their densities differ in sign.
    const float x = static_cast<float>(s.blockSize.x) / std::atan(size.x / dist);
    const float y = size.x != 0.0f && size.y == size.x && s.blockSize.y == s.blockSize.x
                        ? x
                        : static_cast<float>(s.blockSize.y) / std::atan(size.y / dist);
    const float z = size.x != 0.0f && size.z == size.x && s.blockSize.z == s.blockSize.x
                        ? x
                        : static_cast<float>(s.blockSize.z) / std::atan(size.z / dist);
    return std::max(std::min(z, std::max(x, y)), std::min(x, y));
}

bool OctreeDriver::IsBoxClipped(const Box& box, const glm::vec4& plane)
{
    // Adds up the value at the corner that lies farthest along the plane's normal; if even that is
    // negative, the whole box is cut away. For the plane (1, 0, 0, -0.5), a box with x from 0 to
    // 0.4 gives -0.1 and is clipped, while one reaching 0.6 gives 0.1 and stays.
    const float largest = std::max(plane.x * box.min.x, plane.x * box.max.x) +
                          std::max(plane.y * box.min.y, plane.y * box.max.y) +
                          std::max(plane.z * box.min.z, plane.z * box.max.z) + plane.w;
    return largest < 0.0f;
}

bool OctreeDriver::IntersectsRoi(const Box& box) const
{
    return box.min.x < m_roiMax.x && box.max.x > m_roiMin.x && box.min.y < m_roiMax.y && box.max.y > m_roiMin.y &&
           box.min.z < m_roiMax.z && box.max.z > m_roiMin.z;
}

void OctreeDriver::AddCandidates(int32_t a, const Box& box)
{
    for (int32_t i = 0; i < m_treeK; ++i) {
        const int64_t c = static_cast<int64_t>(a) * m_treeK + 1 + i;
        const Box childBox = ChildBox(box, i);
        const float distance = glm::length(Centre(childBox) - m_renderViewerPositionModel);
        if (c >= m_nodeCount)
            continue;
        const int32_t node = static_cast<int32_t>(c);
        if (IsSlotCurrent(node))
            continue;
        if (m_capturedNodes.count(node) && m_highQualityMode)
            continue;
        // The parent's box goes along because a child is wanted exactly as long as its parent
        // should be refined; IsStillWanted repeats that test with newer state.
        m_candidates.push_back({node, distance, box, childBox});
    }
}

bool OctreeDriver::IsStillWanted(LoaderLink& link, const BlockCandidate& candidate)
{
    // Takes a reference to the latest snapshot, so a new one published meanwhile cannot pull this
    // one away. A request that is given up also takes one off the count that LoadBlock raises when
    // no block arrives.
    const std::shared_ptr<const CullState> state = std::atomic_load(&link.state);
    if (!state || state->withdrawn || !ShouldRefine(*state, candidate.parentBox)) {
        --link.failedLoads;
        return false;
    }
    return true;
}

void OctreeDriver::LoadBlock(const BlockCandidate& candidate)
{
    const int32_t node = candidate.node;
    std::shared_ptr<LoaderLink> link = m_loaderLink;
    Raster raster = m_project.GetBlock(m_currentFrame, node, true,
                                       [link, candidate] { return IsStillWanted(*link, candidate); });
    bool accepted = raster.Valid();
    if (accepted) {
        const uint64_t bytes = static_cast<uint64_t>(std::max(m_blockBytes, 0));
        const uint64_t used = m_loadedBlocks.load() * bytes;
        if (m_fixedResolutionMode) {
            accepted = used <= m_initialBudget;
        } else {
            const uint64_t freeBytes = static_cast<uint64_t>(std::max(m_freeVramKB[0], 0)) * 1024;
            // Besides the budget, room for eight more blocks must be free: with blocks of 8 MiB
            // that means 64 MiB. The free figure is from the start of Update and does not shrink
            // with the uploads of this frame.
            accepted = used <= m_budget && freeBytes >= kFreeBlocksFloor * bytes;
        }
        // Looks at what has already gone up, the root included. With blocks of 8 MiB, 16 earlier
        // uploads make exactly 128 MiB and the next block still passes; after 17 the rest wait for
        // another frame.
        accepted = accepted && m_uploadsThisFrame.load() * bytes <= kUploadCapBytes;
    }
    if (accepted) {
        UploadIntoSlot(node, raster);
        ++m_uploadsThisFrame;
        return;
    }
    // Also reached by a valid block that found no room. Its slot is still not current, so a later
    // traversal can request it again.
    ++m_loaderLink->failedLoads;
    // Marking a block that does not exist stops the traversal from waiting for it; otherwise its
    // siblings could never replace the parent.
    if (!m_project.DoesBlockExist(m_currentFrame, node))
        m_absentBlocks[node] = true;
}

void OctreeDriver::UnloadAllExcept(const std::set<int32_t>& kept)
{
    for (int32_t node = 0; node < m_nodeCount; ++node) {
        if (!kept.count(node) && m_blockSlots[node].loaded) {
            UnloadSlot(node);
            --m_loadedBlocks;
        }
    }
    // The heap is emptied and only the kept nodes are put back, so the entries of unloaded nodes
    // disappear. Leaving them in would give a node a second entry as soon as it is loaded again.
    std::vector<uint64_t> keep;
    while (true) {
        const uint64_t top = m_lruHeap.Top();
        if (top == MinHeap::kNoItem)
            break;
        m_lruHeap.Pop();
        if (kept.count(static_cast<int32_t>(top)))
            keep.push_back(top);
    }
    for (uint64_t node : keep)
        m_lruHeap.Push(node);
}

void OctreeDriver::DrawFixedResolutionBoxes()
{
    if (!ConfigManager::GetBoolVariable("showSubBoundBoxs"))
        return;
    for (const DrawListEntry& entry : m_drawList) {
        if (entry.node < 0 || entry.node >= m_nodeCount || !m_blockSlots[entry.node].texture.HasData())
            continue;
        // Reads the live flag, so this has to run before Update clears it at the end of the
        // traversal step.
        if (m_roiChanged && !IntersectsRoi(entry.box))
            continue;
        DrawDebugBox(entry.box, kFinestBoxColour);
    }
}

void OctreeDriver::DrawDebugBox(const Box& box, const glm::ivec4& colour)
{
    if (!m_core)
        return;
    // The driver may belong to the attached or to the main project, and each brings its own
    // renderer. Without a renderer the box is silently left out.
    IVolumeRenderProject* project = m_isAttachedProject ? m_core->GetAttachedProject() : m_core->GetMainProject();
    GeometryRenderer* renderer = project ? project->GetGeometryRenderer() : nullptr;
    if (renderer)
        renderer->DrawWireBox(nullptr, box.min, box.max, glm::mat4(1.0f), -1.0f, kDebugBoxWidth, colour);
}
