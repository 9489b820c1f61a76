// OctreeDriver: construction, Init, topology, bulk unloads, the voxel sampler
// and the accessors. The per-frame scheduling is in OctreeDriverUpdate.cpp.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "projectstore/ProjectIO.h"

#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/SizeArithmetic.h"
#include "foundation/SystemInfo.h"

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaskIdCount = 65536;
constexpr int kDriverCutPlaneCount = 10;
constexpr int kSliceViewSize = 512;

int32_t RoundUpTo4(int32_t v)
{
    // Adding 3 and clearing the two lowest bits rounds up: 61 becomes 64, and 64 stays 64.
    return (v + 3) & ~3;
}

} // namespace

OctreeDriver::OctreeDriver() : m_loaderLink(std::make_shared<LoaderLink>())
{
    // The link starts with a default state, so that a reader of the link finds an object there
    // even before Init.
    std::atomic_store(&m_loaderLink->state, std::shared_ptr<const CullState>(std::make_shared<CullState>()));
}

OctreeDriver::~OctreeDriver()
{
    m_maskVolumes.reset();
    // Requests still queued in the store keep the loader link; they must find
    // every later test answering "not wanted".
    auto withdrawn = std::make_shared<CullState>();
    withdrawn->withdrawn = true;
    std::atomic_store(&m_loaderLink->state, std::shared_ptr<const CullState>(std::move(withdrawn)));
    // Takes the blocks still loaded off the probe's count of held bytes, as UnloadSlot does one
    // block at a time. The cast to a signed type comes before the negation, because the block
    // counter is unsigned.
    if (m_core && m_core->GetVideoMemoryProbe())
        m_core->GetVideoMemoryProbe()->AddHeldBytes(-static_cast<int64_t>(m_loadedBlocks.load()) * m_blockBytes);
}

int32_t OctreeDriver::NodeCount(int32_t treeK, int32_t pyramidHeight)
{
    // Sums the levels 1 + k + k² and so on: k = 8 with height 2 gives (512 - 1) / 7 = 73 nodes. An
    // arity below 2 is answered first, since an arity of 1 would divide by zero.
    if (treeK < 2 || pyramidHeight < 0)
        return 1;
    return (ipow(treeK, pyramidHeight + 1) - 1) / (treeK - 1);
}

void OctreeDriver::Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
                        DenseVoxelRenderer* dvr, IVolumeRenderCore* core, bool isAttachedProject)
{
    // A second Init gives back what the first one counted as held.
    if (m_core && m_core->GetVideoMemoryProbe())
        m_core->GetVideoMemoryProbe()->AddHeldBytes(-static_cast<int64_t>(m_loadedBlocks.load()) * m_blockBytes);

    // Requests of the previous project that are still queued are not wanted.
    auto withdrawn = std::make_shared<CullState>();
    withdrawn->withdrawn = true;
    std::atomic_store(&m_loaderLink->state, std::shared_ptr<const CullState>(std::move(withdrawn)));
    // Old requests keep the old link with its withdrawn state, so a new link is needed for the new
    // project. Reusing the old one would make those requests wanted again once the new state is
    // published. The failure counter starts again at 0 with it.
    m_loaderLink = std::make_shared<LoaderLink>();

    m_isAttachedProject = isAttachedProject;
    m_project = std::move(project);

    const int32_t height = m_project.GetPyramidHeight();
    // Kept apart from m_maxLevel, which a setting can lower: voxel lookups go to the finest level
    // of the tree whatever level is drawn.
    m_lookupHeight = height;
    m_blockSize = m_project.GetBlockSize();
    m_coveredSize = m_project.GetProjectDimensionsInUnitVoxels();
    // A project that records no size of its own data (or one larger than
    // its tree) is taken to fill its tree.
    m_sourceSize = m_project.GetSourceSize();
    if (m_sourceSize == glm::ivec3(0) || glm::any(glm::greaterThan(glm::vec3(m_sourceSize), m_coveredSize)))
        m_sourceSize = glm::ivec3(glm::round(m_coveredSize));
    m_treeK = m_project.GetTreeK();
    m_nodeCount = NodeCount(m_treeK, height);

    m_blockSlots.assign(static_cast<size_t>(m_nodeCount), BlockSlot());
    for (BlockSlot& slot : m_blockSlots) {
        slot.texture.Reset();
        slot.loaded = false;
    }
    m_absentBlocks.assign(static_cast<size_t>(m_nodeCount), false);
    m_leafNodes.assign(static_cast<size_t>(m_nodeCount), false);
    {
        // The heap is emptied before the keys are replaced, as its entries belong to the old tree.
        // It points to the m_lastUse vector itself, so the keys it sees are those of the new tree.
        // A node not used yet has the largest signed 64-bit value as its key.
        std::lock_guard<std::mutex> lock(m_lruHeap.mutex);
        m_lruHeap.items.clear();
        m_lastUse.assign(static_cast<size_t>(m_nodeCount),
                         static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        m_lruHeap.keys = &m_lastUse;
    }

    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(m_project.GetDataType(), m_project.GetChannelCount());
    // In 64 bits from the project's header, then held below 2^31: no block
    // that large is ever loaded, and the budget stays an upper bound.
    const glm::ivec3 sides = glm::max(m_blockSize, glm::ivec3(0));
    m_blockBytes = static_cast<int32_t>(std::min<uint64_t>(
        SB::MultiplySizes(Raster::GetBytesPerVoxel(type), uint64_t(sides.x), uint64_t(sides.y), uint64_t(sides.z)),
        uint64_t(std::numeric_limits<int32_t>::max())));

    m_transformation = transformation;
    m_renderSchemes = renderSchemes;
    m_dvr = dvr;

    m_maskSlots.clear();
    m_maskBlockFlags.clear();
    if (m_dvr) {
        // The mask slots use sides rounded up to multiples of 4, whereas the renderer is given the
        // block size as it is. All edit flags start set, the same state UnloadAllMaskBlocks
        // leaves.
        m_maskBlockSize = MaskBlockSizeFor(m_blockSize);
        m_dvr->SetMaskSize(m_blockSize);
        m_maskBlockFlags.assign(static_cast<size_t>(m_nodeCount), true);
        m_maskSlots.assign(static_cast<size_t>(m_nodeCount), VolumeTexture());
        for (VolumeTexture& slot : m_maskSlots)
            slot.Reset();
        SB::Path path = m_project.GetPathToVxgFile();
        path.replace_extension(".vxk");
        m_maskFilePath = SB::PathToWide(path);
    }

    m_core = core;
    m_currentFrame = 0;
    m_useClock = 0;
    m_useHeadClipping = true;
    m_loadedBlocks = 0;
    m_budget = 0x40000000;

    QueryFreeVideoMemory();
    const uint64_t freeKB = static_cast<uint64_t>(std::max(m_freeVramKB[0], 0));
    // The factor 8192 / 10 turns KB into bytes and keeps 80 percent of them: 1000000 KB free give
    // 819200000 bytes. The budget never falls below 27 blocks, even when the free memory is
    // reported as zero or negative.
    m_initialBudget = std::max<uint64_t>(freeKB * 8192 / 10, 27ull * static_cast<uint64_t>(std::max(m_blockBytes, 0)));
    if (m_blockBytes > 0) {
        m_maxBlocks = static_cast<int32_t>(m_initialBudget / static_cast<uint64_t>(m_blockBytes));
        // A mask takes 2 bytes per voxel of the rounded block. With a budget of 819200000 bytes
        // and 8-bit blocks of 64 × 64 × 64, a block takes 262144 bytes and its mask 524288, so
        // 3125 blocks fit without masks and 1041 with them.
        const uint64_t maskBytes = 2ull * static_cast<uint64_t>(RoundUpTo4(m_blockSize.x)) *
                                   static_cast<uint64_t>(RoundUpTo4(m_blockSize.y)) *
                                   static_cast<uint64_t>(RoundUpTo4(m_blockSize.z));
        m_maxBlocksWithMasks = static_cast<int32_t>(m_initialBudget / (static_cast<uint64_t>(m_blockBytes) + maskBytes));
    } else {
        m_maxBlocks = 0;
        m_maxBlocksWithMasks = 0;
    }

    m_lodFactor = 1.0f;
    m_planeCount = 0;
    m_currentPlaneIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
        // The planes of a previous project must not come back with the
        // first new one.
        m_cutPlanes.assign(kDriverCutPlaneCount, glm::vec4(0.0f));
    }

    m_roiChanged = false;
    m_maskVolumesRequested = false;
    // Zeroed: a mask-id list read before the first volume pass must not show
    // whatever the allocator left there.
    m_maskVolumes.reset(new float[kMaskIdCount]());
    m_maskID = 1;
    m_highQualityMode = false;
    m_fixedResolutionMode = false;
    // Needs m_project to be set already, because the height is read from it.
    m_maxLevel = ComputeMaxLevel();

    m_autoWindowFractions = glm::vec2(0.0f);
    m_hasValueRange = false;
    m_sliceViewsEnabled = false;

    m_sliceFbos.clear();
    m_sliceFbos.resize(3);
    for (SB::FBO& fbo : m_sliceFbos)
        fbo.Init(kSliceViewSize, kSliceViewSize, false, true, true, false);

    m_sliceViewCenter = glm::vec3(0.0f);
    m_sliceViewMatrix = glm::mat4(1.0f);
    m_sliceViewScale = 0.0f;
    // This call locks m_maskSaveMutex itself, so it has to stay outside the locked block below;
    // the mutex is not recursive.
    SetMaskSaveBusy(false);
    m_maskRecordHeaderSize = 20;
    m_editedMaskBlocks.clear();
    {
        std::lock_guard<std::mutex> lock(m_maskSaveMutex);
        m_maskBlocksToSave.clear();
    }
    if (m_dvr) {
        OpenMaskFile();
    } else {
        // Without a renderer there are no masks, so whatever a previous project left of its mask
        // file is forgotten here.
        m_maskFilePath.clear();
        m_maskIndex = BlockIndex();
        m_maskIndexOffset = 0;
    }

    // Until the first draw hands over its camera the culling camera looks
    // along +y with z up, from 1 cm to 100 m: a zero near and far plane would
    // make a frustum that culls at random.
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetNearFar(0.01f, 100.0f);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    m_lodCamera = camera;
    m_cull = CullState();
    m_cull.blockSize = m_blockSize;
    // The link created earlier in Init holds no state until this store, so no block request may
    // carry it before this point. What is published is a copy, so later changes to m_cull don't
    // reach the loader thread.
    std::atomic_store(&m_loaderLink->state, std::shared_ptr<const CullState>(std::make_shared<CullState>(m_cull)));
}

int32_t OctreeDriver::ComputeMaxLevel() const
{
    const int32_t height = m_project.GetImplementation() ? m_project.GetImplementation()->GetPyramidHeight() : 0;
    const int32_t setting = ConfigManager::GetIntVariable("maxLevel");
    // The setting counts levels, with 0 meaning no limit. For a tree of height 5, a setting of 3
    // gives level 2, and a setting of 9 gives 5, as the tree has no deeper level.
    if (setting != 0)
        return std::min(height, setting - 1);
    return height;
}

Box OctreeDriver::ChildBox(const Box& box, int32_t i) const
{
    return ChildBox(box, i, m_treeK);
}

// Bit 0 of the child number picks the upper half in x, bit 1 in y and bit 2 in z. Child 5 of a box
// from (0, 0, 0) to (8, 8, 8) with arity 8 runs from (4, 0, 4) to (8, 4, 8). With arity 4 the z
// range is passed on whole. Any other arity yields a box of zeros.
Box OctreeDriver::ChildBox(const Box& box, int32_t i, int32_t treeK)
{
    if (treeK != 4 && treeK != 8) {
        VXASSERT(false, "ChildBox: a tree of arity %d", treeK);
        return Box();
    }
    VXASSERT(i >= 0 && i < treeK, "ChildBox: child %d of a tree of arity %d", i, treeK);
    const glm::vec3 centre = (box.min + box.max) * 0.5f;
    Box child = box;
    const int axes = treeK == 8 ? 3 : 2;
    for (int axis = 0; axis < axes; ++axis) {
        if (i & (1 << axis))
            child.min[axis] = centre[axis];
        else
            child.max[axis] = centre[axis];
    }
    return child;
}

// Call this for a loaded slot only, since the block's bytes are taken off the probe's count
// without a check. It leaves m_loadedBlocks and the heap alone; the caller has to bring both up to
// date, as UnloadAllBlocks does.
void OctreeDriver::UnloadSlot(int32_t node)
{
    BlockSlot& slot = m_blockSlots[node];
    slot.texture.Unload();
    slot.values = BlockValueRange::Zero();
    slot.loaded = false;
    if (m_core && m_core->GetVideoMemoryProbe())
        m_core->GetVideoMemoryProbe()->AddHeldBytes(-static_cast<int64_t>(m_blockBytes));
}

// The counter and the heap are reset together with the slots, so neither refers to a block that is
// gone. The absent and leaf marks stay as they are.
void OctreeDriver::UnloadAllBlocks()
{
    for (int32_t node = 0; node < m_nodeCount; ++node) {
        if (m_blockSlots[node].loaded)
            UnloadSlot(node);
    }
    m_loadedBlocks = 0;
    while (!m_lruHeap.Empty())
        m_lruHeap.Pop();
}

void OctreeDriver::UnloadAllMaskBlocks()
{
    for (size_t node = 0; node < m_maskSlots.size(); ++node) {
        // The flag is set for every node, including those whose slot holds no data.
        m_maskBlockFlags[node] = true;
        if (m_maskSlots[node].HasData())
            m_maskSlots[node].Unload();
    }
}

int32_t OctreeDriver::GetVoxelValue(int32_t frame, int32_t channel, const glm::vec3& position)
{
    int32_t node = 0;
    glm::ivec3 voxel(0);
    if (!LocateVoxel(position, node, voxel))
        return 0;
    return SampleOf(GetLookupBlock(frame, node), voxel, channel);
}

// Finds the block on the finest level, then walks down from the root, choosing a half per axis.
// Take arity 8, height 1, blocks of 64 and position (10, -20, 0): the point becomes (74, 44, 64)
// from the corner, in block (1, 0, 1). The finest level starts at node 1, and the upper halves in
// x and z add 1 and 4, giving node 6 and voxel (10, 44, 0).
bool OctreeDriver::LocateVoxel(const glm::vec3& position, int32_t& node, glm::ivec3& voxel) const
{
    const int32_t k = m_treeK;
    const glm::ivec3 bs = m_blockSize;
    const int32_t h = m_lookupHeight;
    if ((k != 4 && k != 8) || bs.x <= 0 || bs.y <= 0 || bs.z <= 0 || h < 0 || h > 20)
        return false;
    const int32_t d = 1 << h;
    const int32_t axes = k == 8 ? 3 : 2;
    // A quadtree's finest level has one block in z: z is taken relative to it.
    const glm::ivec3 blocksPerAxis(d, d, k == 8 ? d : 1);
    glm::vec3 p = position + glm::vec3(blocksPerAxis * bs) * 0.5f;
    // Written as a negated test so that NaN is refused too. With negative values gone, the integer
    // conversions below round down.
    if (!(p.x >= 0.0f && p.y >= 0.0f && p.z >= 0.0f))
        return false;
    glm::ivec3 coord(static_cast<int>(p.x) / bs.x, static_cast<int>(p.y) / bs.y, static_cast<int>(p.z) / bs.z);
    if (coord.x >= blocksPerAxis.x || coord.y >= blocksPerAxis.y || coord.z >= blocksPerAxis.z)
        return false;

    // The number of nodes on all coarser levels, which is the index of the first node on the
    // finest one.
    int64_t found = h == 0 ? 0 : (static_cast<int64_t>(ipow(k, h)) - 1) / (k - 1);
    glm::ivec3 n = blocksPerAxis;
    for (int32_t c = h - 1; c >= 0; --c) {
        // One child on this level spans k^c nodes of the finest level, so the child number is
        // weighted by that.
        const int64_t digit = ipow(k, c);
        for (int axis = 0; axis < axes; ++axis) {
            const int half = n[axis] / 2;
            if (coord[axis] >= half) {
                coord[axis] -= half;
                // The point moves along with the block coordinate, so that after the last level
                // only the offset inside the block is left.
                p[axis] -= static_cast<float>(half * bs[axis]);
                found += (int64_t(1) << axis) * digit;
            }
            n[axis] = half;
        }
    }
    node = static_cast<int32_t>(found);
    voxel = glm::ivec3(static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(p.z));
    return true;
}

Raster OctreeDriver::GetLookupBlock(int32_t frame, int32_t node)
{
    // An invalid raster is the answer without an open project, and SampleOf turns it into 0.
    ProjectIO::Project project = m_project; // a handle of our own: lookups may run on any thread
    if (!project.GetImplementation())
        return Raster();
    Raster block = project.GetBlock(frame, node, false);
    // Kept in the store's cache, so that the next lookups in this block do
    // not decode it again.
    if (!block.Valid())
        block = project.GetBlockSynchronous(frame, node, MemoryReservation(), true);
    return block;
}

int32_t OctreeDriver::SampleOf(const Raster& block, const glm::ivec3& voxel, int32_t channel)
{
    if (!block.Valid())
        return 0;
    const glm::ivec3 size = block.GetSize();
    const uint32_t channels = Raster::GetChannelCount(block.GetDataType());
    if (voxel.x < 0 || voxel.y < 0 || voxel.z < 0 || voxel.x >= size.x || voxel.y >= size.y || voxel.z >= size.z ||
        channel < 0 || static_cast<uint32_t>(channel) >= channels)
        return 0;
    const uint8_t* row = block.GetScanLinePtr(voxel.y, voxel.z);
    // Channels are interleaved: in a block of 3 channels, channel 2 of voxel x = 10 is element 32,
    // at byte 64 of a 16-bit row. The values are copied out with memcpy, so the row needs no
    // particular alignment.
    const size_t element = static_cast<size_t>(channel) + static_cast<size_t>(voxel.x) * channels;
    switch (Raster::GetComponentKind(block.GetDataType())) {
    case Raster::KIND_UINT16: {
        uint16_t v;
        std::memcpy(&v, row + element * 2, 2);
        return v;
    }
    case Raster::KIND_UINT32: {
        uint32_t v;
        std::memcpy(&v, row + element * 4, 4);
        // Values above 2147483647 come out negative, so 4294967295 is returned as -1. Callers
        // wanting the full unsigned range must cast back.
        return static_cast<int32_t>(v);
    }
    default:
        return row[element];
    }
}

// --- Accessors -----------------------------------------------------------------------

int32_t OctreeDriver::GetMaxBlocks() const
{
    // Per-block mask textures take their share once the volume renderer uses
    // them; until it asks for them the plain count holds.
    return m_dvr && m_dvr->GetUseBlockMasks() ? m_maxBlocksWithMasks : m_maxBlocks;
}

glm::mat4 OctreeDriver::GetColorMatrix() const
{
    return m_dvr ? m_dvr->GetColorMatrix() : glm::mat4(1.0f);
}

int32_t OctreeDriver::GetFailedLoads() const
{
    return m_loaderLink->failedLoads.load();
}

// The flag is raised even when the bounds are the same as before. Within these methods only Init
// lowers it again.
void OctreeDriver::SetRoiBounds(const glm::vec3& min, const glm::vec3& max)
{
    m_roiMin = min;
    m_roiMax = max;
    m_roiChanged = true;
}

std::vector<uint16_t> OctreeDriver::GetUsedMaskIDs() const
{
    std::vector<uint16_t> ids;
    if (!m_maskVolumes)
        return ids;
    // Id 0 is left out, and the ids come in ascending order. The list is empty before Init, when
    // there is no volume array.
    for (int id = 1; id < kMaskIdCount; ++id) {
        if (m_maskVolumes[id] > 0.0f)
            ids.push_back(static_cast<uint16_t>(id));
    }
    return ids;
}

void OctreeDriver::ClearMaskVolumes()
{
    if (m_maskVolumes)
        std::fill(m_maskVolumes.get(), m_maskVolumes.get() + kMaskIdCount, 0.0f);
    // The region menus are marked dirty even when there was no array to clear.
    if (m_core) {
        if (IVolumeRenderProject* project = m_core->GetCurrentProject()) {
            if (IROIManager* roi = project->GetROIManager())
                roi->SetAreMenusDirty(true, true);
        }
    }
}

void OctreeDriver::RequestHistogram(bool request, int32_t mode, bool option)
{
    // While a request is pending, a call with `request` false is ignored as well, so this cannot
    // cancel one; the pending mode and option stay as they were.
    if (m_statsRequested)
        return;
    m_statsRequested = request;
    m_statsMode = mode;
    m_statsOption = option;
}

void OctreeDriver::SetAutoWindowFractions(glm::vec2 fractions)
{
    // A pair that adds up to 1 or more is replaced by its smaller value for both: (0.8, 0.3)
    // becomes (0.3, 0.3).
    if (fractions.x + fractions.y >= 1.0f)
        fractions = glm::vec2(std::min(fractions.x, fractions.y));
    m_autoWindowFractions = fractions;
}

void OctreeDriver::SetValueRange(const glm::vec4& low, const glm::vec4& high)
{
    // Setting the same range again returns early, which spares unloading every block. Otherwise
    // textures are released, so call this on the GL thread.
    if (m_hasValueRange && m_valueLow == low && m_valueHigh == high)
        return;
    m_hasValueRange = true;
    m_valueLow = low;
    m_valueHigh = high;
    // Blocks already up show the earlier range.
    UnloadAllBlocks();
}

void OctreeDriver::ClearValueRange()
{
    if (!m_hasValueRange)
        return;
    m_hasValueRange = false;
    UnloadAllBlocks();
}

bool OctreeDriver::GetValueRange(glm::vec4& low, glm::vec4& high) const
{
    if (!m_hasValueRange)
        return false;
    low = m_valueLow;
    high = m_valueHigh;
    return true;
}

void OctreeDriver::ResetStatistics()
{
    const int channels = m_project.GetImplementation() ? static_cast<int>(m_project.GetChannelCount()) : 0;
    // Channels the project lacks are marked with -1: two channels give (0, 0, -1, -1), and no
    // project gives -1 four times.
    for (int i = 0; i < 4; ++i)
        m_averageIntensity[i] = i < channels ? 0.0f : -1.0f;
    m_statsValue = 0.0f;
    m_histogram.assign(256, glm::vec4(0.0f));
}

// Switching in either direction sets the scale to 0, so SetSliceView has to come after this call
// to take effect.
void OctreeDriver::SetSliceViews(bool enabled)
{
    m_sliceViewsEnabled = enabled;
    m_sliceViewScale = 0.0f;
}

void OctreeDriver::SetSliceView(const glm::vec3& center, const glm::mat4& matrix, float scale)
{
    m_sliceViewCenter = center;
    m_sliceViewMatrix = matrix;
    m_sliceViewScale = scale;
}

OctreeDriver* OctreeDriver::FindInCore(IVolumeRenderCore* core, bool isAttachedProject)
{
    if (!core)
        return nullptr;
    IVolumeRenderProject* project = isAttachedProject ? core->GetAttachedProject() : core->GetMainProject();
    return project ? project->GetOctreeDriver() : nullptr;
}

glm::ivec3 OctreeDriver::MaskBlockSizeFor(const glm::ivec3& blockSize)
{
    return glm::ivec3(RoundUpTo4(blockSize.x), RoundUpTo4(blockSize.y), RoundUpTo4(blockSize.z));
}

void OctreeDriver::SetMaskSaveBusy(bool busy)
{
    std::lock_guard<std::mutex> lock(m_maskSaveMutex);
    m_maskSaveBusy = busy;
}

// The list always ends up with ten entries: three planes are followed by seven zero ones, and
// planes after the tenth are dropped. The count is limited to 0 to 10, so 12 becomes 10. List and
// count change under one lock, so a reader holding it sees them match.
void OctreeDriver::SetCutPlanes(const std::vector<glm::vec4>& planes, int32_t count)
{
    std::lock_guard<std::mutex> lock(m_cutPlaneMutex);
    m_cutPlanes = planes;
    m_cutPlanes.resize(kDriverCutPlaneCount, glm::vec4(0.0f));
    m_planeCount = std::clamp(count, 0, kDriverCutPlaneCount);
}
