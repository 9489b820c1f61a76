// The project's life: paths, creating a block file, opening and validating
// one, finishing a conversion, closing and the diagnostic log. The block
// traffic and the cache are in ProjectImplStandardBlocks.cpp.
#include "projectstore/ProjectImplStandard.h"

#include "projectstore/BlockFileValidation.h"
#include "projectstore/DatabaseArchive.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Profiler.h"
#include "foundation/Serialisation.h"
#include "foundation/SystemInfo.h"
#include "foundation/Time.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace ProjectIO {

namespace {

// int32 size, int32 nodesPerFrame, int32 N, u64 indexOffset, u32 magic.
constexpr uint64_t kStandardIndexFixedSize = 24;

std::string Narrow(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

// A complete index stored at `offset`, as a crashed append leaves the one it
// wrote before: every length checked against the file before it is read.
bool ReadEmbeddedIndex(const SB::FileHandle& file, uint64_t offset, uint64_t fileSize, BlockIndex& index)
{
    if (offset > fileSize || fileSize - offset < kStandardIndexFixedSize)
        return false;
    int32_t slots = 0;
    int32_t nodesPerFrame = 0;
    int32_t count = 0;
    file.Seek(offset);
    if (!file.ReadInt(slots) || !file.ReadInt(nodesPerFrame) || !file.ReadInt(count))
        return false;
    if (slots <= 0 || static_cast<uint64_t>(slots) >= BlockIndex::kMaxSlots || count != slots || nodesPerFrame <= 0)
        return false;
    const uint64_t length = kStandardIndexFixedSize + 8 * static_cast<uint64_t>(count);
    if (fileSize - offset < length)
        return false;
    // Only the tail decides whether this is an index at all; the offsets are
    // read after that.
    uint64_t storedOffset = 0;
    uint32_t magic = 0;
    file.Seek(offset + length - 12);
    if (!file.ReadUInt64(storedOffset) || !file.ReadUInt(magic) || storedOffset != offset ||
        magic != IO_INDEX_TABLE_DONE)
        return false;

    auto bytes = std::make_unique<SB::MemoryFile>(nullptr, static_cast<size_t>(length));
    file.Seek(offset);
    if (!file.Read(bytes->GetPointer(), static_cast<size_t>(length)))
        return false;
    SB::FileHandle indexFile(bytes.release(), file.GetPath());
    BlockIndex read;
    read.index_magicword = 0;
    SB::ReadFromFile(indexFile, read);
    if (read.index_magicword != IO_INDEX_TABLE_DONE || read.indexOffset != offset || read.size != slots ||
        read.offsets.size() != static_cast<size_t>(slots))
        return false;
    index = std::move(read);
    return true;
}

} // namespace

// One packer per CPU this process may use: more would only crowd them. They
// start when first needed.
ProjectImplStandard::ProjectImplStandard() : m_projectHash(256, '\0'), m_compressionPool(0)
{
    m_heap.keys = &m_index.states;
    m_cpuCount = GetUsableCpuCount();
}

TaskManager& ProjectImplStandard::Packers()
{
    if (!m_packersSettled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_packersMutex);
        if (!m_packersSettled.load(std::memory_order_relaxed)) {
            m_compressionPool.Start(m_cpuCount);
            m_packersSettled.store(true, std::memory_order_release);
        }
    }
    return m_compressionPool;
}

ProjectImplStandard::~ProjectImplStandard()
{
    Close();
}

// --- Paths and files -------------------------------------------------------------

void ProjectImplStandard::SetPaths(const SB::Path& folder, const std::string& name)
{
    SetProjectPaths(folder, name, DatabasePlace::LocalAppData);
    m_vxgPath = m_folder / SB::PathFromUtf8(name + ".vxg");
}

void ProjectImplStandard::SetBlockFile(SB::FileHandle file)
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_file = std::move(file);
}

SB::FileHandle ProjectImplStandard::GetBlockFile()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    return m_file;
}

void ProjectImplStandard::ResetBlockCounters()
{
    m_blocksAdded = 0;
    m_blocksWritten = 0;
    m_packMicros = 0;
    m_packCpuMicros = 0;
    m_queueWaitMicros = 0;
    m_writeMicros = 0;
    m_writeCpuMicros = 0;
    m_bytesWritten = 0;
}

ProjectImplStandard::TrafficStatistics ProjectImplStandard::GetTrafficStatistics() const
{
    TrafficStatistics statistics;
    statistics.packSeconds = static_cast<double>(m_packMicros.load()) * 1e-6;
    statistics.queueWaitSeconds = static_cast<double>(m_queueWaitMicros.load()) * 1e-6;
    statistics.writeSeconds = static_cast<double>(m_writeMicros.load()) * 1e-6;
    statistics.packCpuSeconds = static_cast<double>(m_packCpuMicros.load()) * 1e-6;
    statistics.writeCpuSeconds = static_cast<double>(m_writeCpuMicros.load()) * 1e-6;
    statistics.bytesWritten = m_bytesWritten.load();
    return statistics;
}

std::string ProjectImplStandard::GetProjectName()
{
    return m_name;
}

// --- Creating a block file ---------------------------------------------------------

void ProjectImplStandard::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
                               int pyramidHeight)
{
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        // The block file may not have been created (a full disk, a folder
        // that refuses it): an outside failure, logged.
        if (!m_file.Valid())
            Print(LOG_ERROR, "ProjectImplStandard::Init: the block file of %s is not open", Narrow(m_vxgPath).c_str());
        const bool shapeValid = blockSize.x >= 0 && blockSize.y >= 0 && blockSize.z >= 0 && frameCount >= 0 &&
                                pyramidHeight >= 0;
        VXASSERT(shapeValid, "ProjectImplStandard::Init: impossible shape (block %d x %d x %d, %d time points, height %d)",
                 blockSize.x, blockSize.y, blockSize.z, frameCount, pyramidHeight);
        if (!m_file.Valid() || !shapeValid)
            return;

        m_file.Seek(0);
        m_firstHeader = FirstHeader{IO_MAGIC_INT, IO_VERSION};
        SB::WriteToFile(m_file, m_firstHeader);
        m_mainHeader.blockSize = blockSize;
        m_mainHeader.frameCount = frameCount;
        m_mainHeader.pyramidHeight = pyramidHeight;
        m_mainHeader.channelCount = channels;
        m_mainHeader.dataType = dataType;
        SB::WriteToFile(m_file, m_mainHeader);
        m_frameCount = frameCount;

        m_index = BlockIndex();
        if (!m_index.Reserve(BlockFile::kTreeArity, std::max(frameCount, 1), pyramidHeight)) {
            m_status = PS_INVALID;
            return;
        }
        m_status = PS_CONVERTING;
        m_indexReused = false;
        m_index.ResetCache();
        {
            std::lock_guard<std::mutex> heapLock(m_heap.mutex);
            m_heap.items.clear();
        }
    }

    // The packers start now, and are restarted only when the CPUs this
    // process may use changed since (or a Terminate stopped them): a restart
    // waits for every worker to be scheduled and end.
    {
        std::lock_guard<std::mutex> lock(m_packersMutex);
        m_cpuCount = GetUsableCpuCount();
        if (m_compressionPool.GetWorkerCount() != m_cpuCount)
            m_compressionPool.Start(m_cpuCount);
        m_packersSettled.store(true, std::memory_order_release);
    }
    InitMemoryReservation();

    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        m_file.Flush();
    }

    std::lock_guard<std::mutex> logLock(m_logMutex);
    m_log.close();
    m_log.clear();
    m_log.open(m_folder / kLogFileName, std::ios::out | std::ios::trunc | std::ios::binary);
    if (m_log.is_open()) {
        m_log << "Starting log.\n" << GetTimeMilliseconds() << "\n";
        m_log.flush();
    }
    m_logOpen = m_log.is_open();
}

void ProjectImplStandard::Terminate()
{
    {
        // A task queued from now on starts no packer.
        std::lock_guard<std::mutex> lock(m_packersMutex);
        m_packersSettled.store(true, std::memory_order_release);
    }
    m_compressionPool.Stop();
    m_ioQueue.Stop();
    // The pieces whose tasks were dropped let their blocks go.
    std::lock_guard<std::mutex> lock(m_piecesMutex);
    m_blocksWithPieces.clear();
}

void ProjectImplStandard::Wait()
{
    m_compressionPool.WaitUntilIdle();
    m_ioQueue.WaitUntilIdle();
}

bool ProjectImplStandard::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    return m_compressionPool.WaitUntilIdle(timeout) && m_ioQueue.WaitUntilIdle(timeout);
}

// --- Opening a block file ------------------------------------------------------------

void ProjectImplStandard::CreateIndex()
{
    m_status = PS_INVALID;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    {
        std::lock_guard<std::mutex> heapLock(m_heap.mutex);
        m_heap.items.clear();
    }
    m_openStatus = SB::Status::Ok();
    if (!m_file.Valid()) {
        Print(LOG_ERROR, "%s: the block file could not be opened.", Narrow(m_vxgPath).c_str());
        std::error_code error;
        const std::string line = Narrow(m_vxgPath) + ": the block file could not be opened";
        m_openStatus = std::filesystem::exists(m_vxgPath, error) ? SB::Status::Unreadable(line)
                                                                 : SB::Status::NotFound(line);
        return;
    }

    // A file that lost its closing index while blocks were being appended
    // still holds the index it had before; it is used rather than refusing
    // the whole project.
    const uint64_t fileSize = m_file.GetSize();
    if (!FileEndsWithIndex(m_file) && RecoverAppendedFileLocked(fileSize)) {
        m_frameCount = m_mainHeader.frameCount;
        m_status = PS_VALID;
        return;
    }

    const BlockFileState state = ReadBlockFile(m_file, m_firstHeader, m_mainHeader, m_index, &m_openStatus);
    m_frameCount = m_mainHeader.frameCount;
    switch (state) {
    case BlockFileState::Valid:
        m_index.ResetCache();
        m_status = PS_VALID;
        break;
    case BlockFileState::ConversionInterrupted:
        m_status = PS_CONVERSION_WAS_INTERRUPTED;
        break;
    case BlockFileState::Invalid:
        m_status = PS_INVALID;
        break;
    }
}

SB::Status ProjectImplStandard::GetOpenStatus()
{
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    return m_openStatus;
}

bool ProjectImplStandard::RecoverAppendedFileLocked(uint64_t fileSize)
{
    if (fileSize < IO_RECORDS_START)
        return false;
    FirstHeader first;
    ProjectHeader header;
    m_file.Seek(0);
    if (!m_file.ReadUInt(first.magicInt) || !m_file.ReadUInt(first.version) || first.magicInt != IO_MAGIC_INT ||
        (first.version & IO_VERSION_MASK) > IO_VERSION)
        return false;
    int32_t values[7];
    for (int32_t& value : values) {
        if (!m_file.ReadInt(value))
            return false;
    }
    header.blockSize = glm::ivec3(values[0], values[1], values[2]);
    header.frameCount = values[3];
    header.pyramidHeight = values[4];
    header.channelCount = values[5];
    header.dataType = values[6];
    if (!HeaderWithinFormatLimits(header) || !BlockWithinFormatLimits(header))
        return false;

    // Walk the file record by record. Every complete index met on the way
    // replaces the one before it (each was written when an earlier session
    // closed); the complete records after the last one are the blocks
    // appended since. The walk ends at the first thing that is neither.
    struct Appended {
        int32_t timepoint;
        int32_t path;
        uint64_t offset;
    };
    BlockIndex index;
    bool haveIndex = false;
    std::vector<Appended> appended;
    uint64_t position = IO_RECORDS_START;
    while (position < fileSize) {
        uint32_t marker = 0;
        m_file.Seek(position);
        if (!m_file.ReadUInt(marker))
            break;
        if (marker == IO_BLOCK_START) {
            int32_t size = 0;
            int32_t timepoint = 0;
            int32_t path = 0;
            int32_t reserved = 0;
            if (!m_file.ReadInt(size) || !m_file.ReadInt(timepoint) || !m_file.ReadInt(path) ||
                !m_file.ReadInt(reserved))
                break;
            if (static_cast<uint32_t>(size) - 1u > 0x3FFFFFFFu)
                break;
            const uint64_t end = position + BlockRecordHeader::kFramingSize + static_cast<uint64_t>(size);
            uint32_t endMarker = 0;
            if (end > fileSize)
                break;
            m_file.Seek(end - sizeof(uint32_t));
            if (!m_file.ReadUInt(endMarker) || endMarker != IO_BLOCK_END)
                break;
            if (haveIndex)
                appended.push_back({timepoint, path, position});
            position = end;
            continue;
        }
        BlockIndex embedded;
        if (!ReadEmbeddedIndex(m_file, position, fileSize, embedded))
            break;
        index = std::move(embedded);
        haveIndex = true;
        appended.clear();
        position = index.indexOffset + kStandardIndexFixedSize + 8 * static_cast<uint64_t>(index.size);
    }
    if (!haveIndex)
        return false;

    const uint64_t nodesPerFrame = BlockFile::NodesPerFrame(BlockFile::kTreeArity, header.pyramidHeight);
    if (nodesPerFrame == 0 || static_cast<uint64_t>(index.nodesPerFrame) != nodesPerFrame)
        return false;
    int32_t frameCount = header.frameCount;
    size_t recovered = 0;
    for (const Appended& block : appended) {
        if (block.timepoint < 0 || block.path < 0 || static_cast<uint64_t>(block.path) >= nodesPerFrame)
            break;
        const uint64_t slots = BlockFile::IndexSizeFor((static_cast<uint64_t>(block.timepoint) + 1) * nodesPerFrame);
        if (slots == 0 || slots >= BlockIndex::kMaxSlots)
            break;
        if (!index.Reserve(BlockFile::kTreeArity, block.timepoint + 1, header.pyramidHeight))
            break;
        index.offsets[index.GetSlot(block.timepoint, block.path)] = block.offset;
        if (block.path == 0)
            frameCount = std::max(frameCount, block.timepoint + 1);
        ++recovered;
    }

    // The root block must be readable, as for any file that opens.
    BlockRecord root;
    const uint64_t rootOffset = index.offsets.empty() ? 0 : index.offsets[0];
    if (rootOffset == 0)
        return false;
    m_file.Seek(rootOffset);
    if (!root.header.Read(m_file) || !root.CheckPayload(m_file) || root.header.timepoint != 0 ||
        root.header.pyramidPath != 0)
        return false;

    Print(LOG_WARNING,
          "%s: the block file does not end with its index (blocks were being appended when it was last used); "
          "recovered its index and %zu appended blocks.",
          Narrow(m_file.GetPath()).c_str(), recovered);
    m_firstHeader = first;
    m_headerStale = frameCount != header.frameCount;
    header.frameCount = frameCount;
    m_mainHeader = header;
    m_index = std::move(index);
    m_index.ResetCache();
    // The recovered index is only in memory until closing writes it.
    m_indexReused = true;
    return true;
}

// --- Finishing a conversion ----------------------------------------------------------

void ProjectImplStandard::FinalizeConversion()
{
    const int status = m_status;
    VXASSERT(status == PS_CONVERTING, "Project is not in conversion state, but 'FinalizeConversion' was called.");
    if (status != PS_CONVERTING || !GetBlockFile().Valid())
        return;
    Wait();
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    EmptyCacheLocked();
    WriteIndexAtEndLocked();
    m_status = PS_CONVERSION_DONE;
}

void ProjectImplStandard::EmptyCacheLocked()
{
    std::vector<Raster> dropped;
    dropped.swap(m_index.blocks);
    m_index.ResetCache();
    std::lock_guard<std::mutex> heapLock(m_heap.mutex);
    m_heap.items.clear();
}

bool ProjectImplStandard::WriteIndexAtEndLocked()
{
    const uint64_t end = m_file.GetSize();
    m_index.indexOffset = end;
    m_index.index_magicword = IO_INDEX_TABLE_DONE;
    m_file.Seek(end);
    SB::WriteToFile(m_file, m_index);
    m_file.Flush();
    const uint64_t expected = end + kStandardIndexFixedSize + 8 * m_index.offsets.size();
    const bool written = m_file.GetSize() == expected;
    if (!written)
        Print(LOG_ERROR, "%s: the block index could not be written at %llu.", Narrow(m_vxgPath).c_str(),
              static_cast<unsigned long long>(end));
    return written;
}

// --- Closing -----------------------------------------------------------------------

void ProjectImplStandard::FinishFiles()
{
    Close();
}

void ProjectImplStandard::Close()
{
    if (m_filesFinished)
        return;
    m_filesFinished = true;
    // No task may touch the project while its files are finished.
    Terminate();

    const int status = m_status;
    if (status == PS_INVALID) {
        // Its files stay as they are; the database is only closed, so that
        // its folder is free before this project gives up its claim on it.
        m_db.CloseDB();
        return;
    }
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        EmptyCacheLocked();
    }
    if (IsReadOnly()) {
        // Nothing goes back into the project's files; the working copy of
        // the database goes.
        m_db.CloseDB();
        std::error_code error;
        std::filesystem::remove_all(m_db.GetPath(), error);
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        m_file = SB::FileHandle();
        return;
    }

    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    // A file opened without its index (an interrupted conversion) is left as
    // it is: an index written now would describe none of its blocks.
    const bool hasIndex = status == PS_CONVERTING || status == PS_CONVERSION_DONE || status == PS_VALID;
    if (m_file.Valid() && hasIndex && (m_indexReused || !FileEndsWithIndex(m_file))) {
        if (m_headerStale) {
            m_file.Seek(IO_FIRST_HEADER_SIZE);
            SB::WriteToFile(m_file, m_mainHeader);
            m_headerStale = false;
        }
        WriteIndexAtEndLocked();
    }
    VXASSERT(m_file.Valid(), "Project was not openned, but 'Close' was called.");
    if (m_file.Valid() && m_db.IsOpen()) {
        // A mesh import still running writes its records before the
        // database closes (releasing the manager waits for its thread).
        m_meshIO.reset();
        m_db.CloseDB();
        m_file = SB::FileHandle();
        m_databaseArchived = PackDatabaseFolder(m_db.GetPath(), m_archivePath);
        if (!m_databaseArchived)
            Print(LOG_ERROR, "%s: the project's database could not be written into %s.", Narrow(m_vxgPath).c_str(),
                  Narrow(m_archivePath).c_str());
    }

    std::lock_guard<std::mutex> logLock(m_logMutex);
    m_log.close();
    m_logOpen = false;
    m_file = SB::FileHandle();
}

// --- Live projects -------------------------------------------------------------

ProjectHeader ProjectImplStandard::GetHeader()
{
    std::lock_guard<std::mutex> lock(m_headerMutex);
    ProjectHeader header = m_mainHeader;
    header.frameCount = m_frameCount.load();
    return header;
}

bool ProjectImplStandard::OverwriteHeader(const ProjectHeader& header)
{
    const int status = m_status;
    if (status != PS_VALID) {
        Print(LOG_ERROR, "%s: the header of a project that is not open (status %d) is not rewritten.",
              Narrow(m_vxgPath).c_str(), status);
        return false;
    }
    const bool shapeValid = header.blockSize.x >= 0 && header.blockSize.y >= 0 && header.blockSize.z >= 0 &&
                            header.frameCount >= 0 && header.pyramidHeight >= 0 && header.channelCount >= 1 &&
                            header.channelCount <= 4;
    if (!shapeValid) {
        Print(LOG_ERROR,
              "%s: refused header (block %d x %d x %d, %d time points, height %d, %d channels).",
              Narrow(m_vxgPath).c_str(), header.blockSize.x, header.blockSize.y, header.blockSize.z,
              header.frameCount, header.pyramidHeight, header.channelCount);
        return false;
    }
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (!m_file.Valid())
        return false;
    // The slots of the blocks already written keep their numbers only while
    // the tree keeps its height, or while the index holds the root alone.
    if (!m_index.Reserve(BlockFile::kTreeArity, std::max(header.frameCount, 1), header.pyramidHeight))
        return false;
    {
        std::lock_guard<std::mutex> headerLock(m_headerMutex);
        m_mainHeader = header;
    }
    m_frameCount = header.frameCount;
    WriteMainHeaderLocked();
    // The index in the file no longer fits the header: closing writes one.
    m_indexReused = true;
    return true;
}

void ProjectImplStandard::WriteMainHeaderLocked()
{
    const uint64_t position = m_file.Tell();
    m_file.Seek(IO_FIRST_HEADER_SIZE);
    SB::WriteToFile(m_file, m_mainHeader);
    m_file.Flush();
    m_file.Seek(position);
}

bool ProjectImplStandard::RepeatTimepoint(int timepoint)
{
    const int status = m_status;
    if (status != PS_VALID || timepoint < 1 || timepoint != m_frameCount.load()) {
        Print(LOG_ERROR, "%s: time point %d cannot repeat the one before it (status %d, %d time points).",
              Narrow(m_vxgPath).c_str(), timepoint, status, m_frameCount.load());
        return false;
    }
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (!m_file.Valid() || !m_index.Reserve(BlockFile::kTreeArity, timepoint + 1, m_mainHeader.pyramidHeight))
        return false;
    const uint64_t nodes = BlockFile::NodesPerFrame(BlockFile::kTreeArity, m_mainHeader.pyramidHeight);
    for (uint64_t node = 0; node < nodes; ++node) {
        const int path = static_cast<int>(node);
        const uint64_t offset = m_index.GetOffset(timepoint - 1, path);
        if (offset == 0)
            VXLOG_ERROR("Out of order block processing: tried to get offset of block at path %d, but it was zero.",
                        path);
        m_index.SetOffset(timepoint, path, offset);
        Print(LOG_INFO, "Offset for block %d set to %llu.", static_cast<int>(timepoint * nodes + node),
              static_cast<unsigned long long>(offset));
    }
    m_mainHeader.frameCount = timepoint + 1;
    m_frameCount = timepoint + 1;
    WriteMainHeaderLocked();
    m_indexReused = true;
    return true;
}

// --- Diagnostic log ------------------------------------------------------------

void ProjectImplStandard::LogLine(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (!m_log.is_open())
        return;
    m_log << text;
    m_log.flush();
}

uint64_t ProjectImplStandard::FreePhysicalMemory()
{
    // Reading the system's memory status costs tens of microseconds; every
    // budget request asks for it, so a reading is reused for a short while.
    constexpr uint64_t kRefreshMilliseconds = 50;
    const uint64_t now = GetTimeMilliseconds();
    const uint64_t readAt = m_freeMemoryReadAt.load(std::memory_order_acquire);
    if (readAt != 0 && now - readAt < kRefreshMilliseconds)
        return m_freeMemory.load(std::memory_order_relaxed);
    const uint64_t free = GetSystemMemoryStatus().availPhys;
    m_freeMemory.store(free, std::memory_order_relaxed);
    m_freeMemoryReadAt.store(now == 0 ? 1 : now, std::memory_order_release);
    return free;
}

// --- Simple queries ------------------------------------------------------------

ProjectStatus ProjectImplStandard::GetStatus()
{
    return static_cast<ProjectStatus>(m_status.load());
}

int ProjectImplStandard::GetFrameCount()
{
    return m_frameCount.load();
}

int ProjectImplStandard::GetPyramidHeight()
{
    std::lock_guard<std::mutex> lock(m_headerMutex);
    return m_mainHeader.pyramidHeight;
}

int ProjectImplStandard::GetTreeK()
{
    return BlockFile::kTreeArity;
}

glm::ivec3 ProjectImplStandard::GetBlockSize()
{
    std::lock_guard<std::mutex> lock(m_headerMutex);
    return m_mainHeader.blockSize;
}

std::string ProjectImplStandard::GetProjectHash()
{
    return m_projectHash;
}

Channels ProjectImplStandard::GetChannelCount()
{
    std::lock_guard<std::mutex> lock(m_headerMutex);
    return static_cast<Channels>(m_mainHeader.channelCount);
}

DataType ProjectImplStandard::GetDataType()
{
    std::lock_guard<std::mutex> lock(m_headerMutex);
    return static_cast<DataType>(m_mainHeader.dataType);
}

SB::Path ProjectImplStandard::GetPathToVxgFile()
{
    return m_vxgPath;
}

} // namespace ProjectIO
