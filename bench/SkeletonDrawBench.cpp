// The skeleton's per-frame drawing on a random tree of 1,000,000 vertices
// (each joined to a random earlier one), built in memory.
//
// 1. SWCManager::Update into a glow renderer whose lists have grown in an
//    earlier frame (as a project's renderer pair has), beside a bare loop of
//    GeometryRenderer::AddVertex adding as many vertices as Update adds (a
//    cylinder's two ends per edge and a sphere per vertex), and beside a
//    bare loop of one AddVertex per skeleton vertex. Update runs as the
//    project's job runs it (a skeleton this large is filled in slices on the
//    task pool) and, for comparison, on its own thread alone. The four are
//    timed in turn in every run, and the load average is printed around
//    them: the figures are only as steady as the machine.
// 2. The application thread's time per frame in BaseProject::Update, with
//    the drawing job running on the task pool, and with an edit holding the
//    skeleton lock on the application thread itself (a frame that waited
//    for the lock would never end).
//
// Goals: Update within 1.5 x the bare loop of the same vertices and under
// 11 ms (one 90 Hz frame); the application thread never waits for the lock.
//
// Usage: skeleton_draw_bench
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "projects/BaseProject.h"
#include "skeletons/SWCManager.h"
#include "render/GeometryRenderer.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/RecordingCore.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

constexpr int64_t kVertices = 1000000;
constexpr int kRuns = 15;
constexpr int kFrames = 300;

// A random tree in a 1000-unit cube.
void GrowRandomTree(SWCManager& manager, int64_t count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
    std::uniform_real_distribution<float> radius(0.5f, 2.0f);
    for (int64_t id = 0; id < count; ++id) {
        glm::vec3 p(coordinate(random), coordinate(random), coordinate(random));
        const int64_t added = manager.InsertPoint(p, radius(random), static_cast<int32_t>(random() % 8));
        if (added > 0)
            manager.InsertEdge(added, static_cast<int64_t>(random() % static_cast<uint64_t>(added)));
    }
}

// The least project: a unit box placed by its own transform.
class BenchProject : public BaseProject {
public:
    explicit BenchProject(IProjectCore* core) : BaseProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetBox(Box{glm::vec3(-0.5f), glm::vec3(0.5f)});
        m_transformation->ResetPlacement();
    }
    ~BenchProject() override { WaitForSkeletonTask(); }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    void ReplaceSWCManager(std::shared_ptr<SWCManager> manager) { m_swcManager = std::move(manager); }
};

class EditableSkeletons : public SWCManager {
public:
    std::unique_lock<std::mutex> HoldAsAnEdit() { return TryLockSkeleton(); }
};

struct FrameTimes {
    std::vector<double> all;    // seconds
    int whileBuilding = 0;      // frames that found the job still running
    double Median() const { return LumivoxBench::Percentile(all, 0.5); }
    double P99() const { return LumivoxBench::Percentile(all, 0.99); }
    double Max() const { return LumivoxBench::Percentile(all, 1.0); }
};

double LoadAverage()
{
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

FrameTimes TimeFrames(BaseProject& project, int frames)
{
    FrameTimes times;
    for (int frame = 0; frame < frames; ++frame) {
        times.whileBuilding += project.GetIsSkeletonGeometryReady() ? 0 : 1;
        const auto start = LumivoxBench::Clock::now();
        project.Update(1.0f / 90.0f);
        times.all.push_back(LumivoxBench::Seconds(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return times;
}

} // namespace

int main()
{
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;

    auto manager = std::make_shared<EditableSkeletons>();
    const auto grown = LumivoxBench::Clock::now();
    GrowRandomTree(*manager, kVertices, 1234);
    std::printf("random tree of %lld vertices grown in %.2f s\n", static_cast<long long>(kVertices),
                LumivoxBench::Seconds(grown));

    // --- 1. One Update beside the bare loops, interleaved run by run -------
    // Each run times Update as the project's job runs it (sliced on the pool
    // for a skeleton this large), Update on its own thread alone, and the
    // two bare loops, so that a change in the machine's load falls on all
    // four alike.
    GeometryRenderer renderer(10);
    const size_t helpers = manager->GetDrawHelpers();
    const size_t slicedFrom = manager->GetDrawSlicedFrom();
    const auto timeUpdate = [&](size_t withHelpers) {
        manager->SetDrawSlicing(withHelpers, slicedFrom);
        renderer.Clear(false);
        const auto start = LumivoxBench::Clock::now();
        manager->Update(&renderer, nullptr, 0.0f);
        return LumivoxBench::Seconds(start);
    };
    const auto timeBareLoop = [&renderer](size_t count) {
        renderer.Clear(false);
        const auto start = LumivoxBench::Clock::now();
        for (size_t i = 0; i < count; ++i)
            renderer.AddVertex(glm::vec3(static_cast<float>(i), 1.0f, 2.0f), 1.0f, glm::ivec4(10, 20, 30, 255));
        return LumivoxBench::Seconds(start);
    };
    std::printf("load average before the runs         %.2f\n", LoadAverage());
    // The first build grows the renderer's lists: not a frame's cost.
    timeUpdate(helpers);
    const size_t added = renderer.GetVertices().size();
    std::vector<double> sliced, alone, bareSame, bareVertices;
    for (int run = 0; run < kRuns; ++run) {
        sliced.push_back(timeUpdate(helpers));
        alone.push_back(timeUpdate(0));
        bareSame.push_back(timeBareLoop(added));
        bareVertices.push_back(timeBareLoop(static_cast<size_t>(kVertices)));
    }
    manager->SetDrawSlicing(helpers, slicedFrom);
    std::printf("load average after the runs          %.2f\n", LoadAverage());
    const double update = LumivoxBench::Percentile(sliced, 0.5);
    const double updateAlone = LumivoxBench::Percentile(alone, 0.5);
    const double bare = LumivoxBench::Percentile(bareSame, 0.5);
    const double bareOne = LumivoxBench::Percentile(bareVertices, 0.5);
    std::printf("Update (job's thread + %zu helpers)   p50 %8.3f ms  (%zu glow vertices)\n", helpers, update * 1e3,
                added);
    std::printf("Update, job's thread alone          p50 %8.3f ms\n", updateAlone * 1e3);
    std::printf("bare AddVertex, as many vertices    p50 %8.3f ms\n", bare * 1e3);
    std::printf("bare AddVertex, one per skeleton v. p50 %8.3f ms  (%lld vertices)\n", bareOne * 1e3,
                static_cast<long long>(kVertices));
    std::printf("Update / bare (same vertices)       %.2f  (goal <= 1.50: %s)\n", update / bare,
                LumivoxBench::Verdict(update <= 1.5 * bare));
    std::printf("Update alone / bare (same vertices) %.2f\n", updateAlone / bare);
    std::printf("Update / bare (one per vertex)      %.2f\n", update / bareOne);
    std::printf("Update < 11 ms                      (goal: %s)\n", LumivoxBench::Verdict(update < 0.011));

    // --- 2. The application thread's frames ---------------------------------
    LumivoxTest::RecordingCore core;
    int neverWaited = 0;
    std::printf("load average before the frames       %.2f\n", LoadAverage());
    {
        BenchProject project(&core);
        project.ReplaceSWCManager(manager);
        const FrameTimes building = TimeFrames(project, kFrames);
        FrameTimes locked;
        {
            // Taken between two builds, as an edit between two frames.
            while (!project.GetIsSkeletonGeometryReady())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::unique_lock<std::mutex> edit = manager->HoldAsAnEdit();
            locked = TimeFrames(project, kFrames);
            neverWaited = edit.owns_lock() ? kFrames : 0;
        }
        std::printf("BaseProject::Update, job running    p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%d of %d "
                    "frames found the job running)\n",
                    building.Median() * 1e3, building.P99() * 1e3, building.Max() * 1e3, building.whileBuilding,
                    kFrames);
        std::printf("BaseProject::Update, edit holds lock p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n",
                    locked.Median() * 1e3, locked.P99() * 1e3, locked.Max() * 1e3);
    }
    // The edit was held by this thread: a frame that waited for the lock
    // would have deadlocked, so every frame that ended did not wait.
    std::printf("application thread never waits      %d of %d frames under the edit's lock ended (goal: %s)\n",
                neverWaited, kFrames, LumivoxBench::Verdict(neverWaited == kFrames));
    return 0;
}
