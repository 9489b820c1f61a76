/*
 * Checks a mesh simplifier that works by collapsing edges, on small meshes built in memory: flat
 * grids, a boundary ring around one inner vertex, a tetrahedron, and spheres made by subdivision
 * or from voxels. For a whole run, a test fills Vertices() and Triangles(), calls Simplify with a
 * target triangle count, and then examines the same two lists, which are changed in place. The
 * results are judged by properties such as signed area, enclosed volume, edge pairing and the last
 * iteration reached. The remaining tests go below that loop, to the threshold, the border flags,
 * the plane quadrics and the cost of a single edge.
 */
#include "meshes/QuadricSimplifier.h"

#include "MarchingCubesTestSupport.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A flat open grid of n x n unit squares in the plane z = 0, two triangles
// each, wound counter-clockwise seen from +z.
QuadricSimplifier FlatGrid(int n)
{
    QuadricSimplifier simplifier;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            // Only x and y are set: the grid lies in z = 0 because a new SimplifierVertex starts
            // with zero coordinates.
            SimplifierVertex v;
            v.p[0] = static_cast<float>(x);
            v.p[1] = static_cast<float>(y);
            simplifier.Vertices().push_back(v);
        }
    // Matches the push order above, row by row with n + 1 vertices each: for n = 3, corner (1, 2)
    // is vertex 2 * 4 + 1 = 9. Change the loops and this formula together.
    auto id = [n](int x, int y) { return static_cast<int32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            SimplifierTriangle a, b;
            // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and run along it in
            // opposite directions, which keeps the winding consistent. The grid has 2 * n * n
            // triangles: 18 for n = 3, 200 for n = 10.
            a.v[0] = id(x, y), a.v[1] = id(x + 1, y), a.v[2] = id(x + 1, y + 1);
            b.v[0] = id(x, y), b.v[1] = id(x + 1, y + 1), b.v[2] = id(x, y + 1);
            simplifier.Triangles().push_back(a);
            simplifier.Triangles().push_back(b);
        }
    return simplifier;
}

// Takes the signed index that triangles store. The index is not range-checked, so it must belong
// to the current vertex list; compaction renumbers vertices.
glm::vec3 At(const QuadricSimplifier& s, int32_t v)
{
    const SimplifierVertex& vertex = s.Vertices()[static_cast<size_t>(v)];
    return glm::vec3(vertex.p[0], vertex.p[1], vertex.p[2]);
}

// A closed sphere: an icosahedron whose faces are split in four `levels`
// times, its vertices pushed out to the radius; outward winding.
QuadricSimplifier IcoSphere(int levels, float radius)
{
    // The golden ratio: with it, the twelve points below are the corners of a regular icosahedron,
    // all equally far from the origin.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<glm::vec3> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                     {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<glm::ivec3> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                     {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                     {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                     {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    // Each level turns one face into four, so four levels give 20 * 4^4 = 5120 faces. New points
    // stay on the flat faces until the projection after this loop.
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<int, int>, int> middles;
        const auto middle = [&](int a, int b) {
            // The two faces at an edge walk it in opposite directions, so the ends are sorted to
            // make both find the same middle. Two separate points there would leave a seam, and
            // UnpairedEdges would no longer return 0.
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            const auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            points.push_back((points[static_cast<size_t>(a)] + points[static_cast<size_t>(b)]) * 0.5f);
            return middles[key] = static_cast<int>(points.size()) - 1;
        };
        std::vector<glm::ivec3> split;
        for (const glm::ivec3& f : faces) {
            const int ab = middle(f.x, f.y), bc = middle(f.y, f.z), ca = middle(f.z, f.x);
            // Three corner triangles and the central one, each listed in the parent's turning
            // sense, so the outward winding survives every level.
            split.insert(split.end(), {{f.x, ab, ca}, {f.y, bc, ab}, {f.z, ca, bc}, {ab, bc, ca}});
        }
        faces = split;
    }
    QuadricSimplifier simplifier;
    for (const glm::vec3& p : points) {
        const glm::vec3 q = glm::normalize(p) * radius;
        SimplifierVertex v;
        v.p[0] = q.x, v.p[1] = q.y, v.p[2] = q.z;
        simplifier.Vertices().push_back(v);
    }
    for (const glm::ivec3& f : faces) {
        SimplifierTriangle tri;
        tri.v[0] = f.x, tri.v[1] = f.y, tri.v[2] = f.z;
        simplifier.Triangles().push_back(tri);
    }
    return simplifier;
}

// The volume a closed, outward-wound mesh encloses.
double EnclosedVolume(const QuadricSimplifier& s)
{
    // Adds the signed volumes of the tetrahedra between the origin and each triangle. The parts
    // outside the mesh cancel, so the origin need not lie inside, but only if the surface is
    // closed; inward winding would give a negative result.
    double volume = 0.0;
    for (const SimplifierTriangle& t : s.Triangles())
        volume += glm::dot(At(s, t.v[0]), glm::cross(At(s, t.v[1]), At(s, t.v[2]))) / 6.0;
    return volume;
}

// Directed edges that do not have exactly one opposite partner: 0 for a
// closed, consistently wound two-manifold surface.
int UnpairedEdges(const QuadricSimplifier& s)
{
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (const SimplifierTriangle& t : s.Triangles())
        for (int j = 0; j < 3; ++j)
            ++directed[{t.v[j], t.v[(j + 1) % 3]}];
    int unpaired = 0;
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        // Counts distinct directed edges, so an edge run twice in the same direction adds one, and
        // a lone triangle gives 3. The test against end() must come before back is dereferenced.
        unpaired += count != 1 || back == directed.end() || back->second != 1;
    }
    return unpaired;
}

TEST(QuadricSimplifierTest, ThresholdGrowsWithTheIteration)
{
    // Both figures fit 1e-9 * (iteration + 3)^7: 3^7 = 2187 and 8^7 = 2097152.
    EXPECT_NEAR(QuadricSimplifier::Threshold(0, 7.0), 2.187e-6, 1e-12);
    EXPECT_NEAR(QuadricSimplifier::Threshold(5, 7.0), 2.097152e-3, 1e-9);
}

TEST(QuadricSimplifierTest, ATargetAtOrAboveTheCountOnlyCompacts)
{
    QuadricSimplifier simplifier = FlatGrid(3);
    // An unused vertex goes with the compaction.
    SimplifierVertex unused;
    unused.p[0] = 50.0f;
    // Inserted at the front, the extra vertex shifts every index by one, so compaction has to
    // renumber the triangles as well as drop it: 17 vertices go in, 16 come out.
    simplifier.Vertices().insert(simplifier.Vertices().begin(), unused);
    for (SimplifierTriangle& t : simplifier.Triangles())
        for (int32_t& v : t.v)
            ++v;
    // The grid has exactly 18 triangles, so the target is already met and no iteration runs, which
    // -1 reports.
    simplifier.Simplify(18, 7.0, false);
    EXPECT_EQ(simplifier.GetLastIteration(), -1);
    EXPECT_EQ(simplifier.Triangles().size(), 18u);
    ASSERT_EQ(simplifier.Vertices().size(), 16u);
    EXPECT_EQ(At(simplifier, 0), glm::vec3(0.0f));
    // Corner (1, 0) was vertex 1, became 2 through the shift, and must be 1 again.
    EXPECT_EQ(simplifier.Triangles()[0].v[1], 1);
}

// A flat open sheet: collapses cost nothing, so the sheet reaches the
// target, and no collapse turns a triangle over or folds one onto another.
TEST(QuadricSimplifierTest, AFlatSheetReachesItsTargetWithoutFolds)
{
    QuadricSimplifier simplifier = FlatGrid(10);
    simplifier.Simplify(40, 7.0, false);
    const auto& triangles = simplifier.Triangles();
    // A collapse inside the sheet removes two triangles at once, so the count may end below the
    // target; the lower bound keeps the run from going far past it.
    EXPECT_LE(triangles.size(), 40u);
    EXPECT_GE(triangles.size(), 30u);
    double area = 0.0;
    for (const SimplifierTriangle& t : triangles) {
        const glm::vec3 n = glm::cross(At(simplifier, t.v[1]) - At(simplifier, t.v[0]),
                                       At(simplifier, t.v[2]) - At(simplifier, t.v[0]));
        // n.z is twice the triangle's signed area in the plane, positive while it is still wound
        // counter-clockwise.
        EXPECT_GT(n.z, 0.0f) << "no triangle turned over";
        area += 0.5 * n.z;
    }
    // The sheet starts with area 100. Overlapping triangles would add to the sum, while collapses
    // along the border may trim the outline, hence the looser lower limit.
    EXPECT_LE(area, 100.0 + 1e-3) << "no triangle lies over another";
    EXPECT_GT(area, 80.0);
    for (const SimplifierVertex& v : simplifier.Vertices())
        EXPECT_EQ(v.p[2], 0.0f);
}

TEST(QuadricSimplifierTest, AnEdgeFromTheBoundaryInwardsIsNeverCollapsed)
{
    // One inner vertex (4) joined to a boundary ring of four: its edges all
    // run to the boundary, so it neither moves nor goes.
    QuadricSimplifier simplifier;
    // The inner vertex is lifted slightly off the ring's plane. The exact comparisons below find
    // it only if its coordinates stay unchanged to the last bit.
    const glm::vec3 points[5] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0.001f}};
    for (const glm::vec3& p : points) {
        SimplifierVertex v;
        v.p[0] = p.x, v.p[1] = p.y, v.p[2] = p.z;
        simplifier.Vertices().push_back(v);
    }
    for (int i = 0; i < 4; ++i) {
        SimplifierTriangle t;
        t.v[0] = i, t.v[1] = (i + 1) % 4, t.v[2] = 4;
        simplifier.Triangles().push_back(t);
    }
    // Flags are computed on a copy, so Simplify below still starts from the mesh as built. The
    // ring vertices count as border because each ring edge belongs to one triangle only.
    QuadricSimplifier flags = simplifier;
    flags.UpdateMesh(0);
    for (size_t v = 0; v < 5; ++v)
        EXPECT_EQ(flags.Vertices()[v].border, v < 4 ? 1 : 0) << v;

    // A target of 0 pushes the run as far as its rules allow. Ring edges may still collapse, each
    // taking one triangle with it, so fewer than the original four may remain.
    simplifier.Simplify(0, 7.0, false);
    int inner = 0;
    for (size_t v = 0; v < simplifier.Vertices().size(); ++v)
        inner += At(simplifier, static_cast<int32_t>(v)) == points[4];
    EXPECT_EQ(inner, 1);
    EXPECT_GE(simplifier.Triangles().size(), 2u);
    for (const SimplifierTriangle& t : simplifier.Triangles()) {
        int uses = 0;
        for (int32_t v : t.v)
            uses += At(simplifier, v) == points[4];
        EXPECT_EQ(uses, 1) << "every triangle keeps the inner vertex as a corner";
    }
}

// Costs far above every threshold: nothing collapses, and the loop gives up
// after 100 iterations, printing every fifth.
TEST(QuadricSimplifierTest, TheLoopEndsAfterAHundredIterations)
{
    QuadricSimplifier simplifier;
    // With legs of 1e4, the cheapest collapse costs about 2e7 in summed squared distances, while
    // 1e-9 * 102^7, the threshold at iteration 99, is only about 1.15e5.
    const glm::vec3 points[4] = {{0, 0, 0}, {1e4f, 0, 0}, {0, 1e4f, 0}, {0, 0, 1e4f}};
    for (const glm::vec3& p : points) {
        SimplifierVertex v;
        v.p[0] = p.x, v.p[1] = p.y, v.p[2] = p.z;
        simplifier.Vertices().push_back(v);
    }
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) {
        SimplifierTriangle t;
        t.v[0] = f[0], t.v[1] = f[1], t.v[2] = f[2];
        simplifier.Triangles().push_back(t);
    }
    // Capture has to begin before the run, whose last argument turns the printing on, and must be
    // ended before the text can be checked.
    testing::internal::CaptureStdout();
    simplifier.Simplify(1, 7.0, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(simplifier.GetLastIteration(), 99);
    EXPECT_EQ(simplifier.Triangles().size(), 4u);
    std::istringstream lines(printed);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::ostringstream expected;
        expected << "iteration " << 5 * count << " - triangles 4 threshold ";
        // Searching backwards from position 0 can match only at the start of the line. Lines come
        // at iterations 0, 5, up to 95, which makes the 20 counted below; the threshold's value is
        // compared for the first line alone.
        EXPECT_EQ(line.rfind(expected.str(), 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 20);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "iteration 0 - triangles 4 threshold 2.187e-06");
}

// The error is the squared distance to the planes summed in: every cross
// term of the expansion counts twice. Planes in general position (and a
// point off every axis) are needed to see each of them.
TEST(QuadricSimplifierTest, ErrorIsTheSumOfSquaredPlaneDistances)
{
    struct Plane {
        double a, b, c, d;
    };
    // Every normal (a, b, c) has unit length, so a * x + b * y + c * z + d is a true signed
    // distance. For the first plane, x = 2, the point with x = 1.5 lies at -0.5 and costs 0.25.
    const std::vector<std::vector<Plane>> sets = {
        {{1, 0, 0, -2}},
        {{0.48, 0.6, 0.64, -1.5}},
        {{-0.36, 0.48, 0.8, 0.7}, {0.6, -0.64, 0.48, -2.25}},
        {{2.0 / 3, 1.0 / 3, -2.0 / 3, 4}, {0.8, 0, 0.6, -1}, {0, -0.28, 0.96, 0.5}},
    };
    const glm::dvec3 points[] = {{0, 0, 0}, {1.5, -2.25, 3.5}, {-4, 0.5, -1.75}, {7, 3, -6}};
    for (size_t i = 0; i < sets.size(); ++i) {
        // The planes are added onto a new quadric, which must therefore start at zero.
        SymmetricQuadric q;
        for (const Plane& plane : sets[i])
            q += SymmetricQuadric::Plane(plane.a, plane.b, plane.c, plane.d);
        for (const glm::dvec3& p : points) {
            double expected = 0.0;
            for (const Plane& plane : sets[i]) {
                const double distance = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
                expected += distance * distance;
            }
            // The tolerance grows with the expected value, because rounding error does too; the
            // added 1 keeps it usable where the distance is zero.
            EXPECT_NEAR(q.Error(p.x, p.y, p.z), expected, 1e-9 * (1.0 + expected))
                << "plane set " << i << " at " << p.x << ", " << p.y << ", " << p.z;
        }
    }
}

// A round, closed surface sees planes of every orientation: simplified
// spheres of several sizes, off the voxel grid, stay closed and two-manifold
// and keep their volume.
TEST(QuadricSimplifierTest, SimplifiedSpheresStayClosedAndKeepTheirVolume)
{
    struct Case {
        const char* name;
        QuadricSimplifier mesh;
        glm::vec3 centre;
        float radius;
        int target;
    };
    std::vector<Case> cases;
    cases.push_back({"icosphere to a fifth", IcoSphere(4, 10.0f), glm::vec3(0.0f), 10.0f, 1000});
    const struct {
        glm::vec3 centre;
        float radius;
    } voxelSpheres[] = {{{15.5f, 15.0f, 16.0f}, 12.0f}, {{16.3f, 15.7f, 15.2f}, 9.4f}, {{15.0f, 16.6f, 15.9f}, 13.3f}};
    for (const auto& sphere : voxelSpheres) {
        const std::shared_ptr<MCMesh> full =
            LumivoxTest::MeshWhole(glm::ivec3(34), [&sphere](int x, int y, int z) -> uint16_t {
                return glm::distance(glm::vec3(x, y, z), sphere.centre) < sphere.radius;
            });
        QuadricSimplifier mesh;
        for (uint64_t i = 0; i < full->vertexCount; ++i) {
            SimplifierVertex v;
            v.p[0] = full->vertices[i].x, v.p[1] = full->vertices[i].y, v.p[2] = full->vertices[i].z;
            mesh.Vertices().push_back(v);
        }
        for (uint64_t t = 0; t < full->triangleCount; ++t) {
            SimplifierTriangle triangle;
            for (int j = 0; j < 3; ++j)
                triangle.v[j] = static_cast<int32_t>(full->indices[3 * t + static_cast<uint64_t>(j)]);
            mesh.Triangles().push_back(triangle);
        }
        const int target = static_cast<int>(full->triangleCount / 4);
        cases.push_back({"voxel sphere to a quarter", std::move(mesh), sphere.centre, sphere.radius, target});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", radius " + std::to_string(c.radius));
        QuadricSimplifier& simplifier = c.mesh;
        // The later checks mean something only for a closed input, so a failure here ends the
        // whole test, including the cases still to come.
        ASSERT_EQ(UnpairedEdges(simplifier), 0);
        const double before = EnclosedVolume(simplifier);
        simplifier.Simplify(c.target, 7.0, false);
        EXPECT_LE(simplifier.Triangles().size(), static_cast<size_t>(c.target));
        // Multiplying before dividing keeps the integer arithmetic exact enough: a target of 1000
        // allows 900 to 1000 triangles.
        EXPECT_GE(simplifier.Triangles().size(), static_cast<size_t>(c.target) * 9 / 10);
        EXPECT_EQ(UnpairedEdges(simplifier), 0);
        EXPECT_NEAR(EnclosedVolume(simplifier) / before, 1.0, 0.005);
    }
}

TEST(QuadricSimplifierTest, CollapseErrorPicksTheQuadricsMinimum)
{
    // Two planes through the line x = 1, z = 0: any point on it costs 0;
    // the border case falls back to the ends and the midpoint.
    QuadricSimplifier simplifier;
    SimplifierVertex a, b;
    a.p[0] = 0.0f, b.p[0] = 2.0f;
    // The planes x = 1, z = 0 and y = 3 meet in the single point (1, 3, 0), so the minimum is
    // unique and all three coordinates can be checked.
    a.q = SymmetricQuadric::Plane(1, 0, 0, -1) + SymmetricQuadric::Plane(0, 0, 1, 0) +
          SymmetricQuadric::Plane(0, 1, 0, -3);
    b.q = a.q;
    simplifier.Vertices() = {a, b};
    // CalculateError returns the cost and writes the chosen position here.
    float p[3] = {0, 0, 0};
    EXPECT_NEAR(simplifier.CalculateError(0, 1, p), 0.0, 1e-9);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 3.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.0f, 1e-5f);

    simplifier.Vertices()[0].border = 1;
    simplifier.Vertices()[1].border = 1;
    // Both ends carry the same quadric, so costs double. The ends (0, 0, 0) and (2, 0, 0) each
    // cost 2 * (1 + 9) = 20, the midpoint 2 * 9 = 18; the free minimum at y = 3 is not used
    // between border vertices.
    EXPECT_NEAR(simplifier.CalculateError(0, 1, p), 2 * 9.0, 1e-9) << "the midpoint (1, 0, 0) is nearest";
    EXPECT_EQ(p[0], 1.0f);
}

} // namespace
