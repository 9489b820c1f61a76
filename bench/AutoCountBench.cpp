// Automatic counting on a generated 256^3 8-bit phantom of about 500 balls,
// stored as 64^3 blocks (one tile per block), under the software renderer of
// the off-screen tests.
//
// Prints the per-tile times (median) of the convolution, the distance field
// and the GPU climb; the CPU climb per tile on one thread and the speed-up
// of climbing all tiles on every worker of a task pool; the merge of the
// asynchronous run's end points beside an all-pairs merge of the same points
// (and the same for 10^5 distinct end points around the found centres); and
// the wall time of both modes: synchronous (filters and GPU climb per tile,
// merged per tile) and asynchronous (filters per tile on this thread, CPU
// climbs on the workers meanwhile, one merge at the end).
// Goals: the merge at least 20 x faster than all-pairs for 10^5 end points;
// the CPU climb at least 0.7 x the worker count faster on every worker.
//
// Usage: auto_count_bench
#include "BenchSupport.h"

#include "support/GLContextFixture.h"

#include "analysis/Climber.h"
#include "analysis/ConvolutionFilter.h"
#include "analysis/DistanceFieldFilter.h"
#include "volumerender/VolumeTexture.h"
#include "render/ShaderManager.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

namespace {

constexpr int kEdge = 256;
constexpr int kBlock = 64;
constexpr int kBalls = 500;
constexpr float kKernel = 5.0f;
constexpr float kThreshold = 0.35f;

using LumivoxBench::Clock;
using LumivoxBench::Seconds;

// Ball centres in voxels, kept apart so that the phantom holds kBalls
// separate objects.
std::vector<glm::vec4> MakeBalls()
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> position(6.0f, kEdge - 6.0f);
    std::uniform_real_distribution<float> radius(3.5f, 5.5f);
    std::vector<glm::vec4> balls;
    while (static_cast<int>(balls.size()) < kBalls) {
        const glm::vec4 ball(position(random), position(random), position(random), radius(random));
        bool apart = true;
        for (const glm::vec4& other : balls)
            apart = apart && glm::distance(glm::vec3(ball), glm::vec3(other)) > ball.w + other.w + 4.0f;
        if (apart)
            balls.push_back(ball);
    }
    return balls;
}

// The block at block coordinate `b` of the phantom.
Raster MakeBlock(const std::vector<glm::vec4>& balls, const glm::ivec3& b)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
    const glm::vec3 origin(b * kBlock);
    for (const glm::vec4& ball : balls) {
        const glm::vec3 c = glm::vec3(ball) - origin;
        const glm::ivec3 lo = glm::max(glm::ivec3(c - ball.w - 1.0f), glm::ivec3(0));
        const glm::ivec3 hi = glm::min(glm::ivec3(c + ball.w + 2.0f), glm::ivec3(kBlock));
        for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
                for (int x = lo.x; x < hi.x; ++x)
                    if (glm::distance(glm::vec3(x, y, z) + 0.5f, c) < ball.w)
                        raster.GetScanLinePtr(y, z)[x] = 220;
    }
    return raster;
}

// The merge with every pair of unique points tested instead of a kd-tree's
// radius search; otherwise the climber's.
std::vector<glm::vec3> AllPairsMerge(const std::vector<glm::vec3>& points, float r)
{
    std::map<std::tuple<float, float, float>, float> grouped;
    for (const glm::vec3& p : points)
        grouped[std::make_tuple(p.x, p.y, p.z)] += 1.0f;
    std::vector<glm::vec3> unique;
    std::vector<float> counts;
    for (const auto& [key, count] : grouped) {
        unique.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        counts.push_back(count);
    }
    const size_t n = unique.size();
    const float d = 2.0f * r;
    std::vector<std::vector<size_t>> neighbours(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (glm::distance(unique[i], unique[j]) <= d)
                neighbours[i].push_back(j);
    std::vector<float> scores = counts;
    for (size_t i = 0; i < n; ++i)
        for (const size_t j : neighbours[i]) {
            const float w = j == i ? 0.0f : Climber::SphereIoU(glm::distance(unique[i], unique[j]), r);
            if (w > 0.1f) {
                scores[i] += counts[j] * w;
                scores[j] += counts[i] * w;
            }
        }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<bool> taken(n, false);
    std::vector<glm::vec3> centres;
    for (const size_t i : order) {
        if (taken[i])
            continue;
        float total = 0.0f;
        glm::vec3 sum(0.0f);
        for (const size_t j : neighbours[i]) {
            const float l = glm::distance(unique[j], unique[i]);
            if (l < d && (l == 0.0f || Climber::SphereIoU(l, r) > 0.1f)) {
                taken[j] = true;
                total += counts[j];
                sum += unique[j] * counts[j];
            }
        }
        centres.push_back(sum / total);
    }
    return centres;
}

struct Tile {
    Raster block;
    glm::vec3 centre;
    std::shared_ptr<Raster> field; // after the two filters
};

// Uploads the tile's block and runs the two filters over it; the field
// stays in `output`.
std::shared_ptr<Raster> Filter(ConvolutionFilter& convolution, DistanceFieldFilter& distanceField, const Tile& tile,
                               std::shared_ptr<VolumeTexture>& output, double* convSeconds, double* fieldSeconds)
{
    VolumeTexture block;
    block.Reset();
    block.Upload(tile.block);
    convolution.SetRegion(glm::ivec3(0), glm::ivec3(kBlock), glm::vec3(1.0f));
    convolution.SetInput(block);
    output = std::make_shared<VolumeTexture>();
    output->Reset();
    convolution.SetOutput(output);
    auto start = Clock::now();
    std::shared_ptr<Raster> field = convolution.Run();
    if (convSeconds)
        *convSeconds = Seconds(start);
    distanceField.SetInput(output);
    distanceField.SetInputRaster(field);
    start = Clock::now();
    distanceField.Run();
    if (fieldSeconds)
        *fieldSeconds = Seconds(start);
    return field;
}

} // namespace

int main()
{
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    std::printf("%s\n", context.Description().c_str());
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");

    const std::vector<glm::vec4> balls = MakeBalls();
    std::vector<Tile> tiles;
    for (int z = 0; z < kEdge / kBlock; ++z)
        for (int y = 0; y < kEdge / kBlock; ++y)
            for (int x = 0; x < kEdge / kBlock; ++x) {
                const glm::ivec3 b(x, y, z);
                tiles.push_back({MakeBlock(balls, b), (glm::vec3(b * kBlock) + kBlock * 0.5f) - kEdge * 0.5f, nullptr});
            }
    std::printf("phantom: %d^3 voxels, %d balls, %zu tiles of %d^3\n", kEdge, kBalls, tiles.size(), kBlock);

    const glm::vec3 voxelSize(1.0f);
    ConvolutionFilter convolution(voxelSize, kThreshold);
    convolution.SetKernelSize(glm::vec3(kKernel));
    DistanceFieldFilter distanceField(voxelSize, kThreshold);
    Climber climber(voxelSize, glm::vec3(kKernel));

    // Per-tile stages; the synchronous mode's wall time is their sum with
    // its per-tile merges.
    std::vector<double> conv, field, gpuClimb, cpuClimb;
    std::vector<glm::vec3> syncCentres;
    const auto syncStart = Clock::now();
    for (Tile& tile : tiles) {
        std::shared_ptr<VolumeTexture> output;
        double c = 0.0, f = 0.0;
        tile.field = Filter(convolution, distanceField, tile, output, &c, &f);
        conv.push_back(c);
        field.push_back(f);
        climber.SetInputs(output, tile.field, tile.centre, glm::vec3(1.0f));
        auto start = Clock::now();
        const std::vector<glm::vec3> ends = climber.ClimbGPU();
        gpuClimb.push_back(Seconds(start));
        const std::vector<glm::vec3> centres = Climber(voxelSize, glm::vec3(kKernel)).MergePoints(ends);
        syncCentres.insert(syncCentres.end(), centres.begin(), centres.end());
    }
    const double syncWall = Seconds(syncStart);

    // The CPU climb per tile on this thread (not part of either mode's wall).
    std::vector<glm::vec3> asyncEnds;
    for (const Tile& tile : tiles) {
        const auto start = Clock::now();
        const std::vector<glm::vec3> ends = climber.ClimbCPU(*tile.field, tile.centre, glm::vec3(1.0f));
        cpuClimb.push_back(Seconds(start));
        asyncEnds.insert(asyncEnds.end(), ends.begin(), ends.end());
    }
    double oneWorker = 0.0;
    for (const double t : cpuClimb)
        oneWorker += t;

    // Every tile's climb on every worker of a pool.
    TaskManager pool;
    const int workers = TaskManager::DefaultWorkerCount();
    const auto start = Clock::now();
    for (const Tile& tile : tiles)
        pool.AddTask([&climber, &tile](std::function<void()>&) {
            climber.ClimbCPU(*tile.field, tile.centre, glm::vec3(1.0f));
        });
    pool.WaitUntilIdle();
    const double allWorkers = Seconds(start);

    // The asynchronous mode: filters here, climbs on the workers meanwhile,
    // one merge when the last has finished.
    std::mutex lock;
    std::vector<glm::vec3> gathered;
    const auto asyncStart = Clock::now();
    for (const Tile& tile : tiles) {
        std::shared_ptr<VolumeTexture> output;
        const std::shared_ptr<Raster> tileField = Filter(convolution, distanceField, tile, output, nullptr, nullptr);
        const Raster copy = *tileField;
        const glm::vec3 centre = tile.centre;
        pool.AddTask([&, copy, centre](std::function<void()>&) {
            const std::vector<glm::vec3> ends = climber.ClimbCPU(copy, centre, glm::vec3(1.0f));
            std::lock_guard<std::mutex> guard(lock);
            gathered.insert(gathered.end(), ends.begin(), ends.end());
        });
    }
    pool.WaitUntilIdle();
    const std::vector<glm::vec3> asyncCentres = Climber(voxelSize, glm::vec3(kKernel)).MergePoints(gathered);
    const double asyncWall = Seconds(asyncStart);

    // The merge of the run's end points beside all pairs, in CPU time of
    // this thread (both run on one thread; other load on the machine then
    // does not count).
    const auto cpuSeconds = [](const auto& work) {
        const double begin = LumivoxBench::ThreadCpuMicroseconds();
        work();
        return (LumivoxBench::ThreadCpuMicroseconds() - begin) * 1e-6;
    };
    const double merge = cpuSeconds([&] { Climber(voxelSize, glm::vec3(kKernel)).MergePoints(asyncEnds); });
    const double allPairs = cpuSeconds([&] { AllPairsMerge(asyncEnds, kKernel); });

    // 10^5 end points of a large region: 10^4 objects at least 15 voxels
    // apart in a 1000^3 box, ten distinct climber ends within a voxel or so
    // of each object's middle (climbers of one object end on or next to the
    // same voxel).
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(0.0f, 1000.0f);
    std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
    std::vector<glm::vec3> many;
    for (int object = 0; object < 10000; ++object) {
        // A grid of 22^3 cells of 45 voxels, one object per cell, moved
        // within its cell: neighbours stay at least 15 voxels apart.
        const glm::vec3 cell(object % 22, (object / 22) % 22, object / 484);
        const glm::vec3 middle = cell * 45.0f + 15.0f + glm::vec3(place(random), place(random), place(random)) * 0.015f;
        for (int end = 0; end < 10; ++end)
            many.push_back(glm::round(middle + glm::vec3(jitter(random), jitter(random), jitter(random))));
    }
    const double mergeMany = cpuSeconds([&] { Climber(voxelSize, glm::vec3(kKernel)).MergePoints(many); });
    const double allPairsMany = cpuSeconds([&] { AllPairsMerge(many, kKernel); });

    const auto ms = [](const std::vector<double>& times) { return LumivoxBench::Percentile(times, 0.5) * 1e3; };
    std::printf("per tile (median): convolution %.1f ms, distance field %.1f ms, GPU climb %.1f ms\n", ms(conv),
                ms(field), ms(gpuClimb));
    std::printf("CPU climb per tile (median, one thread): %.1f ms\n", ms(cpuClimb));
    const double speedUp = oneWorker / allWorkers;
    std::printf("CPU climb of %zu tiles: %.3f s on one thread, %.3f s on %d workers: %.2f x (goal >= %.2f x): %s\n",
                tiles.size(), oneWorker, allWorkers, workers, speedUp, 0.7 * workers,
                LumivoxBench::Verdict(speedUp >= 0.7 * workers));
    std::printf("merge (CPU time) of the asynchronous run's %zu end points: %.4f s, all pairs %.4f s (%.1f x)\n",
                asyncEnds.size(), merge, allPairs, allPairs / merge);
    std::printf("merge (CPU time) of %zu end points: %.3f s, all pairs %.3f s: %.1f x (goal >= 20 x): %s\n",
                many.size(),
                mergeMany, allPairsMany, allPairsMany / mergeMany,
                LumivoxBench::Verdict(allPairsMany / mergeMany >= 20.0));
    std::printf("wall time: synchronous %.2f s (%zu centres), asynchronous %.2f s (%zu centres), %d balls\n",
                syncWall, syncCentres.size(), asyncWall, asyncCentres.size(), kBalls);
    return 0;
}
