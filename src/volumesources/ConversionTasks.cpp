#include "volumesources/ConversionTasks.h"

#include "volumesources/BlockTree.h"
#include "volumesources/TIFFReader.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"
#include "foundation/Time.h"
#include "foundation/UninitialisedAllocator.h"

#include <glm/vec2.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ConversionTasks {

namespace {

// The task statistics count CPU time of the thread doing the work, so that
// they say what a stage costs even on a machine busy with other work.
uint64_t CpuMicrosSince(uint64_t start)
{
    return GetThreadCpuMicroseconds() - start;
}

std::string SizeText(const glm::ivec3& v)
{
    return std::to_string(v.x) + " x " + std::to_string(v.y) + " x " + std::to_string(v.z);
}

// The border entry of a block at position (voxels of its depth) whose box
// reaches past the source's far edges; nothing when it does not.
void RecordBorder(State& s, int32_t path, const glm::ivec3& position, const glm::ivec3& blockSize,
                  const glm::ivec3& sourceSize)
{
    if (!glm::any(glm::lessThan(sourceSize - position, blockSize)))
        return;
    const glm::ivec3 overhang = glm::max(glm::ivec3(0), position + blockSize - sourceSize);
    std::lock_guard<std::mutex> lock(s.borderMutex);
    s.borders[path] = overhang;
}

// A block a reader delivered must be exactly what was asked for: anything
// else would be stored under a wrong shape or type.
bool CheckRead(State& s, const Raster& raster, const glm::ivec3& size, Raster::DataType type, const std::string& what)
{
    if (raster.Valid() && raster.GetSize() == size && raster.GetDataType() == type)
        return true;
    if (!raster.Valid())
        Fail(s, "The source delivered no data for " + what);
    else
        Fail(s, "The source delivered " + SizeText(raster.GetSize()) + " voxels of type " +
                    std::to_string(raster.GetDataType()) + " for " + what + " (expected " + SizeText(size) +
                    " of type " + std::to_string(type) + ")");
    return false;
}

void EnqueueLeaf(State& s, int32_t path, const glm::ivec3& offset, int32_t frame, int32_t readFrame)
{
    DataProvider input = s.input;
    const glm::ivec3 blockSize = s.plan.blockSize;
    Enqueue(s, [&s, input, path, offset, frame, readFrame, blockSize]() mutable {
        if (HoldsNoSourceVoxel(s, path)) {
            RecordBorder(s, path, offset, blockSize, s.plan.sourceSize);
            StoreZeroBlock(s, frame, path, 1);
            return;
        }
        MemoryReservation reservation = Reserve(s, LeafReservation(BlockBytes(s)), "leaf block");
        if (!reservation.IsValid())
            return;
        const uint64_t readStart = GetThreadCpuMicroseconds();
        Raster raster = input.ReadBlock(offset, blockSize, readFrame);
        s.readMicros += CpuMicrosSince(readStart);
        const std::string what = "the block at " + SizeText(offset) + " of time point " + std::to_string(readFrame);
        if (!CheckRead(s, raster, blockSize, s.blockType, what))
            return;
        s.bytesRead += raster.GetDataSize();
        raster.AssignMemoryReservation(reservation);
        RecordBorder(s, path, offset, blockSize, s.plan.sourceSize);
        // Kept in the project's cache (within its budget, which evicts the
        // least recently used): the parent's down-sampling finds it there
        // instead of reading and decoding it again.
        StoreBlock(s, std::move(raster), frame, path, reservation, true, 1);
    });
}

} // namespace

// --- Sizes ----------------------------------------------------------------------------

uint64_t BlockBytes(const State& s)
{
    const glm::ivec3 block = s.plan.blockSize;
    const uint64_t width = (static_cast<uint64_t>(block.x) + 3) & ~uint64_t(3);
    return s.bytesPerVoxel * width * static_cast<uint64_t>(block.y) * static_cast<uint64_t>(block.z);
}

uint64_t LeafReservation(uint64_t b)
{
    return 2 * (b + b / 255) + 32;
}

namespace {

// What one block being down-sampled into holds (its bytes with room for
// their packed copy's bound).
uint64_t InnerBlockReservation(uint64_t b)
{
    return b + b / 255 + 16;
}

} // namespace

uint64_t DownSampleReservation(uint64_t b)
{
    return 17 * InnerBlockReservation(b);
}

uint64_t CoveredPlaneBytes(const State& s)
{
    return s.bytesPerVoxel * static_cast<uint64_t>(s.plan.coveredSize.x) * static_cast<uint64_t>(s.plan.coveredSize.y);
}

uint64_t RequiredBudget(uint64_t minimal, uint64_t largestReservation, uint64_t held)
{
    // A reservation at or above the budget is never granted, and one that
    // only just fits would run the tasks one at a time.
    const uint64_t room = largestReservation + std::max<uint64_t>(largestReservation / 4, 64 * 1024);
    return held + std::max(minimal, room);
}

// --- Runs, failures and progress ----------------------------------------------------------

void SetBudget(State& s, uint64_t bytes)
{
    s.output.SetMaxCacheSize(bytes);
    if (s.retention)
        s.retention->SetLimit(static_cast<size_t>(bytes));
}

void BeginRun(State& s)
{
    // A run's leaves, planes, packed payloads, read-back children and
    // octants come back in the same few sizes: their freed buffers are kept
    // until EndRun, so that the run clears fresh pages about once for each
    // buffer it holds at a time rather than once for every block.
    s.retention = std::make_unique<SB::RetainedBufferHold>();
    {
        std::lock_guard<std::mutex> lock(s.runMutex);
        s.runState = ConversionState::Running;
        s.errorMessage.clear();
        s.phases = ConversionStatistics();
    }
    {
        // Entries of an earlier run (another source size) would give leaves
        // an overhang they do not have.
        std::lock_guard<std::mutex> lock(s.borderMutex);
        s.borders.clear();
    }
    s.aborted = false;
    s.zeroPastSource = false;
    s.readMicros = 0;
    s.placeMicros = 0;
    s.downSampleMicros = 0;
    s.addBlockMicros = 0;
    s.blocksStored = 0;
    s.bytesRead = 0;
}

void EndRun(State& s, double totalSeconds)
{
    {
        std::lock_guard<std::mutex> lock(s.runMutex);
        s.runState = s.aborted ? ConversionState::Failed : ConversionState::Finished;
        s.phases.totalSeconds = totalSeconds;
    }
    // The buffers the run's blocks went through are not needed in these
    // sizes once it ends.
    s.retention.reset();
    s.runChanged.notify_all();
}


void Fail(State& s, const std::string& message)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(s.runMutex);
        if (s.errorMessage.empty()) {
            s.errorMessage = message;
            first = true;
        }
    }
    s.aborted = true;
    Print(first ? LOG_ERROR : LOG_WARNING, "Conversion: %s", message.c_str());
}

namespace {

// The TIFF reader's exceptions keep their text out of what().
template <int Kind>
bool DescribeTIFFException(const std::exception& e, std::string& text)
{
    if (const auto* tiff = dynamic_cast<const TIFFReader::TIFFException<Kind>*>(&e)) {
        text = tiff->GetMessage();
        return true;
    }
    return false;
}

} // namespace

std::string DescribeException(const std::exception& e)
{
    std::string message;
    if (DescribeTIFFException<0>(e, message) || DescribeTIFFException<1>(e, message) ||
        DescribeTIFFException<2>(e, message) || DescribeTIFFException<3>(e, message) ||
        DescribeTIFFException<4>(e, message))
        return message.empty() ? std::string("TIFFReader error") : message;
    const char* text = e.what();
    return text && *text ? std::string(text) : std::string("the source raised an error");
}

void RunGuarded(State& s, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        Fail(s, DescribeException(e));
    } catch (...) {
        Fail(s, "the source raised an unknown error");
    }
}

void RunOperation(State& s, const std::function<void()>& operation)
{
    try {
        operation();
        return;
    } catch (const std::exception& e) {
        Fail(s, DescribeException(e));
    } catch (...) {
        Fail(s, "the source raised an unknown error");
    }
    s.pool.WaitUntilIdle();
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(s.runMutex);
        running = s.runState == ConversionState::Running;
    }
    if (running)
        EndRun(s, 0.0);
}

void Enqueue(State& s, std::function<void()> body)
{
    s.pool.AddTask([&s, body = std::move(body)](std::function<void()>&) {
        if (s.aborted)
            return;
        RunGuarded(s, body);
    });
}

bool HoldsNoSourceVoxel(const State& s, int32_t path)
{
    const int32_t depth = DepthOf(path);
    const int64_t index = path - GetFirstPathAtDepth(8, depth);
    const glm::ivec3 offset = GetBlockOffsetInTree(8, s.plan.blockSize, depth, index);
    const int32_t scale = s.plan.levels - depth;
    for (int axis = 0; axis < 3; ++axis)
        if ((int64_t(offset[axis]) << scale) >= int64_t(s.plan.sourceSize[axis]))
            return true;
    return false;
}

int32_t SourcePlanes(const State& s, int32_t path)
{
    const int32_t depth = DepthOf(path);
    const int64_t index = path - GetFirstPathAtDepth(8, depth);
    const glm::ivec3 offset = GetBlockOffsetInTree(8, s.plan.blockSize, depth, index);
    const int32_t scale = s.plan.levels - depth;
    const int64_t planes = ((int64_t(s.plan.sourceSize.z) + (int64_t(1) << scale) - 1) >> scale) - offset.z;
    return static_cast<int32_t>(std::clamp<int64_t>(planes, 0, s.plan.blockSize.z));
}

void AddWork(State& s, int32_t units)
{
    const int32_t done = s.workDone.fetch_add(units) + units;
    const int32_t total = s.workTotal.load();
    if (total > 0)
        s.percentage.exchange(static_cast<float>(done) * 98.0f / static_cast<float>(total));
}

MemoryReservation Reserve(State& s, uint64_t size, const char* what)
{
    MemoryReserver reserver = s.output.GetReserver();
    MemoryReservation reservation(reserver, size);
    if (!reservation.IsValid())
        Fail(s, "The memory budget (" + std::to_string(reserver.GetLimit()) + " bytes) cannot hold a " + what +
                    " of " + std::to_string(size) + " bytes");
    return reservation;
}

namespace {

// Hands a block to the project through store (timed as adding); a refusal
// fails the run, an acceptance counts the block and workUnits.
bool StoreTimed(State& s, int32_t frame, int32_t path, int32_t workUnits, const std::function<bool()>& store)
{
    const uint64_t start = GetThreadCpuMicroseconds();
    const bool stored = store();
    s.addBlockMicros += CpuMicrosSince(start);
    if (!stored) {
        Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(frame));
        return false;
    }
    ++s.blocksStored;
    if (workUnits > 0)
        AddWork(s, workUnits);
    return true;
}

} // namespace

bool StoreBlock(State& s, Raster block, int32_t frame, int32_t path, MemoryReservation reservation, bool keep,
                int32_t workUnits)
{
    return StoreTimed(s, frame, path, workUnits, [&] {
        return s.output.AddBlock(std::move(block), frame, path, reservation, keep);
    });
}

bool StoreZeroBlock(State& s, int32_t frame, int32_t path, int32_t workUnits)
{
    return StoreTimed(s, frame, path, workUnits, [&] { return s.output.AddZeroBlock(frame, path); });
}

// --- Leaves by boxes ----------------------------------------------------------------------

void Process(State& s, int32_t path, int32_t depth, const glm::ivec3& offset, int32_t frame, int32_t readFrame)
{
    const glm::ivec3 half = s.plan.coveredSize / (1 << (depth + 1));
    const int64_t firstChild = 8 * static_cast<int64_t>(path) + 1;
    if (firstChild < s.plan.blockCountPerFrame) {
        for (int i = 0; i < 8; ++i) {
            const glm::ivec3 step((i & 1) ? half.x : 0, (i & 2) ? half.y : 0, (i & 4) ? half.z : 0);
            Process(s, static_cast<int32_t>(firstChild) + i, depth + 1, offset + step, frame, readFrame);
        }
        return;
    }
    EnqueueLeaf(s, path, offset, frame, readFrame);
}

// --- Leaves by plane slabs ---------------------------------------------------------------

SlabPlan PlanSlabs(const ConversionPlan& plan, uint64_t bytesPerVoxel, uint64_t freeMemory, uint64_t minimalNeeded)
{
    const uint64_t coveredWidth = static_cast<uint64_t>(plan.coveredSize.x);
    const uint64_t blockDepth = static_cast<uint64_t>(plan.blockSize.z);
    const uint64_t limit =
        freeMemory < minimalNeeded ? std::numeric_limits<uint64_t>::max() : (freeMemory - minimalNeeded) * 2 / 3;

    SlabPlan slabs;
    int32_t height = plan.coveredSize.y;
    uint64_t layerBytes = bytesPerVoxel * coveredWidth * static_cast<uint64_t>(plan.coveredSize.y) * blockDepth;
    // A slab is never lower than one block row: the covered height is halved
    // at most once per level.
    while (layerBytes >= limit && slabs.halvings < plan.levels) {
        layerBytes = bytesPerVoxel * coveredWidth * blockDepth * static_cast<uint64_t>(height);
        height = height / 2 + height % 2;
        ++slabs.halvings;
    }
    slabs.slabHeight = (height + 3) / 4 * 4;
    slabs.blocksPerSlab = 1 << (plan.levels - slabs.halvings);
    slabs.slabBytes = bytesPerVoxel * coveredWidth * blockDepth * static_cast<uint64_t>(slabs.slabHeight);
    slabs.clamped = slabs.slabBytes >= limit;
    return slabs;
}

namespace {

// Where the blocks of one slab lie: blocks[i] is block cells[i] = (column,
// row) of the slab and starts at global row (slabIndex * blocksPerSlab +
// row) * block height. Blocks that hold no voxel of the source are not
// among them: they went to the project as zero blocks.
//
// Each block is handed to the project before it is filled: the planes that
// are written from the block's first plane on without a gap are final, and
// the project packs them while later planes are still being read.
struct SlabBlocks {
    std::vector<Raster> blocks;
    std::vector<glm::ivec2> cells;
    std::vector<int32_t> paths;
    std::vector<std::shared_ptr<ProjectIO::IncomingBlock>> incoming;
    // Per block, the planes written into it: the rest lie past the source,
    // and the project took them as zeros.
    std::vector<int32_t> planesWritten;
    int32_t blocksPerSlab = 0;
    int32_t slabIndex = 0;

    // The slab's first row of the source, and the rows of each band.
    int32_t firstRow = 0;
    int32_t bandRows = 1;

    std::mutex mutex;
    std::vector<int32_t> bandsLeft;           // per plane, the row bands not yet written; guarded by mutex
    std::vector<std::vector<bool>> bandsDone; // per plane and band; guarded by mutex
    std::vector<uint64_t> marked;             // per block, the bytes marked final; guarded by mutex
    int32_t planesFinal = 0;                  // the unbroken run from plane 0; guarded by mutex
    bool refused = false;                     // guarded by mutex

    // Band `band` of plane j of every block is written. The blocks learn
    // how many of their bytes are final: the planes written whole from
    // their first on, and of the plane after them the rows of the bands
    // written from the slab's first on, so that the project packs a plane
    // of a flat picture while its later rows are still being read. False
    // when the project refused a block.
    bool BandWritten(int32_t j, int32_t band)
    {
        std::lock_guard<std::mutex> lock(mutex);
        --bandsLeft[static_cast<size_t>(j)];
        bandsDone[static_cast<size_t>(j)][static_cast<size_t>(band)] = true;
        while (planesFinal < static_cast<int32_t>(bandsLeft.size()) && bandsLeft[static_cast<size_t>(planesFinal)] == 0)
            ++planesFinal;
        const bool whole = planesFinal == static_cast<int32_t>(bandsLeft.size());
        int32_t rowsFinal = 0;
        if (!whole) {
            const std::vector<bool>& done = bandsDone[static_cast<size_t>(planesFinal)];
            size_t bands = 0;
            while (bands < done.size() && done[bands])
                ++bands;
            rowsFinal = static_cast<int32_t>(bands) * bandRows;
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Raster& block = blocks[i];
            const int32_t height = block.GetSize().y;
            const uint64_t stride = block.GetScanLineSizeAligned();
            const uint64_t planeBytes = stride * static_cast<uint64_t>(height);
            const int32_t blockFirstRow = (slabIndex * blocksPerSlab + cells[i].y) * height - firstRow;
            const int32_t rows = std::clamp(rowsFinal - blockFirstRow, 0, height);
            const uint64_t bytes = whole ? block.GetDataSize()
                                         : planeBytes * static_cast<uint64_t>(planesFinal) +
                                               stride * static_cast<uint64_t>(rows);
            if (bytes <= marked[i])
                continue;
            marked[i] = bytes;
            if (!incoming[i]->MarkWritten(bytes))
                refused = true;
        }
        return !refused;
    }
};

// Writes the source rows [rowBegin, rowEnd) into plane j of every block of
// the slab: the voxels `rows` holds there and zeros for all the rest (rows
// and columns past the source, the row padding), so that blocks allocated
// without clearing end up with every byte written. `rows` holds the source's
// rows from firstRow on, those of the range inside the source at least; it
// may be null: the range is zero throughout. With `inPlace`, the source's
// voxels were read into the blocks already (BlockSpansOfRow) and only the
// rest is cleared.
void WriteRowsIntoBlocks(const Raster* rows, int32_t firstRow, SlabBlocks& slab, int32_t j, int32_t rowBegin,
                         int32_t rowEnd, const glm::ivec3& block, const glm::ivec3& source, bool inPlace = false)
{
    for (size_t i = 0; i < slab.blocks.size(); ++i) {
        if (j >= slab.planesWritten[i])
            continue;
        const int32_t y0 = (slab.slabIndex * slab.blocksPerSlab + slab.cells[i].y) * block.y;
        const int32_t from = std::max(rowBegin, y0);
        const int32_t to = std::min(rowEnd, y0 + block.y);
        if (from >= to)
            continue;
        const int32_t x0 = slab.cells[i].x * block.x;
        const int32_t voxels = rows || inPlace ? std::clamp(source.x - x0, 0, block.x) : 0;
        Raster& target = slab.blocks[i];
        const uint64_t bpv = target.GetBytesPerVoxel();
        const uint64_t stride = target.GetScanLineSizeAligned();
        const uint64_t copied = static_cast<uint64_t>(voxels) * bpv;
        for (int32_t y = from; y < to; ++y) {
            uint8_t* out = target.GetScanLinePtr(y - y0, j);
            const uint64_t written = y < source.y ? copied : 0;
            if (written != 0 && !inPlace)
                std::memcpy(out, rows->GetScanLinePtr(y - firstRow, 0) + static_cast<uint64_t>(x0) * bpv, written);
            std::memset(out + written, 0, stride - written);
        }
    }
}

// Where source row y of plane j goes in the slab's blocks: each block's
// voxels of it (none past the source's width), along the row. They hold
// the whole row when the slab spans every column of the source.
void BlockSpansOfRow(SlabBlocks& slab, int32_t j, int32_t y, const glm::ivec3& block, const glm::ivec3& source,
                     std::vector<IReader::RowSpan>& spans)
{
    for (size_t i = 0; i < slab.blocks.size(); ++i) {
        if (j >= slab.planesWritten[i])
            continue;
        const int32_t y0 = (slab.slabIndex * slab.blocksPerSlab + slab.cells[i].y) * block.y;
        if (y < y0 || y >= y0 + block.y)
            continue;
        Raster& target = slab.blocks[i];
        const int32_t voxels = std::clamp(source.x - slab.cells[i].x * block.x, 0, block.x);
        spans.push_back({target.GetScanLinePtr(y - y0, j), static_cast<size_t>(voxels) * target.GetBytesPerVoxel()});
    }
}

Raster AllocateInnerBlock(State& s, int32_t path, Raster::DataType type, const glm::ivec3& blockSize,
                          bool scattered = false);
void ClearOctantSlices(Raster& block, const glm::ivec3& origin, const glm::ivec3& half, int beginZ, int endZ);

// A node's overhang: its voxels past the source along each axis, in its own
// resolution, as the conversion records it for the node's border. A leaf's
// comes from where it lies; an inner node's is half its last child's (the
// child farthest along every axis, whose overhang is the largest).
glm::ivec3 NodeOverhang(const State& s, int64_t path)
{
    const int32_t depth = DepthOf(static_cast<int32_t>(path));
    if (depth < s.plan.levels)
        return NodeOverhang(s, 8 * path + 8) / 2;
    const glm::ivec3 block = s.plan.blockSize;
    const glm::ivec3 offset = GetBlockOffsetInTree(8, block, depth, path - GetFirstPathAtDepth(8, depth));
    return glm::max(glm::ivec3(0), offset + block - s.plan.sourceSize);
}

// The inner nodes of a source read plane by plane, down-sampled while their
// children are in memory: each leaf into its parent once its slab is placed
// (while the project packs it), and each inner node into its own parent once
// its last child is in, up to the root. No block is read back and decoded,
// the leaves are not kept once packed (their buffers go to the next slab's
// leaves), and the upper levels are packed while later slabs fill. A node is
// allocated when the first slab under it is about to be placed and let go
// once handed over, so the memory holds the slab's leaves and the nodes
// still being built, not the whole tree. Each result equals what
// EnqueueDownSample makes from the stored children.
class InnerNodesFromLeaves {
public:
    // Each slab holds slabRows rows of the source.
    InnerNodesFromLeaves(int32_t frame, int32_t slabRows) : m_frame(frame), m_slabRows(slabRows) {}

    // Allocates and reserves the nodes above the given leaves that are not
    // under way yet. False when the run failed.
    bool Prepare(State& s, const std::vector<int32_t>& leafPaths)
    {
        for (const int32_t leaf : leafPaths) {
            // Nodes are made from the bottom up with all their ancestors, so
            // a node under way has its ancestors under way too.
            for (int64_t path = (static_cast<int64_t>(leaf) - 1) / 8; path >= 0; path = (path - 1) / 8) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_nodes.count(static_cast<int32_t>(path)) != 0)
                        break;
                }
                std::unique_ptr<Node> node = MakeNode(s, static_cast<int32_t>(path));
                if (!node)
                    return false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_nodes.emplace(static_cast<int32_t>(path), std::move(node));
                }
                if (path == 0)
                    break;
            }
        }
        return !s.aborted;
    }

    // The paths of the inner nodes that hold source voxels.
    static std::vector<int32_t> Paths(const State& s)
    {
        std::vector<int32_t> paths;
        const int64_t firstLeaf = GetFirstPathAtDepth(8, s.plan.levels);
        for (int64_t p = 0; p < firstLeaf; ++p)
            if (!HoldsNoSourceVoxel(s, static_cast<int32_t>(p)))
                paths.push_back(static_cast<int32_t>(p));
        return paths;
    }

    // Queues the down-sampling of leaf i of the slab (placed, all planes
    // final) into its parent.
    void TakeLeaf(State& s, const std::shared_ptr<SlabBlocks>& slab, size_t i,
                  const std::shared_ptr<InnerNodesFromLeaves>& self)
    {
        Enqueue(s, [&s, slab, i, self] {
            // The planes past those written were taken as zeros by the
            // project: never written, they are read as zeros.
            self->TakeChild(s, slab->paths[i], slab->blocks[i], slab->planesWritten[i]);
        });
    }

    // The nodes handed to the project; the down-sampling skips them.
    std::set<int32_t> Built() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_built;
    }

    // Gives back the memory of the nodes' lower halves that were handed
    // over early, packed and taken by their parents (and of the root's third
    // quarter, once packed): while such a node's upper half fills, it holds
    // half a block at most. Called between slabs, while the workers and the
    // project are idle.
    void ReleaseLowerHalves()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_nodes) {
            Node& node = *entry.second;
            if (!node.lowerHanded || node.handedOver || !node.result.Valid() || !node.incoming)
                continue;
            const uint64_t done = std::min(node.markedBytes, node.incoming->GetBytesNoLongerRead());
            if (node.releasedBytes == 0)
                node.incoming->Pause();
            if (done > node.releasedBytes) {
                SB::ReleasePages(node.result.GetData() + node.releasedBytes,
                                 static_cast<size_t>(done - node.releasedBytes));
                node.releasedBytes = done;
            }
        }
    }

private:
    // Which slices of a child its parent takes.
    enum class Part { Whole, LowerHalf, UpperHalf };

    struct Node {
        Raster result;
        MemoryReservation reservation;
        glm::ivec3 edge{0}; // the children's largest overhang
        int32_t resultPlanes = 0;
        uint32_t zeroChildren = 0;
        std::atomic<int> childrenLeft{0};
        // Higher than a slab: each slab fills a band of the rows of each of
        // its slices (see AllocateInnerBlock).
        bool scattered = false;
        // A node whose lower half (in z) lies in the source and whose upper
        // half has children of its own is handed to the project from the
        // start: its lower half goes to the project and into its parent as
        // soon as the children there are in, so that its memory can be
        // given back while the upper half fills.
        bool early = false;
        std::atomic<int> lowerLeft{0}; // children of the lower half not wholly in
        std::shared_ptr<ProjectIO::IncomingBlock> incoming; // early nodes: begun when made
        bool tailTaken = false;
        uint64_t lowerBytes = 0;
        // The root (which no parent reads back) goes on by quarters: its
        // third quarter, the lower halves of its upper children, goes to
        // the project once they are all in, and its memory with the lower
        // half's.
        bool byQuarters = false;
        std::atomic<int> thirdLeft{0}; // upper children whose lower half is not in
        bool thirdHanded = false;      // guarded by handMutex
        uint64_t markedBytes = 0;      // handed to the project; guarded by handMutex
        uint64_t releasedBytes = 0; // guarded by the owner's m_mutex
        // The halves handed over; guarded by handMutex (taken child before
        // parent).
        std::mutex handMutex;
        bool lowerHanded = false;
        bool handedOver = false;
    };

    // Node path with its block allocated and reserved; null (the run
    // failed) when it cannot be.
    std::unique_ptr<Node> MakeNode(State& s, int32_t path)
    {
        auto node = std::make_unique<Node>();
        const glm::ivec3 block = s.plan.blockSize;
        for (int i = 0; i < 8; ++i) {
            const int64_t child = 8 * static_cast<int64_t>(path) + i + 1;
            if (!HoldsNoSourceVoxel(s, static_cast<int32_t>(child))) {
                ++node->childrenLeft;
                if ((i & 4) == 0)
                    ++node->lowerLeft;
                else
                    ++node->thirdLeft;
            } else {
                node->zeroChildren |= 1u << i;
            }
        }
        node->edge = NodeOverhang(s, 8 * static_cast<int64_t>(path) + 8);
        node->resultPlanes = SourcePlanes(s, path);
        node->reservation = Reserve(s, InnerBlockReservation(BlockBytes(s)), "down-sampled block");
        if (!node->reservation.IsValid())
            return nullptr;
        // A node higher than a slab is filled a band of rows of each slice
        // per slab. In huge pages, a band much smaller than a huge page
        // would make the pages of the bands after it resident too, every
        // slab's worth, from the first slab under the node to the last; a
        // band of many huge pages (a slide's node, a slice of one or two
        // slabs) makes little more than itself resident, and takes a fault
        // per 2 MiB instead of one per 4 KiB.
        const int32_t depth = DepthOf(path);
        const uint64_t bandRows = static_cast<uint64_t>(m_slabRows) >> (s.plan.levels - depth);
        const uint64_t bandBytes = s.bytesPerVoxel * static_cast<uint64_t>(block.x) * bandRows;
        constexpr uint64_t kHugePageBand = uint64_t(8) << 20;
        node->scattered = (s.plan.coveredSize.y >> depth) > m_slabRows && bandBytes < kHugePageBand;
        node->result = AllocateInnerBlock(s, path, s.blockType, block, node->scattered);
        if (!node->result.Valid())
            return nullptr;
        node->result.AssignMemoryReservation(node->reservation);
        node->early = block.z % 4 == 0 && node->resultPlanes >= block.z / 2 && node->lowerLeft > 0 &&
                      node->childrenLeft > node->lowerLeft;
        if (node->early) {
            Raster& result = node->result;
            node->incoming = s.output.BeginBlock(result, m_frame, path, node->reservation, false);
            if (!node->incoming) {
                Fail(s, "The project refused block " + std::to_string(path) + " of time point " +
                            std::to_string(m_frame));
                return nullptr;
            }
            const uint64_t sliceBytes = result.GetScanLineSizeAligned() * static_cast<uint64_t>(block.y);
            node->lowerBytes = sliceBytes * static_cast<uint64_t>(block.z / 2);
            node->byQuarters = path == 0 && node->resultPlanes == block.z && node->thirdLeft > 0;
            if (node->resultPlanes < block.z)
                node->tailTaken =
                    node->incoming->TakeTailAsZeros(sliceBytes * static_cast<uint64_t>(node->resultPlanes));
            // A buffer used before holds pages the upper half needs only
            // once the lower half is given back: they are let go until then.
            SB::ReleasePages(result.GetData() + node->lowerBytes,
                             static_cast<size_t>(result.GetDataSize() - node->lowerBytes));
        }
        return node;
    }

    Node* FindNode(int32_t path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = m_nodes.find(path);
        return entry != m_nodes.end() ? entry->second.get() : nullptr;
    }

    // Down-samples `child` (node `path`, read as zeros from its plane
    // `planes` on), the part of it given, into its octant of its parent.
    // A child wholly in counts towards its parent's halves: the last child
    // of the lower half hands an early parent's lower half on, the parent's
    // last child the parent.
    void TakeChild(State& s, int32_t path, const Raster& child, int32_t planes, Part part = Part::Whole)
    {
        const int32_t parentPath = (path - 1) / 8;
        Node* found = FindNode(parentPath);
        if (!found || s.aborted)
            return;
        Node& parent = *found;
        const uint64_t cpuStart = GetThreadCpuMicroseconds();
        const glm::ivec3 block = child.GetSize();
        const glm::ivec3 half = block / 2;
        const int octantIndex = path - (8 * parentPath + 1);
        const glm::ivec3 octant = Raster::GetMask(octantIndex) * half;
        const glm::ivec3 limit = block - parent.edge;
        const glm::ivec3 localEdge = half - glm::clamp(limit - octant, glm::ivec3(0), half);
        const int endZ = std::clamp(parent.resultPlanes - octant.z, 0, half.z);
        const int sampledEnd = std::clamp((planes + 1) / 2, 0, endZ);
        // The slices [beginZ, partEnd) of the octant that this part makes.
        const int beginZ = part == Part::UpperHalf ? std::min(half.z / 2, endZ) : 0;
        const int partEnd = part == Part::LowerHalf ? std::min(half.z / 2, endZ) : endZ;
        const int partSampled = std::clamp(sampledEnd, beginZ, partEnd);
        // The band of each slice in one call, rather than a fault per page
        // as its rows are written.
        if (parent.scattered)
            for (int z = beginZ; z < partEnd; ++z)
                SB::PrefaultBytes(parent.result.GetScanLinePtr(octant.y, octant.z + z),
                                  parent.result.GetScanLineSizeAligned() * static_cast<uint64_t>(half.y));
        if (partSampled > beginZ)
            child.DownSample2XInto(parent.result, octant, localEdge, beginZ, partSampled, planes);
        if (partSampled < partEnd)
            ClearOctantSlices(parent.result, octant, half, partSampled, partEnd);
        s.downSampleMicros += CpuMicrosSince(cpuStart);
        if ((octantIndex & 4) != 0 && part != Part::UpperHalf && --parent.thirdLeft == 0 && parent.byQuarters) {
            std::lock_guard<std::mutex> hand(parent.handMutex);
            HandOverThirdQuarterLocked(s, parentPath, parent);
        }
        if (part == Part::LowerHalf)
            return;
        if ((octantIndex & 4) == 0 && --parent.lowerLeft == 0 && parent.early)
            HandOverLowerHalf(s, parentPath, parent);
        if (--parent.childrenLeft == 0)
            HandOver(s, parentPath, parent);
    }

    // An early node's lower half, its children all in: to the project, and
    // into the node's parent.
    void HandOverLowerHalf(State& s, int32_t path, Node& node)
    {
        std::lock_guard<std::mutex> hand(node.handMutex);
        if (node.handedOver || node.lowerHanded)
            return;
        node.lowerHanded = true;
        const uint64_t cpuStart = GetThreadCpuMicroseconds();
        Raster& result = node.result;
        const glm::ivec3 half = result.GetSize() / 2;
        for (int i = 0; i < 4; ++i)
            if ((node.zeroChildren & (1u << i)) != 0)
                ClearOctantSlices(result, Raster::GetMask(i) * half, half, 0, half.z);
        s.downSampleMicros += CpuMicrosSince(cpuStart);
        if (!node.incoming->MarkWritten(node.lowerBytes)) {
            Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(m_frame));
            return;
        }
        node.markedBytes = node.lowerBytes;
        if (node.byQuarters && node.thirdLeft == 0)
            HandOverThirdQuarterLocked(s, path, node);
        if (path > 0)
            TakeChild(s, path, result, node.resultPlanes, Part::LowerHalf);
    }

    // A node by quarters, its lower half handed over and the lower halves of
    // its upper children in: its third quarter to the project. Called with
    // node.handMutex held.
    void HandOverThirdQuarterLocked(State& s, int32_t path, Node& node)
    {
        if (node.handedOver || !node.lowerHanded || node.thirdHanded || node.thirdLeft > 0)
            return;
        node.thirdHanded = true;
        Raster& result = node.result;
        const glm::ivec3 half = result.GetSize() / 2;
        for (int i = 4; i < 8; ++i)
            if ((node.zeroChildren & (1u << i)) != 0)
                ClearOctantSlices(result, Raster::GetMask(i) * half, half, 0, half.z / 2);
        const uint64_t quarterBytes = node.lowerBytes / 2;
        if (!node.incoming->MarkWritten(node.lowerBytes + quarterBytes)) {
            Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(m_frame));
            return;
        }
        node.markedBytes = node.lowerBytes + quarterBytes;
    }

    void HandOver(State& s, int32_t path, Node& node)
    {
        std::lock_guard<std::mutex> hand(node.handMutex);
        if (node.handedOver)
            return;
        node.handedOver = true;
        const uint64_t cpuStart = GetThreadCpuMicroseconds();
        Raster& result = node.result;
        const glm::ivec3 block = result.GetSize();
        const glm::ivec3 half = block / 2;
        // The lower half's zero octants are cleared already when it went
        // ahead.
        for (int i = node.lowerHanded ? 4 : 0; i < 8; ++i) {
            if ((node.zeroChildren & (1u << i)) == 0)
                continue;
            const glm::ivec3 octant = Raster::GetMask(i) * half;
            // The third quarter's went ahead with it.
            const int from = i >= 4 && node.thirdHanded ? half.z / 2 : 0;
            ClearOctantSlices(result, octant, half, from, std::clamp(node.resultPlanes - octant.z, 0, half.z));
        }
        std::shared_ptr<ProjectIO::IncomingBlock> incoming = node.incoming;
        bool tailTaken = node.tailTaken;
        const uint64_t sliceBytes = result.GetScanLineSizeAligned() * static_cast<uint64_t>(block.y);
        const uint64_t zerosFrom = sliceBytes * static_cast<uint64_t>(node.resultPlanes);
        if (!incoming) {
            incoming = s.output.BeginBlock(result, m_frame, path, node.reservation, false);
            if (!incoming) {
                Fail(s, "The project refused block " + std::to_string(path) + " of time point " +
                            std::to_string(m_frame));
                return;
            }
            tailTaken = node.resultPlanes < block.z && incoming->TakeTailAsZeros(zerosFrom);
        }
        // Past the source's last plane the block holds zeros: left to the
        // project, or cleared when it does not take them.
        if (node.resultPlanes < block.z && !tailTaken)
            std::memset(result.GetData() + zerosFrom, 0, result.GetDataSize() - zerosFrom);
        s.downSampleMicros += CpuMicrosSince(cpuStart);
        if (!incoming->MarkWritten(result.GetDataSize())) {
            Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(m_frame));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(s.borderMutex);
            if (node.edge != glm::ivec3(0))
                s.borders[path] = node.edge / 2;
            else
                s.borders.erase(path);
        }
        ++s.blocksStored;
        AddWork(s, 8);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_built.insert(path);
        }
        // Into the parent while the project packs it; then let go.
        if (path > 0)
            TakeChild(s, path, result, node.resultPlanes, node.lowerHanded ? Part::UpperHalf : Part::Whole);
        std::lock_guard<std::mutex> lock(m_mutex);
        result = Raster();
        node.incoming.reset();
        node.reservation = MemoryReservation();
    }

    int32_t m_frame = 0;
    int32_t m_slabRows = 0;
    mutable std::mutex m_mutex;
    // The nodes under way or handed over (these without their block); a
    // node stays where it is once made. Guarded by m_mutex.
    std::map<int32_t, std::unique_ptr<Node>> m_nodes;
    std::set<int32_t> m_built; // guarded by m_mutex
};

} // namespace

void ProcessImagePlaneWise(State& s, int32_t frame, int32_t readFrame)
{
    // Every leaf made here holds zeros past the source (written, or taken as
    // zeros by the project): the down-sampling may rely on it.
    s.zeroPastSource = true;
    s.innerBuilt.clear();
    const ConversionPlan plan = s.plan;
    const int32_t grid = 1 << plan.levels;
    auto table = std::make_shared<std::map<glm::ivec3, int32_t, comparator>>();
    FillTable(8, *table, 0, 0, glm::ivec3(0), plan.blockCountPerFrame, grid);

    const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(plan.sourceSize, s.input.GetBytesPerVoxel());
    const uint64_t freeMemory = s.freeMemory ? s.freeMemory() : GetSystemMemoryStatus().availPhys;
    const glm::ivec3 source = plan.sourceSize;
    const glm::ivec3 block = plan.blockSize;
    // A reader of row bands gives each slab the rows it covers, each row
    // read once, in bands that the workers read and place side by side; the
    // others give whole planes.
    const bool bandReads = s.input.HasSupportOfRowBandReads();
    // A picture flatter than one block (a slide scan, a stitched mosaic)
    // fills one layer of leaves, three quarters or more of whose bytes are
    // zeros. Each slab is made no larger than the picture's planes: the
    // leaves filled beside the picture are about its size rather than the
    // whole layer (four times it). Read as whole planes, the planes are read
    // once and held while the slabs take them, so that none is read twice.
    const bool flat = source.z < block.z;
    const bool holdPlanes = flat && !bandReads;
    SlabPlan slabs = PlanSlabs(plan, s.bytesPerVoxel, freeMemory, minimal);
    if (flat) {
        const uint64_t pictureBytes = CoveredPlaneBytes(s) * static_cast<uint64_t>(source.z);
        const SlabPlan frugal = PlanSlabs(plan, s.bytesPerVoxel, minimal + pictureBytes / 2 * 3, minimal);
        if (frugal.halvings > slabs.halvings)
            slabs = frugal;
    }
    // Read in bands out of order, a stack's rows are each read once however
    // high its slabs are (twice where slabs are split by columns, below):
    // its slabs are kept to about kSlabBytes (one block row at least), so
    // that the leaves in memory at once do not grow with the stack's depth
    // (a deeper stack has deeper blocks). The first slab's leaves and the
    // payloads packed from them side by side are most of the fresh pages
    // the kernel clears for a conversion (the later slabs take their
    // buffers), so the slabs are kept small: a 1 GiB stack's is a quarter
    // of it, not half, which holds about 400 MB less and takes about half
    // the system time.
    const bool boundedSlabs = bandReads && !s.input.ReadsRowBandsInOrder() && !flat;
    constexpr uint64_t kSlabBytes = uint64_t(256) << 20;
    while (boundedSlabs && slabs.slabBytes > kSlabBytes && slabs.halvings < plan.levels) {
        ++slabs.halvings;
        slabs.slabHeight = plan.coveredSize.y >> slabs.halvings;
        slabs.blocksPerSlab = 1 << (plan.levels - slabs.halvings);
        slabs.slabBytes = s.bytesPerVoxel * static_cast<uint64_t>(plan.coveredSize.x) *
                          static_cast<uint64_t>(block.z) * static_cast<uint64_t>(slabs.slabHeight);
    }
    // A slab of one block row gives each parent along it a quarter of its
    // children, so that every parent along the row is under way at once,
    // each holding a half block raw and its packed other half. Where rows
    // are cheap to read again, the slab is made two block rows high and half
    // as wide instead: as many leaves, read twice over, but the parents
    // above it get a whole half of their children from one slab, and half
    // as many of them are under way. (Only where the source fills the
    // grid's columns: otherwise the higher slab would hold more leaves.)
    int32_t columnsPerSlab = grid;
    const int32_t sourceColumns = (source.x + block.x - 1) / block.x;
    if (boundedSlabs && plan.levels > 0 && s.input.RereadsRowBandsCheaply() && slabs.blocksPerSlab == 1 &&
        grid >= 4 && sourceColumns == grid && slabs.halvings > 0) {
        columnsPerSlab = grid / 2;
        --slabs.halvings;
        slabs.blocksPerSlab = 2;
        slabs.slabHeight = plan.coveredSize.y >> slabs.halvings;
    }
    if (slabs.clamped)
        Print(LOG_WARNING,
              "Conversion: a slab of one block row (%llu bytes) exceeds two thirds of the free memory; converting "
              "with it anyway.",
              static_cast<unsigned long long>(slabs.slabBytes));

    // The planes are written straight into the leaf blocks of the slab, which
    // go to the project as they fill: no slab to cut them out of, no copy,
    // and no clearing of voxels that a plane writes anyway. A slab's blocks
    // hold their leaf reservations while they fill.
    const uint64_t b = BlockBytes(s);
    const int32_t blocksInSlab = columnsPerSlab * slabs.blocksPerSlab;
    const uint64_t planeReservation = 2 * CoveredPlaneBytes(s);
    // A slab's rows go in bands of about kBandBytes, enough of them for the
    // workers to share a slab of one block row.
    constexpr uint64_t kBandBytes = uint64_t(32) << 20;
    const uint64_t rowBytes = s.bytesPerVoxel * ((static_cast<uint64_t>(source.x) + 3) & ~uint64_t(3));
    const int32_t bandRows =
        bandReads ? static_cast<int32_t>(std::clamp<uint64_t>(kBandBytes / std::max<uint64_t>(rowBytes, 1), 1,
                                                              static_cast<uint64_t>(slabs.slabHeight)))
                  : slabs.slabHeight;
    const uint64_t readReservation = bandReads ? 2 * rowBytes * static_cast<uint64_t>(bandRows) : planeReservation;
    // Rows stored as they are (an uncompressed TIFF's) are read into the
    // blocks in place where a slab spans the source's whole width; the
    // reader says, band by band, whether it could.
    const bool inPlaceReads = bandReads && !holdPlanes && columnsPerSlab == grid && s.input.RereadsRowBandsCheaply();
    // The inner nodes are down-sampled from their children while these are
    // in memory; the budget holds them all, though only those above the
    // slabs placed so far and not yet complete are in memory at once.
    const bool innerFromLeaves = plan.levels > 0;
    const uint64_t innerHeld =
        innerFromLeaves
            ? static_cast<uint64_t>(InnerNodesFromLeaves::Paths(s).size()) * InnerBlockReservation(b)
            : 0;
    const uint64_t held = static_cast<uint64_t>(blocksInSlab) * LeafReservation(b) +
                          (holdPlanes ? static_cast<uint64_t>(source.z) * planeReservation : 0) + innerHeld;
    const uint64_t largest = std::max({LeafReservation(b), readReservation,
                                       plan.levels > 0 ? DownSampleReservation(b) : uint64_t(0)});
    // A flat picture's leaves are not kept for their parents, so while its
    // slabs fill the budget holds the rows being placed and at most two
    // slabs: the next slab is placed while the last one is packed and
    // written, and a third waits until the first is let go. Memory stays
    // near the picture's size instead of growing with every slab; where
    // two slabs would take more than two thirds of the free memory, one
    // waits for the other. The down-sampling gets its budget back at the
    // end.
    const int32_t slabCount = 1 << slabs.halvings;
    const uint64_t slabLeaves = static_cast<uint64_t>(blocksInSlab) * LeafReservation(b);
    const uint64_t spare = freeMemory > minimal ? (freeMemory - minimal) / 3 * 2 : 0;
    const bool twoSlabs = flat && slabCount > 1 && held + slabLeaves <= spare;
    const uint64_t downSampleBudget = RequiredBudget(minimal, largest, held);
    SetBudget(s, flat ? RequiredBudget(minimal, std::max(LeafReservation(b), readReservation),
                                       held + (twoSlabs ? slabLeaves : 0))
                      : downSampleBudget);

    // The leaves of a slab are let go together once packed, and the next
    // slabs take as many again: kept, they come back with their pages
    // faulted in already rather than fresh pages cleared by the kernel. A
    // flat picture's slabs follow one another with nothing between, each
    // taking the leaf buffers of the slab packed before the last one; a
    // stack's slab waits for the one before it, whose leaves (and the
    // parent and payload buffers of their size in flight with them) it
    // takes.
    if (innerFromLeaves && s.retention)
        s.retention->SetKeptPerSize(static_cast<size_t>(flat ? blocksInSlab : blocksInSlab + 1));

    std::shared_ptr<InnerNodesFromLeaves> innerNodes;
    if (innerFromLeaves)
        innerNodes = std::make_shared<InnerNodesFromLeaves>(frame, slabs.slabHeight);

    // Reads rows [firstRow, firstRow + rows) of plane z of the source (the
    // whole plane unless the reader serves bands); invalid, the run failed,
    // when they cannot be read.
    auto readRows = [&s, source, readFrame](DataProvider& input, int32_t z, int32_t firstRow, int32_t rows) {
        const glm::ivec3 size(source.x, rows, 1);
        const uint64_t readStart = GetThreadCpuMicroseconds();
        Raster read = input.ReadBlock(glm::ivec3(0, firstRow, z), size, readFrame);
        s.readMicros += CpuMicrosSince(readStart);
        std::string what = "plane " + std::to_string(z) + " of time point " + std::to_string(readFrame);
        if (rows != source.y)
            what = "rows " + std::to_string(firstRow) + " to " + std::to_string(firstRow + rows - 1) + " of " + what;
        if (!CheckRead(s, read, size, s.blockType, what))
            return Raster();
        s.bytesRead += read.GetDataSize();
        return read;
    };
    auto readPlane = [readRows, source](DataProvider& input, int32_t z) { return readRows(input, z, 0, source.y); };
    // The held planes of a flat picture, each with its reservation.
    auto heldPlanes = std::make_shared<std::vector<Raster>>(holdPlanes ? static_cast<size_t>(source.z) : 0);
    if (holdPlanes) {
        for (int32_t z = 0; z < source.z; ++z) {
            DataProvider input = s.input;
            Enqueue(s, [&s, input, heldPlanes, z, planeReservation, readPlane]() mutable {
                MemoryReservation reservation = Reserve(s, planeReservation, "plane");
                if (!reservation.IsValid())
                    return;
                Raster plane = readPlane(input, z);
                if (!plane.Valid())
                    return;
                plane.AssignMemoryReservation(reservation);
                (*heldPlanes)[static_cast<size_t>(z)] = std::move(plane);
            });
        }
        s.pool.WaitUntilIdle();
        if (s.aborted)
            return;
    }
    // The slabs, layer by layer; read out of order, in Z order of (layer,
    // slab) instead, so that the nodes above a few slabs are complete and let
    // go before the next slabs begin nodes of their own: the nodes in memory
    // at once are about one slab's parents per depth, not a whole layer's.
    // Where a node spans several slabs of a layer, those come before the
    // next layer's, so that its lower half is complete (and its memory
    // given back) before its upper half begins.
    std::vector<glm::ivec3> slabOrder; // (layer, slab index, column group)
    for (int32_t layer = 0; layer < grid; ++layer)
        for (int32_t slabIndex = 0; slabIndex < slabCount; ++slabIndex)
            for (int32_t group = 0; group < grid / columnsPerSlab; ++group)
                slabOrder.emplace_back(layer, slabIndex, group);
    if (innerFromLeaves && !s.input.ReadsRowBandsInOrder()) {
        // The key interleaves the slab's first block column, its first
        // block row and its layer, the column's bit lowest and the layer's
        // highest at each level.
        const int32_t rowsPerSlab = slabs.blocksPerSlab;
        auto zOrder = [rowsPerSlab, columnsPerSlab](const glm::ivec3& cell) {
            const int64_t row = static_cast<int64_t>(cell.y) * rowsPerSlab;
            const int64_t column = static_cast<int64_t>(cell.z) * columnsPerSlab;
            uint64_t key = 0;
            for (int bit = 0; bit < 21; ++bit) {
                key |= static_cast<uint64_t>((column >> bit) & 1) << (3 * bit);
                key |= static_cast<uint64_t>((row >> bit) & 1) << (3 * bit + 1);
                key |= static_cast<uint64_t>((cell.x >> bit) & 1) << (3 * bit + 2);
            }
            return key;
        };
        std::sort(slabOrder.begin(), slabOrder.end(),
                  [&](const glm::ivec3& a, const glm::ivec3& b) { return zOrder(a) < zOrder(b); });
    }
    // A stack's leaves are let go once packed and taken by their parents:
    // each slab waits for the one before it to be, so that its leaves take
    // their buffers (faulted in already) instead of fresh pages, and a slab
    // placed faster than the project packs does not pile up behind it.
    // Only the last pieces of a slab are packed after its last plane, so
    // little overlap is lost. (A flat picture's slabs are bounded by its
    // budget, which holds two of them.)
    const bool slabAfterSlab = innerFromLeaves && !flat;
    std::shared_ptr<SlabBlocks> previous;
    for (const glm::ivec3& slabCell : slabOrder) {
        const int32_t layer = slabCell.x;
        const int32_t slabIndex = slabCell.y;
        const int32_t firstColumn = slabCell.z * columnsPerSlab;
        if (previous) {
            // The leaves went into their parents, were packed and written.
            s.pool.WaitUntilIdle();
            s.output.Wait();
            previous->blocks.clear();
            previous.reset();
            if (innerNodes)
                innerNodes->ReleaseLowerHalves();
        }
        {
            if (s.aborted)
                return;
            // The slab's rows, in bands; the rows below the source are
            // cleared, so that every byte of a block is written.
            const int32_t slabFirstRow = slabs.slabHeight * slabIndex;
            const int32_t bandCount = (slabs.slabHeight + bandRows - 1) / bandRows;
            auto slab = std::make_shared<SlabBlocks>();
            slab->blocksPerSlab = slabs.blocksPerSlab;
            slab->slabIndex = slabIndex;
            slab->firstRow = slabFirstRow;
            slab->bandRows = bandRows;
            slab->bandsLeft.assign(static_cast<size_t>(block.z), bandCount);
            slab->bandsDone.assign(static_cast<size_t>(block.z), std::vector<bool>(static_cast<size_t>(bandCount)));
            for (int32_t column = firstColumn; column < firstColumn + columnsPerSlab; ++column) {
                for (int32_t row = 0; row < slabs.blocksPerSlab; ++row) {
                    const int32_t globalRow = row + slabIndex * slabs.blocksPerSlab;
                    const int32_t path = table->at(glm::ivec3(column, globalRow, layer));
                    const glm::ivec3 position(block.x * column, block.y * globalRow, block.z * layer);
                    RecordBorder(s, path, position, block, source);
                    if (HoldsNoSourceVoxel(s, path)) {
                        if (!StoreZeroBlock(s, frame, path, 1))
                            return;
                        continue;
                    }
                    MemoryReservation reservation = Reserve(s, LeafReservation(b), "leaf block");
                    if (!reservation.IsValid())
                        return;
                    Raster leaf = Raster::ConstructUninitialised(s.blockType, block);
                    if (!leaf.Valid()) {
                        Fail(s, "Could not allocate a block of " + SizeText(block) + " voxels");
                        return;
                    }
                    leaf.AssignMemoryReservation(reservation);
                    // Cached as a leaf task's block is (its parent reads it
                    // back) only without a parent to take it while it is
                    // in memory: its buffer goes to the next slab's leaf
                    // once packed instead of fresh pages being cleared.
                    const uint64_t start = GetThreadCpuMicroseconds();
                    auto incoming = s.output.BeginBlock(leaf, frame, path, reservation, !innerFromLeaves);
                    s.addBlockMicros += CpuMicrosSince(start);
                    if (!incoming) {
                        Fail(s, "The project refused block " + std::to_string(path) + " of time point " +
                                    std::to_string(frame));
                        return;
                    }
                    // The planes past the source (of a picture flatter
                    // than a block, three of every four) are neither
                    // cleared nor faulted in when the project takes them
                    // as zeros.
                    const int32_t sourcePlanes = std::clamp(source.z - block.z * layer, 0, block.z);
                    const uint64_t planeBytes = leaf.GetScanLineSizeAligned() * static_cast<uint64_t>(block.y);
                    const bool tailTaken = sourcePlanes < block.z &&
                                           incoming->TakeTailAsZeros(planeBytes * static_cast<uint64_t>(sourcePlanes));
                    slab->planesWritten.push_back(tailTaken ? sourcePlanes : block.z);
                    slab->blocks.push_back(std::move(leaf));
                    slab->cells.emplace_back(column, row);
                    slab->paths.push_back(path);
                    slab->incoming.push_back(std::move(incoming));
                    slab->marked.push_back(0);
                }
            }
            // Nothing of the source in the slab: nothing to read.
            if (slab->blocks.empty())
                continue;
            if (innerNodes && !innerNodes->Prepare(s, slab->paths))
                return;

            // The kernel clears a block's fresh pages on their first write.
            // Left to the plane tasks, every task would take those first
            // writes in turn, on the same huge pages of every block (four
            // planes of a block share one), queueing behind one another;
            // faulted in first, in chunks spread over the workers, the
            // clearing runs on all CPUs at once. The pool runs each chunk
            // before the plane tasks queued after it: one chunk ahead of the
            // planes, so that the first planes (and the packing of the first
            // pieces) need not wait for the whole slab's clearing.
            constexpr uint64_t kPrefaultChunk = uint64_t(16) << 20;
            const uint64_t leafBytes = slab->blocks.empty() ? 0 : slab->blocks.front().GetDataSize();
            const uint64_t sliceBytes = block.z > 0 ? leafBytes / static_cast<uint64_t>(block.z) : 0;
            const uint64_t writtenBytes =
                sliceBytes *
                static_cast<uint64_t>(*std::max_element(slab->planesWritten.begin(), slab->planesWritten.end()));
            uint64_t prefaulted = 0;
            auto prefaultUpTo = [&](uint64_t end) {
                for (; prefaulted < std::min(end, writtenBytes); prefaulted += kPrefaultChunk) {
                    const uint64_t length = std::min(kPrefaultChunk, writtenBytes - prefaulted);
                    for (Raster& leaf : slab->blocks) {
                        uint8_t* bytes = leaf.GetData() + prefaulted;
                        Enqueue(s, [&s, slab, bytes, length] {
                            const uint64_t start = GetThreadCpuMicroseconds();
                            SB::PrefaultBytes(bytes, static_cast<size_t>(length));
                            s.placeMicros += CpuMicrosSince(start);
                        });
                    }
                }
            };

            // The rows of one band of a plane, read and not yet written into
            // the blocks (with the reservation they were read under).
            struct BandRead {
                MemoryReservation reservation;
                Raster rows;
                int32_t firstRow = 0;
                // Rows stored as the blocks hold them went from the file
                // straight into the blocks: no band to hold, no copy.
                bool inPlace = false;
            };
            // The source rows [rowBegin, rowEnd) of band `band` and how many
            // of them the source holds (none past its depth or below its
            // last row).
            auto bandRange = [slabFirstRow, bandRows, slabs, source, block, layer](int32_t j, int32_t band,
                                                                                  int32_t& rowBegin, int32_t& rowEnd) {
                const int32_t z = layer * block.z + j;
                rowBegin = slabFirstRow + band * bandRows;
                rowEnd = std::min(rowBegin + bandRows, slabFirstRow + slabs.slabHeight);
                return z < source.z ? std::clamp(source.y - rowBegin, 0, rowEnd - rowBegin) : 0;
            };
            // Band `band` of plane j: its source rows read (or taken from
            // the held plane); with `inPlace`, straight into the blocks
            // where the reader can. False when the run failed.
            auto readBand = [&s, slab, source, block, layer, bandReads, readReservation, heldPlanes, readRows,
                             readPlane, readFrame, bandRange](DataProvider& input, int32_t j, int32_t band,
                                                              BandRead& read, bool inPlace) {
                const int32_t z = layer * block.z + j;
                int32_t rowBegin = 0, rowEnd = 0;
                const int32_t sourceRows = bandRange(j, band, rowBegin, rowEnd);
                if (sourceRows > 0 && inPlace) {
                    const uint64_t readStart = GetThreadCpuMicroseconds();
                    read.inPlace = input.ReadRowsInPlace(
                        z, readFrame, rowBegin, sourceRows,
                        [&slab, j, block, source](int32_t y, std::vector<IReader::RowSpan>& spans) {
                            BlockSpansOfRow(*slab, j, y, block, source, spans);
                        });
                    s.readMicros += CpuMicrosSince(readStart);
                    if (read.inPlace)
                        s.bytesRead += s.bytesPerVoxel * static_cast<uint64_t>(source.x) *
                                       static_cast<uint64_t>(sourceRows);
                }
                if (sourceRows > 0 && !read.inPlace) {
                    if (static_cast<size_t>(z) < heldPlanes->size()) {
                        read.rows = (*heldPlanes)[static_cast<size_t>(z)];
                    } else {
                        read.reservation = Reserve(s, readReservation, bandReads ? "band of rows" : "plane");
                        if (!read.reservation.IsValid())
                            return false;
                        read.rows = bandReads ? readRows(input, z, rowBegin, sourceRows) : readPlane(input, z);
                        read.firstRow = bandReads ? rowBegin : 0;
                    }
                    if (!read.rows.Valid())
                        return false;
                }
                return true;
            };
            // The band read written into the blocks, the rest cleared.
            auto writeBand = [&s, slab, source, block, readFrame, bandRange](int32_t j, int32_t band,
                                                                             const BandRead& read) {
                int32_t rowBegin = 0, rowEnd = 0;
                const int32_t sourceRows = bandRange(j, band, rowBegin, rowEnd);
                const uint64_t placeStart = GetThreadCpuMicroseconds();
                WriteRowsIntoBlocks(sourceRows > 0 && !read.inPlace ? &read.rows : nullptr, read.firstRow, *slab, j,
                                    rowBegin, rowEnd, block, source, read.inPlace);
                s.placeMicros += CpuMicrosSince(placeStart);
                const uint64_t addStart = GetThreadCpuMicroseconds();
                const bool taken = slab->BandWritten(j, band);
                s.addBlockMicros += CpuMicrosSince(addStart);
                if (!taken)
                    Fail(s, "The project refused a block of time point " + std::to_string(readFrame));
                return taken;
            };
            auto placeBand = [readBand, writeBand, inPlaceReads](DataProvider& input, int32_t j, int32_t band) {
                BandRead read;
                return readBand(input, j, band, read, inPlaceReads) && writeBand(j, band, read);
            };
            // Every plane is written, so the last one handed the blocks over
            // whole: they go into their parents.
            auto slabPlaced = [&s, slab, innerNodes, slabAfterSlab] {
                s.blocksStored += slab->blocks.size();
                AddWork(s, static_cast<int32_t>(slab->blocks.size()));
                if (innerNodes) {
                    // A stack's leaf payloads are written and let go before
                    // the parents they complete are packed: those take the
                    // same buffers instead of new ones beside them. (The next
                    // slab waits for them anyway; a flat picture's next slab
                    // is placed while this one is packed.)
                    if (slabAfterSlab)
                        s.output.Wait();
                    for (size_t i = 0; i < slab->blocks.size(); ++i)
                        innerNodes->TakeLeaf(s, slab, i, innerNodes);
                }
            };
            // A reader that must read a plane's bands in order gets one task
            // per plane, going down its bands; the others one task per band.
            const bool inOrder = bandReads && s.input.ReadsRowBandsInOrder();
            // A flat picture of one such plane (a JPEG slide) has one decode
            // going down the whole picture, which the conversion lasts as
            // long as: this thread runs it, band after band and slab after
            // slab, never waiting for the workers, which write each band
            // into the blocks and take the slab's leaves into their parents
            // once its last band is in. The decode writes the rows straight
            // into the blocks where the reader can, their pages faulted in
            // ahead by the workers (the slabs after the second take the
            // buffers of those packed before them, faulted in already).
            const int32_t planesWithRows = std::clamp(source.z - layer * block.z, 0, block.z);
            const bool readHere = flat && inOrder && planesWithRows == 1;
            auto tasksLeft = std::make_shared<std::atomic<int32_t>>(block.z * bandCount);
            auto afterTask = [&s, tasksLeft, slabPlaced] {
                if (--*tasksLeft == 0 && !s.aborted)
                    slabPlaced();
            };
            for (int32_t j = 0; j < block.z; ++j) {
                prefaultUpTo(sliceBytes * static_cast<uint64_t>(j + 1) + kPrefaultChunk);
                const bool holdsRows = layer * block.z + j < source.z;
                if (readHere && holdsRows)
                    continue;
                if (inOrder && holdsRows) {
                    DataProvider input = s.input;
                    Enqueue(s, [&s, input, j, bandCount, placeBand]() mutable {
                        for (int32_t band = 0; band < bandCount && !s.aborted; ++band)
                            if (!placeBand(input, j, band))
                                return;
                    });
                    continue;
                }
                for (int32_t band = 0; band < bandCount; ++band) {
                    DataProvider input = s.input;
                    if (readHere)
                        Enqueue(s, [input, j, band, placeBand, afterTask]() mutable {
                            if (placeBand(input, j, band))
                                afterTask();
                        });
                    else
                        Enqueue(s, [input, j, band, placeBand]() mutable { placeBand(input, j, band); });
                }
            }
            if (readHere) {
                const int32_t j = std::clamp(source.z - 1 - layer * block.z, 0, block.z - 1);
                DataProvider input = s.input;
                for (int32_t band = 0; band < bandCount; ++band) {
                    auto read = std::make_shared<BandRead>();
                    const bool inPlace = bandReads && !holdPlanes && columnsPerSlab == grid;
                    if (s.aborted || !readBand(input, j, band, *read, inPlace))
                        return;
                    Enqueue(s, [j, band, read, writeBand, afterTask]() mutable {
                        if (writeBand(j, band, *read))
                            afterTask();
                        read.reset();
                    });
                }
                continue;
            }
            s.pool.WaitUntilIdle();
            if (s.aborted)
                return;
            slabPlaced();
            if (slabAfterSlab)
                previous = slab;
        }
    }
    // The last slabs' bands and leaves (read on this thread) are in.
    s.pool.WaitUntilIdle();
    if (innerNodes)
        s.innerBuilt = innerNodes->Built();
    if (s.retention)
        s.retention->SetKeptPerSize(0);
    if (flat)
        SetBudget(s, downSampleBudget);
}

// --- Down-sampling ----------------------------------------------------------------------

int32_t DepthOf(int32_t path)
{
    int32_t depth = 0;
    int64_t first = 0; // first path of depth
    int64_t count = 1; // nodes of depth
    while (path >= first + count) {
        first += count;
        count *= 8;
        ++depth;
    }
    return depth;
}

int InnerThreads(const State& s, int32_t depth, uint64_t blockBytes)
{
    // Below a megabyte a block is down-sampled faster than threads start.
    if (blockBytes < (uint64_t(1) << 20))
        return 1;
    // Nodes past the source are stored as zeros without a task, so only
    // those holding source voxels share the workers (four of a flat
    // picture's eight at the depth below the root). Without a source size
    // (a fragment of an opened project) every node counts.
    const int32_t scale = std::max(s.plan.levels - depth, 0);
    int64_t nodes = 1;
    for (int axis = 0; axis < 3 && nodes < s.workerCount; ++axis) {
        int64_t across = int64_t(1) << std::clamp(depth, 0, 20);
        const int64_t side = int64_t(s.plan.blockSize[axis]) << std::min(scale, 20);
        if (side > 0 && s.plan.sourceSize[axis] > 0)
            across = std::clamp<int64_t>((int64_t(s.plan.sourceSize[axis]) + side - 1) / side, 1, across);
        nodes *= across;
    }
    return static_cast<int>(std::clamp<int64_t>(s.workerCount / nodes, 1, 8));
}

namespace {

// An inner block about to be down-sampled into: the eight octants cover
// every voxel (block sizes are multiples of 4), so only the row padding is
// cleared. A scattered block, filled a band of rows at a time far apart,
// takes fresh zeroed pages (see SB::AllocateScatteredBytes). Invalid (and
// the run failed) when it cannot be allocated.
Raster AllocateInnerBlock(State& s, int32_t path, Raster::DataType type, const glm::ivec3& blockSize,
                          bool scattered)
{
    Raster result =
        scattered ? Raster::ConstructFromData(
                        type, blockSize, SB::AllocateScatteredBytes(Raster::GetAlignedDataSize(type, blockSize)))
                  : Raster::ConstructUninitialised(type, blockSize);
    if (!result.Valid()) {
        Fail(s, "Could not allocate block " + std::to_string(path));
        return Raster();
    }
    if (!scattered)
        result.ClearRowPadding();
    return result;
}

// Zeros slices [beginZ, endZ) of the octant (origin, half the block's size)
// of block.
void ClearOctantSlices(Raster& block, const glm::ivec3& origin, const glm::ivec3& half, int beginZ, int endZ)
{
    const uint64_t bytes = block.GetBytesPerVoxel() * static_cast<uint64_t>(half.x);
    const uint64_t skip = block.GetBytesPerVoxel() * static_cast<uint64_t>(origin.x);
    for (int z = origin.z + beginZ; z < origin.z + endZ; ++z)
        for (int y = origin.y; y < origin.y + half.y; ++y)
            std::memset(block.GetScanLinePtr(y, z) + skip, 0, bytes);
}

// Where a node and its children hold only zeros past the source's last plane
// (their leaves were filled plane-wise: nothing past the source but zeros):
// from slice resultPlanes on the result need not be written (the project
// took it as zeros), and child i holds zeros from its plane childPlanes[i]
// on, which are neither decoded nor down-sampled.
struct ZeroPlanes {
    int32_t resultPlanes = std::numeric_limits<int32_t>::max();
    std::array<int32_t, 8> childPlanes{};
    bool childTails = false; // childPlanes apply
};

// The planes of child i that are decoded when it is read back: a child's
// planes from childPlanes on are zeros, which the down-sampling takes as
// such without reading them.
int32_t DecodedPlanes(const ZeroPlanes& zeros, int i, int32_t blockDepth)
{
    return zeros.childTails ? std::clamp(zeros.childPlanes[static_cast<size_t>(i)], 0, blockDepth) : blockDepth;
}

// What reading back a child decoded to `bytes` is carved out of its parent's
// reservation: the record and the decoded planes.
uint64_t ChildReadReservation(uint64_t bytes)
{
    return 2 * bytes + 8;
}

// DownSampleChildren into a result from AllocateInnerBlock (its row padding
// cleared); with incoming (the result handed to the project with BeginBlock)
// its slices are marked written as they become final. Children whose bit i
// is set in zeroChildren are taken as zeros and not read. False when the run
// failed (a child could not be read, the project refused the block).
bool DownSampleChildrenInto(State& s, int32_t path, int32_t frame, Raster& result, const glm::ivec3& edge,
                            MemoryReservation reservation, int threads, ProjectIO::IncomingBlock* incoming,
                            uint32_t zeroChildren, const ZeroPlanes& zeros)
{
    const glm::ivec3 blockSize = result.GetSize();
    const Raster::DataType type = result.GetDataType();
    const uint64_t width = (static_cast<uint64_t>(blockSize.x) + 3) & ~uint64_t(3);
    const uint64_t b = Raster::GetBytesPerVoxel(type) * width * static_cast<uint64_t>(blockSize.y) *
                       static_cast<uint64_t>(blockSize.z);

    // The assembled children would be twice the block; the result's voxels
    // from index limit on (per axis) take their even source voxel twice.
    // Each 2x2x2 cell lies in one child, so every child is down-sampled into
    // its own octant with the part of that edge that falls into it.
    const glm::ivec3 half = blockSize / 2;
    const glm::ivec3 limit = blockSize - edge;

    // The work goes slab by slab of the result, first slice to last, each
    // slab the four octants that share its slices: the threads share every
    // child evenly, and the slabs become final in order, so that a project
    // packing the block in pieces starts on the first while the last are
    // still being written.
    const int slabDepth = std::max(1, half.z / 8);
    const int slabsPerHalf = (half.z + slabDepth - 1) / slabDepth;
    const int slabCount = 2 * slabsPerHalf;
    const int itemCount = 4 * slabCount;
    const uint64_t sliceBytes = result.GetScanLineSizeAligned() * static_cast<uint64_t>(blockSize.y);

    struct Child {
        std::mutex mutex;
        Raster raster;      // guarded by mutex until loaded
        bool tried = false; // guarded by mutex
        std::atomic<int> slabsLeft{0};
    };
    // The slices [beginZ, endZ) of an octant that a slab writes, and the end
    // of those down-sampled from the child's planes that may hold voxels
    // (the rest are zeros).
    struct Slices {
        int beginZ = 0, endZ = 0, sampledEnd = 0;
    };
    auto slicesOf = [&](int slab, int i) {
        const int octantZ = (i >> 2) * half.z;
        Slices r;
        r.beginZ = (slab % slabsPerHalf) * slabDepth;
        // Slices the project took as zeros are not written at all.
        r.endZ = std::clamp(zeros.resultPlanes - octantZ, r.beginZ, std::min(half.z, r.beginZ + slabDepth));
        r.sampledEnd = r.endZ;
        if ((zeroChildren & (1u << i)) != 0)
            r.sampledEnd = r.beginZ;
        else if (zeros.childTails)
            r.sampledEnd = std::clamp((zeros.childPlanes[static_cast<size_t>(i)] + 1) / 2, r.beginZ, r.endZ);
        return r;
    };

    // Each child is let go after the last slab that samples it: a flat
    // picture's children hold voxels only for their octant's first slab.
    std::array<Child, 8> children;
    for (int i = 0; i < 8; ++i) {
        int sampling = 0;
        for (int slab = (i >> 2) * slabsPerHalf; slab < ((i >> 2) + 1) * slabsPerHalf; ++slab) {
            const Slices r = slicesOf(slab, i);
            sampling += r.sampledEnd > r.beginZ ? 1 : 0;
        }
        children[static_cast<size_t>(i)].slabsLeft = sampling;
        if (sampling == 0)
            zeroChildren |= 1u << i;
    }
    // Read back (or taken from the cache) by the first thread that needs it.
    auto load = [&](int i) -> const Raster* {
        Child& c = children[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.tried && (zeroChildren & (1u << i)) == 0) {
            c.tried = true;
            const int32_t child = 8 * path + i + 1;
            const int32_t decoded = DecodedPlanes(zeros, i, blockSize.z);
            MemoryReservation childReservation = reservation.MakeAReservation(
                ChildReadReservation(decoded < blockSize.z ? sliceBytes * static_cast<uint64_t>(decoded) : b));
            Raster raster =
                decoded < blockSize.z
                    ? s.output.GetBlockPrefixSynchronous(frame, child, sliceBytes * static_cast<uint64_t>(decoded),
                                                         childReservation)
                    : s.output.GetBlockSynchronous(frame, child, childReservation, false);
            if (!raster.Valid() || raster.GetSize() != blockSize || raster.GetDataType() != type)
                Fail(s, "Block " + std::to_string(child) + " of time point " + std::to_string(frame) +
                            " could not be read back from the project");
            else
                c.raster = std::move(raster);
        }
        return c.raster.Valid() ? &c.raster : nullptr;
    };

    std::vector<std::atomic<int>> quartersLeft(static_cast<size_t>(slabCount));
    for (std::atomic<int>& left : quartersLeft)
        left = 4;
    std::mutex progressMutex;
    std::vector<bool> slabDone(static_cast<size_t>(slabCount), false); // guarded by progressMutex
    int slabsFinal = 0;                                                 // guarded by progressMutex
    bool refused = false;                                               // guarded by progressMutex
    auto slabFinished = [&](int slab) {
        std::lock_guard<std::mutex> lock(progressMutex);
        slabDone[static_cast<size_t>(slab)] = true;
        const int before = slabsFinal;
        while (slabsFinal < slabCount && slabDone[static_cast<size_t>(slabsFinal)])
            ++slabsFinal;
        if (!incoming || slabsFinal == before || refused)
            return;
        const int last = slabsFinal - 1;
        const int endZ = (last / slabsPerHalf) * half.z + std::min(half.z, (last % slabsPerHalf + 1) * slabDepth);
        const uint64_t bytes =
            slabsFinal == slabCount ? result.GetDataSize() : sliceBytes * static_cast<uint64_t>(endZ);
        if (!incoming->MarkWritten(bytes)) {
            refused = true;
            Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(frame));
        }
    };

    std::atomic<int> nextLoad{0};
    std::atomic<int> next{0};
    auto work = [&] {
        const uint64_t cpuStart = GetThreadCpuMicroseconds();
        // Children not in memory are read and decoded side by side: every
        // thread starts with one of its own.
        if (const int i = nextLoad++; i < 8)
            RunGuarded(s, [&] { load(i); });
        for (int item = next++; item < itemCount && !s.aborted; item = next++) {
            RunGuarded(s, [&] {
                const int slab = item / 4;
                const int upper = slab / slabsPerHalf;
                const int i = (item % 4) | (upper << 2);
                const glm::ivec3 octant = Raster::GetMask(i) * half;
                const Slices r = slicesOf(slab, i);
                if (r.sampledEnd > r.beginZ) {
                    const Raster* child = load(i);
                    if (!child)
                        return;
                    const glm::ivec3 localEdge = half - glm::clamp(limit - octant, glm::ivec3(0), half);
                    // Straight into its octant: no half-size buffer to fault
                    // in and copy.
                    child->DownSample2XInto(result, octant, localEdge, r.beginZ, r.sampledEnd,
                                            DecodedPlanes(zeros, i, blockSize.z));
                    Child& c = children[static_cast<size_t>(i)];
                    if (--c.slabsLeft == 0) {
                        std::lock_guard<std::mutex> lock(c.mutex);
                        c.raster = Raster();
                    }
                }
                if (r.sampledEnd < r.endZ)
                    ClearOctantSlices(result, octant, half, r.sampledEnd, r.endZ);
                if (--quartersLeft[static_cast<size_t>(slab)] == 0)
                    slabFinished(slab);
            });
        }
        s.downSampleMicros += CpuMicrosSince(cpuStart);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return !s.aborted;
}

} // namespace

Raster DownSampleChildren(State& s, int32_t path, int32_t frame, const glm::ivec3& blockSize, Raster::DataType type,
                          const glm::ivec3& edge, MemoryReservation reservation, int threads)
{
    Raster result = AllocateInnerBlock(s, path, type, blockSize);
    if (!result.Valid() ||
        !DownSampleChildrenInto(s, path, frame, result, edge, reservation, threads, nullptr, 0, ZeroPlanes()))
        return Raster();
    result.AssignMemoryReservation(reservation);
    return result;
}

void EnqueueDownSample(State& s, int32_t path, int32_t frame)
{
    Enqueue(s, [&s, path, frame] {
        const int64_t lastChild = 8 * static_cast<int64_t>(path) + 8;
        VXASSERT(lastChild < s.plan.blockCountPerFrame, "Out of bounds while downsampling. path: %d", path);
        if (lastChild >= s.plan.blockCountPerFrame) {
            Fail(s, "Node " + std::to_string(path) + " has no children to down-sample");
            return;
        }
        // Made from its children while they were in memory.
        if (s.innerBuilt.count(path) != 0)
            return;

        glm::ivec3 overhang(0);
        {
            std::lock_guard<std::mutex> lock(s.borderMutex);
            for (int i = 0; i < 8; ++i) {
                auto found = s.borders.find(8 * path + i + 1);
                if (found != s.borders.end())
                    overhang = glm::max(overhang, found->second);
            }
            if (overhang != glm::ivec3(0))
                s.borders[path] = overhang / 2;
            else
                s.borders.erase(path);
        }
        // Past the source: zeros, like each of its children.
        if (HoldsNoSourceVoxel(s, path)) {
            StoreZeroBlock(s, frame, path, 8);
            return;
        }
        uint32_t zeroChildren = 0;
        for (int i = 0; i < 8; ++i)
            if (HoldsNoSourceVoxel(s, 8 * path + i + 1))
                zeroChildren |= 1u << i;
        // Past the source's last plane the children hold zeros (leaves made
        // plane-wise write nothing else there), and so does this block: its
        // planes there are left to the project as zeros when it takes them.
        ZeroPlanes zeros;
        if (s.zeroPastSource) {
            zeros.childTails = true;
            for (int i = 0; i < 8; ++i)
                zeros.childPlanes[static_cast<size_t>(i)] = SourcePlanes(s, 8 * path + i + 1);
        }

        // The block and the children read back at once, each as far as it
        // is decoded: the nodes of a depth are down-sampled side by side
        // only as far as these fit in the budget together.
        const uint64_t b = BlockBytes(s);
        const int32_t blockDepth = s.plan.blockSize.z;
        uint64_t bytes = InnerBlockReservation(b);
        for (int i = 0; i < 8; ++i) {
            if ((zeroChildren & (1u << i)) != 0)
                continue;
            const int32_t decoded = DecodedPlanes(zeros, i, blockDepth);
            bytes += ChildReadReservation(decoded < blockDepth && blockDepth > 0
                                              ? b / static_cast<uint64_t>(blockDepth) * static_cast<uint64_t>(decoded)
                                              : b);
        }
        MemoryReservation reservation = Reserve(s, std::min(bytes, DownSampleReservation(b)), "down-sampled block");
        if (!reservation.IsValid())
            return;

        // Handed to the project before it is written: the project packs its
        // first slices while the last are down-sampled.
        Raster result = AllocateInnerBlock(s, path, s.blockType, s.plan.blockSize);
        if (!result.Valid())
            return;
        result.AssignMemoryReservation(reservation);
        const uint64_t start = GetThreadCpuMicroseconds();
        std::shared_ptr<ProjectIO::IncomingBlock> incoming =
            s.output.BeginBlock(result, frame, path, reservation, false);
        s.addBlockMicros += CpuMicrosSince(start);
        if (!incoming) {
            Fail(s, "The project refused block " + std::to_string(path) + " of time point " + std::to_string(frame));
            return;
        }
        if (s.zeroPastSource) {
            const int32_t planes = SourcePlanes(s, path);
            const uint64_t sliceBytes = result.GetScanLineSizeAligned() * static_cast<uint64_t>(result.GetSize().y);
            if (planes < result.GetSize().z && incoming->TakeTailAsZeros(sliceBytes * static_cast<uint64_t>(planes)))
                zeros.resultPlanes = planes;
        }
        if (!DownSampleChildrenInto(s, path, frame, result, overhang, reservation, InnerThreads(s, DepthOf(path), b),
                                    incoming.get(), zeroChildren, zeros))
            return;
        ++s.blocksStored;
        AddWork(s, 8);
    });
}

} // namespace ConversionTasks
