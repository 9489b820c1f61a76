// Block traffic of the native project: adding blocks (packed on the
// compression pool, appended by the ordered input/output queue), reading them
// asynchronously or synchronously, and the LRU cache of unpacked blocks kept
// within the project's memory budget.
#include "projectstore/ProjectImplStandard.h"
#include "projectstore/BlockPacking.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Serialisation.h"
#include "foundation/Time.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

namespace ProjectIO {

namespace {

// How long a block whose read failed is left alone before a request may
// queue another read of it.
constexpr uint64_t kFailedReadRetryMilliseconds = 1000;

bool IsUseTime(uint64_t key)
{
    return key < BlockIndex::kBeingLoaded;
}

uint64_t MicrosNow()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

struct ProjectImplStandard::ReadRequest {
    // Keeps the project alive until the read has run.
    std::shared_ptr<ProjectImplInterface> project;
    ProjectImplStandard* impl = nullptr;
    int frame = 0;
    int node = 0;
    uint64_t slot = 0;
    glm::ivec3 blockSize{0};
    Raster::DataType type = Raster::R8;
    BlockPredicate predicate;
    uint64_t offset = 0;
    MemoryReserver reserver;
};

Raster::DataType ProjectImplStandard::BlockRasterType() const
{
    return Raster::GetDataType(static_cast<Raster::ComponentKind>(m_mainHeader.dataType),
                               static_cast<uint32_t>(m_mainHeader.channelCount));
}

// --- Adding blocks -------------------------------------------------------------

bool ProjectImplStandard::AcceptSlot(int frame, int node)
{
    const int status = m_status;
    const bool writable = status == PS_CONVERTING || status == PS_CONVERSION_DONE || status == PS_VALID;
    VXASSERT(writable, "ProjectImplStandard::AddBlock: the project %s is not open for writing (status %d)",
             m_name.c_str(), status);
    // A node number beyond its time point's tree would land in the slot of
    // another time point's block. During a conversion the index does not
    // grow, so the block must have a slot already.
    const uint64_t nodesPerFrame = BlockFile::NodesPerFrame(BlockFile::kTreeArity, m_mainHeader.pyramidHeight);
    bool inProject = frame >= 0 && node >= 0 && static_cast<uint64_t>(node) < nodesPerFrame;
    if (inProject && status == PS_CONVERTING) {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        inProject = static_cast<uint64_t>(node) + static_cast<uint64_t>(frame) * nodesPerFrame <
                    static_cast<uint64_t>(m_index.size);
    }
    VXASSERT(inProject, "ProjectImplStandard::AddBlock: block (time point %d, node %d) lies outside the project",
             frame, node);
    return writable && inProject;
}

bool ProjectImplStandard::GrowIndexFor(int frame)
{
    // Appending a time point to an opened project grows the index; during a
    // conversion its time points stay below the count Init was given.
    if (m_status != PS_CONVERTING && frame >= m_frameCount) {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        if (!m_index.Reserve(BlockFile::kTreeArity, frame + 1, m_mainHeader.pyramidHeight))
            return false;
    }
    return true;
}

bool ProjectImplStandard::AcceptBlock(const Raster& raster, int frame, int node)
{
    if (LogIsOpen()) {
        LogLine(std::to_string(GetTimeMilliseconds()) + "Added block. Free ram: " +
                std::to_string(FreePhysicalMemory()) + "\n");
    }

    const glm::ivec3 blockSize = m_mainHeader.blockSize;
    const bool emptyProject = blockSize == glm::ivec3();
    VXASSERT(raster.Valid() || emptyProject, "Got invalid raster block");
    const bool slot = AcceptSlot(frame, node);

    const glm::ivec3 rasterSize = raster.GetSize();
    const Raster::DataType dt = BlockRasterType();
    VXASSERT(rasterSize.x == m_mainHeader.blockSize.x, "Block size is wrong");
    VXASSERT(rasterSize.y == m_mainHeader.blockSize.y, "Block size is wrong");
    VXASSERT(rasterSize.z == m_mainHeader.blockSize.z, "Block size is wrong");
    VXASSERT(dt == raster.GetDataType(), "Raster has wrong data type.");
    VXASSERT(raster.Valid() || emptyProject, "Added block is invalid.");
    // A block that does not fit the project would be written where readers
    // take it for a block of the project's shape.
    if (!slot || rasterSize != blockSize || dt != raster.GetDataType() || !(raster.Valid() || emptyProject))
        return false;
    return GrowIndexFor(frame);
}

bool ProjectImplStandard::AddZeroBlock(int frame, int node)
{
    if (!AcceptSlot(frame, node) || !GrowIndexFor(frame))
        return false;
    std::shared_ptr<ProjectImplInterface> self = Lock();
    VXASSERT(self, "ProjectImplStandard::AddZeroBlock: the project %s has no owner", m_name.c_str());
    if (!self)
        return false;
    BlockRecord record;
    {
        // Packed once, on the first zero block; every later one takes its
        // payload (shared, not copied) under its own header.
        std::lock_guard<std::mutex> lock(m_zeroRecordMutex);
        if (!m_zeroRecord.payload) {
            // A block of several pieces takes all its bytes as zeros: none of
            // them is cleared or read. A smaller one is cleared and packed.
            Raster zeros = Raster::ConstructUninitialised(BlockRasterType(), m_mainHeader.blockSize);
            BlockPacking packing(zeros, frame, node);
            bool packed = false;
            if (zeros.Valid() && packing.TakeTailAsZeros(0)) {
                for (size_t piece = 0; piece < packing.GetPieceCount(); ++piece)
                    packing.PackPiece(piece);
                packed = packing.Finish(m_zeroRecord);
            } else {
                zeros = Raster::ConstructEmpty(BlockRasterType(), m_mainHeader.blockSize);
                packed = zeros.Valid() && BlockRecord::Pack(zeros, frame, node, m_zeroRecord, m_cpuCount.load());
            }
            if (!packed) {
                m_zeroRecord = BlockRecord();
                Print(LOG_ERROR, "%s: the zero block of time point %d, node %d could not be packed.",
                      SB::PathToUtf8(m_vxgPath).c_str(), frame, node);
                return false;
            }
        }
        record = m_zeroRecord;
    }
    record.header.timepoint = frame;
    record.header.pyramidPath = node;
    ++m_blocksAdded;
    const uint64_t queuedAt = MicrosNow();
    m_ioQueue.AddTask([self, record = std::move(record), frame, node, queuedAt] {
        static_cast<ProjectImplStandard*>(self.get())->WriteRecord(record, frame, node, queuedAt);
    });
    return true;
}

bool ProjectImplStandard::AddBlock(Raster raster, int frame, int node, MemoryReservation reservation,
                                   bool keepInCache)
{
    if (!AcceptBlock(raster, frame, node))
        return false;
    std::shared_ptr<ProjectImplInterface> self = Lock();
    VXASSERT(self, "ProjectImplStandard::AddBlock: the project %s has no owner", m_name.c_str());
    if (!self)
        return false;

    if (keepInCache) {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        StoreInCacheLocked(frame, node, raster);
    }

    ++m_blocksAdded;
    QueuePacking(self, std::move(raster), frame, node, std::move(reservation));
    return true;
}

struct ProjectImplStandard::PackJob {
    PackJob(uint64_t number, Raster raster, int frame, int node, MemoryReservation reservation)
        : packing(std::move(raster), frame, node), number(number), frame(frame), node(node),
          reservation(std::move(reservation))
    {
    }
    BlockPacking packing;
    uint64_t number = 0; // the order the block came in
    int frame = 0;
    int node = 0;
    // Pieces handed to the packers and pieces they took (m_piecesMutex).
    size_t piecesQueued = 0;
    size_t piecesTaken = 0;
    // The block's bytes and its packed copy, until the record is written.
    MemoryReservation reservation;
    std::atomic<uint64_t> startedAt{0};
};

void ProjectImplStandard::QueuePacking(const std::shared_ptr<ProjectImplInterface>& self, Raster raster, int frame,
                                       int node, MemoryReservation reservation)
{
    // Every piece is a task of its own on the one pool all blocks share: as
    // fewer blocks remain (the last leaves, the root), their pieces still
    // spread over every packer instead of the share each block got when it
    // started.
    auto job = std::make_shared<PackJob>(m_packJobsStarted++, std::move(raster), frame, node, std::move(reservation));
    const size_t pieces = job->packing.GetPieceCount();
    for (size_t piece = 0; piece < pieces; ++piece)
        QueuePiece(self, job, piece);
}

// A free packer takes the next piece of the oldest block that has one, not
// the piece queued first: blocks filled side by side (the leaves of a slab)
// then end one after the other, and each record is written while the next
// block is packed, instead of all of them at once after the last piece. A
// block's pieces are taken in the order they were queued, as BlockPacking
// asks.
void ProjectImplStandard::QueuePiece(const std::shared_ptr<ProjectImplInterface>& self,
                                     const std::shared_ptr<PackJob>& job, size_t piece)
{
    {
        std::lock_guard<std::mutex> lock(m_piecesMutex);
        VXASSERT(piece == job->piecesQueued, "ProjectImplStandard::QueuePiece: piece %zu queued out of order", piece);
        if (job->piecesQueued++ == job->piecesTaken)
            m_blocksWithPieces.emplace(job->number, job);
    }
    Packers().AddTask([self](std::function<void()>&) {
        static_cast<ProjectImplStandard*>(self.get())->PackNextPiece(self);
    });
}

void ProjectImplStandard::PackNextPiece(const std::shared_ptr<ProjectImplInterface>& self)
{
    std::shared_ptr<PackJob> job;
    size_t piece = 0;
    {
        std::lock_guard<std::mutex> lock(m_piecesMutex);
        if (m_blocksWithPieces.empty())
            return;
        auto oldest = m_blocksWithPieces.begin();
        job = oldest->second;
        piece = job->piecesTaken++;
        if (job->piecesTaken == job->piecesQueued)
            m_blocksWithPieces.erase(oldest);
    }
    PackPiece(self, job, piece);
}

// Queues the pieces of a block being filled as their bytes become final.
// Until its last piece is queued the block is neither cached nor counted, and
// one let go before then is packed no further and never written.
class ProjectImplStandard::PiecewiseBlock final : public IncomingBlock {
public:
    PiecewiseBlock(std::shared_ptr<ProjectImplInterface> self, std::shared_ptr<PackJob> job, Raster cached)
        : m_self(std::move(self)), m_job(std::move(job)), m_cached(std::move(cached))
    {
    }

    bool MarkWritten(uint64_t bytes) override
    {
        auto* project = static_cast<ProjectImplStandard*>(m_self.get());
        const BlockPacking& packing = m_job->packing;
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_nextPiece < packing.GetPieceCount() && packing.GetPieceEnd(m_nextPiece) <= bytes) {
            if (m_nextPiece + 1 == packing.GetPieceCount()) {
                if (m_cached.Valid()) {
                    std::lock_guard<std::mutex> cacheLock(project->m_cacheMutex);
                    project->StoreInCacheLocked(m_job->frame, m_job->node, std::move(m_cached));
                }
                ++project->m_blocksAdded;
            }
            project->QueuePiece(m_self, m_job, m_nextPiece++);
        }
        return true;
    }

    // A block kept for the cache must hold its zeros itself.
    bool TakeTailAsZeros(uint64_t from) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nextPiece != 0 || m_cached.Valid())
            return false;
        return m_job->packing.TakeTailAsZeros(from);
    }

    // A block kept for the cache is read again whole.
    uint64_t GetBytesNoLongerRead() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cached.Valid() || m_nextPiece >= m_job->packing.GetPieceCount())
            return 0;
        return m_job->packing.GetRawBytesDone();
    }

    void Pause() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nextPiece > 0 && m_nextPiece < m_job->packing.GetPieceCount())
            m_job->packing.ReleaseUnjoinedPayload();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<ProjectImplInterface> m_self;
    std::shared_ptr<PackJob> m_job;
    Raster m_cached; // with keep: the block, for the cache once it is whole
    size_t m_nextPiece = 0; // guarded by m_mutex
};

std::shared_ptr<IncomingBlock> ProjectImplStandard::BeginBlock(Raster raster, int frame, int node,
                                                               MemoryReservation reservation, bool keep)
{
    if (!AcceptBlock(raster, frame, node))
        return nullptr;
    std::shared_ptr<ProjectImplInterface> self = Lock();
    VXASSERT(self, "ProjectImplStandard::BeginBlock: the project %s has no owner", m_name.c_str());
    if (!self)
        return nullptr;
    Raster cached = keep ? raster : Raster();
    auto job = std::make_shared<PackJob>(m_packJobsStarted++, std::move(raster), frame, node, std::move(reservation));
    return std::make_shared<PiecewiseBlock>(std::move(self), std::move(job), std::move(cached));
}

void ProjectImplStandard::PackPiece(const std::shared_ptr<ProjectImplInterface>& self,
                                    const std::shared_ptr<PackJob>& job, size_t piece)
{
    uint64_t expected = 0;
    job->startedAt.compare_exchange_strong(expected, MicrosNow());
    if (!job->packing.PackPiece(piece))
        return;

    BlockRecord record;
    const bool packed = job->packing.Finish(record);
    const uint64_t packedAt = MicrosNow();
    m_packMicros += packedAt - job->startedAt.load();
    m_packCpuMicros += job->packing.GetCpuMicros();
    const int frame = job->frame;
    const int node = job->node;
    // The packed copy (its buffer sized to LZ4's bound) stays counted in the
    // caller's budget until it is written; the rest goes back now, unless
    // the block is still held elsewhere (the cache).
    const uint64_t bound = BlockRecord::CompressBound(job->packing.GetRawLength()) + 8;
    MemoryReservation share = job->reservation;
    job->reservation = MemoryReservation();
    if (share.IsValid() && share.GetSize() > bound)
        share = share.SplitOff(bound);
    if (!packed) {
        Print(LOG_ERROR, "%s: the block of time point %d, node %d could not be packed and is not written.",
              SB::PathToUtf8(m_vxgPath).c_str(), frame, node);
        return;
    }
    // Records are appended in the order their packing ends: the index alone
    // says where each block lies, so the writer never waits for one packer.
    m_ioQueue.AddTask([self, record = std::move(record), frame, node, share, packedAt] {
        static_cast<ProjectImplStandard*>(self.get())->WriteRecord(record, frame, node, packedAt);
    });
}

void ProjectImplStandard::WriteRecord(const BlockRecord& record, int frame, int node, uint64_t packedAt)
{
    const uint64_t writeStart = MicrosNow();
    const uint64_t writeCpuStart = GetThreadCpuMicroseconds();
    m_queueWaitMicros += writeStart > packedAt ? writeStart - packedAt : 0;
    const int status = m_status;
    uint64_t offset = 0;
    bool result = false;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        // Records always go to the end of the file. On an opened project that
        // is after its index, which stays whole until closing writes a new one:
        // a process that dies meanwhile leaves a file that still opens.
        offset = m_file.Valid() ? m_file.GetSize() : 0;
        if (m_file.Valid())
            m_file.Seek(offset);
        if (status != PS_CONVERTING)
            m_indexReused = true;
        result = record.Write(m_file);
    }
    m_writeMicros += MicrosNow() - writeStart;
    m_writeCpuMicros += GetThreadCpuMicroseconds() - writeCpuStart;
    if (result)
        m_bytesWritten += static_cast<uint64_t>(record.header.size) + BlockRecordHeader::kFramingSize;
    if (!result) {
        // The slot keeps the record it had (if any): a half-written one must
        // never be found through the index.
        Print(LOG_ERROR, "%s: failed to append the block of time point %d, node %d at %llu.",
              SB::PathToUtf8(m_vxgPath).c_str(), frame, node, static_cast<unsigned long long>(offset));
        return;
    }

    if (status != PS_CONVERTING && node == 0 && frame >= m_frameCount) {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        m_mainHeader.frameCount = frame + 1;
        m_frameCount = frame + 1;
        WriteMainHeaderLocked();
    }

    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        m_index.SetOffset(frame, node, offset);
        m_failedReads.erase(m_index.GetSlot(frame, node));
    }
    ++m_blocksWritten;
}

// --- The cache -------------------------------------------------------------------

void ProjectImplStandard::StoreInCacheLocked(int frame, int node, Raster block)
{
    const uint64_t slot = m_index.GetSlot(frame, node);
    if (slot == BlockIndex::kNoSlot)
        return;
    m_index.SetStateAt(slot, NextUseTimeLocked());
    m_index.SetBlockAt(slot, std::move(block));
    m_failedReads.erase(slot);
    m_heap.Push(slot);
}

void ProjectImplStandard::FreeBlock()
{
    Raster evicted;
    bool popped = false;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        // The keys changed since the last eviction (every synchronous read
        // refreshes one), so the order is rebuilt before the top is taken.
        m_heap.Heapify();
        uint64_t slot = 0;
        popped = m_heap.PopTop(slot);
        // A stale entry of a slot now being loaded is left to its read.
        if (popped && m_index.GetStateAt(slot) != BlockIndex::kBeingLoaded) {
            evicted = m_index.GetBlockAt(slot);
            m_index.SetBlockAt(slot, Raster());
            m_index.SetStateAt(slot, BlockIndex::kNotCached);
        }
    }
    // Its bytes go back to the budget here, outside the cache lock, unless a
    // caller still holds a copy.
    evicted = Raster();
    if (popped && LogIsOpen()) {
        LogLine(std::to_string(GetTimeMilliseconds()) + " A block was deleted. MemoryInUse: " +
                std::to_string(m_reserver.GetUsed()) + "\n");
    }
}

// --- Reading blocks -----------------------------------------------------------------

Raster ProjectImplStandard::GetBlock(int frame, int node, bool load, BlockPredicate predicate)
{
    std::unique_lock<std::mutex> cacheLock(m_cacheMutex);
    const int status = m_status;
    if (status != PS_VALID && status != PS_CONVERTING) {
        cacheLock.unlock();
        VXASSERT(status == PS_VALID || status == PS_CONVERTING, "Project is not in correct state for getting block");
        return Raster();
    }
    const uint64_t slot = m_index.GetSlot(frame, node);
    if (slot == BlockIndex::kNoSlot)
        return Raster();
    const uint64_t key = m_index.states[slot];
    // A cached block keeps its use time: only synchronous reads refresh it.
    if (IsUseTime(key))
        return m_index.blocks[slot];
    if (!load || key == BlockIndex::kBeingLoaded)
        return Raster();
    // A slot that never received a block has nothing to read.
    const uint64_t offset = m_index.offsets[slot];
    if (offset == 0)
        return Raster();
    auto failed = m_failedReads.find(slot);
    if (failed != m_failedReads.end()) {
        if (GetTimeMilliseconds() - failed->second < kFailedReadRetryMilliseconds)
            return Raster();
        m_failedReads.erase(failed);
    }
    std::shared_ptr<ProjectImplInterface> self = Lock();
    if (!self)
        return Raster();
    m_index.states[slot] = BlockIndex::kBeingLoaded;
    cacheLock.unlock();

    auto request = std::make_shared<ReadRequest>();
    request->project = std::move(self);
    request->impl = this;
    request->frame = frame;
    request->node = node;
    request->slot = slot;
    request->blockSize = m_mainHeader.blockSize;
    request->type = BlockRasterType();
    request->predicate = std::move(predicate);
    request->offset = offset;
    request->reserver = m_reserver;
    m_ioQueue.AddTask([request] { ReadBlockTask(request); });
    return Raster();
}

void ProjectImplStandard::ReadBlockTask(const std::shared_ptr<ReadRequest>& request)
{
    ProjectImplStandard& impl = *request->impl;
    const uint64_t slot = request->slot;
    auto giveUp = [&impl, slot](bool failed) {
        std::lock_guard<std::mutex> cacheLock(impl.m_cacheMutex);
        if (impl.m_index.GetStateAt(slot) == BlockIndex::kBeingLoaded)
            impl.m_index.SetStateAt(slot, BlockIndex::kNotCached);
        if (failed)
            impl.m_failedReads[slot] = GetTimeMilliseconds();
    };

    if (request->predicate && !request->predicate()) {
        giveUp(false);
        return;
    }

    BlockRecord record;
    bool headerRead = false;
    {
        std::lock_guard<std::mutex> fileLock(impl.m_fileMutex);
        if (impl.m_file.Valid()) {
            const size_t position = impl.m_file.Tell();
            impl.m_file.Seek(request->offset);
            headerRead = record.header.Read(impl.m_file);
            impl.m_file.Seek(position);
        }
    }

    // Waiting for memory may evict blocks through FreeBlock, which takes the
    // cache lock: no lock of the project is held here.
    const uint64_t rawSize = Raster::GetAlignedDataSize(request->type, request->blockSize);
    const uint64_t recordSize = headerRead ? static_cast<uint64_t>(record.header.size) : 0;
    MemoryReservation reservation = request->reserver.MakeReservation(rawSize + 2 * recordSize);
    if (!reservation.IsValid()) {
        Print(LOG_ERROR, "%s: block (time point %d, node %d) does not fit in the memory budget of %llu bytes.",
              SB::PathToUtf8(impl.m_vxgPath).c_str(), request->frame, request->node,
              static_cast<unsigned long long>(request->reserver.GetLimit()));
        giveUp(true);
        return;
    }

    bool payloadRead = false;
    if (headerRead) {
        MemoryReservation recordShare = reservation.SplitOff(recordSize);
        std::lock_guard<std::mutex> fileLock(impl.m_fileMutex);
        if (impl.m_file.Valid()) {
            const size_t position = impl.m_file.Tell();
            impl.m_file.Seek(request->offset + BlockRecordHeader::kPayloadOffset);
            payloadRead = record.ReadPayload(impl.m_file);
            impl.m_file.Seek(position);
        }
    }
    // A record of another block (a damaged index) is never handed out as this one.
    if (!impl.RecordIsTheBlock(record, payloadRead, request->frame, request->node, request->offset)) {
        giveUp(true);
        return;
    }

    std::weak_ptr<ProjectImplInterface> weak = request->project;
    const int frame = request->frame;
    const int node = request->node;
    impl.Packers().AddTask([weak, record, frame, node, reservation](std::function<void()>&) {
        std::shared_ptr<ProjectImplInterface> project = weak.lock();
        if (!project)
            return;
        static_cast<ProjectImplStandard*>(project.get())->DecompressBlock(record, frame, node, reservation);
    });
}

bool ProjectImplStandard::RecordIsTheBlock(const BlockRecord& record, bool read, int frame, int node,
                                           uint64_t offset) const
{
    if (!read) {
        Print(LOG_ERROR, "%s: failed to read block %lld (time point %d, node %d).", SB::PathToUtf8(m_vxgPath).c_str(),
              static_cast<long long>(offset), frame, node);
        return false;
    }
    // A live project's repeated time point shows the records of an earlier
    // one.
    if (record.header.pyramidPath != node || record.header.timepoint > frame || record.header.timepoint < 0) {
        Print(LOG_ERROR, "%s: the record at %lld holds time point %d, node %d instead of time point %d, node %d.",
              SB::PathToUtf8(m_vxgPath).c_str(), static_cast<long long>(offset), record.header.timepoint,
              record.header.pyramidPath, frame, node);
        return false;
    }
    return true;
}

void ProjectImplStandard::DecompressBlock(BlockRecord record, int frame, int node, MemoryReservation reservation)
{
    uint64_t rawLength = 0;
    record.GetRawLength(rawLength);
    MemoryReservation share =
        reservation.GetSize() >= rawLength ? reservation.SplitOff(rawLength) : MemoryReservation();
    const glm::ivec3 blockSize = m_mainHeader.blockSize;
    Raster raster = record.Unpack(BlockRasterType(), blockSize);
    record = BlockRecord();
    // Unpack has logged a damaged record.
    const bool valid = raster.Valid() || blockSize == glm::ivec3();

    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    const uint64_t slot = m_index.GetSlot(frame, node);
    if (slot == BlockIndex::kNoSlot)
        return;
    if (!valid) {
        // Damaged bytes never reach the cache; the block may be asked for again later.
        if (m_index.GetStateAt(slot) == BlockIndex::kBeingLoaded)
            m_index.SetStateAt(slot, BlockIndex::kNotCached);
        m_failedReads[slot] = GetTimeMilliseconds();
        return;
    }
    if (share.IsValid() && share.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(share);
    StoreInCacheLocked(frame, node, std::move(raster));
}

Raster ProjectImplStandard::GetBlockSynchronous(int frame, int node, MemoryReservation reservation,
                                                bool keepInCache)
{
    return ReadBlockNow(frame, node, std::move(reservation), keepInCache, std::numeric_limits<uint64_t>::max());
}

Raster ProjectImplStandard::GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes,
                                                      MemoryReservation reservation)
{
    return ReadBlockNow(frame, node, std::move(reservation), false, prefixBytes);
}

Raster ProjectImplStandard::ReadBlockNow(int frame, int node, MemoryReservation reservation, bool keepInCache,
                                         uint64_t prefixBytes)
{
    if (LogIsOpen()) {
        LogLine(std::to_string(GetTimeMilliseconds()) + " GetBlockSynchronous.\n Cache size: " +
                std::to_string(m_reserver.GetLimit()) + "Free ram: " + std::to_string(FreePhysicalMemory()) + "\n");
    }

    std::unique_lock<std::mutex> cacheLock(m_cacheMutex);
    const int status = m_status;
    if (status != PS_VALID && status != PS_CONVERTING) {
        cacheLock.unlock();
        VXASSERT(status == PS_VALID || status == PS_CONVERTING, "Project is not in correct state for getting block");
        return Raster();
    }
    const uint64_t slot = m_index.GetSlot(frame, node);
    if (slot == BlockIndex::kNoSlot)
        return Raster();
    const uint64_t key = m_index.GetStateAt(slot);
    if (IsUseTime(key)) {
        m_index.SetStateAt(slot, NextUseTimeLocked());
        return m_index.GetBlockAt(slot);
    }

    // The slot is marked as being loaded while the record is read and
    // decoded without the cache lock, so that reads of other blocks (a
    // parent's children, read side by side) decode at the same time. An
    // eviction leaves a slot being loaded alone, and a GetBlock meanwhile
    // finds it loading and asks again later.
    const uint64_t offset = m_index.GetOffset(frame, node);
    if (offset == 0)
        return Raster();
    m_index.SetStateAt(slot, BlockIndex::kBeingLoaded);
    cacheLock.unlock();

    // Settles the slot unless something else did meanwhile (a read of the
    // same block that finished first, a new record for the node). An
    // asynchronous read in flight before this one still settles it when
    // this one fails.
    auto settle = [&](const Raster* block) {
        cacheLock.lock();
        if (m_index.GetStateAt(slot) != BlockIndex::kBeingLoaded || m_index.GetOffset(frame, node) != offset)
            return;
        if (block)
            StoreInCacheLocked(frame, node, *block);
        else
            m_index.SetStateAt(slot, key == BlockIndex::kBeingLoaded ? BlockIndex::kBeingLoaded
                                                                      : BlockIndex::kNotCached);
    };

    BlockRecord record;
    bool headerRead = false;
    bool payloadRead = false;
    MemoryReservation recordShare;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        if (m_file.Valid()) {
            const size_t position = m_file.Tell();
            m_file.Seek(offset);
            headerRead = record.header.Read(m_file);
            if (headerRead) {
                const uint64_t size = static_cast<uint64_t>(record.header.size);
                if (reservation.IsValid() && reservation.GetSize() >= size)
                    recordShare = reservation.SplitOff(size);
                payloadRead = record.ReadPayload(m_file);
            }
            m_file.Seek(position);
        }
    }
    if (!RecordIsTheBlock(record, payloadRead, frame, node, offset)) {
        settle(nullptr);
        return Raster();
    }

    const glm::ivec3 blockSize = m_mainHeader.blockSize;
    Raster raster = record.UnpackPrefix(BlockRasterType(), blockSize, prefixBytes);
    record = BlockRecord();
    recordShare = MemoryReservation();
    // Unpack has logged a damaged record.
    const bool valid = raster.Valid() || blockSize == glm::ivec3();
    if (!valid) {
        settle(nullptr);
        return Raster();
    }
    if (reservation.IsValid() && reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);

    // A block decoded in part never reaches the cache.
    const bool cache = keepInCache && prefixBytes >= raster.GetDataSize();
    settle(cache ? &raster : nullptr);
    return raster;
}

// --- The memory budget ---------------------------------------------------------------

void ProjectImplStandard::InitMemoryReservation()
{
    ProjectImplInterface::InitMemoryReservation();
    // Registered as the workers start: opening a project does not wait for
    // them to be scheduled.
    m_compressionPool.ShowInProfiler("LZ4 Compression");
    m_ioQueue.ShowInProfiler("Project IO");
}

} // namespace ProjectIO
