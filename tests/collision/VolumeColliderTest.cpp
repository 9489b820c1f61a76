/*
 * Runs sphere and box queries against triangle meshes and compares the listed triangles with a
 * brute-force pass, fixed geometric cases or an earlier query. A query goes through a collider's
 * Collide, which writes triangle indices into the cache handed to it, while contact status, test
 * counts and temporal hits are read from the collider afterwards. Because the list lives in the
 * cache, it outlasts a query, and the coherence tests depend on the order in which queries share
 * one cache. The growth and limits of the list's container are checked first, since the later
 * tests read their results through it.
 */
#include "ColliderTestMeshes.h"

#include "collision/AABBCollider.h"
#include "collision/SphereCollider.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <vector>

using namespace Collision;
using ColliderTest::MeshModel;
using ColliderTest::TreeKind;
using ColliderTest::TreeKinds;

namespace {

// Copies the list out in its stored order, duplicates included, so the result stays valid after
// the next query rewrites the same cache.
std::vector<uint32_t> Listed(const VolumeCache& cache)
{
    const Container& list = cache.touchedPrimitives;
    return std::vector<uint32_t>(list.GetEntries(), list.GetEntries() + list.GetNbEntries());
}

// Sorts the indices and drops repeats. Comparing its size with that of Listed shows whether a
// triangle was listed twice, which a comparison of sets alone would hide.
std::set<uint32_t> ListedSet(const VolumeCache& cache)
{
    const std::vector<uint32_t> listed = Listed(cache);
    return std::set<uint32_t>(listed.begin(), listed.end());
}

// The per-triangle references, straight from the definitions.
bool SphereTouches(const MeshModel& m, uint32_t t, const glm::vec3& centre, float radius2)
{
    // Vertices count with <=, the face distance below with a strict <. A vertex at distance 1 from
    // a sphere of radius 1 therefore touches, as 1 <= 1.
    for (int k = 0; k < 3; ++k) {
        const glm::vec3 d = m.Vertex(t, k) - centre;
        if (glm::dot(d, d) <= radius2)
            return true;
    }
    // The strict comparison means radius zero misses even with the centre in the face: 0 < 0 is
    // false.
    return SquaredDistancePointTriangle(centre, m.Vertex(t, 0), m.Vertex(t, 1), m.Vertex(t, 2)) < radius2;
}

// Calls the library's own overlap function, so agreement with this reference speaks for the walk
// through the tree and not for the overlap maths. TriangleBoxCases checks that maths with known
// answers.
bool BoxTouches(const MeshModel& m, uint32_t t, const CollisionAABB& box)
{
    return TriangleBoxOverlap(box.center, box.extents, m.Vertex(t, 0), m.Vertex(t, 1), m.Vertex(t, 2));
}

// --- Container ----------------------------------------------------------------

TEST(Container, GrowsByDoublingThenBy65536)
{
    // A new list owns no storage until something is added or room is asked for.
    Container list;
    EXPECT_EQ(list.GetCapacity(), 0u);
    EXPECT_EQ(list.GetNbEntries(), 0u);
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 300000; ++i) {
        ASSERT_TRUE(list.Add(i));
        // Stores a capacity only when it differs from the last one seen, so the vector ends up as
        // the sequence of growth steps.
        if (capacities.empty() || capacities.back() != list.GetCapacity())
            capacities.push_back(list.GetCapacity());
    }
    std::vector<uint32_t> expected;
    // The doubling part: 2, 4, 8 and so on up to 65536.
    for (uint32_t c = 2; c <= 65536; c *= 2)
        expected.push_back(c);
    // The linear part: 131072, 196608, 262144, 327680. The next step, 393216, is above the bound
    // of 365536, and 327680 is the first capacity that holds 300000 entries.
    for (uint32_t c = 131072; c < 300000 + 65536; c += 65536)
        expected.push_back(c);
    EXPECT_EQ(capacities, expected);
    // Samples the entries at a stride of 997 to see that they kept their values through the
    // reallocations.
    for (uint32_t i = 0; i < 300000; i += 997)
        ASSERT_EQ(list[i], i);

    // Reset drops the entries but keeps the storage, so a list reused from query to query need not
    // grow again.
    list.Reset();
    EXPECT_EQ(list.GetNbEntries(), 0u);
    EXPECT_EQ(list.GetCapacity(), expected.back());
    list.Add(7);
    EXPECT_EQ(list.GetEntry(0), 7u);
}

TEST(Container, ResizeMakesRoomAndRefusesToPassTheLimit)
{
    Container list;
    ASSERT_TRUE(list.Resize(100));
    EXPECT_EQ(list.GetCapacity(), 100u);  // at least the count asked for
    list.Add(1);
    // A refused request has to leave the list as it was: the capacity is still 100 and the entry
    // added before is still readable.
    EXPECT_FALSE(list.Resize(0xFFFFFFFFu));
    EXPECT_EQ(list.GetCapacity(), 100u);
    EXPECT_EQ(list[0], 1u);
}

// --- Both colliders over every tree kind -----------------------------------------

class VolumeColliderKinds : public ::testing::TestWithParam<TreeKind> {};

// Puts 200 random spheres to one mesh, first asking for all contacts and then for the first one.
// The generator has a fixed seed, so a failing query number can be reproduced.
TEST_P(VolumeColliderKinds, SphereAgreesWithBruteForce)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 500, 3);
    ASSERT_TRUE(m.Build(GetParam()));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> pos(-6.0f, 6.0f), rad(0.1f, 4.0f);
    // One cache serves the whole loop, so a collider that failed to clear the list of the query
    // before would show up as extra triangles.
    SphereCache cache;
    int touched = 0;
    for (int q = 0; q < 200; ++q) {
        const Sphere sphere{glm::vec3(pos(rng), pos(rng), pos(rng)), rad(rng)};
        std::set<uint32_t> expected;
        // Walks the mesh without the tree. The squared radius is passed because the distances are
        // compared squared.
        for (uint32_t t = 0; t < m.NbTriangles(); ++t)
            if (SphereTouches(m, t, sphere.center, sphere.radius * sphere.radius))
                expected.insert(t);

        SphereCollider all;
        ASSERT_TRUE(all.Collide(cache, sphere, &m.model));
        const std::vector<uint32_t> listed = Listed(cache);
        // The list must be as long as its set, or a triangle reached by two paths was added twice.
        EXPECT_EQ(listed.size(), ListedSet(cache).size()) << "each triangle once";
        EXPECT_EQ(ListedSet(cache), expected) << "query " << q;
        EXPECT_EQ(all.GetContactStatus(), !expected.empty());
        // Only an upper bound holds here: triangles in rejected boxes are not tested, and those in
        // boxes wholly inside the sphere can be listed untested.
        EXPECT_LE(all.GetNbVolumeTriangleTests(), m.NbTriangles());
        touched += int(expected.size());

        SphereCollider first;
        // In first-contact mode the query may stop at any touching triangle. Which one depends on
        // the tree, so the check below asks only that it belongs to the expected set.
        first.SetFirstContact(true);
        ASSERT_TRUE(first.Collide(cache, sphere, &m.model));
        EXPECT_EQ(cache.touchedPrimitives.GetNbEntries(), expected.empty() ? 0u : 1u);
        if (!expected.empty()) {
            EXPECT_TRUE(expected.count(cache.touchedPrimitives[0]));
        }
    }
    // Guards against a test that passes on empty sets: the 200 queries must find more than one
    // triangle each on average.
    EXPECT_GT(touched, 200);
}

// The box counterpart of the sphere comparison, with the same two passes over one shared cache.
TEST_P(VolumeColliderKinds, BoxAgreesWithBruteForce)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 500, 5);
    ASSERT_TRUE(m.Build(GetParam()));
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> pos(-6.0f, 6.0f), ext(0.05f, 3.0f);
    AABBCache cache;
    int touched = 0;
    for (int q = 0; q < 200; ++q) {
        CollisionAABB box;
        box.center = glm::vec3(pos(rng), pos(rng), pos(rng));
        // Extents are half sizes, so a value of 3 gives a box 6 units wide, and the lower bound of
        // 0.05 keeps boxes from becoming flat.
        box.extents = glm::vec3(ext(rng), ext(rng), ext(rng));
        std::set<uint32_t> expected;
        for (uint32_t t = 0; t < m.NbTriangles(); ++t)
            if (BoxTouches(m, t, box))
                expected.insert(t);

        AABBCollider all;
        ASSERT_TRUE(all.Collide(cache, box, &m.model));
        EXPECT_EQ(Listed(cache).size(), ListedSet(cache).size()) << "each triangle once";
        EXPECT_EQ(ListedSet(cache), expected) << "query " << q;
        EXPECT_EQ(all.GetContactStatus(), !expected.empty());
        touched += int(expected.size());

        AABBCollider first;
        first.SetFirstContact(true);
        ASSERT_TRUE(first.Collide(cache, box, &m.model));
        EXPECT_EQ(cache.touchedPrimitives.GetNbEntries(), expected.empty() ? 0u : 1u);
        if (!expected.empty()) {
            EXPECT_TRUE(expected.count(cache.touchedPrimitives[0]));
        }
    }
    EXPECT_GT(touched, 200);
}

// Skipping triangle tests lists every triangle of every reached leaf: all the
// touching ones, and only triangles whose node boxes the volume reaches.
TEST_P(VolumeColliderKinds, SkippingTrianglesListsReachedLeaves)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 300, 8);
    ASSERT_TRUE(m.Build(GetParam()));
    CollisionAABB box;
    box.center = glm::vec3(1.0f, -0.5f, 0.5f);
    box.extents = glm::vec3(1.5f);
    AABBCache cache;
    // The exact query runs first to supply the set that the coarser one has to contain.
    AABBCollider exact;
    ASSERT_TRUE(exact.Collide(cache, box, &m.model));
    // Taken as a copy, because the second query below overwrites the list in the same cache.
    const std::set<uint32_t> touching = ListedSet(cache);
    // Without a touching triangle the inclusion test below would hold for any result.
    ASSERT_FALSE(touching.empty());

    AABBCollider skip;
    skip.SetPrimitiveTests(false);
    ASSERT_TRUE(skip.Collide(cache, box, &m.model));
    const std::set<uint32_t> reached = ListedSet(cache);
    EXPECT_EQ(skip.GetNbVolumeTriangleTests(), 0u);
    // std::includes needs sorted ranges, which the sets provide. The coarse result may hold extra
    // triangles but may not lose one that touches.
    EXPECT_TRUE(std::includes(reached.begin(), reached.end(), touching.begin(), touching.end()));
    // Listing the whole mesh would also satisfy the inclusion, so this shows that boxes out of
    // reach are still skipped.
    EXPECT_LT(reached.size(), m.NbTriangles());
}

// Runs the parameterised tests once for each entry of TreeKinds and uses its name as the suffix of
// the test name. GoogleTest needs those names to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, VolumeColliderKinds, ::testing::ValuesIn(TreeKinds),
                         [](const ::testing::TestParamInfo<TreeKind>& info) { return std::string(info.param.name); });

// --- Containment, first contact ----------------------------------------------------

TEST(VolumeCollider, AVolumeHoldingTheModelListsEverythingWithoutTriangleTests)
{
    for (const TreeKind& kind : TreeKinds) {
        MeshModel m;
        ColliderTest::AddSoup(m, 100, 12, 4.0f);
        ASSERT_TRUE(m.Build(kind));
        CollisionAABB box;
        // Only the extents are set, so the test relies on the default centre lying close enough to
        // the mesh for 50 units each way to enclose it.
        box.extents = glm::vec3(50.0f);
        AABBCache boxCache;
        AABBCollider all;
        ASSERT_TRUE(all.Collide(boxCache, box, &m.model));
        EXPECT_EQ(boxCache.touchedPrimitives.GetNbEntries(), m.NbTriangles()) << kind.name;
        EXPECT_EQ(all.GetNbVolumeTriangleTests(), 0u);
        // A single box test is enough: once the root box is found to lie inside the volume,
        // everything below it is listed without further tests. A higher count means that
        // containment was not noticed at the root.
        EXPECT_EQ(all.GetNbVolumeBoxTests(), 1u);
        EXPECT_TRUE(all.GetContactStatus());

        AABBCollider first;
        // Containment must not override first contact: even with the whole mesh inside, exactly
        // one triangle is listed.
        first.SetFirstContact(true);
        ASSERT_TRUE(first.Collide(boxCache, box, &m.model));
        EXPECT_EQ(boxCache.touchedPrimitives.GetNbEntries(), 1u) << kind.name;
        EXPECT_TRUE(first.GetContactStatus());

        SphereCache sphereCache;
        SphereCollider sphere;
        // The sphere decides containment by its own test, so it is checked separately from the
        // box.
        ASSERT_TRUE(sphere.Collide(sphereCache, Sphere{glm::vec3(0.0f), 100.0f}, &m.model));
        EXPECT_EQ(sphereCache.touchedPrimitives.GetNbEntries(), m.NbTriangles()) << kind.name;
        EXPECT_EQ(sphere.GetNbVolumeTriangleTests(), 0u);
    }
}

// A false return from Collide means that the query could not run. A query that runs and finds
// nothing returns true with a false contact status, so callers have to look at both.
TEST(VolumeCollider, RefusesWithoutAModel)
{
    SphereCache sphereCache;
    AABBCache boxCache;
    SphereCollider sphere;
    AABBCollider box;
    EXPECT_FALSE(sphere.Collide(sphereCache, Sphere{glm::vec3(0.0f), 1.0f}, nullptr));
    EXPECT_FALSE(box.Collide(boxCache, CollisionAABB{}, nullptr));
    // A model that was never built has no tree to walk and is refused just like a null pointer.
    Model unbuilt;
    EXPECT_FALSE(sphere.Collide(sphereCache, Sphere{glm::vec3(0.0f), 1.0f}, &unbuilt));
    EXPECT_FALSE(box.Collide(boxCache, CollisionAABB{}, &unbuilt));
    // ValidateSettings reports a problem as a non-null result, so nullptr means that the settings
    // are acceptable.
    EXPECT_EQ(sphere.ValidateSettings(), nullptr);
    box.SetTemporalCoherence(true);  // allowed without first contact for volumes
    EXPECT_EQ(box.ValidateSettings(), nullptr);
}

// --- The sphere test ---------------------------------------------------------------

TEST(SphereCollider, TriangleCases)
{
    // The two edge cases share a centre whose coordinates sum to 1, which puts it in the
    // triangle's plane. The nearest point is (0.5, 0.5, 0), at a squared distance of 0.01 + 0.01 +
    // 0.04 = 0.06, or about 0.245. A radius of 0.1 falls short of it and 0.3 reaches it.
    struct Case {
        const char* name;
        glm::vec3 centre;
        float radius;
        bool touching;
    };
    // The triangle (1, 0, 0), (0, 1, 0), (0, 0, 1): its plane passes at
    // 1/sqrt(3) = 0.577 from the origin, its vertices at 1.
    const Case cases[] = {
        {"vertex exactly on the sphere", {0, 0, 0}, 1.0f, true},
        {"just short of the vertices and the face", {0, 0, 0}, 0.5f, false},
        {"face nearer than the vertices", {0, 0, 0}, 0.6f, true},
        {"centre in the plane, inside", {1.0f / 3, 1.0f / 3, 1.0f / 3}, 0.1f, true},
        {"centre in the plane, outside near an edge", {0.6f, 0.6f, -0.2f}, 0.1f, false},
        {"near an edge", {0.6f, 0.6f, -0.2f}, 0.3f, true},
        {"radius zero in the plane", {1.0f / 3, 1.0f / 3, 1.0f / 3}, 0.0f, false},
    };
    MeshModel m;
    m.AddTriangle(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    ASSERT_TRUE(m.Build());
    for (const Case& c : cases) {
        // A new cache and collider for each case keep the cases independent of their order.
        SphereCache cache;
        SphereCollider collider;
        ASSERT_TRUE(collider.Collide(cache, Sphere{c.centre, c.radius}, &m.model)) << c.name;
        EXPECT_EQ(collider.GetContactStatus(), c.touching) << c.name;
        // The count must be 1 even for the misses, which proves that the answer came from the
        // triangle test and not from a box that was rejected or accepted whole.
        EXPECT_EQ(collider.GetNbVolumeTriangleTests(), 1u) << c.name;
    }
}

TEST(SphereCollider, DistanceToTriangleByRegion)
{
    // A right triangle in the plane z = 0, so the nearest points can be read off by hand.
    const glm::vec3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
    struct Case {
        glm::vec3 point;
        float squared;
    };
    // One point for each region in which the nearest point can lie. For edge AB, (1, -2, 1) is
    // nearest to (1, 0, 0), giving 4 + 1 = 5; for edge BC, (2, 2, 0) is nearest to (1, 1, 0),
    // giving 1 + 1 = 2.
    const Case cases[] = {
        {{0.5f, 0.5f, 3}, 9},       // inside
        {{-1, -1, 0}, 2},           // vertex A
        {{3, -1, 0}, 2},            // vertex B
        {{-1, 3, 0}, 2},            // vertex C
        {{1, -2, 1}, 5},            // edge AB
        {{-2, 1, 0}, 4},            // edge AC
        {{2, 2, 0}, 2},             // edge BC
    };
    for (const Case& k : cases)
        EXPECT_NEAR(SquaredDistancePointTriangle(k.point, a, b, c), k.squared, 1e-5f)
            << k.point.x << "," << k.point.y << "," << k.point.z;
    // Zero area with the point "inside": taken as out of reach.
    EXPECT_EQ(SquaredDistancePointTriangle(glm::vec3(0, 0, 1), a, a, a), FLT_MAX);
}

TEST(SphereCollider, WorldMatricesPlaceSphereAndModel)
{
    MeshModel m;
    ColliderTest::AddCube(m);
    ASSERT_TRUE(m.Build());
    const glm::mat4 modelWorld = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0));
    // This shift cancels the sphere's local y of -5. The two matrices are not interchangeable:
    // swapped, the sphere would end up at (21.5, -10, 0) relative to the model and the first query
    // would miss.
    const glm::mat4 sphereWorld = glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0));
    SphereCache cache;
    SphereCollider collider;
    // The sphere at (11.5, 0, 0) in the world is at (1.5, 0, 0) next to the model.
    ASSERT_TRUE(collider.Collide(cache, Sphere{glm::vec3(11.5f, -5.0f, 0.0f), 0.6f}, &m.model, &sphereWorld,
                                 &modelWorld));
    // The cube's face lies at x = 1, half a unit from the sphere's centre at 1.5, so radius 0.6
    // reaches it and 0.4 does not.
    EXPECT_TRUE(collider.GetContactStatus());
    ASSERT_TRUE(collider.Collide(cache, Sphere{glm::vec3(11.5f, -5.0f, 0.0f), 0.4f}, &m.model, &sphereWorld,
                                 &modelWorld));
    EXPECT_FALSE(collider.GetContactStatus());
}

// --- The box test ---------------------------------------------------------------------

TEST(AABBCollider, TriangleBoxCases)
{
    // Contact is inclusive: a shared face, edge or corner counts. In the corner cases the plane x
    // + y + z = 3 passes through (1, 1, 1), while 3.1 lies just beyond it. In the edge cases the
    // box reaches x + y = 2 at most, so the triangle edge on x + y = 2.5 is separated and the one
    // on x + y = 2 touches.
    struct Case {
        const char* name;
        glm::vec3 a, b, c;
        bool touching;
    };
    // The box [-1, 1]^3.
    const Case cases[] = {
        {"inside, no edge crosses a face", {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}, true},
        {"slices through the whole box", {-10, -10, 0.3f}, {10, -10, 0.3f}, {0, 10, 0.3f}, true},
        {"touches a face exactly", {1, 0, 0}, {3, 0, 0}, {3, 1, 0}, true},
        {"beyond a face", {1.01f, 0, 0}, {3, 0, 0}, {3, 1, 0}, false},
        {"plane misses the corner", {3.1f, 0, 0}, {0, 3.1f, 0}, {0, 0, 3.1f}, false},
        {"plane through the corner", {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, true},
        // Box axes and plane overlap; only an edge direction separates it.
        {"past a box edge", {0.5f, 2, 0}, {2, 0.5f, 0}, {2, 2, 0}, false},
        {"edge meets a box edge", {0, 2, 0}, {2, 0, 0}, {2, 2, 0}, true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(TriangleBoxOverlap(glm::vec3(0.0f), glm::vec3(1.0f), k.a, k.b, k.c), k.touching) << k.name;
        // Through a model, with the box given as corners shifted by the same amount.
        MeshModel m;
        // The shift uses whole numbers, so the cases that touch exactly keep exact coordinates in
        // float. A fractional shift could round them into a gap or an overlap and change the
        // answer.
        const glm::vec3 shift(5, -3, 2);
        m.AddTriangle(k.a + shift, k.b + shift, k.c + shift);
        ASSERT_TRUE(m.Build());
        CollisionAABB box;
        box.center = shift;
        box.extents = glm::vec3(1.0f);
        AABBCache cache;
        AABBCollider collider;
        ASSERT_TRUE(collider.Collide(cache, box, &m.model));
        // The answer has to match the direct call, which shows that the box's centre and extents
        // reach the triangle test unchanged.
        EXPECT_EQ(collider.GetContactStatus(), k.touching) << k.name;
    }
}

// --- Temporal coherence ---------------------------------------------------------------

TEST(SphereCollider, AllContactsCoherenceAnswersFromTheFatSphere)
{
    // Two meshes are needed because the last step asks the same cache about a different model.
    MeshModel m, other;
    ColliderTest::AddSoup(m, 300, 13);
    ColliderTest::AddSoup(other, 300, 14);
    ASSERT_TRUE(m.Build());
    ASSERT_TRUE(other.Build());

    for (float radius : {2.0f, 0.01f}) {  // one that touches triangles, one in empty space
        // The far centre makes a query with an empty result, which has to be cached just as
        // correctly as a list of contacts.
        const glm::vec3 centre = radius > 1.0f ? glm::vec3(0.5f, 0.2f, -0.3f) : glm::vec3(40, 40, 40);
        SphereCache cache;
        SphereCollider collider;
        collider.SetTemporalCoherence(true);
        ASSERT_TRUE(collider.Collide(cache, Sphere{centre, radius}, &m.model));
        const bool found = collider.GetContactStatus();
        EXPECT_EQ(found, radius > 1.0f);
        EXPECT_FALSE(collider.GetTemporalHit());
        EXPECT_EQ(cache.model, &m.model);
        // The factor of 1.1 applies to the squared radius, so the radius itself grows by only
        // about 4.9 percent: 2 becomes about 2.098.
        EXPECT_FLOAT_EQ(cache.fatSqRadius, radius * radius * 1.1f);
        const std::vector<uint32_t> list = Listed(cache);
        // The list is that of the fat sphere.
        std::set<uint32_t> expected;
        for (uint32_t t = 0; t < m.NbTriangles(); ++t)
            if (SphereTouches(m, t, centre, radius * radius * 1.1f))
                expected.insert(t);
        // With all-contacts coherence the list may therefore name triangles that the fat sphere
        // reaches and the query sphere does not. Callers that need exact contacts have to test
        // them again.
        EXPECT_EQ(ListedSet(cache), expected);

        // Same sphere: answered at once, list unchanged.
        ASSERT_TRUE(collider.Collide(cache, Sphere{centre, radius}, &m.model));
        EXPECT_EQ(collider.GetContactStatus(), found);
        // The hit flag follows the contact status: an empty cached list still answers without any
        // tests, as the next check shows, but is not reported as a hit.
        EXPECT_EQ(collider.GetTemporalHit(), found);
        EXPECT_EQ(collider.GetNbVolumeBoxTests() + collider.GetNbVolumeTriangleTests(), 0u);
        EXPECT_EQ(Listed(cache), list);

        // A larger radius at the same centre: the margin is negative, a full query runs.
        ASSERT_TRUE(collider.Collide(cache, Sphere{centre, radius * 1.1f}, &m.model));
        EXPECT_FALSE(collider.GetTemporalHit());
        EXPECT_GT(collider.GetNbVolumeBoxTests(), 0u);
        // The fat sphere is rebuilt from the new radius and not from the old fat one: 4 * 1.21 *
        // 1.1 = 5.324 for the first radius.
        EXPECT_FLOAT_EQ(cache.fatSqRadius, radius * radius * 1.21f * 1.1f);

        // Another model: a full query, and the cache switches to it.
        ASSERT_TRUE(collider.Collide(cache, Sphere{centre, radius}, &other.model));
        EXPECT_FALSE(collider.GetTemporalHit());
        EXPECT_GT(collider.GetNbVolumeBoxTests(), 0u);
        EXPECT_EQ(cache.model, &other.model);
    }
}

// Unlike the sphere's squared radius, the box extents themselves grow by 1.1, and the cached box
// answers as long as the query box lies inside it.
TEST(AABBCollider, AllContactsCoherenceAnswersFromTheFatBox)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 300, 15);
    ASSERT_TRUE(m.Build());
    CollisionAABB box;
    box.center = glm::vec3(0.3f, 0.1f, 0.0f);
    box.extents = glm::vec3(1.0f, 2.0f, 1.5f);
    AABBCache cache;
    AABBCollider collider;
    collider.SetTemporalCoherence(true);
    ASSERT_TRUE(collider.Collide(cache, box, &m.model));
    ASSERT_TRUE(collider.GetContactStatus());
    EXPECT_EQ(cache.model, &m.model);
    EXPECT_EQ(cache.fatBox.center, box.center);
    // The fat extents are 1.1, 2.2 and 1.65, which leaves a margin of 0.1 along x for the nudges
    // below.
    EXPECT_EQ(cache.fatBox.extents, box.extents * 1.1f);
    const std::vector<uint32_t> list = Listed(cache);

    CollisionAABB nudged = box;
    // The right side moves to 0.35 + 1.0 = 1.35, still short of the fat box's side at 0.3 + 1.1 =
    // 1.4.
    nudged.center.x += 0.05f;  // still inside the fat box
    ASSERT_TRUE(collider.Collide(cache, nudged, &m.model));
    EXPECT_TRUE(collider.GetTemporalHit());
    EXPECT_EQ(collider.GetNbVolumeBoxTests(), 0u);
    EXPECT_EQ(Listed(cache), list);

    // The nudges add up: the right side is now at 0.45 + 1.0 = 1.45, past 1.4. A hit does not
    // recentre the fat box, so the distance counts from the last full query.
    nudged.center.x += 0.1f;  // out of the fat box
    ASSERT_TRUE(collider.Collide(cache, nudged, &m.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_GT(collider.GetNbVolumeBoxTests(), 0u);
}

TEST(VolumeCollider, FirstContactCoherenceRetestsThePreviousTriangle)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 300, 16);
    ASSERT_TRUE(m.Build());
    // The centroid of triangle 40 guarantees at least one contact for both colliders, so the first
    // queries cannot come back empty.
    const glm::vec3 centre = (m.Vertex(40, 0) + m.Vertex(40, 1) + m.Vertex(40, 2)) / 3.0f;

    SphereCache cache;
    SphereCollider collider;
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(true);
    ASSERT_TRUE(collider.Collide(cache, Sphere{centre, 0.5f}, &m.model));
    ASSERT_TRUE(collider.GetContactStatus());
    ASSERT_EQ(cache.touchedPrimitives.GetNbEntries(), 1u);
    // This need not be triangle 40, since the first contact found may be a neighbour. The test
    // requires only that the repeat returns the same one.
    const uint32_t previous = cache.touchedPrimitives[0];

    ASSERT_TRUE(collider.Collide(cache, Sphere{centre, 0.5f}, &m.model));
    EXPECT_TRUE(collider.GetTemporalHit());
    // One triangle test and no box test show that the repeat was settled by the remembered
    // triangle without entering the tree.
    EXPECT_EQ(collider.GetNbVolumeTriangleTests(), 1u);
    EXPECT_EQ(collider.GetNbVolumeBoxTests(), 0u);
    ASSERT_EQ(cache.touchedPrimitives.GetNbEntries(), 1u);
    EXPECT_EQ(cache.touchedPrimitives[0], previous);

    // Far away: the retest misses and a full query finds nothing.
    ASSERT_TRUE(collider.Collide(cache, Sphere{glm::vec3(50.0f), 0.5f}, &m.model));
    EXPECT_FALSE(collider.GetContactStatus());
    // The failed retest must also remove the old entry, or the list would still name a triangle
    // that is out of reach.
    EXPECT_EQ(cache.touchedPrimitives.GetNbEntries(), 0u);

    // The box collider does the same.
    AABBCache boxCache;
    AABBCollider box;
    box.SetFirstContact(true);
    box.SetTemporalCoherence(true);
    CollisionAABB query;
    query.center = centre;
    query.extents = glm::vec3(0.3f);
    ASSERT_TRUE(box.Collide(boxCache, query, &m.model));
    ASSERT_TRUE(box.GetContactStatus());
    ASSERT_TRUE(box.Collide(boxCache, query, &m.model));
    EXPECT_TRUE(box.GetTemporalHit());
    EXPECT_EQ(box.GetNbVolumeTriangleTests(), 1u);
}

// A list left by a larger mesh names triangles the next mesh does not have;
// retesting them would read outside that mesh.
TEST(VolumeCollider, FirstContactCoherenceIgnoresAnotherMeshsTriangles)
{
    MeshModel big, small;
    ColliderTest::AddSoup(big, 2000, 17);
    ColliderTest::AddCube(small);
    ASSERT_TRUE(big.Build());
    ASSERT_TRUE(small.Build());
    SphereCache cache;
    // The stale index is planted by hand; the big mesh itself is never queried. It lies far beyond
    // the cube's triangles.
    cache.touchedPrimitives.Add(1500);
    SphereCollider collider;
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(true);
    // The sphere sits on the cube's face at x = 1, so a contact has to be found by a full query
    // and cannot come from the planted entry.
    ASSERT_TRUE(collider.Collide(cache, Sphere{glm::vec3(1.0f, 0.0f, 0.0f), 0.1f}, &small.model));
    EXPECT_TRUE(collider.GetContactStatus());
    EXPECT_FALSE(collider.GetTemporalHit());
    ASSERT_EQ(cache.touchedPrimitives.GetNbEntries(), 1u);
    EXPECT_LT(cache.touchedPrimitives[0], small.NbTriangles());
}

// A query that rewrites the list without the fat volume (here: a one-triangle
// model) must not leave the list to answer for the model the cache named.
TEST(VolumeCollider, AListRewrittenElsewhereNoLongerAnswersForTheFatVolume)
{
    MeshModel mesh, single;
    ColliderTest::AddCube(mesh);
    single.AddTriangle(glm::vec3(50, 50, 50), glm::vec3(51, 50, 50), glm::vec3(50, 51, 50));
    ASSERT_TRUE(mesh.Build());
    ASSERT_TRUE(single.Build());

    SphereCache cache;
    SphereCollider collider;
    // Coherence without first contact is the mode in which a whole cached list stands in for a
    // query, so a stale list would be returned as the answer.
    collider.SetTemporalCoherence(true);
    const Sphere away{glm::vec3(0.0f), 0.5f};  // inside the cube, touching nothing
    ASSERT_TRUE(collider.Collide(cache, away, &mesh.model));
    EXPECT_FALSE(collider.GetContactStatus());
    ASSERT_TRUE(collider.Collide(cache, Sphere{glm::vec3(50.2f, 50.2f, 50.0f), 0.5f}, &single.model));
    EXPECT_TRUE(collider.GetContactStatus());
    // Clearing the model is what cuts the link between the list and the fat volume. With the cube
    // still named here, the next query would match it and return the single triangle as a contact.
    EXPECT_EQ(cache.model, nullptr);
    ASSERT_TRUE(collider.Collide(cache, away, &mesh.model));
    EXPECT_FALSE(collider.GetContactStatus());
    EXPECT_FALSE(collider.GetTemporalHit());

    // The same for the box cache, and for a plain query in between.
    AABBCache boxCache;
    AABBCollider box;
    box.SetTemporalCoherence(true);
    CollisionAABB inside;
    inside.extents = glm::vec3(0.5f);
    CollisionAABB onFace;
    onFace.center = glm::vec3(1.0f, 0.0f, 0.0f);
    // This box spans x from 0.9 to 1.1 and so crosses the cube's face at x = 1, while the inside
    // box reaches only 0.5 and touches nothing.
    onFace.extents = glm::vec3(0.1f);
    ASSERT_TRUE(box.Collide(boxCache, inside, &mesh.model));
    EXPECT_FALSE(box.GetContactStatus());
    // A collider without coherence, using the same cache and the same mesh. Comparing models alone
    // would not notice that it replaced the list.
    AABBCollider plain;
    ASSERT_TRUE(plain.Collide(boxCache, onFace, &mesh.model));
    EXPECT_TRUE(plain.GetContactStatus());
    ASSERT_TRUE(box.Collide(boxCache, inside, &mesh.model));
    // The contacts found on the face must not be passed off as the answer for the inside box.
    EXPECT_FALSE(box.GetContactStatus());
}

// A one-triangle model still needs a position check when triangle tests are switched off: the near
// volume reports contact and the far one does not, so the lone triangle is not simply accepted.
TEST(VolumeCollider, OneTriangleWithTriangleTestsSkipped)
{
    MeshModel m;
    m.AddTriangle(glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0));
    ASSERT_TRUE(m.Build());
    SphereCache sphereCache;
    SphereCollider sphere;
    sphere.SetPrimitiveTests(false);
    ASSERT_TRUE(sphere.Collide(sphereCache, Sphere{glm::vec3(0.2f, 0.2f, 0.1f), 0.2f}, &m.model));
    EXPECT_TRUE(sphere.GetContactStatus());
    ASSERT_TRUE(sphere.Collide(sphereCache, Sphere{glm::vec3(5.0f), 0.2f}, &m.model));
    EXPECT_FALSE(sphere.GetContactStatus());

    AABBCache boxCache;
    AABBCollider box;
    box.SetPrimitiveTests(false);
    CollisionAABB query;
    query.center = glm::vec3(0.2f, 0.2f, 0.0f);
    query.extents = glm::vec3(0.1f);
    ASSERT_TRUE(box.Collide(boxCache, query, &m.model));
    EXPECT_TRUE(box.GetContactStatus());
    // Only the centre moves; the extents of 0.1 stay, so the changed answer is due to position
    // alone.
    query.center = glm::vec3(5.0f);
    ASSERT_TRUE(box.Collide(boxCache, query, &m.model));
    EXPECT_FALSE(box.GetContactStatus());
}

} // namespace
