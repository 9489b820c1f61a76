// The conversion's internals, shared by ConversionDriver.cpp (plan, phases,
// progress), ConversionTasks.cpp (the block tasks) and ImageFragment.cpp:
// the driver's state record and the work it hands to its pool. Not part of
// the library's interface; include it only from those files and their tests.
//
// Ownership: the state record is owned by the ConversionDriver copies that
// share it. Tasks hold a plain reference to it: the record's destructor joins
// the conversion thread and stops the pool before anything a task touches
// goes away.
//
// Thread safety: the plan fields are written by the thread that runs a phase
// before it enqueues tasks and only read by tasks. Progress and statistics
// are atomics; the border table and the error record have their own locks.
#pragma once

#include "volumesources/ConversionDriver.h"

#include "foundation/MemoryReserver.h"
#include "foundation/TaskManager.h"
#include "foundation/UninitialisedAllocator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct ConversionDriver::State {
    State();
    // Joins the conversion thread, then stops the pool (before the project
    // and the input go).
    ~State();

    DataProvider input;
    ProjectIO::Project output;
    TaskManager pool;
    int workerCount = 1;

    // The plan of the current run: written under runMutex before any task
    // of the run is queued, read by tasks without the lock.
    ConversionPlan plan;
    Raster::DataType blockType = Raster::R8;
    uint64_t bytesPerVoxel = 1;

    std::atomic<int32_t> workTotal{0};
    std::atomic<int32_t> workDone{0};
    std::atomic<float> percentage{0.0f};
    std::atomic<uint64_t> startTime{0};
    std::shared_ptr<std::thread> conversionThread;

    mutable std::mutex borderMutex;
    std::map<int32_t, glm::ivec3> borders; // guarded by borderMutex

    FreeMemoryFunc freeMemory; // empty: the machine's figure

    // While a run lasts: the buffers its blocks free are kept for the next
    // blocks, up to the run's budget (SetBudget).
    std::unique_ptr<SB::RetainedBufferHold> retention;
    // Set by a run whose leaves hold nothing but zeros past the source's
    // last plane (made plane-wise): its down-sampling decodes and writes
    // only the planes before it.
    bool zeroPastSource = false;
    // The inner nodes that the leaves phase of the current time point built
    // from their children while these were in memory (those of a source read
    // plane by plane): the down-sampling leaves them alone. Written before it
    // starts.
    std::set<int32_t> innerBuilt;

    // The error channel. Set once a run fails or is cancelled: tasks that
    // have not begun return at once and the phases stop at their next wait.
    std::atomic<bool> aborted{false};
    mutable std::mutex runMutex;
    mutable std::condition_variable runChanged;
    ConversionState runState = ConversionState::Idle; // guarded by runMutex
    std::string errorMessage;                         // guarded by runMutex
    ConversionStatistics phases;                      // guarded by runMutex (phase fields)

    std::atomic<uint64_t> readMicros{0};
    std::atomic<uint64_t> placeMicros{0};
    std::atomic<uint64_t> downSampleMicros{0};
    std::atomic<uint64_t> addBlockMicros{0};
    std::atomic<uint64_t> blocksStored{0};
    std::atomic<uint64_t> bytesRead{0};
};

namespace ConversionTasks {

using State = ConversionDriver::State;

// Bytes of one block as the tasks count it: bytes per voxel x (width rounded
// up to a multiple of 4) x height x depth.
uint64_t BlockBytes(const State& s);
// The reservations the conversion's tasks make for blocks of b bytes.
uint64_t LeafReservation(uint64_t b);
uint64_t DownSampleReservation(uint64_t b);
// Bytes of one plane of the covered size.
uint64_t CoveredPlaneBytes(const State& s);

// Sets the project's memory budget for the run's blocks, and keeps the
// buffers they free up to it.
void SetBudget(State& s, uint64_t bytes);

// A run begins: Running, no error, statistics and border table cleared.
void BeginRun(State& s);
// A run ends: Finished, or Failed when it was aborted; waiters are woken.
void EndRun(State& s, double totalSeconds);

// Runs a whole operation (Start, AddTimepoint, AddImageFragment): an
// exception escaping it (a reader failing outside a task) fails the run,
// which then ends once its queued tasks are done.
void RunOperation(State& s, const std::function<void()>& operation);

// Records the run's first failure (later ones are only logged) and stops the
// run at its next wait.
void Fail(State& s, const std::string& message);
// The message an exception from a reader carries.
std::string DescribeException(const std::exception& e);

// Queues body on the driver's pool. It does not run once the run is
// aborted; an exception escaping it fails the run with its message.
void Enqueue(State& s, std::function<void()> body);
// Runs body, failing the run with the message of an exception escaping it.
void RunGuarded(State& s, const std::function<void()>& body);

// Hands a block to the project; a refusal fails the run. On success counts
// workUnits of work (0 for none). keep puts the block into the cache too.
bool StoreBlock(State& s, Raster block, int32_t frame, int32_t path, MemoryReservation reservation, bool keep,
                int32_t workUnits);

// Whether the node's box (at full resolution) lies wholly past the source's
// far edges: the node holds no voxel of the source, only zeros.
bool HoldsNoSourceVoxel(const State& s, int32_t path);
// Hands the project a block of zeros for path without building one (see
// Project::AddZeroBlock); a refusal fails the run. Counts workUnits.
bool StoreZeroBlock(State& s, int32_t frame, int32_t path, int32_t workUnits);

// The planes of node path (from its first) that may hold voxels of the
// source: those before the source's last plane, at the node's scale; the
// rest lie past it.
int32_t SourcePlanes(const State& s, int32_t path);

// Adds units of work done and updates the percentage (work done x 98 / total).
void AddWork(State& s, int32_t units);

// A memory reservation of size bytes from the project's budget; fails the run
// (and returns an invalid reservation) when it can never be granted.
MemoryReservation Reserve(State& s, uint64_t size, const char* what);

// Enqueues the leaf tasks of the subtree under path (box reads), in
// ascending path order. frame is where blocks go, readFrame what is read.
void Process(State& s, int32_t path, int32_t depth, const glm::ivec3& offset, int32_t frame, int32_t readFrame);

// Produces every leaf of the frame through plane slabs: each plane read is
// written straight into the leaf blocks of its slab, which go to the project
// once all their planes are in, and into their parents (the inner nodes are
// built from the leaves in memory, see State::innerBuilt). Returns when the
// last block of the frame is handed over. Also raises the project's budget
// for the slab's blocks and the inner nodes.
void ProcessImagePlaneWise(State& s, int32_t frame, int32_t readFrame);

// The slab division: slab height and halvings D for the given free memory.
struct SlabPlan {
    int32_t slabHeight = 0;
    int32_t halvings = 0;
    int32_t blocksPerSlab = 0;
    uint64_t slabBytes = 0;
    bool clamped = false; // even one block row exceeded the memory limit
};
SlabPlan PlanSlabs(const ConversionPlan& plan, uint64_t bytesPerVoxel, uint64_t freeMemory, uint64_t minimalNeeded);

// Enqueues the down-sampling task of inner node path of frame. A node that
// holds no voxel of the source is stored as a zero block, and children that
// hold none are taken as zeros without being read back.
void EnqueueDownSample(State& s, int32_t path, int32_t frame);

// Reads the eight children of path back from the project and down-samples
// them into the block of path (blocks of blockSize and type), exactly as
// Raster::DownSample2X(edge) of the eight assembled children would, but
// straight from the children, slab by slab, on up to `threads` threads. The child reads are carved out
// of reservation, which the result then holds. An invalid Raster (and a
// failed run) when a child cannot be read.
Raster DownSampleChildren(State& s, int32_t path, int32_t frame, const glm::ivec3& blockSize, Raster::DataType type,
                          const glm::ivec3& edge, MemoryReservation reservation, int threads);
// How many threads one down-sampling task of a node at depth may use: the
// workers the other tasks of its depth leave idle (one for small blocks).
int InnerThreads(const State& s, int32_t depth, uint64_t blockBytes);
// The depth of a path.
int32_t DepthOf(int32_t path);

// The budget the run needs: what is held while tasks run plus room for the
// largest single reservation (twice, so two tasks can be in flight), and at
// least the minimal need.
uint64_t RequiredBudget(uint64_t minimal, uint64_t largestReservation, uint64_t held);

} // namespace ConversionTasks
