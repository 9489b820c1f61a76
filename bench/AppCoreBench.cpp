// Cost of what the application core does every frame and on every event:
//   - ObjectScene::Update (the drop of objects only the scene holds) and
//     ObjectScene::FindNearestObject over 100, 1,000 and 10,000 objects,
//     half points and half boxes, turned and placed at random in a room of
//     10 m; nothing is dropped, as in a steady frame;
//   - one InputManager dispatch to 50 bindings of one key, with the heap
//     allocations per dispatch once the firing list has grown (goal 0).
// Every time is CPU time on one core; "vs_goal" is the time over its goal
// (20 us for Update and 50 us for FindNearestObject, both at 1,000 objects),
// so below 1 meets it.
//
// Run: build-dir/bench/app_core_bench [--benchmark_filter=...]
#include "app/core/InputManager.h"

#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"

#include "AllocationCounter.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <vector>

using LumivoxBench::g_allocations;
using LumivoxBench::ThreadCpuMicroseconds;

namespace {

constexpr double kUpdateGoalSeconds = 20e-6;
constexpr double kFindGoalSeconds = 50e-6;
constexpr int kGoalObjects = 1000;

// The objects stay held here, so the scene's update keeps them all.
struct Room {
    std::vector<InteractiveObjectPtr> held;
    ObjectScene scene;
};

Room MakeRoom(int count)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> place(-5.0f, 5.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    Room room;
    for (int i = 0; i < count; ++i) {
        const glm::mat4 pose = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(place(rng), place(rng), place(rng))),
                                           angle(rng), glm::normalize(glm::vec3(place(rng), place(rng), 1.0f)));
        InteractiveObjectPtr object;
        if (i % 2 == 0) {
            auto point = std::make_shared<InteractivePoint>();
            point->SetMatrix(pose);
            object = point;
        } else {
            auto box = std::make_shared<InteractiveBox>();
            box->SetSize(glm::vec3(0.3f, 0.2f, 0.1f));
            box->SetMatrix(pose * glm::scale(glm::mat4(1.0f), glm::vec3(1.5f)));
            object = box;
        }
        room.held.push_back(object);
        room.scene.AddObject(object);
    }
    return room;
}

// CPU time per iteration over the goal, at the goal's object count.
void ReportGoal(benchmark::State& state, double cpuSeconds, double goalSeconds)
{
    if (state.range(0) == kGoalObjects && state.iterations() > 0)
        state.counters["vs_goal"] = cpuSeconds / double(state.iterations()) / goalSeconds;
}

void BM_SceneUpdate(benchmark::State& state)
{
    Room room = MakeRoom(int(state.range(0)));
    const double start = ThreadCpuMicroseconds() * 1e-6;
    for (auto _ : state) {
        room.scene.Update();
        benchmark::ClobberMemory();
    }
    ReportGoal(state, ThreadCpuMicroseconds() * 1e-6 - start, kUpdateGoalSeconds);
}

void BM_FindNearestObject(benchmark::State& state)
{
    Room room = MakeRoom(int(state.range(0)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(-5.0f, 5.0f);
    std::vector<glm::vec3> queries(256);
    for (glm::vec3& q : queries)
        q = glm::vec3(place(rng), place(rng), place(rng));
    size_t next = 0;
    const double start = ThreadCpuMicroseconds() * 1e-6;
    for (auto _ : state) {
        InteractiveObjectPtr found = room.scene.FindNearestObject(queries[next], 0.1f);
        benchmark::DoNotOptimize(found);
        next = (next + 1) % queries.size();
    }
    ReportGoal(state, ThreadCpuMicroseconds() * 1e-6 - start, kFindGoalSeconds);
}

void BM_Dispatch(benchmark::State& state)
{
    constexpr int kKey = 20;
    InputManager input;
    int calls = 0;
    for (int i = 0; i < 50; ++i)
        input.RegisterBinding(kKey, KeyBinding::kPress,
                              std::make_unique<KeyBinding>(KeyBinding::kPress, nullptr, [&calls] { ++calls; }));
    input.Dispatch(kKey, KeyBinding::kPress); // grows the firing list
    const long before = g_allocations.load();
    for (auto _ : state)
        input.Dispatch(kKey, KeyBinding::kPress);
    state.counters["allocs_per_dispatch"] = double(g_allocations.load() - before) / double(state.iterations());
    benchmark::DoNotOptimize(calls);
}

}  // namespace

BENCHMARK(BM_SceneUpdate)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindNearestObject)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dispatch)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
