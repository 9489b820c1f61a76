// ProjectIO::ProjectImplMouselight: a MouseLight octree folder presented as
// a read-only project with one time point. The folder holds a JSON
// description (voxel size, origin, skeleton offset, tree height "levels",
// block file name) and one block file per tree node: the root's in the
// folder itself, node n's in the nested folders named by its child digits
// (NodeFolder). Every block file is a raster file (Raster::Export); the
// root's gives the block size and voxel type of the whole tree.
//
// Blocks are read on demand by a pool of workers and cached within the
// project's memory budget (ReadOnlyBlockCache); a block that cannot be read, or
// whose size or type differs from the root's, is remembered as missing and
// never asked for again. The annotations live in a database folder
// "." + name + "_meta" beside the description, packed into name + ".vxm"
// there when the project closes.
//
// Ownership: held through std::shared_ptr by project handles; made by
// Project::CreateMouselight and filled by OpenMouselight (ProjectIO.h).
// Queued loads hold a strong reference; the budget's callbacks a weak one.
// The destructor packs the database into the archive.
//
// Thread safety: GetBlock, FreeBlock, DoesBlockExist and the getters may be
// called from any thread. Open, SetDescription, ReadBlockDescription,
// CreateIndex and Terminate are called by the owner while no other thread
// uses the project. Locks: the cache's lock before its heap's lock; the
// missing-blocks lock alone.
#pragma once

#include "projectstore/ReadOnlyBlockCache.h"
#include "projectstore/ReadOnlyProjectImpl.h"

#include "foundation/MemoryReserver.h"
#include "foundation/SerialTaskQueue.h"
#include "foundation/TaskManager.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace ProjectIO {

class ProjectImplMouselight : public ReadOnlyProjectImpl {
public:
    // The share of (budget used + free RAM) that GetCacheSize offers.
    static constexpr uint64_t kCacheSharePercent = 70;

    // The members of the description file that the project uses.
    struct Description {
        glm::vec3 voxelSize{0.0f};  // "voxelsize_used_um"
        glm::vec3 origin{0.0f};     // "origin_um"
        glm::vec3 swcOffset{0.0f};  // "swc_offset_um"
        std::string swc;            // "swc": a skeleton file relative to the description's folder
        int levels = 0;             // "levels": the tree's height
        std::string blockFileName;  // "block_filename"
    };

    // Reads a description (JSON, comments allowed). False when the text is
    // not valid JSON; `description` then holds what could be read. A member
    // of the wrong type, a "block_filename" that is not a plain file name and
    // an "swc" path that leaves the description's folder are logged (naming
    // `file`) and read as missing (0 or empty).
    static bool ParseDescription(const std::string& text, const std::string& file, Description& description);
    // The folder of node n relative to the tree's folder: "" for the root,
    // "1/" for node 1, "1/1/" for node 9, "8/8/" for node 72.
    static std::string NodeFolder(int node);

    // Status 0 (PS_INVALID), no paths, no database; starts the loading pool.
    ProjectImplMouselight();
    // Stops the workers, then packs the database into the archive when this
    // project opened it.
    ~ProjectImplMouselight() override;

    // The absolute folder of the description and the project's name (the
    // description's stem); the archive folder / (name + ".vxm") and the
    // database folder folder / ("." + name + "_meta").
    void Open(const SB::Path& folder, const std::string& name);
    // Takes the description's members (after Open: "swc" is resolved
    // against the folder).
    void SetDescription(const Description& description);
    const Description& GetDescription() const { return m_description; }
    // The skeleton file named by the description; empty when none.
    const SB::Path& GetSWCPath() const { return m_swcPath; }
    // Reads the root block file: its size becomes the block size, its type
    // the data type and channel count. False, logged, when it cannot be read.
    bool ReadBlockDescription();
    // The block byte size a load reserves twice: the block width rounded up
    // to 4, times height, depth and bytes per voxel.
    uint64_t GetBlockByteSize() const;

    // --- ProjectMeta --------------------------------------------------------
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
    // Empty: the tree has no single file.
    SB::Path GetPathToVxgFile() override;
    // Moves skeleton coordinates (micrometres, centred on the tree) into the
    // tree's frame: a translation by -0.5 x block size x voxel size x 2^H +
    // skeleton offset - origin.
    glm::mat4 GetSWCTransform() override;
    // Sizes the cache for the tree; PS_VALID unless the tree has no usable
    // root block or is too high.
    void CreateIndex() override;
    // False for a node whose block was found missing.
    bool DoesBlockExist(int node) override;

private:
    struct LoadRequest;
    static void Load(const std::shared_ptr<LoadRequest>& request);
    // The block of the node, or an invalid Raster when its file is missing
    // or does not hold a block of the tree's size and type.
    Raster ReadBlockFile(int node) const;
    Raster::DataType BlockRasterType() const;

    SerialTaskQueue m_loadingQueue;
    TaskManager m_loadingPool;
    ReadOnlyBlockCache m_cache;
    std::atomic<int> m_status{PS_INVALID};
    // Set before blocks are served; read-only afterwards.
    glm::ivec3 m_blockSize{0};
    Channels m_channelCount = SingleChannel;
    DataType m_dataType = UINT8;
    Description m_description;
    SB::Path m_swcPath;
    std::mutex m_missingMutex;
    std::set<int> m_missingBlocks; // guarded by m_missingMutex
};

} // namespace ProjectIO
