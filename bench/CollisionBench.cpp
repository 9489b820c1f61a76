// Cost of the triangle-mesh collision models behind ray picking:
//   - building a model (SB::CollisionModel::Build: index check, source tree,
//     quantized tree without leaves), in triangles per second and
//     milliseconds per 100k triangles;
//   - rays per second on one core against a closed, bumpy sphere of about
//     1M triangles: RayCast (every contact visited, the nearest kept: the
//     system's picking query), RayCastCrossings (the inside test), and a
//     first-contact query (Collision::RayCollider, stops at the first hit).
// Every rate is also given as a fraction of its goal ("vs_goal": 5M
// triangles/s for builds, 1M rays/s for first contact), and every query
// benchmark reports the heap allocations per query, which must be 0.
//
// Run: build-dir/bench/collision_bench [--benchmark_filter=...]
#include "collision/CollisionModel.h"
#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/RayCollider.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr double BuildGoal = 5.0e6;       // triangles per second
constexpr double FirstContactGoal = 1.0e6;  // rays per second

struct Mesh {
    std::vector<float> vertices;
    std::vector<int32_t> indices;
    uint32_t NbTriangles() const { return uint32_t(indices.size() / 3); }
};

// A cube's six faces as n x n grids pushed out onto a sphere of radius about
// 1 with small bumps: closed, even triangle sizes, 12 n^2 triangles.
Mesh MakeBumpySphere(uint32_t triangles)
{
    const int n = std::max(1, int(std::lround(std::sqrt(double(triangles) / 12.0))));
    Mesh mesh;
    mesh.vertices.reserve(size_t(6) * (n + 1) * (n + 1) * 3);
    mesh.indices.reserve(size_t(12) * n * n * 3);
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            const int32_t base = int32_t(mesh.vertices.size() / 3);
            for (int i = 0; i <= n; ++i) {
                for (int j = 0; j <= n; ++j) {
                    glm::vec3 p;
                    p[axis] = side;
                    p[(axis + 1) % 3] = -1.0f + 2.0f * float(i) / float(n);
                    p[(axis + 2) % 3] = -1.0f + 2.0f * float(j) / float(n);
                    p = glm::normalize(p);
                    p *= 1.0f + 0.05f * std::sin(7.0f * p.x) * std::sin(5.0f * p.y) * std::sin(6.0f * p.z);
                    mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
                }
            }
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const int32_t a = base + i * (n + 1) + j, b = a + (n + 1), c = b + 1, d = a + 1;
                    mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
                }
            }
        }
    }
    return mesh;
}

const Mesh& SphereOf(uint32_t triangles)
{
    static Mesh small = MakeBumpySphere(100000);
    static Mesh large = MakeBumpySphere(1000000);
    return triangles <= 100000 ? small : large;
}

struct RaySet {
    std::vector<glm::vec3> origins, directions;
};

// Rays from a sphere of radius 3 around the mesh: aimed at points within
// 0.8 of the centre (every ray hits, front and back), or with `missShare`
// of them in random directions (most of those miss).
RaySet MakeRays(size_t count, double missShare)
{
    std::mt19937 rng(1234);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto onSphere = [&] { return glm::normalize(glm::vec3(normal(rng), normal(rng), normal(rng))); };
    RaySet rays;
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3 origin = 3.0f * onSphere();
        glm::vec3 direction;
        if (unit(rng) < missShare)
            direction = onSphere();
        else
            direction = 0.8f * std::cbrt(unit(rng)) * onSphere() - origin;
        rays.origins.push_back(origin);
        rays.directions.push_back(direction);
    }
    return rays;
}

// Camera-like rays from (3, 0.2, 0.1) through a 128 x 128 raster over the
// square |y|, |z| <= 0.8 of the plane x = 0, in raster order: each ray is
// next to the one before, as for a pointer that moves a little per frame or
// a scan of neighbouring voxels.
RaySet MakeCoherentRays()
{
    RaySet rays;
    const glm::vec3 origin(3.0f, 0.2f, 0.1f);
    for (int row = 0; row < 128; ++row) {
        for (int column = 0; column < 128; ++column) {
            const glm::vec3 target(0.0f, -0.8f + 1.6f * float(column) / 127.0f, -0.8f + 1.6f * float(row) / 127.0f);
            rays.origins.push_back(origin);
            rays.directions.push_back(target - origin);
        }
    }
    return rays;
}

// The ray sets by name: "all_hit" (random, every ray hits), "half_random"
// (half of them in random directions) and "coherent".
RaySet RaysFor(int kind)
{
    switch (kind) {
    case 0: return MakeRays(1 << 14, 0.0);
    case 1: return MakeRays(1 << 14, 0.5);
    default: return MakeCoherentRays();
    }
}

void ReportRate(benchmark::State& state, double items, double seconds, const char* name, double goal)
{
    const double rate = items / seconds;
    state.counters[name] = rate;
    if (goal > 0.0)
        state.counters["vs_goal"] = rate / goal;
}

void BM_Build(benchmark::State& state)
{
    const Mesh& mesh = SphereOf(uint32_t(state.range(0)));
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> vertices = mesh.vertices;
        std::vector<int32_t> indices = mesh.indices;
        auto model = std::make_unique<SB::CollisionModel>();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model->Build(vertices, indices));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    const double triangles = double(mesh.NbTriangles()) * double(state.iterations());
    ReportRate(state, triangles, seconds, "tri/s", BuildGoal);
    state.counters["ms_per_100k"] = seconds * 1000.0 / (triangles / 1e5);
    state.counters["triangles"] = mesh.NbTriangles();
}

// The model SB::CollisionModel builds, for the collider benchmarks.
struct ColliderModel {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    Collision::MeshInterface mesh;
    Collision::Model model;

    explicit ColliderModel(const Mesh& source)
        : vertices(source.vertices), indices(source.indices.begin(), source.indices.end())
    {
        mesh.SetNbTriangles(uint32_t(indices.size() / 3));
        mesh.SetNbVertices(uint32_t(vertices.size() / 3));
        mesh.SetPointers(indices.data(), vertices.data());
        Collision::ModelBuildParams params;
        params.meshInterface = &mesh;
        model.Build(params);
    }
};

// Runs `query` over the ray set until the benchmark has enough time and
// reports rays per second, the share of rays that hit, and the heap
// allocations per ray, counted over one more pass after the timed loop.
template <class Query> void MeasureRays(benchmark::State& state, const RaySet& rays, double goal, Query query)
{
    size_t next = 0;
    long hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        hits += query(rays.origins[next], rays.directions[next]);
        if (++next == rays.origins.size())
            next = 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double count = double(state.iterations());
    ReportRate(state, count, seconds, "rays/s", goal);
    state.counters["hit_share"] = double(hits) / count;

    const long allocationsBefore = LumivoxBench::g_allocations.load();
    for (size_t i = 0; i < rays.origins.size(); ++i)
        benchmark::DoNotOptimize(query(rays.origins[i], rays.directions[i]));
    state.counters["allocs_per_ray"] =
        double(LumivoxBench::g_allocations.load() - allocationsBefore) / double(rays.origins.size());
}

// The 1M-triangle sphere as the system holds it.
SB::CollisionModel& SystemModel()
{
    static SB::CollisionModel model;
    static const bool built = [] {
        Mesh copy = SphereOf(1000000);
        return model.Build(copy.vertices, copy.indices);
    }();
    (void)built;
    return model;
}

void BM_RayCast(benchmark::State& state, int rayKind)
{
    SB::CollisionModel& model = SystemModel();
    const RaySet rays = RaysFor(rayKind);
    MeasureRays(state, rays, 0.0, [&](const glm::vec3& origin, const glm::vec3& direction) {
        float distance = 0.0f;
        const bool hit = model.RayCast(origin, direction, distance);
        benchmark::DoNotOptimize(distance);
        return hit;
    });
}

void BM_RayCastCrossings(benchmark::State& state, int rayKind)
{
    SB::CollisionModel& model = SystemModel();
    const RaySet rays = RaysFor(rayKind);
    MeasureRays(state, rays, 0.0, [&](const glm::vec3& origin, const glm::vec3& direction) {
        float distance = 0.0f;
        uint32_t crossings = 0;
        const bool hit = model.RayCastCrossings(origin, direction, distance, crossings);
        benchmark::DoNotOptimize(crossings);
        return hit;
    });
}

void BM_FirstContact(benchmark::State& state, int rayKind)
{
    static ColliderModel model(SphereOf(1000000));
    const RaySet rays = RaysFor(rayKind);
    MeasureRays(state, rays, FirstContactGoal, [&](const glm::vec3& origin, const glm::vec3& direction) {
        Collision::RayCollider collider;
        collider.SetFirstContact(true);
        collider.SetCulling(false);
        collider.Collide(Collision::Ray{origin, direction}, &model.model);
        return collider.GetContactStatus();
    });
}

} // namespace

BENCHMARK(BM_Build)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RayCast, all_hit, 0);
BENCHMARK_CAPTURE(BM_RayCast, half_random, 1);
BENCHMARK_CAPTURE(BM_RayCast, coherent, 2);
BENCHMARK_CAPTURE(BM_RayCastCrossings, all_hit, 0);
BENCHMARK_CAPTURE(BM_RayCastCrossings, coherent, 2);
BENCHMARK_CAPTURE(BM_FirstContact, all_hit, 0);
BENCHMARK_CAPTURE(BM_FirstContact, half_random, 1);
BENCHMARK_CAPTURE(BM_FirstContact, coherent, 2);

BENCHMARK_MAIN();
