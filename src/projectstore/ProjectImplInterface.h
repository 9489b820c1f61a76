// ProjectIO::ProjectImplInterface: the abstract project behind every
// ProjectIO::Project handle — the native block-file project
// (ProjectImplStandard) and the read-only backends presenting other formats
// as projects. It adds to the annotation side (ProjectMeta) the voxel side:
// block traffic, conversion, sizes and types, the cache budget, plus the
// project's name and paths and a weak reference to itself. The cache budget
// (a MemoryReserver whose callbacks reach the project through its weak
// reference, and the bounds on its size) is kept here for every
// implementation, as are the paths an implementation derives from its
// folder and name.
//
// The status values every implementation reports and the data type and
// channel count of a project's voxels are in ProjectTypes.h.
//
// Ownership: always held by std::shared_ptr (handles, the registry of open
// projects, background tasks that Lock() it). SetPointer is called once,
// right after the first shared pointer is made; Lock() then hands out strong
// references until destruction begins. The destructor of each implementation
// finishes its files.
//
// Thread safety: the interface itself holds no lock; Lock() may be called from
// worker threads while the application thread drops its references. The
// cache bounds are atomic and GetCacheSize, UpdateCacheSize and GetReserver
// may be called from any thread; InitMemoryReservation replaces the budget
// and is called by the owner before blocks move. What an implementation
// guards is told in its own header. The database folder registry
// (ClaimDatabaseFolder) has a lock of its own.
#pragma once

#include "projectstore/BlockFileFormat.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/IncomingBlock.h"
#include "projectstore/ProjectMeta.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/IFile.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ProjectIO {

class ProjectImplInterface : public ProjectMeta {
public:
    // Asked on the input/output thread just before a queued block read runs:
    // is the block still wanted?
    using BlockPredicate = std::function<bool()>;

    // Upper bound of the cache budget unless SetMaxCacheSize lowers it.
    static constexpr uint64_t kDefaultMaxCacheSize = uint64_t(1) << 40;
    // The share of (budget used + free RAM) that GetCacheSize offers unless
    // an implementation asks for another.
    static constexpr uint64_t kDefaultCacheSharePercent = 80;

    // Empty name and paths, no self reference; `cacheSharePercent` is the
    // share GetCacheSize offers.
    explicit ProjectImplInterface(uint64_t cacheSharePercent = kDefaultCacheSharePercent);
    // Releases this project's claim on its database folder.
    virtual ~ProjectImplInterface();
    ProjectImplInterface(const ProjectImplInterface&) = delete;
    ProjectImplInterface& operator=(const ProjectImplInterface&) = delete;

    // --- Memory budget and conversion ---------------------------------------
    // A new budget whose callbacks reach this project through its weak
    // reference (UpdateCacheSize on each request, FreeBlock while one
    // waits), limited to 2/3 of the free physical memory. Call after
    // SetPointer.
    virtual void InitMemoryReservation();
    // Starts writing a new project: frame = time point, pyramidHeight = the
    // height H of the octree of one time point.
    virtual void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
                      int pyramidHeight) = 0;
    // Stops the worker pools; queued work that has not started is dropped.
    virtual void Terminate() = 0;
    // Finishes the project's files now, as its destruction would: the
    // workers stop, and what the project writes on closing is written (the
    // database packed into its archive; a native project's index). For a
    // process that ends without destroying its objects, as after a crash.
    // A second call, and the destruction after it, write nothing more; the
    // project serves no blocks afterwards. Call while no other thread uses
    // the project. This default stops the workers and packs the database.
    virtual void FinishFiles();
    // Blocks until every queued block write has reached the file.
    virtual void Wait() = 0;
    // Queues a block (time point `frame`, octree node `node`) for packing and
    // writing; `reservation` is the caller's budget for the packed copy, and
    // `keep` also puts the block into the cache. False when refused.
    virtual bool AddBlock(Raster block, int frame, int node, MemoryReservation reservation, bool keep) = 0;
    // AddBlock for a block whose bytes are still being written: the block is
    // handed over once IncomingBlock::MarkWritten reaches its length. Null
    // when refused now. This default holds the block until then and calls
    // AddBlock; a project that packs in pieces starts on the final ones.
    virtual std::shared_ptr<IncomingBlock> BeginBlock(Raster block, int frame, int node,
                                                      MemoryReservation reservation, bool keep);
    // AddBlock of a block of zeros (not cached). This default builds the
    // block; a project that can write zero blocks without one does so.
    virtual bool AddZeroBlock(int frame, int node);

    // --- Block reads ------------------------------------------------------------
    // The four-argument form with a predicate that always answers true.
    virtual Raster GetBlock(int frame, int node, bool request);
    // The cached block, or an invalid Raster now; with `request`, a block
    // that is not cached is read in the background and found cached by a
    // later call.
    virtual Raster GetBlock(int frame, int node, bool request, BlockPredicate predicate) = 0;
    // Reads the block now on the calling thread unless it is cached;
    // `reservation` must cover the packed record plus the raw voxel bytes.
    virtual Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keep = true) = 0;
    // GetBlockSynchronous without keeping the block, for a reader that needs
    // only its first prefixBytes bytes (the rest it knows to be zeros): the
    // Raster's bytes after them may be left undecoded and hold anything. A
    // cached block is given whole. By default the whole block is read.
    virtual Raster GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes,
                                             MemoryReservation reservation);
    // Writes the index after the last block.
    virtual void FinalizeConversion() = 0;
    // Evicts the least recently used cached block, if any.
    virtual void FreeBlock() = 0;
    // Sets the budget's limit to GetCacheSize().
    virtual void UpdateCacheSize();

    // --- Description ------------------------------------------------------------
    virtual ProjectStatus GetStatus() = 0;
    // A copy sharing the project's budget.
    virtual MemoryReserver GetReserver();
    virtual int GetFrameCount() = 0;
    virtual int GetPyramidHeight() = 0;
    // Children per node: 8 when each level halves all three axes, 4 when it
    // halves x and y only.
    virtual int GetTreeK() = 0;
    virtual glm::ivec3 GetBlockSize() = 0;
    // Empty unless the implementation keeps one.
    virtual std::string GetProjectHash();
    virtual Channels GetChannelCount() = 0;
    virtual DataType GetDataType() = 0;
    virtual SB::Path GetPathToVxgFile() = 0;

    // --- Cache budget ---------------------------------------------------------
    // max(min bound, min(max bound, (budget used + FreePhysicalMemory()) x
    // the cache share)).
    virtual uint64_t GetCacheSize();
    // The bounds GetCacheSize keeps to: 0 and kDefaultMaxCacheSize until set.
    virtual void SetMinCacheSize(uint64_t bytes);
    virtual void SetMaxCacheSize(uint64_t bytes);
    virtual uint64_t GetMaxCacheSize();

    // --- Geometry -------------------------------------------------------------
    // The identity unless the implementation places skeletons otherwise.
    virtual glm::mat4 GetSWCTransform();
    // The vec3 stored under "voxelSize" in the project database, (1, 1, 1)
    // when there is none or no database is open.
    virtual glm::vec3 GetVoxelSize();
    // Reads the project's own file and builds its block index.
    virtual void CreateIndex() = 0;
    // Block size x 2^H per axis, then x voxelSize (in floating point, exact
    // for any header: 2^H only scales).
    virtual glm::vec3 GetProjectDimensions(glm::vec3 voxelSize);
    // True unless the implementation knows of missing blocks.
    virtual bool DoesBlockExist(int node);

    // --- Live projects (projects that grow while they are open) -----------------
    // Implementations without a block file of their own refuse these: false
    // with a logged error.
    //
    // Replaces the shape (block size, time points, pyramid height, channel
    // count, data type) and writes it into the block file's main header under
    // the block file's lock, keeping the file's position; the index is sized
    // for the new shape. Other threads read the shape without a common lock:
    // change anything but the time points only while no block of the project
    // is in use (a live project before its first time point).
    virtual bool OverwriteHeader(const ProjectHeader& header);
    // The shape as the main header holds it.
    virtual ProjectHeader GetHeader();
    // Appends time point t (t >= 1, the current count) as a repeat of time
    // point t - 1: each node's index entry is copied (a node that t - 1 lacks
    // is logged as out of order and stays without a block), no block data is
    // written, and the header's time points become t + 1.
    virtual bool RepeatTimepoint(int timepoint);

    // --- Non-virtual members ----------------------------------------------------
    // A copy of the database handle (copies share the open database).
    DBAccessor GetDBAccessor();
    // Opens the database in the folder set by the implementation's paths and
    // marks the folder as held by this process (DatabaseFolderOwner).
    bool InitDB(const DBAccessor::OpenOptions& options);
    // The self reference locked; empty before SetPointer and once
    // destruction has begun.
    std::shared_ptr<ProjectImplInterface> Lock();
    // Stores a weak reference to `self` (replacing any earlier one).
    void SetPointer(const std::shared_ptr<ProjectImplInterface>& self);

    // The stem shared by the project's files.
    const std::string& GetName() const { return m_name; }
    // The absolute folder of the project's files.
    const SB::Path& GetProjectFolder() const { return m_folder; }
    // The database archive (".vxm") beside the project's files.
    const SB::Path& GetArchivePath() const { return m_archivePath; }
    // The working database folder (where InitDB opens the database).
    SB::Path GetDatabaseFolder() const { return m_db.GetPath(); }

    // Finishing the files (FinishFiles, or the destruction) packed the
    // database into its archive; false before, and when packing failed (the
    // working folder then keeps the annotations, see PackDatabaseFolder).
    bool IsDatabaseArchived() const { return m_databaseArchived; }
    // What the opening found missing of the project's database (its archive
    // and its backup, with what they held), as one sentence naming the
    // files; empty when nothing was missing. Set by the opening.
    const std::string& GetDatabaseWarning() const { return m_databaseWarning; }
    void SetDatabaseWarning(const std::string& warning) { m_databaseWarning = warning; }

    // The working database folder a read-write opening of a project named
    // `name` first claims: "." + name + "_meta" in the local application
    // data.
    static SB::Path LocalDatabaseFolder(const std::string& name);

    // A read-only project changes no file of its own: its block file is only
    // read, and its working database, in a folder of this process, is a copy
    // of its archive that closing discards. Set before the paths.
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }

protected:
    // The block tree's extent in voxels (GetProjectDimensions of unit
    // voxels): the box the volume is drawn in, whose corner is voxel (0, 0, 0).
    glm::vec3 GetVolumeExtent() override;

    // Where SetProjectPaths puts the working database folder.
    enum class DatabasePlace {
        // In the local application data; the folders around it are created.
        LocalAppData,
        // Beside the project's files.
        ProjectFolder,
    };
    // Sets the name, the project folder (`folder` made absolute against the
    // working folder) and the archive folder / (name + ".vxm"), then claims
    // the working database folder (ClaimDatabaseFolder) in `place` and gives
    // it to the database.
    void SetProjectPaths(const SB::Path& folder, const std::string& name, DatabasePlace place);

    // Replaces the budget by a new one with the callbacks InitMemoryReservation
    // describes and limit 0: its first request sets the limit to
    // GetCacheSize().
    void NewReserver();
    // The free physical memory the cache budget is sized from; an
    // implementation may cache the reading.
    virtual uint64_t FreePhysicalMemory();

    // Gives this project a working database folder of its own: the folder of
    // "." + name + "_meta" (resolved by `resolve`) unless another open
    // project in this process holds it; then one derived from the project
    // folder, so that two projects of the same name never share (and never
    // delete) each other's annotations. Any earlier claim of this project is
    // released first. The claim lasts until ReleaseDatabaseFolder or
    // destruction.
    SB::Path ClaimDatabaseFolder(const std::string& name, const SB::Path& projectFolder,
                                 const std::function<SB::Path(const std::string&)>& resolve);
    void ReleaseDatabaseFolder();
    // Closes the database when this project opened it and packs it into the
    // archive; nothing when it is not open (never opened, or packed before).
    // A folder left by an earlier session, or held by another process, is
    // not touched. Sets IsDatabaseArchived.
    void PackOpenDatabase();

    std::string m_name;
    SB::Path m_folder;
    SB::Path m_archivePath;
    // Set by the close that packed the database into the archive.
    bool m_databaseArchived = false;
    std::weak_ptr<ProjectImplInterface> m_self;
    // The cache budget; replaced by InitMemoryReservation.
    MemoryReserver m_reserver;

private:
    const uint64_t m_cacheSharePercent;
    std::atomic<uint64_t> m_minCacheSize{0};
    std::atomic<uint64_t> m_maxCacheSize{kDefaultMaxCacheSize};
    // The folder this project holds in the registry of claimed folders.
    SB::Path m_claimedDatabaseFolder;
    bool m_readOnly = false;
    std::string m_databaseWarning;
};

} // namespace ProjectIO
