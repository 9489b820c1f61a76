/*
 * Checks ray and segment queries against triangle meshes by comparing what the collider reports
 * with a brute-force triangle test, with a moved copy of the mesh, or with answers worked out by
 * hand. Tests add geometry to a mesh model, call Build, set up a collider and then call Collide;
 * hits come back through a callback that appends them to a log, while counts and contact status
 * are read from the collider. Random cases use fixed seeds, and several tests repeat over the
 * available tree kinds because the answer must not depend on the tree. The later tests cover the
 * watertight rule, where the parity of the hit count decides inside from outside.
 */
#include "ColliderTestMeshes.h"

#include "collision/RayCollider.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace Collision;
using ColliderTest::MeshModel;
using ColliderTest::TreeKind;
using ColliderTest::TreeKinds;

namespace {

// Collects hits through the collider's plain function callback, with the log itself travelling as
// the void pointer. Faces() drops order and duplicates, so a test that cares about a triangle
// being reported twice must look at hits or at the collider's own count.
struct HitLog {
    std::vector<CollisionFace> hits;
    static void Record(const CollisionFace& hit, void* user) { static_cast<HitLog*>(user)->hits.push_back(hit); }
    std::set<uint32_t> Faces() const
    {
        std::set<uint32_t> faces;
        for (const auto& h : hits)
            faces.insert(h.faceIndex);
        return faces;
    }
};

// A collider that reports every hit into `log`.
void LogAllHits(RayCollider& collider, HitLog& log, bool culling = false)
{
    // Culling starts switched on in a new collider, so it has to be set here even when the caller
    // wants it off.
    collider.SetCulling(culling);
    collider.SetHitCallback(&HitLog::Record);
    // The collider is handed the log's address, so the log must still exist whenever Collide is
    // called.
    collider.SetUserData(&log);
}

// The triangle in the plane z = 0 used by the single-triangle cases.
void AddUnitTriangle(MeshModel& m, float z = 0.0f)
{
    // The vertex order gives a normal along +z, which the culling cases rely on. A point (x, y) is
    // inside when x > 0, y > 0 and x + y < 1, so the (0.2, 0.2) used by many rays is well clear of
    // the edges.
    m.AddTriangle(glm::vec3(0, 0, z), glm::vec3(1, 0, z), glm::vec3(0, 1, z));
}

// Carries just the tree kind; each TEST_P on it runs once per entry of TreeKinds and passes
// GetParam() to Build.
class RayColliderKinds : public ::testing::TestWithParam<TreeKind> {};

// Random rays and segments against random soups: the walk reports exactly
// the triangles a plain per-triangle test hits, with the same distances.
TEST_P(RayColliderKinds, AgreesWithBruteForce)
{
    // Fixed seeds make a failure repeatable with the same toolchain. The standard leaves the
    // distributions' exact output to the library, so no expectation may depend on particular
    // random values.
    for (uint32_t seed : {1u, 2u, 3u}) {
        MeshModel m;
        ColliderTest::AddSoup(m, 400, seed);
        ASSERT_TRUE(m.Build(GetParam()));
        std::mt19937 rng(seed * 77);
        std::uniform_real_distribution<float> pos(-8.0f, 8.0f), dir(-1.0f, 1.0f), len(0.5f, 12.0f);
        int totalHits = 0;
        for (int r = 0; r < 300; ++r) {
            const glm::vec3 origin(pos(rng), pos(rng), pos(rng));
            glm::vec3 direction(dir(rng), dir(rng), dir(rng));
            // Even rays are aimed and every third ray is a segment, so the two choices mix: r = 0
            // is an aimed segment, r = 2 an aimed full ray, r = 3 an unaimed segment and r = 1 an
            // unaimed full ray.
            if (r % 2 == 0) {
                // Aimed near a triangle's centre, so that most rays hit.
                const uint32_t t = rng() % m.NbTriangles();
                const glm::vec3 centre = (m.Vertex(t, 0) + m.Vertex(t, 1) + m.Vertex(t, 2)) / 3.0f;
                // The direction is left unnormalised, so the target lies near t = 1 and distances
                // count in multiples of its length. A segment with maxDistance 0.5 therefore stops
                // about halfway to the triangle it was aimed at.
                direction = centre + 0.3f * direction - origin;
            }
            const bool segment = r % 3 == 0;
            const float maxDistance = segment ? len(rng) : FLT_MAX;

            HitLog log;
            RayCollider collider;
            LogAllHits(collider, log);
            collider.SetMaxDistance(maxDistance);
            ASSERT_TRUE(collider.Collide(Ray{origin, direction}, &m.model));

            std::set<uint32_t> expected;
            // Builds the reference answer without any tree. The bound is strict, as in the
            // collider: a hit at exactly maxDistance does not count.
            for (uint32_t t = 0; t < m.NbTriangles(); ++t) {
                double distance;
                if (ColliderTest::BruteRayTriangle(origin, direction, m.Vertex(t, 0), m.Vertex(t, 1), m.Vertex(t, 2),
                                                   distance) &&
                    distance < maxDistance)
                    expected.insert(t);
            }
            EXPECT_EQ(log.Faces(), expected) << "ray " << r;
            // Compares a raw count with the size of a set, so a triangle reported twice fails here
            // although Faces() would hide it.
            EXPECT_EQ(collider.GetNbIntersections(), expected.size());
            EXPECT_EQ(collider.GetContactStatus(), !expected.empty());
            // A walk that visits a triangle more than once could exceed this bound; a plain loop
            // over the mesh would just reach it.
            EXPECT_LE(collider.GetNbRayTriangleTests(), m.NbTriangles());
            for (const auto& hit : log.hits) {
                // The reported point lies on the ray and on the triangle.
                const glm::vec3 onRay = origin + hit.distance * direction;
                // The weights are 1 - u - v for the first vertex, u for the second and v for the
                // third. Rebuilding the point both ways ties distance, u, v and faceIndex
                // together, so an error in one of them shows up as a gap.
                const glm::vec3 onTriangle = (1.0f - hit.u - hit.v) * m.Vertex(hit.faceIndex, 0) +
                                             hit.u * m.Vertex(hit.faceIndex, 1) + hit.v * m.Vertex(hit.faceIndex, 2);
                EXPECT_LT(glm::length(onRay - onTriangle), 1e-3f);
            }
            totalHits += int(expected.size());

            // First contact: one hit exactly when there is any.
            HitLog firstLog;
            // A fresh collider keeps the settings and results of the full query out of the
            // first-contact one.
            RayCollider first;
            LogAllHits(first, firstLog);
            first.SetFirstContact(true);
            first.SetMaxDistance(maxDistance);
            ASSERT_TRUE(first.Collide(Ray{origin, direction}, &m.model));
            EXPECT_EQ(firstLog.hits.size(), expected.empty() ? 0u : 1u);
            if (!firstLog.hits.empty()) {
                // First contact may stop at whichever triangle the walk meets first, not
                // necessarily the nearest, so the test asks just for membership in the full
                // answer.
                EXPECT_TRUE(expected.count(firstLog.hits[0].faceIndex));
            }
        }
        // Guards against an empty success: if the rays missed everything, the comparisons above
        // would still pass. Half of the 300 rays are aimed, hence a threshold of 150.
        EXPECT_GT(totalHits, 150);  // the rays do meet the soup
    }
}

// A model placed by a rigid world matrix answers a world ray like the same
// mesh moved into place answers it directly.
TEST_P(RayColliderKinds, WorldMatrixMatchesMovedMesh)
{
    glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -2.0f, 5.0f));
    // glm::rotate multiplies on the right, so a point is first rotated about the origin and then
    // translated. The result has no scale, which keeps distances along the ray equal in both
    // spaces.
    world = glm::rotate(world, 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, -0.5f)));

    MeshModel local, moved;
    ColliderTest::AddSoup(local, 200, 9);
    // The vertex array is flat, three floats per vertex, and w = 1 makes the translation apply.
    for (size_t i = 0; i < local.vertices.size(); i += 3) {
        const glm::vec4 p = world * glm::vec4(local.vertices[i], local.vertices[i + 1], local.vertices[i + 2], 1.0f);
        moved.AddVertex(glm::vec3(p));
    }
    // Sharing the index list gives both models the same triangle numbering, without which the face
    // sets below could not be compared.
    moved.indices = local.indices;
    ASSERT_TRUE(local.Build(GetParam()));
    ASSERT_TRUE(moved.Build(GetParam()));

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-6.0f, 6.0f), dir(-1.0f, 1.0f);
    for (int r = 0; r < 200; ++r) {
        // The origins are shifted by the same translation as the mesh, so the rays start around
        // the placed soup rather than around the world origin.
        const Ray ray{glm::vec3(pos(rng), pos(rng), pos(rng)) + glm::vec3(3.0f, -2.0f, 5.0f),
                      glm::vec3(dir(rng), dir(rng), dir(rng))};
        HitLog placedLog, movedLog;
        RayCollider placed, direct;
        LogAllHits(placed, placedLog);
        LogAllHits(direct, movedLog);
        ASSERT_TRUE(placed.Collide(ray, &local.model, &world));
        ASSERT_TRUE(direct.Collide(ray, &moved.model));
        // Triangles grazed at an edge may go either way after rounding.
        std::set<uint32_t> a = placedLog.Faces(), b = movedLog.Faces();
        // Compares the number of faces, not which ones, and lets them differ by one grazed
        // triangle.
        EXPECT_LE(std::max(a.size(), b.size()) - std::min(a.size(), b.size()), 1u) << "ray " << r;
        if (a == b) {
            // Distances are compared only when the face sets match. That also guarantees that the
            // search below finds an entry, so the iterator can be dereferenced without a check
            // against end().
            for (size_t i = 0; i < placedLog.hits.size(); ++i) {
                const auto it = std::find_if(movedLog.hits.begin(), movedLog.hits.end(), [&](const CollisionFace& f) {
                    return f.faceIndex == placedLog.hits[i].faceIndex;
                });
                EXPECT_NEAR(placedLog.hits[i].distance, it->distance, 1e-3f);
            }
        }
    }
}

// The lambda turns the kind's name into the test's suffix. GoogleTest requires these names to be
// unique, non-empty and made of letters, digits or underscores, which constrains the names in
// TreeKinds.
INSTANTIATE_TEST_SUITE_P(AllKinds, RayColliderKinds, ::testing::ValuesIn(TreeKinds),
                         [](const ::testing::TestParamInfo<TreeKind>& info) { return std::string(info.param.name); });

TEST(RayCollider, InvertRigidMatrixUndoesThePlacement)
{
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, -4.0f, 2.0f));
    m = glm::rotate(m, 1.1f, glm::normalize(glm::vec3(0.3f, -1.0f, 0.6f)));
    const glm::mat4 product = InvertRigidMatrix(m) * m;
    // glm indexes by column and then row, so product[i][j] is row j of column i; the identity
    // looks the same either way.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product[i][j], i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
    const glm::mat4 inverse = InvertRigidMatrix(m);
    // The fourth entry of each column forms the bottom row, which must be exactly (0, 0, 0, 1) and
    // not merely close to it, hence the comparison without a tolerance.
    EXPECT_EQ(inverse[0][3], 0.0f);
    EXPECT_EQ(inverse[1][3], 0.0f);
    EXPECT_EQ(inverse[2][3], 0.0f);
    EXPECT_EQ(inverse[3][3], 1.0f);
}

TEST(RayCollider, ValidateSettingsReportsTheFirstProblem)
{
    // One combination of settings with the message expected for it; a null message means the
    // settings are accepted.
    struct Case {
        const char* name;
        float maxDistance;
        bool temporal, first, skip;
        const char* message;
    };
    // The rows fix the order of the checks: distance first, then temporal coherence without first
    // contact, then skipped triangle tests. "distance wins" breaks all three rules at once and
    // must still get the distance message. Zero is an accepted bound.
    const Case cases[] = {
        {"defaults", FLT_MAX, false, false, false, nullptr},
        {"temporal with first contact", FLT_MAX, true, true, false, nullptr},
        {"zero distance", 0.0f, false, false, false, nullptr},
        {"negative distance", -1.0f, false, false, false, "Higher distance bound must be positive!"},
        {"distance wins", -1.0f, true, false, true, "Higher distance bound must be positive!"},
        {"temporal alone", FLT_MAX, true, false, false, "Temporal coherence only works with First contact mode!"},
        {"temporal before skip", 10.0f, true, false, true, "Temporal coherence only works with First contact mode!"},
        {"skip", FLT_MAX, false, true, true, "SkipPrimitiveTests not possible for RayCollider ! (not implemented)"},
    };
    for (const Case& c : cases) {
        RayCollider collider;
        collider.SetMaxDistance(c.maxDistance);
        collider.SetTemporalCoherence(c.temporal);
        collider.SetFirstContact(c.first);
        // The setter takes the opposite sense of the table's column: true means that triangle
        // tests are carried out.
        collider.SetPrimitiveTests(!c.skip);
        const char* message = collider.ValidateSettings();
        if (c.message)
            EXPECT_STREQ(message, c.message) << c.name;
        else
            EXPECT_EQ(message, nullptr) << c.name;
    }
}

TEST(RayCollider, DefaultsAndRefusals)
{
    RayCollider collider;
    EXPECT_TRUE(collider.GetCulling());
    EXPECT_EQ(collider.GetMaxDistance(), FLT_MAX);
    EXPECT_EQ(collider.GetFlags(), 0u);

    const Ray ray{glm::vec3(0.2f, 0.2f, 1.0f), glm::vec3(0, 0, -1)};
    // A null model and a model without a mesh are both refused through the return value, which is
    // separate from a valid query that hits nothing.
    EXPECT_FALSE(collider.Collide(ray, nullptr));
    Model unbuilt;  // no mesh description
    EXPECT_FALSE(collider.Collide(ray, &unbuilt));

    MeshModel m;
    ColliderTest::AddSoup(m, 20, 4);
    // Makes sure the ray has something to hit whatever the soup looks like: it travels along -z
    // onto a face whose normal is +z, so it counts even with the default culling.
    AddUnitTriangle(m);
    ASSERT_TRUE(m.Build());
    ASSERT_TRUE(collider.Collide(ray, &m.model));
    EXPECT_TRUE(collider.GetContactStatus());
    // A negative bound has no meaning: refused, and no stale result is left.
    collider.SetMaxDistance(-1.0f);
    EXPECT_FALSE(collider.Collide(ray, &m.model));
    EXPECT_FALSE(collider.GetContactStatus());
    EXPECT_EQ(collider.GetNbIntersections(), 0u);
}

// The triangle test on its own, through a one-triangle model (no tree).
TEST(RayCollider, TriangleTestCases)
{
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        bool culling;
        bool hit;
        // Counted in lengths of the direction, not in world units: from z = 2 along (0, 0, -2) the
        // plane z = 0 is at t = 1. Read only when hit is true.
        float distance;
    };
    // The unit triangle at z = 0 has its normal (B - A) x (C - A) along +z.
    const Case cases[] = {
        {"front face", {0.2f, 0.2f, 2.0f}, {0, 0, -1}, true, true, 2.0f},
        {"back face culled", {0.2f, 0.2f, -2.0f}, {0, 0, 1}, true, false, 0},
        {"back face without culling", {0.2f, 0.2f, -2.0f}, {0, 0, 1}, false, true, 2.0f},
        {"behind the origin", {0.2f, 0.2f, -2.0f}, {0, 0, -1}, false, false, 0},
        {"zero direction", {0.2f, 0.2f, 0.0f}, {0, 0, 0}, false, false, 0},
        {"edge-on, culling", {-1.0f, 0.2f, 0.0f}, {1, 0, 0}, true, false, 0},
        {"edge-on, no culling", {-1.0f, 0.2f, 0.0f}, {1, 0, 0}, false, false, 0},
        {"vertex A is inclusive", {0.0f, 0.0f, 1.0f}, {0, 0, -1}, false, true, 1.0f},
        {"edge BC is inclusive", {0.5f, 0.5f, 1.0f}, {0, 0, -1}, false, true, 1.0f},
        {"origin on the triangle", {0.2f, 0.2f, 0.0f}, {0, 0, -1}, false, true, 0.0f},
        {"just outside", {0.5f, 0.5001f, 1.0f}, {0, 0, -1}, false, false, 0},
        {"long direction halves t", {0.2f, 0.2f, 2.0f}, {0, 0, -2}, true, true, 1.0f},
        // A back face's edges and vertices are as inclusive as a front face's.
        {"back face, vertex A", {0.0f, 0.0f, -1.0f}, {0, 0, 1}, false, true, 1.0f},
        {"back face, edge AB", {0.5f, 0.0f, -1.0f}, {0, 0, 1}, false, true, 1.0f},
        {"back face, edge AC", {0.0f, 0.5f, -1.0f}, {0, 0, 1}, false, true, 1.0f},
        {"back face, edge BC", {0.5f, 0.5f, -1.0f}, {0, 0, 1}, false, true, 1.0f},
        {"back face, origin on it", {0.2f, 0.2f, 0.0f}, {0, 0, 1}, false, true, 0.0f},
    };
    MeshModel m;
    AddUnitTriangle(m);
    ASSERT_TRUE(m.Build());
    // Confirms that the query takes the path without a tree, so the results below come from the
    // triangle test alone.
    ASSERT_TRUE(m.model.HasSingleNode());
    for (const Case& c : cases) {
        HitLog log;
        RayCollider collider;
        LogAllHits(collider, log, c.culling);
        ASSERT_TRUE(collider.Collide(Ray{c.origin, c.direction}, &m.model)) << c.name;
        EXPECT_EQ(collider.GetContactStatus(), c.hit) << c.name;
        // The test is counted on misses too, including culled faces and the zero direction.
        EXPECT_EQ(collider.GetNbRayTriangleTests(), 1u) << c.name;
        // Must be an ASSERT, because the next step reads the first element of the log.
        ASSERT_EQ(log.hits.size(), c.hit ? 1u : 0u) << c.name;
        if (c.hit) {
            EXPECT_FLOAT_EQ(log.hits[0].distance, c.distance) << c.name;
        }
    }
}

TEST(RayCollider, RaysWithNaNOrInfinityHitNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Ray rays[] = {
        {{nan, 0.2f, 1.0f}, {0, 0, -1}},
        {{0.2f, 0.2f, 1.0f}, {0, nan, -1}},
        {{0.2f, 0.2f, 1.0f}, {0, 0, -inf}},
        {{0.2f, 0.2f, inf}, {0, 0, -1}},
    };
    // One triangle exercises the path without a tree, and two triangles exercise the walk, where
    // NaN and infinity also pass through the box tests.
    MeshModel single, pair;
    AddUnitTriangle(single);
    AddUnitTriangle(pair);
    AddUnitTriangle(pair, -1.0f);
    ASSERT_TRUE(single.Build());
    ASSERT_TRUE(pair.Build());
    for (const Ray& ray : rays) {
        for (const Model* model : {&single.model, &pair.model}) {
            for (bool culling : {true, false}) {
                for (bool watertight : {false, true}) {
                    HitLog log;
                    RayCollider collider;
                    LogAllHits(collider, log, culling);
                    collider.SetWatertight(watertight);
                    // The return value is deliberately not checked: refusing such a ray and
                    // accepting it without hits both satisfy the test.
                    collider.Collide(ray, model);
                    EXPECT_TRUE(log.hits.empty()) << culling << watertight;
                }
            }
        }
    }
}

TEST(RayCollider, BarycentricCoordinatesFollowTheMeshOrder)
{
    MeshModel m;
    // The edges have different lengths and the target has u different from v, so swapped
    // coordinates or a reordered vertex would change the result.
    m.AddTriangle(glm::vec3(1, 1, 0), glm::vec3(3, 1, 0), glm::vec3(1, 5, 0));
    ASSERT_TRUE(m.Build());
    HitLog log;
    RayCollider collider;
    LogAllHits(collider, log);
    // (1 - u - v) A + u B + v C with u = 0.25, v = 0.5: (1.5, 3, 0).
    ASSERT_TRUE(collider.Collide(Ray{glm::vec3(1.5f, 3.0f, 4.0f), glm::vec3(0, 0, -1)}, &m.model));
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_NEAR(log.hits[0].u, 0.25f, 1e-6f);
    EXPECT_NEAR(log.hits[0].v, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(log.hits[0].distance, 4.0f);
    EXPECT_EQ(log.hits[0].faceIndex, 0u);
}

// From the cube's centre straight at a face's centre, the ray meets the face
// exactly on the diagonal its two triangles share, from their back side.
TEST(RayCollider, BackFacesSharingAnEdgeDoNotLeak)
{
    MeshModel m;
    ColliderTest::AddCube(m);
    ASSERT_TRUE(m.Build());
    // The directions reach face centres, a corner (1, 1, 1) and the middle of a cube edge (-1, 1,
    // 0). Each leaves the cube at t = 1 because its largest component is 1. Neighbouring triangles
    // may both report the shared point, so the number of hits is left open.
    for (const glm::vec3& direction : {glm::vec3(0, 0, 1), glm::vec3(1, 0, 0), glm::vec3(0, -1, 0),
                                       glm::vec3(1, 1, 1), glm::vec3(-1, 1, 0)}) {
        HitLog log;
        RayCollider collider;
        LogAllHits(collider, log);
        ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.0f), direction}, &m.model));
        EXPECT_TRUE(collider.GetContactStatus()) << direction.x << "," << direction.y << "," << direction.z;
        for (const auto& hit : log.hits)
            EXPECT_FLOAT_EQ(hit.distance, 1.0f);
    }
}

TEST(RayCollider, CullingInsideAClosedMesh)
{
    MeshModel m;
    ColliderTest::AddCube(m);
    ASSERT_TRUE(m.Build());
    // From x = 0.1 the face x = 1 is 0.9 away. With y = 0.3 and z = 0.2 the ray stays off both
    // diagonals of that face, so exactly one triangle can be hit.
    const Ray ray{glm::vec3(0.1f, 0.3f, 0.2f), glm::vec3(1, 0, 0)};

    HitLog culled;
    RayCollider collider;
    LogAllHits(collider, culled, true);
    ASSERT_TRUE(collider.Collide(ray, &m.model));
    // The cube's triangles face outwards, so a ray leaving from inside meets a back face, which
    // culling discards.
    EXPECT_FALSE(collider.GetContactStatus());

    HitLog both;
    RayCollider open;
    LogAllHits(open, both, false);
    ASSERT_TRUE(open.Collide(ray, &m.model));
    ASSERT_EQ(both.hits.size(), 1u);
    EXPECT_FLOAT_EQ(both.hits[0].distance, 0.9f);
    EXPECT_GE(both.hits[0].faceIndex, 10u);  // a triangle of the face x = +1
}

TEST(RayCollider, SegmentKeepsOnlyHitsBelowItsLength)
{
    // Two triangles, so the walk (not the single-triangle path) decides.
    for (const TreeKind& kind : TreeKinds) {
        MeshModel m;
        AddUnitTriangle(m, 0.0f);
        AddUnitTriangle(m, -5.0f);
        ASSERT_TRUE(m.Build(kind));
        // The bound is exclusive: at 10 and just below it the triangle at t = 10 is left out, and
        // at 15 the near triangle counts while the one at t = 15 does not.
        for (float length : {10.0f, std::nextafter(10.0f, 0.0f), 15.0f}) {
            HitLog log;
            RayCollider collider;
            LogAllHits(collider, log);
            collider.SetMaxDistance(length);
            ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.2f, 0.2f, 10.0f), glm::vec3(0, 0, -1)}, &m.model));
            // The first triangle is at t = 10, the second at t = 15.
            const std::set<uint32_t> expected = length > 10.0f ? std::set<uint32_t>{0} : std::set<uint32_t>{};
            EXPECT_EQ(log.Faces(), expected) << kind.name << " length " << length;
        }
        // A segment that stops short never reaches the far triangle.
        HitLog log;
        RayCollider collider;
        LogAllHits(collider, log);
        collider.SetMaxDistance(1.0f);
        // From z = 0.5 the near triangle is at t = 0.5 and the far one at t = 5.5, beyond the
        // bound of 1.
        ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.2f, 0.2f, 0.5f), glm::vec3(0, 0, -1)}, &m.model));
        EXPECT_EQ(log.Faces(), std::set<uint32_t>{0}) << kind.name;
    }
    // The single-triangle path applies the same rule.
    MeshModel single;
    AddUnitTriangle(single);
    ASSERT_TRUE(single.Build());
    RayCollider collider;
    // The hit is at t = 10, so a bound of 10 excludes it and 10.5 lets it in.
    collider.SetMaxDistance(10.0f);
    ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.2f, 0.2f, 10.0f), glm::vec3(0, 0, -1)}, &single.model));
    EXPECT_FALSE(collider.GetContactStatus());
    collider.SetMaxDistance(10.5f);
    ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.2f, 0.2f, 10.0f), glm::vec3(0, 0, -1)}, &single.model));
    EXPECT_TRUE(collider.GetContactStatus());
}

TEST(RayCollider, TemporalCoherenceRetriesTheCachedFace)
{
    MeshModel m;
    ColliderTest::AddSoup(m, 300, 11);
    ASSERT_TRUE(m.Build());
    RayCollider collider;
    // Temporal coherence is valid only together with first contact, so both are set.
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(true);
    // The cache belongs to the caller and works both ways: Collide reads it as the face to try
    // first and stores the face it hit. The starting value means there is nothing to try.
    uint32_t cache = EmptyFaceCache;

    // Aim at the centre of triangle 17 so the first query surely hits something.
    const glm::vec3 centre = (m.Vertex(17, 0) + m.Vertex(17, 1) + m.Vertex(17, 2)) / 3.0f;
    const Ray ray{centre + glm::vec3(0, 0, 20), glm::vec3(0, 0, -1)};
    ASSERT_TRUE(collider.Collide(ray, &m.model, nullptr, &cache));
    ASSERT_TRUE(collider.GetContactStatus());
    EXPECT_FALSE(collider.GetTemporalHit());
    ASSERT_NE(cache, EmptyFaceCache);
    // Taken from the query rather than assumed to be 17, since another triangle on the same line
    // may be found first.
    const uint32_t face = cache;

    ASSERT_TRUE(collider.Collide(ray, &m.model, nullptr, &cache));
    EXPECT_TRUE(collider.GetContactStatus());
    EXPECT_TRUE(collider.GetTemporalHit());
    // One triangle test and no box test show that the cached face answered the query before any
    // walk began.
    EXPECT_EQ(collider.GetNbRayTriangleTests(), 1u);
    EXPECT_EQ(collider.GetNbRayBoxTests(), 0u);
    EXPECT_EQ(cache, face);

    // A miss leaves the cache alone; a cache from a larger mesh is ignored.
    const Ray away{glm::vec3(100, 100, 100), glm::vec3(0, 0, 1)};
    ASSERT_TRUE(collider.Collide(away, &m.model, nullptr, &cache));
    EXPECT_FALSE(collider.GetContactStatus());
    EXPECT_EQ(cache, face);
    // An index past the end of the mesh must not be used to fetch a triangle. The query falls back
    // to the walk, reports no temporal hit and replaces the value with a valid face.
    cache = 1000000;
    ASSERT_TRUE(collider.Collide(ray, &m.model, nullptr, &cache));
    EXPECT_TRUE(collider.GetContactStatus());
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_LT(cache, m.NbTriangles());
}

TEST(RayCollider, SkippingTriangleTestsOnOneTriangleStillTestsIt)
{
    MeshModel m;
    AddUnitTriangle(m);
    ASSERT_TRUE(m.Build());
    RayCollider collider;
    collider.SetPrimitiveTests(false);
    ASSERT_TRUE(collider.Collide(Ray{glm::vec3(0.2f, 0.2f, 1.0f), glm::vec3(0, 0, -1)}, &m.model));
    EXPECT_TRUE(collider.GetContactStatus());
    // At (2, 2) the ray passes outside the triangle, since x + y = 4 is above 1, so reporting a
    // hit without testing would fail here.
    ASSERT_TRUE(collider.Collide(Ray{glm::vec3(2.0f, 2.0f, 1.0f), glm::vec3(0, 0, -1)}, &m.model));
    EXPECT_FALSE(collider.GetContactStatus());
}

// --- The watertight rule -----------------------------------------------------

uint32_t WatertightCount(const Model& model, const glm::vec3& origin, const glm::vec3& direction)
{
    RayCollider collider;
    collider.SetCulling(false);
    collider.SetWatertight(true);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(collider.Collide(Ray{origin, direction}, &model));
    return collider.GetNbIntersections();
}

TEST(RayCollider, WatertightCountsSharedEdgesByCrossing)
{
    // Two triangles over the edge x = 0 (y from -1 to 1): on opposite sides
    // (the surface is crossed there) or folded onto the same side (grazed).
    struct Case {
        const char* name;
        glm::vec3 farVertex;  // the second triangle's third vertex
        bool crossing;
    };
    const Case cases[] = {
        {"flat", {-1, 0, 0}, true},
        {"bent", {-1, 0, -1}, true},
        {"folded", {1, 0, -1}, false},
    };
    for (const Case& c : cases) {
        for (const TreeKind& kind : TreeKinds) {
            MeshModel m;
            // The two triangles name the shared edge in opposite directions, as neighbours with
            // consistent winding do. The first one reaches towards x = 1, so a far vertex at x =
            // -1 lies across the edge and one at x = 1 is folded back.
            m.AddTriangle(glm::vec3(0, -1, 0), glm::vec3(0, 1, 0), glm::vec3(1, 0, 1));
            m.AddTriangle(glm::vec3(0, 1, 0), glm::vec3(0, -1, 0), c.farVertex);
            ASSERT_TRUE(m.Build(kind));
            for (float y : {0.3f, -0.7f, 0.0f}) {
                for (float dz : {1.0f, -1.0f}) {
                    // x = 0 puts the ray exactly on the shared edge, and starting at -5 * dz makes
                    // it run towards the surface from either side.
                    const glm::vec3 origin(0.0f, y, -5.0f * dz);
                    const uint32_t count = WatertightCount(m.model, origin, glm::vec3(0, 0, dz));
                    // A crossing must count once, neither twice for two triangles nor zero times.
                    // A graze may give 0 or 2, since both leave the parity unchanged.
                    if (c.crossing)
                        EXPECT_EQ(count, 1u) << c.name << " " << kind.name << " y " << y;
                    else
                        EXPECT_EQ(count % 2, 0u) << c.name << " " << kind.name << " y " << y;
                }
            }
        }
    }
}

TEST(RayCollider, WatertightCountsAVertexFanOnce)
{
    // Six triangles around the shared vertex (0, 0, 0), in the plane z = 0 or
    // raised into a cone; a ray through the vertex crosses the fan once.
    for (float apex : {0.0f, 0.5f}) {
        MeshModel m;
        const uint32_t centre = m.AddVertex(glm::vec3(0, 0, apex));
        std::vector<uint32_t> ring;
        // Ring vertices stand 60 degrees apart on the unit circle. The triangles refer to them and
        // to the centre by index, so neighbours share exactly the same coordinates.
        for (int i = 0; i < 6; ++i) {
            const float a = float(i) * 3.14159265f / 3.0f;
            ring.push_back(m.AddVertex(glm::vec3(std::cos(a), std::sin(a), 0.0f)));
        }
        for (int i = 0; i < 6; ++i)
            m.AddTriangle(centre, ring[i], ring[(i + 1) % 6]);
        ASSERT_TRUE(m.Build());
        // Starting three direction lengths before the apex makes the ray reach it at t = 3. The
        // slanted ray after this loop also arrives at t = 3, running above the fan edge on the -x
        // side.
        for (const glm::vec3 direction : {glm::vec3(0, 0, -1), glm::vec3(0, 0, 1)})
            EXPECT_EQ(WatertightCount(m.model, glm::vec3(0, 0, apex) - 3.0f * direction, direction), 1u) << apex;
        // Through the vertex along an edge of the fan's projection.
        EXPECT_EQ(WatertightCount(m.model, glm::vec3(-3, 0, apex + 3), glm::vec3(1, 0, -1)), 1u) << apex;
    }
    // The tip of a closed tetrahedron grazed from outside: an even count.
    MeshModel tetra;
    const uint32_t t0 = tetra.AddVertex({0, 0, 1}), t1 = tetra.AddVertex({1, 0, 0}), t2 = tetra.AddVertex({-1, 1, 0}),
                   t3 = tetra.AddVertex({-1, -1, 0});
    tetra.AddTriangle(t0, t1, t2);
    tetra.AddTriangle(t0, t2, t3);
    tetra.AddTriangle(t0, t3, t1);
    tetra.AddTriangle(t1, t3, t2);
    ASSERT_TRUE(tetra.Build());
    // The ray runs level at z = 1 and touches the solid at its tip alone, so 0 and 2 are both
    // acceptable.
    EXPECT_EQ(WatertightCount(tetra.model, glm::vec3(-3, 0, 1), glm::vec3(1, 0, 0)) % 2, 0u);
    // Entered through the tip, left through the base: two.
    EXPECT_EQ(WatertightCount(tetra.model, glm::vec3(0, 0, 3), glm::vec3(0, 0, -1)), 2u);
}

// A closed cube of grid faces, and rays that run exactly through its grid
// vertices, grid edges, diagonals and the cube's own edges and corners: the
// parity of the count is the inside test.
TEST(RayCollider, WatertightParityOnAClosedMesh)
{
    for (const TreeKind& kind : TreeKinds) {
        MeshModel m;
        ColliderTest::AddGridCube(m, 4);
        ASSERT_TRUE(m.Build(kind));
        const glm::vec3 directions[] = {
            {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 1, 0}, {1, -1, 0}, {0, 1, 1}, {1, 1, 1}, {-1, 1, -1},
            {2, 1, 0}, {1, 0, 2}, {0.5f, 0.5f, 0},
        };
        int cases = 0;
        // Multiples of 0.25 are exact in float, so the rays really do meet edges and vertices
        // instead of passing close by. Steps -6 to 6 cover -1.5 to 1.5, giving origins on both
        // sides of the surface at +-1.
        for (int ix = -6; ix <= 6; ++ix)
            for (int iy = -6; iy <= 6; ++iy)
                for (int iz = -6; iz <= 6; ++iz) {
                    // Lattice points at multiples of 0.25 miss the surface only
                    // when no coordinate is exactly +-1.
                    const glm::vec3 origin(ix * 0.25f, iy * 0.25f, iz * 0.25f);
                    if (std::abs(ix) == 4 || std::abs(iy) == 4 || std::abs(iz) == 4)
                        continue;
                    // A ray leaving a closed surface from inside crosses it an odd number of
                    // times, and from outside an even number, zero included.
                    const bool inside = std::abs(ix) < 4 && std::abs(iy) < 4 && std::abs(iz) < 4;
                    for (const glm::vec3& d : directions) {
                        const uint32_t count = WatertightCount(m.model, origin, d);
                        ASSERT_EQ(count % 2, inside ? 1u : 0u)
                            << kind.name << " origin " << origin.x << "," << origin.y << "," << origin.z << " dir "
                            << d.x << "," << d.y << "," << d.z << " count " << count;
                        ++cases;
                    }
                }
        // Of 13 steps per axis 11 remain, so 11 * 11 * 11 origins times 12 directions give 15972
        // cases per tree kind. The check fails if the skipping above ever removes too many.
        EXPECT_GT(cases, 10000);
    }
}

TEST(RayCollider, WatertightAgreesWithBruteForceOffTheEdges)
{
    for (const TreeKind& kind : TreeKinds) {
        MeshModel m;
        ColliderTest::AddSoup(m, 400, 21);
        ASSERT_TRUE(m.Build(kind));
        std::mt19937 rng(8);
        std::uniform_real_distribution<float> pos(-8.0f, 8.0f), dir(-1.0f, 1.0f);
        for (int r = 0; r < 300; ++r) {
            // Random rays practically never meet an edge exactly, so the watertight rule has no
            // ties to settle and must match the plain triangle test.
            const glm::vec3 origin(pos(rng), pos(rng), pos(rng)), direction(dir(rng), dir(rng), dir(rng));
            HitLog log;
            RayCollider collider;
            LogAllHits(collider, log);
            collider.SetWatertight(true);
            collider.SetCulling(true);  // the rule sees both faces regardless
            ASSERT_TRUE(collider.Collide(Ray{origin, direction}, &m.model));
            std::set<uint32_t> expected;
            for (uint32_t t = 0; t < m.NbTriangles(); ++t) {
                double distance;
                // No bound is applied to the distance, because the collider keeps its default
                // maximum of FLT_MAX.
                if (ColliderTest::BruteRayTriangle(origin, direction, m.Vertex(t, 0), m.Vertex(t, 1), m.Vertex(t, 2),
                                                   distance))
                    expected.insert(t);
            }
            EXPECT_EQ(log.Faces(), expected) << kind.name << " ray " << r;
            for (const auto& hit : log.hits) {
                const glm::vec3 onRay = origin + hit.distance * direction;
                const glm::vec3 onTriangle = (1.0f - hit.u - hit.v) * m.Vertex(hit.faceIndex, 0) +
                                             hit.u * m.Vertex(hit.faceIndex, 1) + hit.v * m.Vertex(hit.faceIndex, 2);
                EXPECT_LT(glm::length(onRay - onTriangle), 1e-3f);
            }
        }
    }
}

TEST(RayCollider, WatertightZeroDirectionHitsNothing)
{
    MeshModel m;
    ColliderTest::AddCube(m);
    ASSERT_TRUE(m.Build());
    // The origin is inside the cube, where a real direction would give an odd count. The zero
    // direction must still be accepted by Collide, which the helper checks, and give no hits.
    EXPECT_EQ(WatertightCount(m.model, glm::vec3(0.1f, 0.2f, 0.3f), glm::vec3(0.0f)), 0u);
}

} // namespace
