/*
 * Sends each tile of a region through two GPU filters and a climber, then adds the resulting
 * points to the counting point manager. Run picks a block for each tile and either finishes it on
 * the spot or queues ProcessTileStep, which filters on the application thread and hands the raster
 * to ClimbTileStep on a worker. The last climb to finish merges the points and posts them back.
 * The steps share one State, whose dropped flag makes later ones return at once.
 */
#include "analysis/AutoCounterDisField.h"

#include "analysis/Climber.h"
#include "analysis/ConvolutionFilter.h"
#include "analysis/DistanceFieldFilter.h"
#include "annotations/CountingPointManager.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/VolumeTexture.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/TaskManager.h"
#include "foundation/Time.h"

#include <glm/common.hpp>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

// The counting state the queued steps and tasks share with the counter.
struct AutoCounterDisField::State {
    explicit State(const Setup& setup)
        : convolution(setup.volume.voxelSize, setup.threshold),
          distanceField(setup.volume.voxelSize, setup.threshold),
          octree(setup.octree),
          countingPoints(setup.countingPoints),
          pool(setup.pool),
          roiMin(setup.roiMin),
          roiMax(setup.roiMax),
          volume(setup.volume),
          asynchronous(setup.asynchronous),
          startTime(GetTimeMicroseconds())
    {
    }

    ConvolutionFilter convolution;
    DistanceFieldFilter distanceField;
    // Built in the counter's constructor body, because it needs the kernel size read from the
    // configuration.
    std::unique_ptr<Climber> climber;
    OctreeDriver& octree;
    CountingPointManager& countingPoints;
    TaskManager& pool;
    std::mutex lock;
    std::vector<glm::vec3> points; // guarded by lock
    // Starts at 1 so that GetProgress can divide before Run; an asynchronous Run resets it to 0
    // and adds one per tile. Workers read it only after Run has queued the steps, when it no
    // longer changes.
    int32_t submitted = 1;
    int32_t finished = 0; // guarded by lock
    std::atomic<int32_t> started{0};
    glm::vec3 roiMin;
    glm::vec3 roiMax;
    CountingVolume volume;
    bool asynchronous;
    uint64_t startTime;
    // Set when the project drops the counter: queued work then does nothing.
    std::atomic<bool> dropped{false};
    // A synchronous run, or a run without tiles, has returned.
    std::atomic<bool> complete{false};

    std::pair<glm::vec3, glm::vec3> Region() const { return {roiMin, roiMax}; }
    void MarkDrawn()
    {
        countingPoints.SetDrawTempPoints(true);
        countingPoints.SetDrawLastTempPoints(true);
    }
};

// One tile's way through the stages.
struct AutoCounterDisField::TileJob {
    glm::ivec3 start{0};
    glm::ivec3 size{0};
    glm::vec3 scale{1.0f};
    VolumeTexture block; // shares the block's GL texture while the step waits
    glm::vec3 centre{0.0f};
    std::shared_ptr<Raster> raster;
};

namespace {

// The convolution and the distance field of one tile: the field stays in
// the convolution's output texture and is returned downloaded.
std::shared_ptr<Raster> FilterTile(ConvolutionFilter& convolution, DistanceFieldFilter& distanceField,
                                   VolumeTexture block, const glm::ivec3& start, const glm::ivec3& size,
                                   const glm::vec3& scale)
{
    convolution.SetRegion(start, size, scale);
    convolution.SetInput(block);
    auto output = std::make_shared<VolumeTexture>();
    output->Reset();
    convolution.SetOutput(output);
    std::shared_ptr<Raster> raster = convolution.Run();
    // The distance field takes both forms of the convolution's result, texture and raster, and
    // puts its own result in their place, so it must run second and the returned raster holds the
    // field.
    distanceField.SetInput(output);
    distanceField.SetInputRaster(raster);
    distanceField.Run();
    return raster;
}

} // namespace

AutoCounterDisField::AutoCounterDisField(const Setup& setup) : m_state(std::make_shared<State>(setup))
{
    State& state = *m_state;
    // All zeros stand for the whole volume, centred on the origin: a dimension of 100 gives -50 to
    // 50.
    if (state.roiMin == glm::vec3(0.0f) && state.roiMax == glm::vec3(0.0f)) {
        state.roiMin = state.volume.dimensions * -0.5f;
        state.roiMax = state.volume.dimensions * 0.5f;
    }
    const float kernel = ConfigManager::GetFloatVariable("autoCountKernel");
    // The kernel is divided by the voxel size per axis and kept to at least 1: a kernel of 6 with
    // voxels of (1, 1, 12) gives (6, 6, 1), not 0.5 in z.
    const glm::vec3 kernelSize = glm::max(kernel / state.volume.voxelSize, glm::vec3(1.0f));
    state.convolution.SetKernelSize(kernelSize);
    state.convolution.SetChannel(ConfigManager::GetIntVariable("autoCountChn"));
    state.climber = std::make_unique<Climber>(state.volume.voxelSize, kernelSize);
}

AutoCounterDisField::~AutoCounterDisField()
{
    // Does not wait for running work: a climb already past its check goes on, and the closing
    // callback checks the flag again.
    m_state->dropped = true;
}

NodeRegion AutoCounterDisField::FindContainingNode(const glm::vec3& min, const glm::vec3& max, int32_t& level) const
{
    return m_state->volume.FindContainingNode(min, max, level);
}

void AutoCounterDisField::MoveToParentNode(NodeRegion& region) const
{
    m_state->volume.MoveToParentNode(region);
}

float AutoCounterDisField::GetProgress()
{
    const State& state = *m_state;
    // Synchronous runs never raise started, and an empty asynchronous run leaves submitted at 0,
    // so this flag answers for both before the division.
    if (state.complete)
        return 1.0f;
    // With 4 tiles submitted, 2 started and the climber at 0.5, the result is 0.2 x 0.5 + 0.8 x
    // 0.5 = 0.5.
    const float tiles = static_cast<float>(state.started.load()) / static_cast<float>(state.submitted);
    return 0.2f * tiles + 0.8f * (state.climber ? state.climber->GetProgress() : 0.0f);
}

void AutoCounterDisField::Run()
{
    State& state = *m_state;
    if (state.asynchronous) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.points.clear();
        state.submitted = 0;
        state.finished = 0;
        state.started = 0;
    }
    const bool useLowRes = ConfigManager::GetBoolVariable("autoCountUseLowRes");
    const int32_t nodeCount = state.octree.GetNodeCount();
    const auto blockOf = [&](int32_t node) {
        if (node < nodeCount)
            return *state.octree.GetBlockSlot(node);
        VolumeTexture none; // a driver without this node: the placeholder
        none.Reset();
        return none;
    };

    const std::vector<CountingTile> tiles = state.volume.Tiles(state.roiMin, state.roiMax);
    for (const CountingTile& tile : tiles) {
        int32_t level = 0;
        NodeRegion region = FindContainingNode(tile.min, tile.max, level);
        VolumeTexture block = blockOf(region.node);
        // Up to the finest loaded ancestor; the root's slot in any case.
        while ((useLowRes || !block.HasData()) && level > 0) {
            MoveToParentNode(region);
            // MoveToParentNode gets only the region, so the level is lowered here to keep the two
            // in step for TextureRegionOf. With autoCountUseLowRes set, the loop goes on to level
            // 0 whatever is loaded.
            --level;
            block = blockOf(region.node);
        }
        const TextureRegion texture = state.volume.TextureRegionOf(region, level);
        TileJob job{texture.start, texture.size, texture.scale, block, tile.centre, nullptr};

        if (state.asynchronous) {
            ++state.submitted;
            state.pool.AddMainThreadCallback([shared = m_state, job]() { ProcessTileStep(shared, job); });
            continue;
        }
        const std::shared_ptr<Raster> raster =
            FilterTile(state.convolution, state.distanceField, job.block, job.start, job.size, job.scale);
        // The climb works on the convolution's current output, so it has to come before the next
        // tile's FilterTile sets a new one.
        state.climber->SetInputs(state.convolution.GetOutput(), raster, job.centre, job.scale);
        state.countingPoints.InsertTempPoints(state.climber->RunGPU(), state.Region());
    }

    // A run with nothing queued is over now: nothing would ever finish it.
    if (!state.asynchronous || tiles.empty()) {
        state.MarkDrawn();
        state.complete = true;
    }
}

void AutoCounterDisField::ProcessTileStep(const std::shared_ptr<State>& state, const TileJob& job)
{
    if (state->dropped)
        return;
    TileJob climb = job;
    climb.raster = FilterTile(state->convolution, state->distanceField, job.block, job.start, job.size, job.scale);
    climb.block = VolumeTexture(); // the worker reads the raster only
    state->convolution.ReleaseTextures();
    state->distanceField.ReleaseInputs();
    state->pool.EnqueueTask(std::make_unique<TaskManager::Task>(
        [state, climb](std::function<void()>&) { ClimbTileStep(state, climb); }));
}

void AutoCounterDisField::ClimbTileStep(const std::shared_ptr<State>& state, const TileJob& job)
{
    if (state->dropped)
        return;
    ++state->started;
    // Climbing runs outside the lock so that tiles can climb side by side; only gathering the end
    // points is serialised.
    const std::vector<glm::vec3> ends = state->climber->ClimbCPU(*job.raster, job.centre, job.scale);

    std::lock_guard<std::mutex> guard(state->lock);
    state->points.insert(state->points.end(), ends.begin(), ends.end());
    // Counted under the lock, so exactly one worker sees the two numbers meet: of 3 tiles, the
    // first two to finish return and the third merges. A climb skipped by the dropped flag is not
    // counted, so no merge follows.
    ++state->finished;
    if (state->finished != state->submitted)
        return;
    Print(LOG_INFO, "%d points before filtering", static_cast<int>(state->points.size()));
    std::vector<glm::vec3> merged = state->climber->MergePoints(state->points);
    Print(LOG_INFO, "%d points after filtering", static_cast<int>(merged.size()));
    // Logged before the run can be seen to end: the callback below ends it.
    Print(LOG_INFO, "---------------------- time = %.2f s",
          static_cast<double>(GetTimeMicroseconds() - state->startTime) * 1e-6);
    // The drawn temporary points change on the application thread only.
    state->pool.AddMainThreadCallback([state, merged = std::move(merged)]() {
        if (state->dropped)
            return;
        state->countingPoints.InsertTempPoints(merged, state->Region());
        state->MarkDrawn();
    });
}
