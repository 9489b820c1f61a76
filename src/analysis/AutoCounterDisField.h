// AutoCounterDisField: automatic counting of spherical objects by distance
// field. The region of interest is cut into tiles (CountingVolume); each
// tile is read from the block of the deepest loaded node that holds it and
// goes through the convolution and distance-field filters on the GPU, then
// the climbers, whose end points are merged into object centres. The centres
// become temporary counting points of the project's counting point manager,
// which then draws them (the project reads that as "the climbers are done").
//
// Synchronous mode: everything runs inside Run, climbing on the GPU, one
// merge per tile. Asynchronous mode: Run queues one main-thread step per
// tile on the project's pool (the pool runs one per frame), each step runs
// the filters and queues the tile's CPU climb on the pool's workers, and the
// worker that finishes the last tile merges all end points and posts the
// hand-off to the application thread.
//
// Ownership: the project holds the counter; the queued steps and tasks share
// the counting state with it, so they may outlive it, and once the project
// has dropped the counter they do nothing. The octree driver, the counting
// point manager and the pool are the project's and outlive the counter's
// queued work (the pool is stopped before they go).
//
// Thread safety: construction, Run, GetProgress and the main-thread steps
// run on the application thread, which owns the GL context; the climbing
// runs on the pool's workers under the counter's lock for the shared points.
#pragma once

#include "analysis/AutoCounter.h"
#include "analysis/CountingVolume.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

class CountingPointManager;
class OctreeDriver;
class TaskManager;

class AutoCounterDisField : public AutoCounter {
public:
    // What the counter is built from: the project's parts, its region of
    // interest (all zeros: the whole volume) and block tree, the detection
    // threshold (1/255 to 1) and the mode.
    struct Setup {
        OctreeDriver& octree;
        CountingPointManager& countingPoints;
        TaskManager& pool;
        glm::vec3 roiMin{0.0f};
        glm::vec3 roiMax{0.0f};
        CountingVolume volume;
        float threshold = 0.0f;
        bool asynchronous = false;
    };

    explicit AutoCounterDisField(const Setup& setup);
    ~AutoCounterDisField() override;
    AutoCounterDisField(const AutoCounterDisField&) = delete;
    AutoCounterDisField& operator=(const AutoCounterDisField&) = delete;

    void Run() override;
    // 0.2 x tiles started / tiles submitted + 0.8 x the climber's progress;
    // 1 once a synchronous run or a run without tiles has returned.
    float GetProgress() override;

    NodeRegion FindContainingNode(const glm::vec3& min, const glm::vec3& max, int32_t& level) const;
    void MoveToParentNode(NodeRegion& region) const;

    struct State;
    struct TileJob;

private:
    // Main-thread step of one tile (asynchronous mode).
    static void ProcessTileStep(const std::shared_ptr<State>& state, const TileJob& job);
    // Worker step of one tile (asynchronous mode).
    static void ClimbTileStep(const std::shared_ptr<State>& state, const TileJob& job);

    std::shared_ptr<State> m_state;
};
