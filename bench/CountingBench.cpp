// The counting points' per-frame cost and the acceptance of an automatic
// count, on a project database in a temporary folder.
//
// 100,000 points in seven colours: the CPU time of one
// CountingPointManager::Update (median and 99th percentile over the frames)
// beside a bare loop of GeometryRenderer::AddVertex over the same points in
// the same run; then ClearTempPoints(true) for 100,000 temporary points, each
// written to the database. Goals: Update within 1.3 x the bare loop, the
// acceptance under 1 s.
//
// Usage: counting_bench [folder] [frames]
#include "BenchSupport.h"

#include "annotations/CountingPointHost.h"
#include "annotations/CountingPointManager.h"

#include "foundation/ConfigManager.h"
#include "statesync/DynamicState.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "render/GeometryRenderer.h"

#include <cstdio>
#include <random>

namespace {

// Sets the size of both point sets and is also the exact count the final verdict expects back from
// the database, so the two stay in step when it changes.
constexpr int kPoints = 100000;
// Colour ids are dealt out as i % kColors: of 100,000 points, ids 0 to 4 get 14,286 each and ids 5
// and 6 get 14,285.
constexpr int kColors = 7;

// No session, no projects: nothing but the drawing is measured.
class QuietCore : public ICountingPointCore {
public:
    SB::EventManager* GetEventManager() override { return nullptr; }
    ICountingPointProject* GetCurrentCountingProject() override { return nullptr; }
    ICountingPointProject* GetMainCountingProject() override { return nullptr; }
    bool IsActiveState() override { return false; }
    void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>&) override {}
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>&) override {}
    void UpdateCountingPointUniqueID(int32_t) override {}
    bool GetWorldStateHasChanged() override { return false; }
    const StateSync::DynamicState* GetWorldStateBuffer() override { return nullptr; }
    int32_t GetWorldStateCountingPointUniqueID() override { return 0; }
};

// The generator is seeded by the caller, so one build draws the same points on every run;
// coordinates lie in [-0.5, 0.5).
std::vector<glm::vec3> RandomPoints(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-0.5f, 0.5f);
    std::vector<glm::vec3> points(kPoints);
    for (glm::vec3& p : points)
        p = glm::vec3(coordinate(random), coordinate(random), coordinate(random));
    return points;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    // Only a folder the bench named itself is deleted at the end; one given on the command line is
    // kept. The process id keeps simultaneous runs apart.
    const bool ownFolder = argc < 2;
    const fs::path folder =
        ownFolder ? fs::temp_directory_path() / ("counting_bench_" + std::to_string(::getpid())) : fs::path(argv[1]);
    // At least 10 frames are run: "5" gives 10, and so does text that is no number, since atoi
    // returns 0 for it.
    const int frames = argc >= 3 ? std::max(10, std::atoi(argv[2])) : 300;
    fs::create_directories(folder);
    // A value already in the environment wins; otherwise the home lies inside the bench folder and
    // is deleted along with it when that folder is the bench's own.
    if (!std::getenv("LUMIVOX_HOME_ROOT"))
        setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    ConfigManager::SetBoolVariable("showAllProofPoints", false);

    ProjectIO::DBAccessor db;
    db.SetPath(folder / "meta");
    if (!db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
        std::fprintf(stderr, "cannot create the project database in %s\n", folder.c_str());
        return 1;
    }
    db.PutVec3("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f));

    QuietCore core;
    // Declared after db and core, so it is destroyed before both; core is handed over by address
    // and has to outlive it.
    CountingPointManager manager;
    manager.InjectCore(&core);
    manager.InjectDB(db);
    // The points of the frame loop are made without the database: the
    // acceptance below is what measures the writes.
    ConfigManager::SetBoolVariable("demoMode", true);
    const std::vector<glm::vec3> points = RandomPoints(1);
    for (int i = 0; i < kPoints; ++i)
        manager.InsertPoint(points[static_cast<size_t>(i)], i % kColors);
    ConfigManager::SetBoolVariable("demoMode", false);
    // List and radius are fetched once, ahead of the frames, so the bare loop isn't charged for
    // getting them.
    const std::vector<Annotations::ColorPoint> list = manager.GetCountPointList();
    const float radius = manager.GetDefaultPointRadius();

    GeometryRenderer renderer(10);
    std::vector<double> updateTimes;
    std::vector<double> bareTimes;
    for (int frame = 0; frame < frames; ++frame) {
        // Emptying the renderer stays outside the clock on both sides, and each side starts from a
        // cleared one.
        renderer.Clear(false);
        auto start = LumivoxBench::Clock::now();
        manager.Update(0.011f, &renderer, nullptr, nullptr);
        updateTimes.push_back(LumivoxBench::Seconds(start));

        renderer.Clear(false);
        start = LumivoxBench::Clock::now();
        // The colour lookup for each point and the final commit are timed as part of the bare
        // figure.
        for (const Annotations::ColorPoint& p : list)
            renderer.AddVertex(p.position, radius, glm::ivec4(CountingPointManager::GetColorByID(p.color), 255));
        renderer.CommitPoints();
        bareTimes.push_back(LumivoxBench::Seconds(start));
    }
    const double updateP50 = LumivoxBench::Percentile(updateTimes, 0.5);
    const double updateP99 = LumivoxBench::Percentile(updateTimes, 0.99);
    const double bareP50 = LumivoxBench::Percentile(bareTimes, 0.5);
    const double bareP99 = LumivoxBench::Percentile(bareTimes, 0.99);
    // Medians are compared, so a few slow frames don't decide the result: 2.4 ms beside 2.0 ms
    // gives 1.20 and meets the goal, 2.8 ms gives 1.40 and misses it.
    const double ratio = updateP50 / bareP50;
    std::printf("%d points in %d colours, %d frames\n", kPoints, kColors, frames);
    std::printf("CountingPointManager::Update   p50 %8.3f ms  p99 %8.3f ms\n", updateP50 * 1e3, updateP99 * 1e3);
    std::printf("bare AddVertex loop            p50 %8.3f ms  p99 %8.3f ms\n", bareP50 * 1e3, bareP99 * 1e3);
    // The verdict uses the unrounded ratio, so 1.304 prints as 1.30 and still misses.
    std::printf("Update / bare loop (p50)       %.2f  (goal <= 1.30: %s)\n", ratio, LumivoxBench::Verdict(ratio <= 1.3));

    // The frame loop's points are dropped first, leaving the acceptance to work on the temporary
    // ones alone.
    manager.EraseAllPoints();
    manager.InsertTempPoints(RandomPoints(2), {glm::vec3(-1.0f), glm::vec3(1.0f)});
    const auto start = LumivoxBench::Clock::now();
    manager.ClearTempPoints(true);
    // Taken before the points are read back, so the check below adds nothing to the figure.
    const double accept = LumivoxBench::Seconds(start);
    std::vector<std::pair<std::string, ProjectIO::CountingPointRecord>> stored;
    std::string prefix;
    // Fills prefix, which the next call uses to collect the stored points. The goal needs the full
    // count as well as the time: a quick acceptance that stored 99,999 points misses.
    db.ExperimentKey("countingPoints::", prefix);
    db.GetColorPointsWithPrefix(prefix, stored);
    std::printf("ClearTempPoints(true), %d points stored: %.3f s  (goal < 1 s: %s)\n", static_cast<int>(stored.size()),
                accept, LumivoxBench::Verdict(accept < 1.0 && stored.size() == static_cast<size_t>(kPoints)));

    // Closed before its files under the folder are deleted.
    db.CloseDB();
    if (ownFolder) {
        std::error_code error;
        // With an error code passed in, a failed removal doesn't throw and the result is ignored.
        fs::remove_all(folder, error);
    }
    // Missed goals show only in the printed lines; the exit code stays 0.
    return 0;
}
