// ProjectIO::ProjectImplImaris: an Imaris file (F/N.ims, HDF5 holding every
// resolution level of the volume) presented as a read-only project without
// conversion. The file's levels are the levels of a tree of equal blocks:
// the root reads the coarsest level, and each depth below it the next finer
// one. The block size is the coarsest level's size; a flat volume (its
// depth small against its width and height) is a quadtree whose blocks span
// the whole depth. Blocks are read from the file on demand by one background
// thread and cached within the project's memory budget (ReadOnlyBlockCache).
//
// The annotations live in a database of its own, a working copy in the
// local application data ("." + N + "_meta") that is packed into N + ".vxm"
// beside the file when the project closes (like a native project's).
//
// Made by Project::CreateImaris through the backend that
// VolumeSources::RegisterProjectBackends registers (ProjectBackends.h), and
// filled by OpenProject: Open, CreateIndex, the database, SetExperiment, and
// the import of the file's counting points and skeletons (GetCounts,
// GetSWCGraph) into a new database.
//
// Ownership: held through std::shared_ptr by project handles. Queued loads
// hold a strong reference (Terminate drops them); the budget's callbacks a
// weak one. The reader is shared with the loads.
//
// Thread safety: GetBlock, FreeBlock and the getters may be called from any
// thread; loads run on the loading queue's one worker. Open, CreateIndex,
// SetExperiment and Terminate are called by the owner while no other thread
// uses the project. Locks: the cache's lock before its heap's lock.
#pragma once

#include "volumesources/DataProvider.h"

#include "projectstore/ReadOnlyBlockCache.h"
#include "projectstore/ReadOnlyProjectImpl.h"

#include "foundation/MemoryReserver.h"
#include "foundation/SerialTaskQueue.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace SWCP {
struct Graph;
}

namespace ProjectIO {

class ProjectImplImaris : public ReadOnlyProjectImpl {
public:
    // A volume whose coarsest blocks over the full depth stay below this many
    // bytes, and whose depth squared is below its coarsest width x height,
    // is flat: a quadtree.
    static constexpr uint64_t kFlatVolumeBytes = 0x10000000;

    // PS_VALID, no file; starts the loading queue.
    ProjectImplImaris();
    // Stops the loading, then packs the database into the archive when this
    // project opened it.
    ~ProjectImplImaris() override;

    // The absolute folder and the name: the file folder / (name + ".ims"),
    // the archive folder / (name + ".vxm"), the database folder
    // "." + name + "_meta" in the local application data. Opens the file
    // and reads its counting points; a file that cannot be read makes the
    // project PS_INVALID.
    void Open(const SB::Path& folder, const std::string& name);

    // The file's point sets as read by Open, one list per set.
    virtual std::vector<std::vector<glm::vec3>> GetCounts();
    // The file's skeleton graph, read anew on each call.
    virtual SWCP::Graph GetSWCGraph();

    // --- ProjectMeta --------------------------------------------------------
    // Also stores the file's voxel size under "voxelSize" and its unit under
    // "voxelUnit" unless a voxel size is stored already.
    void SetExperiment(const std::string& name) override;
    std::string GetProjectName() override;

    // --- ProjectImplInterface -------------------------------------------------
    void Terminate() override;
    void FinishFiles() override;
    void Wait() override;
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool request, BlockPredicate predicate) override;
    void FreeBlock() override;
    ProjectStatus GetStatus() override;
    int GetFrameCount() override;
    int GetPyramidHeight() override;
    int GetTreeK() override;
    glm::ivec3 GetBlockSize() override;
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    // The ".ims" file.
    SB::Path GetPathToVxgFile() override;
    // The voxel size the file states.
    glm::vec3 GetVoxelSize() override;
    // The tree's shape from the file's levels; the cache sized for it.
    void CreateIndex() override;
    // 2^H x block size per axis (for a quadtree: the block depth alone on
    // z), times `scale`.
    glm::vec3 GetProjectDimensions(glm::vec3 scale) override;

private:
    struct LoadRequest;
    static void Load(const std::shared_ptr<LoadRequest>& request);
    HDF5Reader* NativeReader();

    SB::Path m_filePath;
    SerialTaskQueue m_loadingQueue;
    ReadOnlyBlockCache m_cache;
    DataProvider m_reader;
    std::vector<std::vector<glm::vec3>> m_counts;
    std::atomic<int> m_status{PS_VALID};
    // Set by CreateIndex before blocks are served; read-only afterwards.
    glm::ivec3 m_blockSize{0};
    int m_pyramidHeight = 0;
    int m_nodesPerFrame = 0;
    int m_treeK = 8;
};

} // namespace ProjectIO
