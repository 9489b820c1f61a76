/*
 * Serves blocks of an Imaris file as the nodes of a tree, loading them in the background. Open
 * attaches the reader, and CreateIndex then derives block size, branching and height from the
 * file's levels and sizes the cache; until both have succeeded GetBlock returns empty rasters.
 * GetBlock answers from the cache or claims a slot and queues a LoadRequest, which Load later
 * turns into a stored block or a released slot. Cache, reader and status are the state shared
 * between callers and the loading worker.
 */
#include "volumesources/ProjectImplImaris.h"

#include "volumesources/BlockTree.h"
#include "volumesources/HDF5Reader.h"
#include "volumesources/OpeningFunctions.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/SWCGraph.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"

#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ProjectIO {

// What one queued load needs, copied when the block is requested. Load then takes its parameters
// from here and goes back to the project just for the cache and the file path.
struct ProjectImplImaris::LoadRequest {
    // Keeps the project alive until the load has run or was dropped.
    std::shared_ptr<ProjectImplInterface> project;
    // Points to the same object as the project field, already typed; it is valid because that
    // field holds a strong reference.
    ProjectImplImaris* impl = nullptr;
    DataProvider reader;
    glm::ivec3 blockSize{0};
    glm::ivec3 offset{0};
    int frame = 0;
    int node = 0;
    int level = 0;
    uint64_t slot = 0;
    BlockPredicate predicate;
    MemoryReserver reserver;
};

ProjectImplImaris::ProjectImplImaris() = default;

ProjectImplImaris::~ProjectImplImaris()
{
    // A virtual call in a destructor resolves to this class's own version, so the cache and queue
    // members it uses still exist.
    FinishFiles();
}

void ProjectImplImaris::FinishFiles()
{
    // No load may store a block once the cache has been emptied.
    Terminate();
    m_cache.Clear();
    PackOpenDatabase();
}

HDF5Reader* ProjectImplImaris::NativeReader()
{
    // Null before Open has set a provider, so callers test the result.
    return m_reader.Valid() ? m_reader.GetNativeHDF5Reader() : nullptr;
}

// --- Opening -----------------------------------------------------------------------

void ProjectImplImaris::Open(const SB::Path& folder, const std::string& name)
{
    SetProjectPaths(folder, name, DatabasePlace::LocalAppData);
    m_filePath = m_folder / SB::PathFromUtf8(name + ".ims");

    m_reader = OpenHDF5(SB::PathToUtf8(m_filePath));
    HDF5Reader* reader = NativeReader();
    // A provider comes back even when the file could not be opened, so the reader itself has to be
    // asked.
    if (!reader || !reader->IsOpen()) {
        m_status = PS_INVALID;
        return;
    }
    m_status = PS_VALID;
    m_counts = reader->GetCounts();
}

void ProjectImplImaris::CreateIndex()
{
    HDF5Reader* reader = NativeReader();
    const int levels = reader ? reader->GetResolutionLayersCount() : 0;
    if (levels <= 0) {
        Print(LOG_ERROR, "%s has no resolution levels; no block can be read", SB::PathToUtf8(m_filePath).c_str());
        m_status = PS_INVALID;
        return;
    }
    const glm::ivec3 size = reader->GetSize();
    // One integer halving per level below the finest, rounding down: 1000 x 600 x 100 with 4
    // levels gives 125 x 75 x 12.
    glm::ivec3 coarsest = size;
    for (int i = 0; i < levels - 1; ++i)
        coarsest /= 2;

    glm::ivec3 blockSize = coarsest;
    int k = 8;
    const uint64_t bytesPerVoxel = reader->GetBytesPerVoxel();
    // Negative sizes are clamped to 0 first, because converting them to uint64_t would give huge
    // values. The depth used is the full one, as a flat volume's blocks are not split along z.
    const uint64_t flatBytes = bytesPerVoxel * uint64_t(std::max(coarsest.x, 0)) * uint64_t(std::max(coarsest.y, 0)) *
                               uint64_t(std::max(size.z, 0));
    if (flatBytes < kFlatVolumeBytes &&
        int64_t(size.z) * int64_t(size.z) < int64_t(coarsest.x) * int64_t(coarsest.y)) {
        // Four children per node, split in x and y only. For 1000 x 600 x 90 with 4 levels, 90
        // squared is 8100, below 125 x 75 = 9375, so the blocks become 125 x 75 x 90; with a depth
        // of 100 the square is 10000 and the tree stays at eight children.
        k = 4;
        blockSize.z = size.z;
    }
    if (blockSize.x <= 0 || blockSize.y <= 0 || blockSize.z <= 0) {
        Print(LOG_ERROR, "%s: its %d levels leave no voxels in the coarsest one (%d x %d x %d); no block can be read",
              SB::PathToUtf8(m_filePath).c_str(), levels, size.x, size.y, size.z);
        m_status = PS_INVALID;
        return;
    }
    // The stated size decides the block size; a block larger than any of the
    // file's datasets would only be zeros, sized by text that nothing backs.
    const glm::ivec3 stored = reader->GetStoredExtent();
    // Exceeding the stored extent on a single axis is enough to refuse the file.
    if (glm::any(glm::greaterThan(blockSize, stored))) {
        Print(LOG_ERROR, "%s: blocks of %d x %d x %d voxels exceed the %d x %d x %d voxels its datasets hold; no "
                         "block can be read",
              SB::PathToUtf8(m_filePath).c_str(), blockSize.x, blockSize.y, blockSize.z, stored.x, stored.y,
              stored.z);
        m_status = PS_INVALID;
        return;
    }

    const int height = levels - 1;
    // At least one frame is passed on, so a reader reporting none still gets a cache for one tree.
    if (!m_cache.Reset(k, std::max(reader->GetFrameCount(), 1), height)) {
        m_status = PS_INVALID;
        return;
    }
    // The shape is published only after the cache has accepted it. On a first call that fails
    // earlier, m_nodesPerFrame is still 0, which GetBlock tests.
    m_treeK = k;
    m_blockSize = blockSize;
    m_pyramidHeight = height;
    m_nodesPerFrame = m_cache.NodesPerFrame();
    NewReserver();
}

void ProjectImplImaris::SetExperiment(const std::string& name)
{
    ProjectMeta::SetExperiment(name);
    HDF5Reader* reader = NativeReader();
    if (!m_db.IsOpen() || !reader)
        return;
    // A voxel size already stored (say by the user) is never overwritten.
    if (m_db.GetVec3("voxelSize", glm::vec3(0.0f)) == glm::vec3(0.0f)) {
        // Size and unit are written as a pair, so the stored unit belongs to the stored number.
        m_db.PutVec3("voxelSize", reader->GetVoxelDimensions());
        m_db.PutSerializedString("voxelUnit", reader->GetUnits());
    }
}

std::string ProjectImplImaris::GetProjectName()
{
    return m_name;
}

std::vector<std::vector<glm::vec3>> ProjectImplImaris::GetCounts()
{
    return m_counts;
}

SWCP::Graph ProjectImplImaris::GetSWCGraph()
{
    HDF5Reader* reader = NativeReader();
    return reader ? reader->GetSWCGraph() : SWCP::Graph();
}

void ProjectImplImaris::Terminate()
{
    m_loadingQueue.Stop();
}

void ProjectImplImaris::Wait()
{
    m_loadingQueue.WaitUntilIdle();
}

// --- Reading blocks ------------------------------------------------------------------

Raster ProjectImplImaris::GetBlock(int frame, int node, bool load, BlockPredicate predicate)
{
    if (m_status != PS_VALID || m_nodesPerFrame <= 0)
        return Raster();
    const bool inTree = frame >= 0 && frame < GetFrameCount() && node >= 0 && node < m_nodesPerFrame;
    VXASSERT(inTree, "ProjectImplImaris::GetBlock: block (time point %d, node %d) lies outside the tree", frame, node);
    if (!inTree)
        return Raster();

    // Slots run through the nodes of one frame, then the next: with 73 nodes per frame, node 5 of
    // frame 2 is slot 5 + 2 * 73 = 151. The 64-bit casts keep the product from overflowing int.
    const uint64_t slot = uint64_t(node) + uint64_t(frame) * uint64_t(m_nodesPerFrame);
    bool claimed = false;
    // When the slot is not claimed, the cache's answer is final for this call. Once claimed, the
    // slot must be filled with Store or given back with Release on the failing paths, both here
    // and in Load.
    Raster cached = m_cache.Get(slot, load, claimed);
    if (!claimed)
        return cached;

    // The node's depth and its position there; the root reads the coarsest level.
    int depth = 0;
    // Nodes are numbered depth by depth. With eight children the depths start at 0, 1 and 9, so
    // node 12 lies at depth 2, position 3.
    while (GetFirstPathAtDepth(m_treeK, depth + 1) <= node)
        ++depth;
    const glm::ivec3 offset =
        GetBlockOffsetInTree(m_treeK, m_blockSize, depth, node - GetFirstPathAtDepth(m_treeK, depth));
    // Level 0 is the finest, so levels run against depth: at height 3 the root reads level 3 and
    // the leaves level 0.
    const int level = m_pyramidHeight - depth;
    VXASSERT(level >= 0 && level < m_reader.GetResolutionLayersCount(), "Wrong resolution layer");

    std::shared_ptr<ProjectImplInterface> self = Lock();
    // Without a strong reference the project could be destroyed before the load runs, so nothing
    // is queued.
    if (!self) {
        m_cache.Release(slot);
        return Raster();
    }
    auto request = std::make_shared<LoadRequest>();
    request->project = std::move(self);
    request->impl = this;
    request->reader = m_reader;
    request->blockSize = m_blockSize;
    request->offset = offset;
    request->frame = frame;
    request->node = node;
    request->level = level;
    request->slot = slot;
    request->predicate = std::move(predicate);
    request->reserver = m_reserver;
    // The caller gets an empty raster now and finds the block by asking again after Load has
    // stored it.
    m_loadingQueue.AddTask([request] { Load(request); });
    return Raster();
}

void ProjectImplImaris::Load(const std::shared_ptr<LoadRequest>& request)
{
    ProjectImplImaris& impl = *request->impl;
    // Asked when the load's turn comes, not when it was queued, so a block no longer wanted costs
    // no file access. An empty predicate means the block is loaded.
    if (request->predicate && !request->predicate()) {
        impl.m_cache.Release(request->slot);
        return;
    }

    // Memory is reserved before reading, at twice the block's data size: a block of 112,500 bytes
    // needs 225,000 to be granted.
    MemoryReservation reservation =
        request->reserver.MakeReservation(SB::MultiplySizes(2, request->reader.GetDataSizeForBlock(request->blockSize)));
    if (!reservation.IsValid()) {
        Print(LOG_ERROR, "%s: block %d of time point %d does not fit in the memory budget of %llu bytes",
              SB::PathToUtf8(impl.m_filePath).c_str(), request->node, request->frame,
              static_cast<unsigned long long>(request->reserver.GetLimit()));
        impl.m_cache.Release(request->slot);
        return;
    }

    HDF5Reader* reader = request->reader.GetNativeHDF5Reader();
    Raster block = reader ? reader->ReadBlock(request->offset, request->blockSize, request->frame, request->level)
                          : Raster();
    if (!block.Valid()) {
        impl.m_cache.Release(request->slot);
        return;
    }
    // The reservation is attached before the block moves into the cache, so the budget stays
    // charged for the raster kept there.
    block.AssignMemoryReservation(reservation);
    impl.m_cache.Store(request->slot, std::move(block));
}

void ProjectImplImaris::FreeBlock()
{
    m_cache.EvictOldest();
}

// --- Description -----------------------------------------------------------------------

ProjectStatus ProjectImplImaris::GetStatus()
{
    return static_cast<ProjectStatus>(m_status.load());
}

int ProjectImplImaris::GetFrameCount()
{
    // Without a reader the count is 0, which leaves no valid frame index.
    return m_reader.Valid() ? m_reader.GetFrameCount() : 0;
}

int ProjectImplImaris::GetPyramidHeight()
{
    return m_pyramidHeight;
}

int ProjectImplImaris::GetTreeK()
{
    return m_treeK;
}

glm::ivec3 ProjectImplImaris::GetBlockSize()
{
    return m_blockSize;
}

Channels ProjectImplImaris::GetChannelCount()
{
    return m_reader.Valid() ? m_reader.GetChannelsCount() : SingleChannel;
}

DataType ProjectImplImaris::GetDataType()
{
    return m_reader.Valid() ? m_reader.GetDataType() : UINT8;
}

SB::Path ProjectImplImaris::GetPathToVxgFile()
{
    return m_filePath;
}

glm::vec3 ProjectImplImaris::GetVoxelSize()
{
    HDF5Reader* reader = NativeReader();
    return reader ? reader->GetVoxelDimensions() : glm::vec3(1.0f);
}

glm::vec3 ProjectImplImaris::GetProjectDimensions(glm::vec3 scale)
{
    // This is 2 to the power of the height, the number of leaf blocks along a split axis. At
    // height 3, blocks of 125 x 75 x 12 in an eight-way tree span 1000 x 600 x 96, the extent of
    // the tree rather than the file's stated size.
    const float n = std::ldexp(1.0f, m_pyramidHeight);
    const glm::vec3 block(m_blockSize);
    if (m_treeK == 8)
        return block * n * scale;
    if (m_treeK == 4)
        return glm::vec3(block.x * n, block.y * n, block.z) * scale;
    return glm::vec3(0.0f);
}

} // namespace ProjectIO
