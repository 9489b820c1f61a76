// The point-set alignment's maths against known similarity transforms: the
// transform that made the second points from the first comes back, its
// rotation transposed in mesh mode; mirror images give a reflection; sets
// that give no usable transform are recognised beforehand.
#include "tools/scenetools/PointSetAlignment.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

// Five points in general position (not coplanar, spread unevenly).
const std::vector<glm::vec3> kPoints = {
    {0.10f, 0.20f, 0.30f},  {-0.40f, 0.15f, 0.05f},   {0.25f, -0.35f, 0.20f},
    {0.05f, 0.40f, -0.30f}, {-0.20f, -0.10f, -0.25f},
};

// Each point goes through the transform with w = 1, so the translation applies as well as the turn
// and scale. The pairs keep the order of the points, which lets a test spoil a chosen pair by its
// index.
std::vector<PointPair> PairsFrom(const std::vector<glm::vec3>& points, const glm::mat4& transform)
{
    std::vector<PointPair> pairs;
    for (const glm::vec3& p : points)
        pairs.push_back({p, glm::vec3(transform * glm::vec4(p, 1.0f))});
    return pairs;
}

// Compares all sixteen elements, so a bound on the result holds for the translation column and the
// bottom row as well as for the turn. It is an absolute difference, fit for matrices whose
// elements are around one.
float LargestDifference(const glm::mat4& a, const glm::mat4& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            largest = std::max(largest, std::fabs(a[c][r] - b[c][r]));
    return largest;
}

// Dividing by the scale leaves a pure rotation when the scale is uniform and not zero. The caller
// passes the scale it built the transform with, so a wrong scale in the result also shows up as
// columns of the wrong length.
glm::mat3 RotationPart(const glm::mat4& m, float scale)
{
    return glm::mat3(m) / scale;
}

TEST(PointSetAlignmentTest, KnownSimilarityTransformsComeBack)
{
    // The point count takes that many points from the front of the list: the case with 4 covers a
    // smaller set, the others use all five.
    struct Case {
        const char* what;
        glm::vec3 axis;
        float degrees;
        float scale;
        glm::vec3 translation;
        size_t pointCount;
    };
    const Case cases[] = {
        {"pure translation", {0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, {0.5f, -1.25f, 2.0f}, 5},
        {"translation, four pairs", {0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, {-0.3f, 0.7f, 0.1f}, 4},
        {"turn about z", {0.0f, 0.0f, 1.0f}, 30.0f, 1.0f, {0.0f, 0.0f, 0.0f}, 5},
        {"turn and scale 2", {1.0f, 2.0f, -0.5f}, 75.0f, 2.0f, {0.2f, 0.1f, -0.4f}, 5},
        {"half turn, scale 0.5", {0.3f, -1.0f, 0.2f}, 170.0f, 0.5f, {1.0f, 1.0f, 1.0f}, 5},
    };
    for (const Case& c : cases) {
        const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), glm::radians(c.degrees), glm::normalize(c.axis));
        // Read from the right: scale about the origin, then turn, then move. The upper 3x3 part is
        // therefore the rotation times the scale, which the checks below rely on.
        const glm::mat4 truth = glm::translate(glm::mat4(1.0f), c.translation) * rotation *
                                glm::scale(glm::mat4(1.0f), glm::vec3(c.scale));
        const std::vector<glm::vec3> points(kPoints.begin(), kPoints.begin() + static_cast<long>(c.pointCount));
        const std::vector<PointPair> pairs = PairsFrom(points, truth);
        ASSERT_TRUE(IsAlignable(pairs, false)) << c.what;

        const glm::mat4 volume = AlignPointPairs(pairs, false);
        EXPECT_LT(LargestDifference(volume, truth), 1e-5f) << c.what;
        // A rotation has determinant 1, so a uniform scale s gives s cubed: scale 2 gives 8, whose
        // cube root is 2. A reflection would give a negative root and fail here.
        EXPECT_NEAR(std::cbrt(glm::determinant(glm::mat3(volume))), c.scale, 1e-5f) << c.what;

        // Mesh mode: the same scale, the rotation transposed (single
        // precision: the turn's columns to a few units of 1e-5).
        const glm::mat4 mesh = AlignPointPairs(pairs, true);
        // The transpose of a rotation is its inverse, so the 30 degree turn about z is expected
        // back as -30 degrees. The mesh result's translation is not compared.
        const glm::mat3 expected = glm::transpose(glm::mat3(rotation));
        const glm::mat3 got = RotationPart(mesh, c.scale);
        for (int col = 0; col < 3; ++col)
            EXPECT_LT(glm::length(got[col] - expected[col]), 5e-5f) << c.what << " column " << col;
    }
}

TEST(PointSetAlignmentTest, MirrorImagesGiveAReflection)
{
    // Negating x gives determinant -1. As the points are not coplanar, no proper rotation carries
    // them onto their mirror image.
    const glm::mat4 mirror = glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f));
    const std::vector<PointPair> pairs = PairsFrom(kPoints, mirror);
    ASSERT_TRUE(IsAlignable(pairs, false));
    for (const bool meshMode : {false, true}) {
        const glm::mat4 result = AlignPointPairs(pairs, meshMode);
        // Transposing a matrix keeps its determinant, so the sign is negative in both modes
        // although the matrices may differ.
        EXPECT_LT(glm::determinant(glm::mat3(result)), 0.0f) << meshMode;
    }
    // In volume mode the reflection is the mirror itself.
    EXPECT_LT(LargestDifference(AlignPointPairs(pairs, false), mirror), 1e-5f);
}

TEST(PointSetAlignmentTest, SetsWithoutAUsableTransformAreRecognised)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::vec3 same(0.1f, 0.1f, 0.1f);
    struct Case {
        const char* what;
        std::vector<PointPair> pairs;
    };
    // The valid set is the control. Each bad set below is a copy of it with one kind of change, so
    // a refusal can be put down to that change.
    const std::vector<PointPair> good = PairsFrom(kPoints, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f)));
    std::vector<PointPair> firstsTogether = good;
    std::vector<PointPair> secondsTogether = good;
    std::vector<PointPair> notANumber = good;
    std::vector<PointPair> infinite = good;
    for (PointPair& pair : firstsTogether)
        pair.first = same;
    for (PointPair& pair : secondsTogether)
        pair.second = same;
    // One bad coordinate in one pair is enough to make the whole set unusable, on the second side
    // here and on the first side in the next line.
    notANumber[2].second.y = nan;
    infinite[1].first.x = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no pairs", {}},
        {"first points coincide", firstsTogether},
        {"second points coincide", secondsTogether},
        {"a coordinate is not a number", notANumber},
        {"a coordinate is infinite", infinite},
    };
    EXPECT_TRUE(IsAlignable(good, false));
    for (const Case& c : cases) {
        EXPECT_FALSE(IsAlignable(c.pairs, false)) << c.what;
        // The answer must be the same in both modes, as the mesh mode cannot make a transform out
        // of such points either.
        EXPECT_FALSE(IsAlignable(c.pairs, true)) << c.what;
    }
}

} // namespace
} // namespace LumivoxTest
