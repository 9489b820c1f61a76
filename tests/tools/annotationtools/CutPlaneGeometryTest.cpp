// The cut plane tool's geometry without a project: outline polygons of
// planes in boxes, their dashes, snapping, the wheel's slab widths and the
// anchor of the raw-data patch.
#include "tools/annotationtools/CutPlane.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct OutlineCase {
    const char* name;
    glm::vec4 plane;
    glm::vec3 max; // the box runs from (0, 0, 0)
    bool snap;
    std::vector<glm::vec3> points;
};

std::string OutlineCaseName(const ::testing::TestParamInfo<OutlineCase>& info)
{
    return info.param.name;
}

const OutlineCase kOutlineCases[] = {
    {"FreeSlot", glm::vec4(0.0f), glm::vec3(1.0f), false, {}},
    {"FreeSlotSnapped", glm::vec4(0.0f), glm::vec3(1.0f), true, {}},
    {"MiddleParallelToAFace", {0, 0, 1, -0.5f}, glm::vec3(1.0f), false,
     {{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}}},
    // Seen from below, the same rectangle runs the other way round.
    {"MiddleFacingDown", {0, 0, -1, 0.5f}, glm::vec3(1.0f), false,
     {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 1, 0.5f}, {1, 0, 0.5f}}},
    {"FlatBoxAlongY", {0, 1, 0, -0.25f}, {2, 1, 4}, false,
     {{0, 0.25f, 0}, {0, 0.25f, 4}, {2, 0.25f, 4}, {2, 0.25f, 0}}},
    {"CornerTriangle", {1, 1, 1, -0.5f}, glm::vec3(1.0f), false, {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}}},
    {"DiagonalHexagon", {1, 1, 1, -1.5f}, glm::vec3(1.0f), false,
     {{0.5f, 1, 0}, {0, 1, 0.5f}, {0, 0.5f, 1}, {0.5f, 0, 1}, {1, 0, 0.5f}, {1, 0.5f, 0}}},
    // On the maximum face every crossing is an edge's end: taken.
    {"OnTheMaximumFace", {0, 0, 1, -1}, glm::vec3(1.0f), false, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    // On the minimum face every crossing is an edge's start: none.
    {"OnTheMinimumFace", {0, 0, 1, 0}, glm::vec3(1.0f), false, {}},
    {"OnTheMinimumFaceSnapped", {0, 0, 1, 0}, glm::vec3(1.0f), true, {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}},
    {"OutsideTheBox", {0, 0, 1, -2}, glm::vec3(1.0f), false, {}},
    {"OutsideTheBoxSnapped", {0, 0, 1, -2}, glm::vec3(1.0f), true, {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}}},
    // Three edges end in the same corner: one point, nothing to draw.
    {"TouchingACorner", {1, 1, 1, -3}, glm::vec3(1.0f), false, {}},
};

class CutPlaneOutlineTest : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(CutPlaneOutlineTest, OrdersTheCornersAroundTheFirst)
{
    const OutlineCase& c = GetParam();
    const std::vector<glm::vec3> points = CutPlane::OutlinePolygon(c.plane, glm::vec3(0.0f), c.max, c.snap);
    ASSERT_EQ(points.size(), c.points.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_LT(glm::distance(points[i], c.points[i]), 1e-5f) << "point " << i;
}

INSTANTIATE_TEST_SUITE_P(Planes, CutPlaneOutlineTest, ::testing::ValuesIn(kOutlineCases), OutlineCaseName);

TEST(CutPlaneGeometryTest, CrossingsFollowTheEdgeOrder)
{
    // x edges first, then y, then z.
    const std::vector<glm::vec3> points =
        CutPlane::IntersectPlaneWithBox({1, 1, 1, -1.5f}, glm::vec3(0.0f), glm::vec3(1.0f));
    const std::vector<glm::vec3> expected = {{0.5f, 1, 0}, {0.5f, 0, 1}, {1, 0.5f, 0},
                                             {0, 0.5f, 1}, {1, 0, 0.5f}, {0, 1, 0.5f}};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_LT(glm::distance(points[i], expected[i]), 1e-5f) << i;
    // A flat box: its four x edges are one line, crossed once each; the
    // edges of no length are skipped, not divided by.
    const std::vector<glm::vec3> flat = CutPlane::IntersectPlaneWithBox({1, 0, 0, -0.5f}, glm::vec3(0.0f), {1, 0, 0});
    EXPECT_EQ(flat, std::vector<glm::vec3>(4, glm::vec3(0.5f, 0.0f, 0.0f)));
}

TEST(CutPlaneGeometryTest, DashesAndGapsAreTheDashLongAndTheLastIsCut)
{
    const glm::vec3 a(0.0f), b(0.25f, 0.0f, 0.0f);
    const auto dashes = CutPlane::EdgeDashes(a, b, 0.1f);
    // 0-0.1, gap, 0.2-0.25.
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_LT(glm::distance(dashes[0].first, a), 1e-6f);
    EXPECT_LT(glm::distance(dashes[0].second, glm::vec3(0.1f, 0, 0)), 1e-6f);
    EXPECT_LT(glm::distance(dashes[1].first, glm::vec3(0.2f, 0, 0)), 1e-6f);
    EXPECT_LT(glm::distance(dashes[1].second, b), 1e-6f);

    // An edge shorter than a dash is one dash of its whole length.
    const auto shortEdge = CutPlane::EdgeDashes(a, glm::vec3(0, 0.03f, 0), 0.1f);
    ASSERT_EQ(shortEdge.size(), 1u);
    EXPECT_EQ(shortEdge[0].second, glm::vec3(0, 0.03f, 0));
    // No length, or no dash length: nothing.
    EXPECT_TRUE(CutPlane::EdgeDashes(a, a, 0.1f).empty());
    EXPECT_TRUE(CutPlane::EdgeDashes(a, b, 0.0f).empty());
}

TEST(CutPlaneGeometryTest, SnapsToTheLargestComponent)
{
    EXPECT_EQ(CutPlane::SnapToAxis({0.6f, -0.6f, 0.1f}), glm::vec3(1, 0, 0)); // the tie goes to x
    EXPECT_EQ(CutPlane::SnapToAxis({-0.2f, 0.1f, -0.9f}), glm::vec3(0, 0, -1));
    EXPECT_EQ(CutPlane::SnapToAxis({0.1f, 0.7f, 0.7f}), glm::vec3(0, 1, 0));
    EXPECT_EQ(CutPlane::SnapToAxis(glm::vec3(0.0f)), glm::vec3(-1, 0, 0));
}

struct WheelCase {
    const char* name;
    float width;
    int previous;
    int current;
    bool stepped;
    float expected;
};

const WheelCase kWheelCases[] = {
    {"Rest", 0.1f, 7, 7, false, 0.1f},
    {"UpNarrows", 0.1f, 3, 4, true, 0.099f},
    {"DownWidens", 0.1f, 4, 3, true, 0.101f},
    {"WrapFrom24To0Narrows", 0.1f, 24, 0, true, 0.099f},
    {"WrapFrom0To24Widens", 0.1f, 0, 24, true, 0.101f},
    {"NarrowsBelowTheStep", 0.0015f, 3, 4, true, 0.0005f},
    {"StopsNarrowingAtTheStep", 0.001f, 3, 4, true, 0.001f},
    {"StopsNarrowingBelowTheStep", 0.0005f, 24, 0, true, 0.0005f},
    {"WidensPastTheLimit", 0.4995f, 4, 3, true, 0.5005f},
    {"StopsWideningAboveTheLimit", 0.5005f, 0, 24, true, 0.5005f},
};

class CutPlaneWheelTest : public ::testing::TestWithParam<WheelCase> {};

TEST_P(CutPlaneWheelTest, StepsTheSlabWidth)
{
    const WheelCase& c = GetParam();
    bool stepped = !c.stepped;
    EXPECT_NEAR(CutPlane::WheelSlabWidth(c.width, c.previous, c.current, stepped), c.expected, 1e-6f);
    EXPECT_EQ(stepped, c.stepped);
}

INSTANTIATE_TEST_SUITE_P(Steps, CutPlaneWheelTest, ::testing::ValuesIn(kWheelCases),
                         [](const ::testing::TestParamInfo<WheelCase>& info) { return std::string(info.param.name); });

TEST(CutPlaneGeometryTest, ThePatchAnchorLiesBesideAndInFrontOfTheController)
{
    // A controller at p pointing along +y (its -z), its x the world's x.
    const glm::vec3 p(0.1f, 0.2f, 1.0f);
    const glm::mat4 ahead = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    const float v = 0.2f;
    const glm::vec3 oculus = CutPlane::PatchAnchor(p, ahead, v, true) - p;
    EXPECT_NEAR(oculus.x, -(0.02f + v / 2), 1e-6f); // to its left
    EXPECT_NEAR(oculus.y, 0.08f + v / 2, 1e-6f);    // in front
    EXPECT_NEAR(oculus.z, 0.0f, 1e-6f);
    const glm::vec3 other = CutPlane::PatchAnchor(p, ahead, v, false) - p;
    EXPECT_NEAR(other.x, -(0.02f + v / 2), 1e-6f);
    EXPECT_NEAR(other.y, 0.02f + v / 2, 1e-6f);
}

} // namespace
