#include "meshes/QuadricSimplifier.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>

namespace {

// A flat open grid of n x n unit squares in the plane z = 0, two triangles
// each, wound counter-clockwise seen from +z.
QuadricSimplifier FlatGrid(int n)
{
    QuadricSimplifier simplifier;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            SimplifierVertex v;
            v.p[0] = static_cast<float>(x);
            v.p[1] = static_cast<float>(y);
            simplifier.Vertices().push_back(v);
        }
    auto id = [n](int x, int y) { return static_cast<int32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            SimplifierTriangle a, b;
            a.v[0] = id(x, y), a.v[1] = id(x + 1, y), a.v[2] = id(x + 1, y + 1);
            b.v[0] = id(x, y), b.v[1] = id(x + 1, y + 1), b.v[2] = id(x, y + 1);
            simplifier.Triangles().push_back(a);
            simplifier.Triangles().push_back(b);
        }
    return simplifier;
}

glm::vec3 At(const QuadricSimplifier& s, int32_t v)
{
    const SimplifierVertex& vertex = s.Vertices()[static_cast<size_t>(v)];
    return glm::vec3(vertex.p[0], vertex.p[1], vertex.p[2]);
}

TEST(QuadricSimplifierTest, ThresholdGrowsWithTheIteration)
{
    EXPECT_NEAR(QuadricSimplifier::Threshold(0, 7.0), 2.187e-6, 1e-12);
    EXPECT_NEAR(QuadricSimplifier::Threshold(5, 7.0), 2.097152e-3, 1e-9);
}

TEST(QuadricSimplifierTest, ATargetAtOrAboveTheCountOnlyCompacts)
{
    QuadricSimplifier simplifier = FlatGrid(3);
    // An unused vertex goes with the compaction.
    SimplifierVertex unused;
    unused.p[0] = 50.0f;
    simplifier.Vertices().insert(simplifier.Vertices().begin(), unused);
    for (SimplifierTriangle& t : simplifier.Triangles())
        for (int32_t& v : t.v)
            ++v;
    simplifier.Simplify(18, 7.0, false);
    EXPECT_EQ(simplifier.GetLastIteration(), -1);
    EXPECT_EQ(simplifier.Triangles().size(), 18u);
    ASSERT_EQ(simplifier.Vertices().size(), 16u);
    EXPECT_EQ(At(simplifier, 0), glm::vec3(0.0f));
    EXPECT_EQ(simplifier.Triangles()[0].v[1], 1);
}

// A flat open sheet: collapses cost nothing, so the sheet reaches the
// target, and no collapse turns a triangle over or folds one onto another.
TEST(QuadricSimplifierTest, AFlatSheetReachesItsTargetWithoutFolds)
{
    QuadricSimplifier simplifier = FlatGrid(10);
    simplifier.Simplify(40, 7.0, false);
    const auto& triangles = simplifier.Triangles();
    EXPECT_LE(triangles.size(), 40u);
    EXPECT_GE(triangles.size(), 30u);
    double area = 0.0;
    for (const SimplifierTriangle& t : triangles) {
        const glm::vec3 n = glm::cross(At(simplifier, t.v[1]) - At(simplifier, t.v[0]),
                                       At(simplifier, t.v[2]) - At(simplifier, t.v[0]));
        EXPECT_GT(n.z, 0.0f) << "no triangle turned over";
        area += 0.5 * n.z;
    }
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
    QuadricSimplifier flags = simplifier;
    flags.UpdateMesh(0);
    for (size_t v = 0; v < 5; ++v)
        EXPECT_EQ(flags.Vertices()[v].border, v < 4 ? 1 : 0) << v;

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
        EXPECT_EQ(line.rfind(expected.str(), 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 20);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "iteration 0 - triangles 4 threshold 2.187e-06");
}

TEST(QuadricSimplifierTest, CollapseErrorPicksTheQuadricsMinimum)
{
    // Two planes through the line x = 1, z = 0: any point on it costs 0;
    // the border case falls back to the ends and the midpoint.
    QuadricSimplifier simplifier;
    SimplifierVertex a, b;
    a.p[0] = 0.0f, b.p[0] = 2.0f;
    a.q = SymmetricQuadric::Plane(1, 0, 0, -1) + SymmetricQuadric::Plane(0, 0, 1, 0) +
          SymmetricQuadric::Plane(0, 1, 0, -3);
    b.q = a.q;
    simplifier.Vertices() = {a, b};
    float p[3] = {0, 0, 0};
    EXPECT_NEAR(simplifier.CalculateError(0, 1, p), 0.0, 1e-9);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 3.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.0f, 1e-5f);

    simplifier.Vertices()[0].border = 1;
    simplifier.Vertices()[1].border = 1;
    EXPECT_NEAR(simplifier.CalculateError(0, 1, p), 2 * 9.0, 1e-9) << "the midpoint (1, 0, 0) is nearest";
    EXPECT_EQ(p[0], 1.0f);
}

} // namespace
