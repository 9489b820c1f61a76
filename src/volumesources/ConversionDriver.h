// ConversionDriver: turns a volume source (a DataProvider) into a
// multi-resolution project: an octree of equally sized voxel blocks per time
// point, the leaves at full resolution and every inner block a 2x
// down-sampled image of its eight children. It plans the tree, sets the
// project's memory budget, runs a worker pool of its own, walks the time
// points and reports progress and time estimates while it runs. The same
// object appends one time point to an existing project (AddTimepoint) and
// writes an image fragment into one (AddImageFragment).
//
// Node paths: the nodes of one time point are numbered breadth-first from the
// root 0; the children of path p are 8p + 1 .. 8p + 8, child i covering the
// upper half along x when bit 0 of i is set, along y for bit 1, along z for
// bit 2 (see BlockTree.h). A block is stored under its time point and path.
//
// Failures: a run that cannot read its source (the reader throws or returns
// no block), cannot hand a block to the project (AddBlock refuses it), whose
// blocks do not reach the file (a full disk) or which cannot read a stored
// block back ends early in the Failed state with a message
// (GetErrorMessage); the percentage then stays below 100. A new project whose
// conversion failed is left without its closing index, so it opens as
// "conversion was interrupted", never as a valid project; a failed
// AddTimepoint stores no root for the new time point, so the project keeps
// only its earlier ones. Cancel ends a run the same way.
//
// Ownership: copies share one state record and drive and report the same
// conversion. The record owns the worker pool, the project handle, the input
// and the thread of StartAsynchronous; destroying the last copy joins a
// running conversion thread (it blocks until the run ends), then stops the
// pool.
//
// Thread safety: GetPercentage, GetElapsedTime, GetRemainingTime, GetState,
// HasFailed, GetErrorMessage, WaitUntilFinished, Cancel, GetPlan,
// GetBorderEntry and GetStatistics may be called from any thread at any time.
// SetInput, SetOutput, SetRAMLimit and SetFreeMemoryFunc must not be called
// while a run is under way; Start, AddTimepoint and AddImageFragment of one
// driver must not overlap each other or a run of StartAsynchronous (which
// itself waits for the previous run).
#pragma once

#include "volumesources/DataProvider.h"

#include "projectstore/Project.h"
#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The octree that a source of a given size converts into.
struct ConversionPlan {
    glm::ivec3 sourceSize{0, 0, 0};
    // Every component a multiple of 4; at most GetMaxBlockSize() voxels
    // before that rounding.
    glm::ivec3 blockSize{0, 0, 0};
    // blockSize x 2^levels: the extent the tree covers at full resolution.
    glm::ivec3 coveredSize{0, 0, 0};
    // Halvings: the tree has levels + 1 depths, the leaves at depth levels.
    int32_t levels = 0;
    // (8^(levels + 1) - 1) / 7 nodes per time point.
    int32_t blockCountPerFrame = 0;
    // Units of work of one time point: 2N - N / 8 with N nodes.
    int32_t workPerFrame = 0;
};

// Where a run stands. A driver is Idle until its first run; Start,
// StartAsynchronous, AddTimepoint and AddImageFragment make it Running; a run
// ends Finished or Failed.
enum class ConversionState : int32_t {
    Idle = 0,
    Running = 1,
    Finished = 2,
    Failed = 3,
};

// Wall-clock seconds of the phases of the last run, and the time its tasks
// spent in each kind of work summed over the workers (task seconds exceed
// wall-clock seconds when workers run in parallel).
struct ConversionStatistics {
    double leafPhaseSeconds = 0.0;       // reading the leaves until they are written
    double downSamplePhaseSeconds = 0.0; // the inner nodes, depth by depth, but the last writes
    double finishSeconds = 0.0;          // the last writes and the closing index
    double totalSeconds = 0.0;
    // CPU seconds of the threads doing the work, summed over them:
    double readTaskSeconds = 0.0;       // in the reader's ReadBlock
    double placeTaskSeconds = 0.0;      // faulting leaf blocks in, writing read planes into them
    double downSampleTaskSeconds = 0.0; // reading children back, assembling and down-sampling
    double addBlockTaskSeconds = 0.0;   // in the project's AddBlock
    uint64_t blocksStored = 0;          // blocks handed to the project and accepted
    uint64_t bytesRead = 0;             // voxel bytes delivered by the reader
};

class ConversionDriver {
public:
    // The largest number of voxels of one block.
    static constexpr size_t kMaxBlockVoxels = 67108864;
    // The available physical memory in bytes; replaceable for tests.
    using FreeMemoryFunc = std::function<uint64_t()>;

    // A fresh state record: empty input, default project, idle pool,
    // percentage 0.
    ConversionDriver();
    // Shares the other driver's state record.
    ConversionDriver(const ConversionDriver& other) = default;
    ConversionDriver& operator=(const ConversionDriver& other) = default;
    ~ConversionDriver();

    // The provider's reader is shared, not copied.
    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);

    // The project's SetMaxCacheSize with the value, once an input is set;
    // without an input nothing happens.
    void SetRAMLimit(size_t bytes);
    // The project's GetCacheSize once an input is set, else 0.
    size_t GetRAMLimit() const;
    // The machine's available physical memory in bytes (or what the function
    // set by SetFreeMemoryFunc answers).
    size_t GetFreeRAM() const;
    // An empty function restores the machine's figure.
    void SetFreeMemoryFunc(FreeMemoryFunc func);
    // 67,108,864 whatever the input.
    size_t GetMaxBlockSize() const;
    // The memory one block needs during conversion: bytes per voxel x the
    // source halved (truncating) until it fits one block x 3, x 8 more when
    // it had to be halved. 0 without an input.
    size_t GetMinimalNeededRAM() const;
    static size_t GetMinimalNeededRAM(const glm::ivec3& sourceSize, size_t bytesPerVoxel);

    // The tree a source of this size converts into. A source larger than a
    // project holds (an extent past INT32_MAX, more nodes than an index
    // slots) gets coveredSize (0, 0, 0) or blockCountPerFrame 0, which Start
    // refuses.
    static ConversionPlan MakePlan(const glm::ivec3& sourceSize);
    // Why the input cannot be converted, judged from its stated size and type
    // alone before anything is created or read: no voxels or time points, no
    // voxel type, larger than a project holds, or a piece the run must hold
    // at once (a leaf block, or a plane for a source read plane by plane)
    // larger than the memory budget a project would get with freeMemory
    // bytes free. "" when it can be.
    static std::string CheckSource(const DataProvider& input, uint64_t freeMemory);
    // The plan of the current or last run (all zero before the first run).
    ConversionPlan GetPlan() const;

    // Converts the whole input into the project on the calling thread;
    // returns when done (see GetState for how it ended).
    void Start();
    // Runs Start on a new thread and returns at once. A previous run's
    // thread is joined first (so this blocks while that run goes on).
    void StartAsynchronous();
    // Appends the input (its time point 0) as one more time point of an
    // opened project (PS_VALID), in the project's own tree; returns when done.
    void AddTimepoint();
    // Writes a fragment (of the project's block type) placed by transform
    // (fragment voxel coordinates to the project's full-resolution voxels)
    // into time point frame, then refreshes every inner block above the
    // changed leaves; returns when all are stored, the percentage at 100.
    void AddImageFragment(const Raster& fragment, const glm::mat4& transform, int frame);

    // 0 to 100: just under 98 while the run goes on, 100 when it ended well.
    float GetPercentage() const;
    // Seconds since the run began.
    float GetElapsedTime() const;
    // Estimated seconds to the end, from the elapsed time and the percentage.
    float GetRemainingTime() const;

    ConversionState GetState() const;
    bool HasFailed() const;
    // The first failure of the last run ("" when it did not fail).
    std::string GetErrorMessage() const;
    // Blocks until no run is under way or the timeout passed; true when no
    // run is under way.
    bool WaitUntilFinished(std::chrono::milliseconds timeout) const;
    // Ends the current run early: tasks not yet begun do nothing, and the
    // run ends Failed with "Conversion cancelled". No effect when idle.
    void Cancel();

    // The border table's entry of a node: by how many voxels of its own
    // depth its box reaches past the far edges of the source ((0, 0, 0) when
    // it does not).
    glm::ivec3 GetBorderEntry(int32_t path) const;
    ConversionStatistics GetStatistics() const;

    struct State;

private:
    std::shared_ptr<State> m_impl;
};
