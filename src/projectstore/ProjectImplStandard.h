// ProjectIO::ProjectImplStandard: the project in the system's own format —
// one ".vxg" block file (blocks of every level and time point plus an index,
// see BlockFileFormat.h), and the project database, whose working folder
// lives in the user's local application data while the project is open and
// is packed into the ".vxm" archive beside the block file when it closes.
//
// Block traffic: AddBlock packs blocks on a pool of compression workers and
// appends them through one ordered input/output queue; GetBlock answers from
// an LRU cache of uncompressed blocks and queues a background read on a miss;
// GetBlockSynchronous reads on the caller's thread. The cache lives within
// the project's MemoryReserver budget, which evicts through FreeBlock.
//
// Ownership: held through std::shared_ptr by project handles; made by the
// handle's constructor, given its paths and block file by the opening and
// creating functions. Background tasks hold strong (compression, write,
// queued read) or weak (decompression, budget callbacks) references. The
// destructor closes the project: it writes the index when needed, packs the
// database into ".vxm" and removes the working folder.
//
// Thread safety: AddBlock, GetBlock, GetBlockSynchronous, FreeBlock and the
// getters may be called from any thread. Init, CreateIndex, SetPaths,
// SetBlockFile, FinalizeConversion and Terminate are called by the owner
// while no other thread uses the project. Locks: the cache lock before the
// file lock, the cache lock before the heap's lock, the header lock last; the
// log lock alone.
#pragma once

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockIndex.h"
#include "projectstore/BlockRecord.h"
#include "projectstore/MinHeap.h"
#include "projectstore/ProjectImplInterface.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryReserver.h"
#include "foundation/SerialTaskQueue.h"
#include "foundation/Status.h"
#include "foundation/TaskManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ProjectIO {

class ProjectImplStandard : public ProjectImplInterface {
public:
    // The diagnostic log written beside the block file while converting.
    static constexpr const char* kLogFileName = "log.txt";

    // PS_INVALID, no files; starts the input/output worker and the default
    // number of compression workers.
    ProjectImplStandard();
    // Closes the project (see the header comment).
    ~ProjectImplStandard() override;

    // The name and absolute folder; the block file folder / (name + ".vxg"),
    // the archive folder / (name + ".vxm") and the working database folder
    // "." + name + "_meta" in the local application data (a derived name when
    // another open project holds that one), given to the database.
    void SetPaths(const SB::Path& folder, const std::string& name);
    // The open block file: opened for appending and reading before Init,
    // for reading (and updating, to append) before CreateIndex.
    void SetBlockFile(SB::FileHandle file);
    SB::FileHandle GetBlockFile();

    // Blocks accepted by AddBlock and blocks whose record reached the file
    // since the last reset.
    void ResetBlockCounters();
    uint64_t GetBlocksAdded() const { return m_blocksAdded.load(); }
    uint64_t GetBlocksWritten() const { return m_blocksWritten.load(); }

    // Where the time of the added blocks went since the last reset, summed
    // over the threads that did the work: packing on the compression pool,
    // waiting in the input/output queue once packed, and writing records.
    struct TrafficStatistics {
        // Wall seconds summed over the blocks, and CPU seconds of the
        // threads that did the work.
        double packSeconds = 0.0;
        double packCpuSeconds = 0.0;
        double queueWaitSeconds = 0.0;
        double writeSeconds = 0.0;
        double writeCpuSeconds = 0.0;
        uint64_t bytesWritten = 0; // whole records, framing included
    };
    TrafficStatistics GetTrafficStatistics() const;

    // --- ProjectMeta --------------------------------------------------------
    std::string GetProjectName() override;

    // --- ProjectImplInterface -------------------------------------------------
    // The interface's budget; the worker pools are also named to the
    // profiler.
    void InitMemoryReservation() override;
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
              int pyramidHeight) override;
    void Terminate() override;
    // The compression pool, started on first use (see m_compressionPool).
    TaskManager& Packers();
    // Close, once.
    void FinishFiles() override;
    void Wait() override;
    // Wait, giving up after `timeout` (for each of the two queues); false
    // when it passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // Refuses (false, with an assertion) a block of the wrong size or type,
    // an invalid block, and a time point or node outside the project. A
    // record that does not reach the file (a full disk) is logged, counts as
    // not written (GetBlocksWritten) and leaves the block's slot as it was.
    bool AddBlock(Raster block, int frame, int node, MemoryReservation reservation, bool keep) override;
    // The same checks as AddBlock, made now. Each piece of the block's
    // packing is queued as soon as MarkWritten covers it, so a block being
    // filled in order is mostly packed when its last byte arrives; it is
    // cached (with `keep`) and counted as added only then.
    std::shared_ptr<IncomingBlock> BeginBlock(Raster block, int frame, int node, MemoryReservation reservation,
                                              bool keep) override;
    // The same checks as AddBlock; the block's record is the zero block's,
    // packed on the first call and written again under each block's own
    // time point and node, so a zero block costs a record write and no
    // buffer of its size. Not cached.
    bool AddZeroBlock(int frame, int node) override;
    using ProjectImplInterface::GetBlock;
    // A block whose read failed (damaged, unreadable, no room in the budget)
    // is not cached and is read again on a request made a second or more
    // after the failure. Blocks never written are not read at all.
    Raster GetBlock(int frame, int node, bool request, BlockPredicate predicate) override;
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keep = true) override;
    Raster GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes,
                                     MemoryReservation reservation) override;
    void FinalizeConversion() override;
    void FreeBlock() override;
    ProjectStatus GetStatus() override;
    int GetFrameCount() override;
    int GetPyramidHeight() override;
    int GetTreeK() override;
    glm::ivec3 GetBlockSize() override;
    std::string GetProjectHash() override;
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    SB::Path GetPathToVxgFile() override;
    // Reads and validates the block file. A file that lost its closing index
    // while blocks were being appended to it is recovered from its earlier
    // index and the complete records after it.
    void CreateIndex() override;
    // Why the last CreateIndex left the project unusable, as ReadBlockFile
    // words it (NotFound or Unreadable for a block file that could not be
    // opened); ok when it opened, or before any CreateIndex.
    SB::Status GetOpenStatus();
    // Only for an opened project (PS_VALID); closing then writes the index
    // anew.
    bool OverwriteHeader(const ProjectHeader& header) override;
    ProjectHeader GetHeader() override;
    bool RepeatTimepoint(int timepoint) override;

private:
    struct ReadRequest;
    struct PackJob;
    class PiecewiseBlock;
    // AddBlock's checks: whether the project takes this block now (an
    // appended time point grows the index here). Asserts on a refusal.
    bool AcceptBlock(const Raster& raster, int frame, int node);
    // The checks of the slot alone: the project is writable and (time point,
    // node) lies in it. Asserts on a refusal.
    bool AcceptSlot(int frame, int node);
    // An appended time point grows the index; false when it cannot.
    bool GrowIndexFor(int frame);
    // Writes the main header over the one in the block file, keeping the
    // file's position. Needs the file lock.
    void WriteMainHeaderLocked();

    // --- Block traffic (the tasks of the two queues) -------------------------
    // Queues every piece of the block's packing on the compression pool.
    void QueuePacking(const std::shared_ptr<ProjectImplInterface>& self, Raster block, int frame, int node,
                      MemoryReservation reservation);
    // Queues one piece; a block's pieces must be queued in order.
    void QueuePiece(const std::shared_ptr<ProjectImplInterface>& self, const std::shared_ptr<PackJob>& job,
                    size_t piece);
    // A packer's task: the next queued piece of the oldest block with one.
    void PackNextPiece(const std::shared_ptr<ProjectImplInterface>& self);
    // One piece; the one that ends the block hands its record to the writer.
    void PackPiece(const std::shared_ptr<ProjectImplInterface>& self, const std::shared_ptr<PackJob>& job,
                   size_t piece);
    // packedAt: when the record left its packer (steady clock, microseconds).
    void WriteRecord(const BlockRecord& record, int frame, int node, uint64_t packedAt);
    static void ReadBlockTask(const std::shared_ptr<ReadRequest>& request);
    // GetBlockSynchronous, decoding the first prefixBytes bytes at least.
    Raster ReadBlockNow(int frame, int node, MemoryReservation reservation, bool keepInCache, uint64_t prefixBytes);
    void DecompressBlock(BlockRecord record, int frame, int node, MemoryReservation reservation);
    // Whether a record read from `offset` (`read` false when it could not be
    // read whole) is the block of the time point and node asked for; logs why
    // not (a damaged file or index).
    bool RecordIsTheBlock(const BlockRecord& record, bool read, int frame, int node, uint64_t offset) const;
    // Under the cache lock: the block becomes the slot's cached block, most
    // recently used.
    void StoreInCacheLocked(int frame, int node, Raster block);
    // Under the cache lock: the next use time.
    uint64_t NextUseTimeLocked() { return m_useCounter++; }
    // The Raster type of the project's blocks.
    Raster::DataType BlockRasterType() const;

    // --- Files ------------------------------------------------------------------
    // Under the cache lock: drops every cached block, every key becomes not
    // cached and the heap is emptied.
    void EmptyCacheLocked();
    // Under the file lock: writes the index at the file's end.
    bool WriteIndexAtEndLocked();
    // Finishes the files (index, database archive) once; later calls return.
    void Close();
    // A file whose index was followed by appended records and whose process
    // died before the closing index: rebuilds the index. Under both locks.
    bool RecoverAppendedFileLocked(uint64_t fileSize);

    // --- Diagnostic log ---------------------------------------------------------
    // Entries are dropped while the log is closed (before Init).
    bool LogIsOpen() const { return m_logOpen.load(std::memory_order_relaxed); }
    void LogLine(const std::string& text);
    // The available physical memory, re-read at most every few tens of
    // milliseconds.
    uint64_t FreePhysicalMemory() override;

    // 256 zero bytes.
    std::string m_projectHash;
    // Set once a block was appended to an opened file: the index read at
    // opening no longer ends the file, so closing writes a new one.
    std::atomic<bool> m_indexReused{false};
    // Set when recovering a file raised the time point count its main
    // header holds: closing writes the header again.
    bool m_headerStale = false; // guarded by m_fileMutex
    // Close has run: the files are finished and stay so.
    bool m_filesFinished = false;
    FirstHeader m_firstHeader;
    // Written under the file lock once the project has blocks; its shape
    // (all but the time points) also under m_headerMutex, which the public
    // getters take: a live project sets it while other threads ask.
    ProjectHeader m_mainHeader;
    std::mutex m_headerMutex;
    SB::Path m_vxgPath;
    SB::FileHandle m_file; // position guarded by m_fileMutex
    SerialTaskQueue m_ioQueue;
    // Started by Init (a project being written packs at once) or by the
    // first task (Packers): an opening that reads no block in the
    // background, as `info`, starts and joins no packer.
    TaskManager m_compressionPool;
    std::mutex m_packersMutex;
    std::atomic<bool> m_packersSettled{false}; // started, or stopped for good; set under m_packersMutex
    // Blocks with pieces queued and not yet taken, by the order the blocks
    // came in; every queued piece has one task on the pool.
    std::mutex m_piecesMutex;
    std::map<uint64_t, std::shared_ptr<PackJob>> m_blocksWithPieces; // guarded by m_piecesMutex
    std::atomic<uint64_t> m_packJobsStarted{0};
    // The packed record of a block of zeros (empty until the first
    // AddZeroBlock), shared by every zero block of the project.
    std::mutex m_zeroRecordMutex;
    BlockRecord m_zeroRecord; // guarded by m_zeroRecordMutex
    BlockIndex m_index; // guarded by m_cacheMutex
    std::atomic<int> m_status{PS_INVALID};
    SB::Status m_openStatus; // guarded by m_fileMutex
    uint64_t m_useCounter = 0; // guarded by m_cacheMutex
    MinHeap m_heap;            // own lock; taken after m_cacheMutex
    std::mutex m_cacheMutex;
    std::mutex m_fileMutex;
    std::mutex m_logMutex;
    std::ofstream m_log; // guarded by m_logMutex
    std::atomic<bool> m_logOpen{false};

    // m_mainHeader.frameCount for readers on other threads (appending raises it).
    std::atomic<int32_t> m_frameCount{0};
    // Failed block reads by slot, with the time of the failure: a block that
    // cannot be read is asked for again only after a pause, so a renderer
    // asking every frame does not re-read a damaged record each time.
    // Guarded by m_cacheMutex.
    std::unordered_map<uint64_t, uint64_t> m_failedReads;
    std::atomic<uint64_t> m_freeMemory{0};
    std::atomic<uint64_t> m_freeMemoryReadAt{0};

    std::atomic<uint64_t> m_blocksAdded{0};
    std::atomic<uint64_t> m_blocksWritten{0};
    // The CPUs the packers share (set when the compression pool starts).
    std::atomic<int> m_cpuCount{1};
    std::atomic<uint64_t> m_packMicros{0};
    std::atomic<uint64_t> m_packCpuMicros{0};
    std::atomic<uint64_t> m_queueWaitMicros{0};
    std::atomic<uint64_t> m_writeMicros{0};
    std::atomic<uint64_t> m_writeCpuMicros{0};
    std::atomic<uint64_t> m_bytesWritten{0};
};

} // namespace ProjectIO
