/*
 * Checks the ray, box and sphere queries of CollisionModel against worked cases, a brute-force ray
 * test and a second model over 16-bit indices. The tests fill vertex and index arrays, hand them
 * to Build, which takes the contents and leaves the vectors empty, and then query the model. Box
 * and sphere queries share caches between models, so in several tests the order of the calls
 * matters: an earlier answer can decide a later one. The replaced operator new and its counter
 * serve the allocation test, which switches counting on only around its query loop.
 */
#include "ColliderTestMeshes.h"

#include "collision/CollisionModel.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts heap allocations while a test asks for it, so a test can show that
// queries allocate nothing. Replacing the global operator new affects the
// whole test program; outside a counted stretch it only forwards to malloc.
namespace {
// The flag is seen by both forms of new below, on whichever thread they run. Relaxed order is
// enough because the allocation test sets it, queries and reads the total on one thread.
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which here would be taken for exhausted memory and throw, while
    // operator new has to give a non-null pointer even for size 0. Asking for one byte keeps the
    // two cases apart.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The non-throwing form too: a sanitizer's own would otherwise hand out
// memory that the replaced delete passes to free (std::stable_sort's buffer).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using SB::CollisionModel;

// The cube [-1, 1]^3 (12 triangles) scaled by `half` around `center`, with the
// arrays in the form the owners pass them.
void CubeArrays(std::vector<float>& vertices, std::vector<int32_t>& indices, float half = 1.0f,
                const glm::vec3& center = {})
{
    std::vector<uint32_t> unsignedIndices;
    ColliderTest::AddCube(vertices, unsignedIndices, center, half);
    indices.assign(unsignedIndices.begin(), unsignedIndices.end());
}

bool BuildCube(CollisionModel& model, float half = 1.0f, const glm::vec3& center = {})
{
    // The arrays are locals because Build empties the vectors it is given, and the model does not
    // need them once this function returns.
    std::vector<float> vertices;
    std::vector<int32_t> indices;
    CubeArrays(vertices, indices, half, center);
    return model.Build(vertices, indices);
}

bool BuildTriangle(CollisionModel& model, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    std::vector<float> vertices{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
    std::vector<int32_t> indices{0, 1, 2};
    return model.Build(vertices, indices);
}

TEST(CollisionModel, CubeCrossingsAndDistances)
{
    // The distance is counted in lengths of the direction, not in units of space. From x = -2 the
    // face x = -1 is 1 unit away, so direction (1, 0, 0) gives 1.0 and (2, 0, 0) gives 0.5. The
    // oblique ray reaches z = 1 at 1.0, though it has travelled about 1.118 units.
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        bool hit;
        uint32_t crossings;
        float distance;
    };
    // The rays along x that meet the cube do so at y = 0.3, z = 0.2, off the diagonal y = z that
    // splits the face into two triangles. On that line both triangles might be counted, so no
    // exact count could be expected.
    const Case cases[] = {
        {"inside", {0.1f, 0.3f, 0.2f}, {1, 0, 0}, true, 1, 0.9f},
        {"outside", {-2.0f, 0.3f, 0.2f}, {1, 0, 0}, true, 2, 1.0f},
        {"outside, direction of length 2", {-2.0f, 0.3f, 0.2f}, {2, 0, 0}, true, 2, 0.5f},
        {"inside, direction of length 2", {0.1f, 0.3f, 0.2f}, {2, 0, 0}, true, 1, 0.45f},
        {"pointing away", {-2.0f, 0.3f, 0.2f}, {-1, 0, 0}, false, 0, 0},
        {"passing by", {-2.0f, 1.5f, 0.2f}, {1, 0, 0}, false, 0, 0},
        {"inside, oblique", {0.0f, 0.0f, 0.0f}, {0.3f, -0.4f, 1.0f}, true, 1, 1.0f},
    };
    CollisionModel model;
    ASSERT_TRUE(BuildCube(model));
    for (const Case& c : cases) {
        // Values that no hit in the table gives, so the miss branch can tell that a failed query
        // leaves both outputs untouched.
        float distance = -7.0f;
        uint32_t crossings = 12345;
        EXPECT_EQ(model.RayCastCrossings(c.origin, c.direction, distance, crossings), c.hit) << c.name;
        if (c.hit) {
            EXPECT_EQ(crossings, c.crossings) << c.name;
            EXPECT_FLOAT_EQ(distance, c.distance) << c.name;
        } else {
            EXPECT_EQ(distance, -7.0f) << c.name;
            EXPECT_EQ(crossings, 12345u) << c.name;
        }
        float nearest = -7.0f;
        EXPECT_EQ(model.RayCast(c.origin, c.direction, nearest), c.hit) << c.name;
        EXPECT_FLOAT_EQ(nearest, c.hit ? c.distance : -7.0f) << c.name;
    }
}

// Where a ray meets the cube on a face diagonal, a cube edge or a corner, the
// count still tells inside from outside.
TEST(CollisionModel, CrossingParityAtSharedEdgesAndCorners)
{
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        // Only inside or outside is expected, not a count: several triangles meet at an edge or
        // corner, and a grazing ray may count 0 or 2 of them and still be right. The one from (-2,
        // 0, 0.3) along (1, 1, 0) touches the cube just at (-1, 1, 0.3).
        bool inside;
    };
    // The faces' diagonals run from corner (-1,-1,-1)-side to (1,1,1)-side
    // corners: on x = +1 the diagonal is y = z.
    const Case cases[] = {
        {"face diagonal from inside", {0.1f, 0.3f, 0.3f}, {1, 0, 0}, true},
        {"face diagonal from outside", {-2.0f, 0.3f, 0.3f}, {1, 0, 0}, false},
        {"cube edge from inside", {0.0f, 0.0f, 0.3f}, {1, 1, 0}, true},
        {"cube edge grazed from outside", {-2.0f, 0.0f, 0.3f}, {1, 1, 0}, false},
        {"corner from inside", {0.0f, 0.0f, 0.0f}, {1, 1, 1}, true},
        {"corner grazed from outside", {-3.0f, -1.0f, 1.0f}, {1, 1, 0}, false},
        {"through two corners", {-2.0f, -2.0f, -2.0f}, {1, 1, 1}, false},
    };
    CollisionModel model;
    ASSERT_TRUE(BuildCube(model));
    for (const Case& c : cases) {
        float distance = 0.0f;
        uint32_t crossings = 0;
        const bool hit = model.RayCastCrossings(c.origin, c.direction, distance, crossings);
        // A ray that starts inside a closed surface leaves it once more than it enters, so the
        // count is odd. A miss means outside, whatever crossings holds.
        const bool inside = hit && crossings % 2 == 1;
        EXPECT_EQ(inside, c.inside) << c.name << ": " << (hit ? crossings : 0) << " crossings";
    }
}

TEST(CollisionModel, RandomRaysAgreeWithBruteForce)
{
    ColliderTest::MeshModel soup;
    ColliderTest::AddSoup(soup, 600, 31);
    std::vector<float> vertices = soup.vertices;
    std::vector<int32_t> indices(soup.indices.begin(), soup.indices.end());
    CollisionModel model;
    ASSERT_TRUE(model.Build(vertices, indices));

    std::mt19937 rng(32);
    std::uniform_real_distribution<float> pos(-8.0f, 8.0f), dir(-1.0f, 1.0f);
    int hits = 0;
    for (int r = 0; r < 500; ++r) {
        const glm::vec3 origin(pos(rng), pos(rng), pos(rng));
        glm::vec3 direction(dir(rng), dir(rng), dir(rng));
        // Even-numbered rays are aimed: the target is a triangle's centroid shifted by at most 0.3
        // per axis, and subtracting the origin puts it at ray distance 1. Odd-numbered rays keep
        // their random direction, which brings in misses too.
        if (r % 2 == 0) {
            const uint32_t t = rng() % soup.NbTriangles();
            direction = (soup.Vertex(t, 0) + soup.Vertex(t, 1) + soup.Vertex(t, 2)) / 3.0f + 0.3f * direction - origin;
        }
        double nearest = DBL_MAX;
        uint32_t count = 0;
        for (uint32_t t = 0; t < soup.NbTriangles(); ++t) {
            double distance;
            if (ColliderTest::BruteRayTriangle(origin, direction, soup.Vertex(t, 0), soup.Vertex(t, 1),
                                               soup.Vertex(t, 2), distance)) {
                ++count;
                nearest = std::min(nearest, distance);
            }
        }
        float distance = -1.0f;
        ASSERT_EQ(model.RayCast(origin, direction, distance), count > 0) << "ray " << r;
        uint32_t crossings = 0;
        float crossingDistance = -1.0f;
        ASSERT_EQ(model.RayCastCrossings(origin, direction, crossingDistance, crossings), count > 0) << "ray " << r;
        if (count > 0) {
            // The tolerance grows with the distance, as float rounding does: 0.0001 at distance 0,
            // 0.001 at distance 9.
            EXPECT_NEAR(distance, nearest, 1e-4 * (1.0 + nearest)) << "ray " << r;
            EXPECT_NEAR(crossingDistance, nearest, 1e-4 * (1.0 + nearest)) << "ray " << r;
            EXPECT_EQ(crossings, count) << "ray " << r;
            ++hits;
        }
    }
    EXPECT_GT(hits, 200);
}

TEST(CollisionModel, BackFacesAndFarHits)
{
    CollisionModel model;
    // Normal (B - A) x (C - A) along +z; the ray comes from below.
    ASSERT_TRUE(BuildTriangle(model, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    float distance = 0.0f;
    EXPECT_TRUE(model.RayCast({0.2f, 0.2f, -3.0f}, {0, 0, 1}, distance));
    EXPECT_FLOAT_EQ(distance, 3.0f);

    // A surface only beyond 1e16: a hit, reported at 1e16.
    CollisionModel far;
    ASSERT_TRUE(BuildTriangle(far, {-1e10f, -1e10f, -2e16f}, {1e10f, -1e10f, -2e16f}, {0, 1e10f, -2e16f}));
    distance = 0.0f;
    EXPECT_TRUE(far.RayCast({0, 0, 0}, {0, 0, -1}, distance));
    EXPECT_EQ(distance, 1.0e16f);
}

TEST(CollisionModel, BuildExchangesTheArrays)
{
    std::vector<float> vertices;
    std::vector<int32_t> indices;
    CubeArrays(vertices, indices);
    CollisionModel model;
    ASSERT_TRUE(model.Build(vertices, indices));
    // A caller that still needs its arrays has to copy them before Build, as the soup tests do.
    // The ray query below shows that the model keeps the geometry without them.
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(indices.empty());
    float distance;
    EXPECT_TRUE(model.RayCast({0, 0, 0}, {0, 0, 1}, distance));
}

TEST(CollisionModel, EmptyOrUnbuiltModelsAnswerNoContact)
{
    struct Case {
        const char* name;
        std::vector<float> vertices;
        std::vector<int32_t> indices;
    };
    // The first and last cases have a full index triple, so a check of the index count alone would
    // let them through. Two floats are less than one vertex.
    const Case cases[] = {
        {"no vertices", {}, {0, 1, 2}},
        {"no indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}},
        {"two indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1}},
        {"two floats", {0, 0}, {0, 0, 0}},
    };
    auto expectNoContact = [](CollisionModel& model, const char* name) {
        float distance = -3.0f;
        uint32_t crossings = 99;
        EXPECT_FALSE(model.RayCast({0.2f, 0.2f, 1}, {0, 0, -1}, distance)) << name;
        EXPECT_FALSE(model.RayCastCrossings({0.2f, 0.2f, 1}, {0, 0, -1}, distance, crossings)) << name;
        EXPECT_EQ(distance, -3.0f) << name;
        EXPECT_EQ(crossings, 99u) << name;
        EXPECT_TRUE(model.MissesBox({-10, -10, -10}, {10, 10, 10})) << name;
        EXPECT_FALSE(model.OverlapsSphere({0, 0, 0}, 10.0f)) << name;
    };
    for (const Case& c : cases) {
        std::vector<float> vertices = c.vertices;
        std::vector<int32_t> indices = c.indices;
        CollisionModel model;
        EXPECT_FALSE(model.Build(vertices, indices)) << c.name;
        expectNoContact(model, c.name);
    }
    CollisionModel unbuilt;
    expectNoContact(unbuilt, "never built");
    CollisionModel released;
    ASSERT_TRUE(BuildCube(released));
    released.Release();
    expectNoContact(released, "released");
}

// An index outside the vertices would make every query read outside the
// array: the build refuses it as the programming error it is.
TEST(CollisionModel, BuildRefusesIndicesOutsideTheVertices)
{
    std::vector<std::string> dialogs;
    // Records the text of each request and answers it at once. The handler refers to the local
    // dialogs, so it has to be removed before this function ends.
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        dialogs.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
    // With three vertices the valid numbers are 0 to 2, so 3 is the first one too large and -1 is
    // below the range. The bad number sits in the second triangle, where a check of just the first
    // triple would not find it.
    for (int32_t bad : {3, -1}) {
        std::vector<float> vertices{0, 0, 0, 1, 0, 0, 0, 1, 0};
        std::vector<int32_t> indices{0, 1, 2, 0, bad, 1};
        CollisionModel model;
        EXPECT_FALSE(model.Build(vertices, indices)) << bad;
        float distance;
        // The first triangle is valid and lies in this ray's path, so a hit would mean that the
        // refused build had kept part of its input.
        EXPECT_FALSE(model.RayCast({0.2f, 0.2f, 1}, {0, 0, -1}, distance));
    }
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_NE(dialogs[0].find("CollisionModel::Build"), std::string::npos) << dialogs[0];
}

TEST(CollisionModel, OneTriangleIsTestedDirectlyWithTheExactRadius)
{
    CollisionModel single;
    ASSERT_TRUE(BuildTriangle(single, {-1, -1, 0}, {1, -1, 0}, {0, 1, 0}));
    float distance;
    uint32_t crossings;
    EXPECT_TRUE(single.RayCastCrossings({0, 0, 2}, {0, 0, -1}, distance, crossings));
    EXPECT_EQ(crossings, 1u);
    EXPECT_FLOAT_EQ(distance, 2.0f);
    EXPECT_FALSE(single.MissesBox({-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}));
    EXPECT_TRUE(single.MissesBox({-0.1f, -0.1f, 0.1f}, {0.1f, 0.1f, 0.2f}));
    // The plane is 1.04 radii away: out of reach for the exact radius ...
    EXPECT_FALSE(single.OverlapsSphere({0, 0, 1.04f}, 1.0f));
    EXPECT_TRUE(single.OverlapsSphere({0, 0, 0.99f}, 1.0f));

    // ... but within the fat sphere of a mesh of several triangles.
    CollisionModel pair;
    std::vector<float> vertices{-1, -1, 0, 1, -1, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5};
    std::vector<int32_t> indices{0, 1, 2, 3, 4, 5};
    ASSERT_TRUE(pair.Build(vertices, indices));
    // The order of these calls matters. The first stores an enlarged sphere around z = 1.04; the
    // next, moved by 0.02, falls inside it and takes over its answer. The query at 100 replaces
    // the stored sphere, so the last one is worked out anew and no longer reaches the triangle.
    EXPECT_TRUE(pair.OverlapsSphere({0, 0, 1.04f}, 1.0f));
    // Inside that fat sphere: answered from the cache.
    EXPECT_TRUE(pair.OverlapsSphere({0, 0, 1.06f}, 1.0f));
    // Asked fresh, 1.06 radii is out of reach.
    EXPECT_FALSE(pair.OverlapsSphere({100, 100, 100}, 1.0f));
    EXPECT_FALSE(pair.OverlapsSphere({0, 0, 1.06f}, 1.0f));
}

TEST(CollisionModel, MissesBox)
{
    CollisionModel model;
    // One triangle well inside the box: no edge crosses a box face. Eighths
    // keep the boundary cases exact.
    std::vector<float> vertices{0.125f, 0.125f, 0.125f, 0.375f, 0.125f, 0.125f, 0.125f, 0.375f, 0.25f,
                                5,      5,      5,      6,      5,      5,      5,      6,      5};
    std::vector<int32_t> indices{0, 1, 2, 3, 4, 5};
    ASSERT_TRUE(model.Build(vertices, indices));
    // The corners may come in either order on each axis, as in (1, 0, 1) with (0, 1, 0). Touching
    // counts as contact: a box starting at x = 0.375 meets the first triangle's vertex there,
    // while one starting at 0.38 misses it.
    const struct {
        glm::vec3 a, b;
        bool misses;
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}, false},
        {{1, 1, 1}, {0, 0, 0}, false},
        {{1, 0, 1}, {0, 1, 0}, false},
        {{2, 2, 2}, {3, 3, 3}, true},
        {{6, 6, 6}, {3, 3, 3}, false},              // holds the second triangle
        {{0.375f, 0.125f, 0.125f}, {1, 1, 1}, false},  // touches a vertex exactly
        {{0.38f, 0.0f, 0.0f}, {1, 1, 1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.MissesBox(c.a, c.b), c.misses) << c.a.x << "," << c.a.y << "," << c.a.z;
}

TEST(CollisionModel, OverlapsSphereTwiceGivesTheSameAnswer)
{
    CollisionModel model;
    ASSERT_TRUE(BuildCube(model));
    for (const float radius : {0.5f, 0.97f, 1.5f}) {
        const bool first = model.OverlapsSphere({0.0f, 0.0f, 0.0f}, radius);
        // The enlarged sphere decides. The faces are 1 away: 0.97 grows to about 1.017 and reaches
        // them, 0.5 stays short, and 1.5 passes through them as it is. The repeated call can be
        // answered from the cache and has to agree.
        EXPECT_EQ(first, radius > 0.96f) << radius;
        EXPECT_EQ(model.OverlapsSphere({0.0f, 0.0f, 0.0f}, radius), first) << radius;
    }
}

// A freed model's entry in the shared sphere cache must not answer for a new
// model that the allocator places at the same address.
TEST(CollisionModel, ReleaseForgetsTheModelInTheSharedCache)
{
    for (int round = 0; round < 4; ++round) {
        auto touching = std::make_unique<CollisionModel>();
        ASSERT_TRUE(BuildCube(*touching, 1.0f));
        ASSERT_TRUE(touching->OverlapsSphere({0, 0, 0}, 0.97f));  // fat radius 1.017 reaches the faces
        // Destroyed before the next model is created, so that its address is free for reuse. The
        // next query has the same centre and radius, so an entry left under that address would fit
        // it and answer true, although the larger cube's faces are 2 away.
        touching.reset();

        auto distant = std::make_unique<CollisionModel>();
        ASSERT_TRUE(BuildCube(*distant, 2.0f));
        EXPECT_FALSE(distant->OverlapsSphere({0, 0, 0}, 0.97f)) << round;
    }
}

// The one-triangle path rewrites the shared list; the model the cache named
// must not be answered from it afterwards.
TEST(CollisionModel, OneTriangleQueriesDoNotLeakIntoAnotherModelsAnswer)
{
    CollisionModel cube, single;
    ASSERT_TRUE(BuildCube(cube));
    ASSERT_TRUE(BuildTriangle(single, {10, 10, 10}, {11, 10, 10}, {10, 11, 10}));
    // This answer leaves the cube and its sphere in the cache with no triangle found. The single
    // triangle's query then finds contact through the same list. If the cube's repeated query read
    // that list because its sphere still matched, it would answer true.
    EXPECT_FALSE(cube.OverlapsSphere({0, 0, 0}, 0.5f));
    EXPECT_TRUE(single.OverlapsSphere({10.2f, 10.2f, 10.0f}, 0.5f));
    EXPECT_FALSE(cube.OverlapsSphere({0, 0, 0}, 0.5f));
}

TEST(CollisionModel, QueriesDoNotAllocate)
{
    ColliderTest::MeshModel soup;
    ColliderTest::AddSoup(soup, 2000, 41);
    std::vector<float> vertices = soup.vertices;
    std::vector<int32_t> indices(soup.indices.begin(), soup.indices.end());
    CollisionModel model;
    ASSERT_TRUE(model.Build(vertices, indices));
    // Warm the shared caches' lists up to their size for these queries.
    model.MissesBox({-1, -1, -1}, {1, 1, 1});
    model.OverlapsSphere({0, 0, 0}, 3.0f);
    model.OverlapsSphere({0.5f, 0, 0}, 3.0f);

    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-6.0f, 6.0f), dir(-1.0f, 1.0f);
    // Reset before counting is switched on. The loop holds no test macros, since their messages
    // could allocate and be counted.
    g_allocations = 0;
    g_countAllocations = true;
    int hits = 0;
    for (int r = 0; r < 2000; ++r) {
        const glm::vec3 origin(pos(rng), pos(rng), pos(rng)), direction(dir(rng), dir(rng), dir(rng));
        float distance;
        uint32_t crossings;
        // Each query adds 1 for a contact, so up to 4 per round and 8000 in total. The sum has to
        // pass 1000 so that the zero allocations are not owed to queries that found nothing.
        hits += model.RayCast(origin, direction, distance);
        hits += model.RayCastCrossings(origin, direction, distance, crossings);
        hits += !model.MissesBox(origin, origin + glm::vec3(0.5f));
        hits += model.OverlapsSphere(origin, 0.3f);
    }
    g_countAllocations = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(hits, 1000);
}

// Box and sphere queries of different models from several threads share the
// two caches; each answer stays that of its own model.
TEST(CollisionModel, SharedCachesServeSeveralThreads)
{
    constexpr int threads = 4;
    std::vector<std::unique_ptr<CollisionModel>> models;
    // The models are complete before the first thread starts, and the vector does not change
    // afterwards. Their half sizes are 1, 1.5, 2 and 2.5, so an answer taken from another thread's
    // model can show up as wrong.
    for (int i = 0; i < threads; ++i) {
        models.push_back(std::make_unique<CollisionModel>());
        ASSERT_TRUE(BuildCube(*models.back(), 1.0f + 0.5f * float(i)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // i is captured by value because the loop goes on changing it while the worker runs. The
        // rest is held by reference, which works because the workers are joined before these
        // locals go away.
        workers.emplace_back([&, i] {
            CollisionModel& model = *models[i];
            const float half = 1.0f + 0.5f * float(i);
            for (int k = 0; k < 2000; ++k) {
                const float radius = 0.3f + 0.001f * float(k % 500);
                const glm::vec3 centre(half - radius * 0.5f, 0.0f, 0.0f);  // reaches the face x = half
                if (!model.OverlapsSphere(centre, radius))
                    ++wrong;
                // For half = 2 the radius is about 1.714. Enlarged, it comes to about 1.8 and
                // still stays short of the faces at 2.
                if (model.OverlapsSphere(glm::vec3(0.0f), 0.9f * half / 1.05f))
                    ++wrong;
                // This box surrounds the corner (half, half, half) and so meets the surface. The
                // next one reaches only halfway to the faces; lying wholly inside the cube is a
                // miss, as triangles count and not the volume.
                if (model.MissesBox(glm::vec3(half - 0.1f), glm::vec3(half + 0.1f)))
                    ++wrong;
                if (!model.MissesBox(glm::vec3(-0.5f * half), glm::vec3(0.5f * half)))
                    ++wrong;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

namespace {

// The same triangle soup as a model over 32-bit and over 16-bit vertex numbers.
struct SoupModels {
    ColliderTest::MeshModel soup;
    CollisionModel wide, narrow;
    // The first Build empties the vertices, so they are copied from the soup again for the second.
    // The checks are EXPECT because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    explicit SoupModels(uint32_t seed)
    {
        ColliderTest::AddSoup(soup, 600, seed);
        std::vector<float> vertices = soup.vertices;
        std::vector<int32_t> indices(soup.indices.begin(), soup.indices.end());
        EXPECT_TRUE(wide.Build(vertices, indices));
        vertices = soup.vertices;
        std::vector<uint16_t> indices16(soup.indices.begin(), soup.indices.end());
        EXPECT_TRUE(narrow.Build(vertices, indices16));
        EXPECT_TRUE(indices16.empty());
    }
};

} // namespace

// A model kept over 16-bit indices answers every query as the 32-bit one.
TEST(CollisionModel, SixteenBitIndicesAnswerAsThirtyTwoBitOnes)
{
    SoupModels models(37);
    // The copy to uint16_t drops the upper bits of a larger number, 65536 becoming 0, and the two
    // models would then hold different meshes.
    ASSERT_LT(models.soup.vertices.size() / 3, 65536u);
    std::mt19937 rng(38);
    std::uniform_real_distribution<float> pos(-8.0f, 8.0f), dir(-1.0f, 1.0f), size(0.05f, 3.0f);
    int hits = 0, boxHits = 0, sphereHits = 0;
    for (int q = 0; q < 400; ++q) {
        const glm::vec3 origin(pos(rng), pos(rng), pos(rng));
        glm::vec3 direction(dir(rng), dir(rng), dir(rng));
        if (q % 2 == 0) {
            const uint32_t t = rng() % models.soup.NbTriangles();
            direction = models.soup.Vertex(t, 0) + 0.1f * direction - origin;
        }
        float wideDistance = -1.0f, narrowDistance = -1.0f;
        const bool hit = models.wide.RayCast(origin, direction, wideDistance);
        ASSERT_EQ(models.narrow.RayCast(origin, direction, narrowDistance), hit) << "ray " << q;
        // Compared exactly, since the models hold the same floats and differ in the width of their
        // vertex numbers. After a miss both still have to be -1.
        EXPECT_EQ(narrowDistance, wideDistance) << "ray " << q;
        uint32_t wideCrossings = 0, narrowCrossings = 0;
        ASSERT_EQ(models.narrow.RayCastCrossings(origin, direction, narrowDistance, narrowCrossings),
                  models.wide.RayCastCrossings(origin, direction, wideDistance, wideCrossings))
            << "ray " << q;
        EXPECT_EQ(narrowCrossings, wideCrossings) << "ray " << q;
        hits += hit;

        const glm::vec3 extent(size(rng), size(rng), size(rng));
        const bool misses = models.wide.MissesBox(origin - extent, origin + extent);
        EXPECT_EQ(models.narrow.MissesBox(origin - extent, origin + extent), misses) << "box " << q;
        boxHits += !misses;
        const bool overlaps = models.wide.OverlapsSphere(origin, extent.x);
        EXPECT_EQ(models.narrow.OverlapsSphere(origin, extent.x), overlaps) << "sphere " << q;
        sphereHits += overlaps;
    }
    // Both answers occur often enough to tell the models apart.
    EXPECT_GT(hits, 100);
    EXPECT_GT(boxHits, 40);
    EXPECT_GT(sphereHits, 20);
    // Fewer than 360 contacts in 400 boxes means that more than 40 missed, so a narrow model that
    // reported contact for every box would fail too.
    EXPECT_LT(boxHits, 360);
}

TEST(CollisionModel, SixteenBitBuildRefusesIndicesOutsideTheVertices)
{
    std::vector<std::string> dialogs;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        dialogs.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
    std::vector<float> vertices{0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<uint16_t> indices{0, 1, 2, 0, 3, 1};
    CollisionModel model;
    EXPECT_FALSE(model.Build(vertices, indices));
    float distance;
    EXPECT_FALSE(model.RayCast({0.2f, 0.2f, 1}, {0, 0, -1}, distance));
    // Removed before the assertions: ASSERT_EQ can return early, and the handler refers to dialogs
    // in this stack frame.
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("CollisionModel::Build"), std::string::npos) << dialogs[0];
}
