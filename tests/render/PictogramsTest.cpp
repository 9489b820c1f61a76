/*
 * Pins down the geometry that GeometryRenderer emits for user figures and party hats, and the
 * motion of ConfettiBurst particles. Most checks read the renderer's vertex and index lists
 * directly after a draw call, so they depend on the exact order in which parts are emitted:
 * outline, face plate, then eyes, brows, mouth and hat. One test renders a figure and samples
 * pixels, to show that the lists also produce the right picture. The confetti tests step a burst
 * by hand and use the return value of Step to learn when it has finished.
 */
#include "render/ConfettiBurst.h"
#include "render/GeometryRenderer.h"

#include "render/GlowTestSupport.h"
#include "render/Texture.h"

#include "foundation/Palette.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using LumivoxTest::GlowDrawTest;
using LumivoxTest::GLTest;

namespace {

using Indices = std::vector<int32_t>;

glm::ivec4 Colour(const GlowVertex& v)
{
    return glm::ivec4(v.r, v.g, v.b, v.a);
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The head outline is the only thing drawn without the full figure: a front
// and a rear loop of 5 vertices each and four edges of 2, all skeleton strips.
TEST(PictogramTest, WithoutFullOnlyTheOutlineIsDrawnInTheFigureColours)
{
    // Doubling plus a shift to (1, 2, 3) makes a missed scale or translation visible: the corner
    // (-0.18, -0.12, 0) has to land at (0.64, 1.76, 3).
    GeometryRenderer renderer(0);
    glm::mat4 transform = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    transform[3] = glm::vec4(1, 2, 3, 1);
    renderer.DrawUserFigure(glm::ivec3(255, 101, 9), transform, 0.5f, false, 1);

    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 18u);
    EXPECT_EQ(renderer.GetSphereIndices().size(), 18u);
    // A strip of n points gives n - 1 segments of two indices: 4 segments for the front loop, 4
    // single edges and 4 for the rear loop, 24 indices in all. Spheres take one index per vertex.
    EXPECT_EQ(renderer.GetSWCCylinderIndices().size(), 2u * (4 + 4 + 4));
    EXPECT_TRUE(renderer.GetTriangles().empty());
    EXPECT_TRUE(renderer.GetLineIndices().empty());
    // Front loop A, B, C, D, A in the figure colour (halved), at the origin
    // plus the doubled local coordinates: a head 0.72 wide.
    const glm::vec3 origin(1, 2, 3);
    ExpectNear(LumivoxTest::VertexPosition(vertices[0]), origin + 2.0f * glm::vec3(-0.18f, -0.12f, 0));
    ExpectNear(LumivoxTest::VertexPosition(vertices[2]), origin + 2.0f * glm::vec3(0.18f, 0.12f, 0));
    EXPECT_NEAR(vertices[2].x - vertices[1].x, 0.72f, 1e-5f);
    EXPECT_EQ(LumivoxTest::VertexPosition(vertices[4]), LumivoxTest::VertexPosition(vertices[0]));
    // Integer colours are cut off, not rounded: 255, 101, 9 halve to 127, 50, 4, and the dark
    // colour is a tenth of the figure's, 25, 10, 0. Alpha stays at 255.
    const glm::ivec4 figure(127, 50, 4, 255), dark(25, 10, 0, 255);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Colour(vertices[static_cast<size_t>(i)]), figure) << i;
    // Edge from A to A' (figure colour to dark), then the rear loop in dark.
    EXPECT_EQ(LumivoxTest::VertexPosition(vertices[5]), LumivoxTest::VertexPosition(vertices[0]));
    ExpectNear(LumivoxTest::VertexPosition(vertices[6]), origin + 2.0f * glm::vec3(-0.12f, -0.06f, 0.12f));
    EXPECT_EQ(Colour(vertices[5]), figure);
    EXPECT_EQ(Colour(vertices[6]), dark);
    // Vertices 0 to 4 are the front loop, 5 to 12 the four edges and 13 to 17 the rear loop.
    for (size_t i = 13; i < 18; ++i)
        EXPECT_EQ(Colour(vertices[i]), dark) << i;
    for (const GlowVertex& v : vertices)
        EXPECT_EQ(v.size, 0.006f);
    // Strips are never joined: the edges are separate segments.
    const Indices& cylinders = renderer.GetSWCCylinderIndices();
    // The front loop fills the first 8 indices, so the edges start at position 8. A pair such as
    // 6, 7 would mean that two edges had been joined.
    EXPECT_EQ((Indices(cylinders.begin() + 8, cylinders.begin() + 16)), (Indices{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(PictogramTest, PartyHatIsAWideningConeWithThreeTufts)
{
    GeometryRenderer renderer(0);
    renderer.DrawPartyHat(glm::ivec3(100, 200, 51), glm::mat4(1.0f));
    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 8u);
    ExpectNear(LumivoxTest::VertexPosition(vertices[0]), glm::vec3(0, 0.225f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(vertices[1]), glm::vec3(0, 0.075f, -0.0072f));
    // The stored sizes, 0.0032 at the tip and 0.0632 at the base, are what make the cylinder widen
    // into a cone.
    EXPECT_EQ(vertices[0].size, 0.0032f);
    EXPECT_EQ(vertices[1].size, 0.0632f);
    // The cone is one skeleton cylinder; each tuft a strip from the tip.
    EXPECT_EQ(renderer.GetSWCCylinderIndices(), (Indices{0, 1, 2, 3, 4, 5, 6, 7}));
    // Vertices 0 and 1 are missing here because the cone has no sphere caps; only the three tufts,
    // two vertices each, have them.
    EXPECT_EQ(renderer.GetSphereIndices(), (Indices{2, 3, 4, 5, 6, 7}));
    ExpectNear(LumivoxTest::VertexPosition(vertices[3]), glm::vec3(0, 0.255f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(vertices[5]), glm::vec3(0.008f, 0.245f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(vertices[7]), glm::vec3(-0.02f, 0.245f, -0.0072f));
    for (const GlowVertex& v : vertices)
        EXPECT_EQ(Colour(v), glm::ivec4(50, 100, 25, 255));
}

// The full pictogram: the outline (18 vertices), the face plate (3), then
// the features of the emotion.
class FullPictogramTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        LumivoxTest::RenderResources::Get();
    }

    // The feature vertices of one figure drawn for the identity transform.
    std::vector<GlowVertex> Features(int emotion, float voice)
    {
        // A fresh renderer for each call keeps an earlier figure's vertices out of the counts and
        // positions the tests rely on.
        m_renderer = std::make_unique<GeometryRenderer>(0);
        m_renderer->DrawUserFigure(glm::ivec3(200, 100, 50), glm::mat4(1.0f), voice, true, emotion);
        const auto& all = m_renderer->GetVertices();
        // Skips the 18 outline and 3 plate vertices. The min keeps the start iterator inside the
        // list when fewer were drawn, so the result is then empty and the caller's size check
        // fails cleanly.
        return std::vector<GlowVertex>(all.begin() + std::min<size_t>(21, all.size()), all.end());
    }
    // Covers the half-open range from, to without checking it against the vector, so callers
    // assert the size first. An empty range returns the largest float.
    static float LowestY(const std::vector<GlowVertex>& vertices, size_t from, size_t to)
    {
        float lowest = std::numeric_limits<float>::max();
        for (size_t i = from; i < to; ++i)
            lowest = std::min(lowest, vertices[i].y);
        return lowest;
    }

    // Kept after Features returns so that tests can also look at triangles and indices. The next
    // call to Features destroys it, and references taken from it with it.
    std::unique_ptr<GeometryRenderer> m_renderer;
};

TEST_F(FullPictogramTest, TheFacePlateIsOneTexturedTriangleOfTheShippedFace)
{
    // Called only to draw the figure into m_renderer; the returned features are not needed here.
    Features(0, 0.0f);
    const auto& triangles = m_renderer->GetTriangles();
    // The list holds one entry per corner, not per triangle, so a single triangle gives three, the
    // last of which refers to vertex 20.
    ASSERT_EQ(triangles.size(), 3u);
    EXPECT_EQ(triangles[0].flag, 0);
    EXPECT_EQ(triangles[0].textureTransform, glm::ivec4(0));
    ASSERT_NE(triangles[0].texture, nullptr);
    // The shipped face texture was found and read.
    EXPECT_EQ(triangles[0].texture->GetWidth(), 32u);
    EXPECT_EQ(triangles[0].texture->GetHeight(), 64u);
    // A full chain for 32 x 64 halves the longer side down to 1: 64, 32, 16, 8, 4, 2, 1, which is
    // 7 levels.
    EXPECT_EQ(triangles[0].texture->GetMipCount(), 7u);
    EXPECT_EQ(m_renderer->GetTexture(), triangles[0].texture);
    const auto& vertices = m_renderer->GetVertices();
    ExpectNear(LumivoxTest::VertexPosition(vertices[18]), glm::vec3(-0.18f, -0.12f, 0));
    ExpectNear(LumivoxTest::VertexPosition(vertices[19]), glm::vec3(-0.18f, 0.12f, 0));
    ExpectNear(LumivoxTest::VertexPosition(vertices[20]), glm::vec3(0.18f, -0.12f, 0));
    EXPECT_EQ(triangles[2].vertexIndex, 20);
}

TEST_F(FullPictogramTest, NeutralAndUnknownEmotionsHaveRoundEyesAndTheFlatMouth)
{
    // 9 and -3 match no emotion and must fall back to the neutral face instead of losing the
    // features.
    for (const int emotion : {0, 9, -3}) {
        SCOPED_TRACE(emotion);
        const auto features = Features(emotion, 0.0f);
        ASSERT_EQ(features.size(), 2u + 5u);
        ExpectNear(LumivoxTest::VertexPosition(features[0]), glm::vec3(-0.033f, 0.03f, -0.0072f));
        ExpectNear(LumivoxTest::VertexPosition(features[1]), glm::vec3(0.033f, 0.03f, -0.0072f));
        EXPECT_EQ(features[0].size, 0.012f);
        // Eyes are spheres alone: 18 outline + 2 eyes + 5 mouth spheres.
        EXPECT_EQ(m_renderer->GetSphereIndices().size(), 18u + 2u + 5u);
        // Silent: the mouth lies flat at y = -0.03.
        EXPECT_NEAR(LowestY(features, 2, 7), -0.03f, 1e-6f);
        EXPECT_EQ(features[6].size, 0.0032f);
    }
}

TEST_F(FullPictogramTest, TheMouthOpensWithTheVoiceLevelClampedToOne)
{
    // The expected depth follows 0.03 + 0.06 * voice with the voice held between 0 and 1: 0.5
    // gives 0.06, 2 counts as 1 and gives 0.09, and -1 counts as silence. Not-a-number has to end
    // up as silence too, although it compares false with both limits.
    const struct {
        int emotion;
        float voice;
        float depth;
    } rows[] = {
        {1, 0.0f, 0.03f}, {1, 0.5f, 0.06f}, {1, 2.0f, 0.09f}, {1, -1.0f, 0.03f},
        {0, 1.0f, 0.09f}, {1, std::numeric_limits<float>::quiet_NaN(), 0.03f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "emotion " << row.emotion << ", voice " << row.voice);
        const auto features = Features(row.emotion, row.voice);
        // Emotion 1 draws its mouth with 7 points and the neutral face with 5; both come after the
        // two eye vertices.
        const size_t mouth = row.emotion == 1 ? 7u : 5u;
        ASSERT_EQ(features.size(), 2u + mouth);
        EXPECT_NEAR(LowestY(features, 2, features.size()), -row.depth, 1e-6f);
    }
}

TEST_F(FullPictogramTest, PartyHasArcEyesASmileAndTheTiltedHat)
{
    const auto features = Features(4, 0.0f);
    // Eight vertices for the eyes, seven for the mouth and eight for the hat, so the hat starts at
    // index 15.
    ASSERT_EQ(features.size(), 8u + 7u + 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(features[i].z, -0.0144f) << i;
    ExpectNear(LumivoxTest::VertexPosition(features[1]), glm::vec3(-0.026333f, 0.04f, -0.0144f));
    EXPECT_NEAR(LowestY(features, 8, 15), -0.03f, 1e-6f);
    // The heights equal those of the untransformed hat (0.225, 0.075, 0.255) and only x moves: the
    // tip lies 0.06875 further left than the base, which gives the tilt.
    ExpectNear(LumivoxTest::VertexPosition(features[15]), glm::vec3(-0.19375f, 0.225f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(features[16]), glm::vec3(-0.125f, 0.075f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(features[18]), glm::vec3(-0.1875f, 0.255f, -0.0072f));
    EXPECT_EQ(features[16].size, 0.0632f);
}

TEST_F(FullPictogramTest, LateUpdatesCrossOutTheEyes)
{
    const auto features = Features(5, 0.0f);
    ASSERT_EQ(features.size(), 8u + 5u);
    // Each cross spans 0.012 around the eye centre used by the round eyes: -0.033 - 0.012 = -0.045
    // and 0.03 - 0.012 = 0.018. Two strokes of two ends per eye make the 8 vertices.
    ExpectNear(LumivoxTest::VertexPosition(features[0]), glm::vec3(-0.045f, 0.018f, -0.0072f));
    ExpectNear(LumivoxTest::VertexPosition(features[7]), glm::vec3(0.021f, 0.042f, -0.0072f));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(features[i].size, 0.003f);
}

TEST_F(FullPictogramTest, SadAndAngryTiltTheBrowsAndOpenTheFrownAboveATenthOfVoice)
{
    // Brows sink as the voice rises: at 0.5 the lower height is 0.05 - 0.0025 = 0.0475. The other
    // end is 1.25 times as high, the inner one for emotion 2 and the outer one for 3. Up to a
    // tenth of voice the frown is a fixed 4-point line down to -0.0375; above that it has 7 points
    // and reaches 0.03 + 0.06 * voice below zero, so 0.5 gives -0.06.
    const struct {
        int emotion;
        float voice;
        float outer, inner;
        size_t frown;
        float lowest;
    } rows[] = {
        {2, 0.05f, 0.05f - 0.004999999f * 0.05f, 1.25f * (0.05f - 0.004999999f * 0.05f), 4, -0.0375f},
        {2, 0.5f, 0.05f - 0.004999999f * 0.5f, 1.25f * (0.05f - 0.004999999f * 0.5f), 7, -0.06f},
        {3, 0.0f, 0.0625f, 0.05f, 4, -0.0375f},
        {3, 1.0f, 1.25f * 0.045000001f, 0.045000001f, 7, -0.09f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "emotion " << row.emotion << ", voice " << row.voice);
        const auto features = Features(row.emotion, row.voice);
        ASSERT_EQ(features.size(), 2u + 4u + row.frown);
        // Each brow is centred over its eye at x = 0.033 and reaches 0.0165 to either side;
        // vertices 2 and 4 are the outer ends, 3 the inner end of the first brow.
        ExpectNear(LumivoxTest::VertexPosition(features[2]), glm::vec3(-0.0495f, row.outer, -0.0072f));
        ExpectNear(LumivoxTest::VertexPosition(features[3]), glm::vec3(-0.0165f, row.inner, -0.0072f));
        ExpectNear(LumivoxTest::VertexPosition(features[4]), glm::vec3(0.0495f, row.outer, -0.0072f));
        EXPECT_NEAR(LowestY(features, 6, features.size()), row.lowest, 1e-6f);
        // The frown, open or not, is one strip.
        EXPECT_EQ(m_renderer->GetSWCCylinderIndices().size(), 2u * (12 + 2 + (row.frown - 1)));
    }
}

TEST_F(GlowDrawTest, ThePictogramShowsItsFacePlateAndFeatures)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // Life size, facing the camera (local -z along world -y), up along world
    // z; the vertex sizes do not scale, so the camera comes close: 0.3 away.
    glm::mat4 transform(0.0f);
    transform[0] = glm::vec4(1, 0, 0, 0);
    transform[1] = glm::vec4(0, 0, 1, 0);
    transform[2] = glm::vec4(0, 1, 0, 0);
    transform[3] = glm::vec4(0, 0, 0, 1);
    renderer.DrawUserFigure(glm::ivec3(255, 0, 0), transform, 0.0f, true, 0);
    m_camera.SetPosition(glm::vec3(0.0f, -0.3f, 0.0f));
    m_camera.UpdateProjection();
    ClearTarget();
    renderer.Draw(&m_camera);
    const auto pixels = Pixels();
    // The plate between the eyes and the mouth: the pale grey face texture.
    const glm::ivec2 plate = PixelOf(glm::vec3(0.0f, 0.0f, 0.0f));
    const auto face = Pixel(pixels, plate.x, plate.y);
    EXPECT_GT(face[1], 100);
    EXPECT_NEAR(face[0], face[1], 10);
    EXPECT_NEAR(face[2], face[1], 10);
    // The eyes: dark red spheres in front of the plate hide it.
    for (const float x : {-0.033f, 0.033f}) {
        // The transform swaps y and z, so the eye's local (x, 0.03, -0.0072) becomes (x, -0.0072,
        // 0.03) in the world, slightly nearer the camera than the plate.
        const glm::ivec2 eye = PixelOf(glm::vec3(x, -0.0072f, 0.03f));
        const auto red = Pixel(pixels, eye.x, eye.y);
        // A pure red figure has no green, so low green tells the eye apart from the grey plate,
        // whose green is above 100.
        EXPECT_LT(red[1], 60) << x;
        EXPECT_GE(red[0], red[1]) << x;
    }
    // Above the head: nothing.
    const glm::ivec2 above = PixelOf(glm::vec3(0.0f, 0.0f, 0.2f));
    EXPECT_TRUE(IsBlack(Pixel(pixels, above.x, above.y)));
}

// ---------------------------------------------------------------------------
// Confetti

TEST(ConfettiBurstTest, InitDrawsOffsetsInRangeAndFixesTheLastParticle)
{
    // The offsets are random, so the range check is repeated over 20 bursts; the last particle's z
    // is fixed at the upper limit.
    for (int burst = 0; burst < 20; ++burst) {
        ConfettiBurst confetti;
        confetti.Init(glm::vec3(1, 2, 3), glm::vec3(0, 0, 5));
        EXPECT_EQ(confetti.origin, glm::vec3(1, 2, 3));
        EXPECT_EQ(confetti.direction, glm::vec3(0, 0, 1));
        EXPECT_EQ(confetti.time, 0.0f);
        EXPECT_EQ(confetti.offsets.back().z, 0.25f);
        for (const glm::vec3& offset : confetti.offsets) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(offset[c], -0.25f);
                EXPECT_LE(offset[c], 0.25f);
            }
        }
    }
    // A burst without a direction has none, rather than one that is not a number.
    ConfettiBurst still;
    still.Init(glm::vec3(0), glm::vec3(0));
    // Plainly normalising a zero vector divides zero by zero, and the resulting not-a-number would
    // fail this comparison.
    EXPECT_EQ(still.direction, glm::vec3(0));
}

TEST(ConfettiBurstTest, AFirstStepOfNoTimeDrawsEveryParticleAtTheOriginInItsPaletteColour)
{
    GeometryRenderer renderer(0);
    ConfettiBurst confetti;
    confetti.Init(glm::vec3(1, 2, 3), glm::vec3(1, 0, 0));
    EXPECT_FALSE(confetti.Step(renderer, 0.0f));
    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 20u);
    EXPECT_EQ(renderer.GetPointIndices().size(), 20u);
    for (size_t j = 0; j < vertices.size(); ++j) {
        EXPECT_EQ(LumivoxTest::VertexPosition(vertices[j]), glm::vec3(1, 2, 3)) << j;
        EXPECT_EQ(vertices[j].size, 0.005f);
        EXPECT_EQ(Colour(vertices[j]), GetPaletteColorIntRGBA(static_cast<int32_t>(j))) << j;
    }
    // The palette is the global one: entry 1 is (255, 0, 182).
    EXPECT_EQ(Colour(vertices[1]), glm::ivec4(255, 0, 182, 255));
}

TEST(ConfettiBurstTest, ParticlesFlyOutAndFallUntilTheLastIsBelowTheFloor)
{
    GeometryRenderer renderer(0);
    ConfettiBurst confetti;
    confetti.Init(glm::vec3(0, 0, 1), glm::vec3(0, 0, 1));
    // Time 0.05 after one step of 0.5: speed 100^0.9 + 10, fall 29.4 * 0.0025.
    EXPECT_FALSE(confetti.Step(renderer, 0.5f));
    EXPECT_FLOAT_EQ(confetti.time, 0.05f);
    const float speed = std::pow(100.0f, 0.9f) + 10.0f;
    // Burst time runs at a tenth of the step. With the last offset's z fixed at 0.25 and a speed
    // of about 73.1, z becomes 1 + 0.05 * 1.25 * 73.1 - 0.0735, about 5.495.
    const glm::vec3 expected =
        glm::vec3(0, 0, 1) + 0.05f * (confetti.offsets[19] + glm::vec3(0, 0, 1)) * speed - glm::vec3(0, 0, 0.0735f);
    ASSERT_EQ(renderer.GetVertices().size(), 20u);
    ExpectNear(LumivoxTest::VertexPosition(renderer.GetVertices()[19]), expected);

    int steps = 1;
    bool finished = false;
    // The cap turns a burst that never ends into a failed check instead of a hanging test.
    while (!finished && steps < 1000) {
        // Without clearing, vertices of earlier steps would pile up and the floor check after the
        // loop would not be about the final step.
        renderer.Clear(false);
        finished = confetti.Step(renderer, 0.5f);
        ++steps;
    }
    EXPECT_TRUE(finished);
    // Only particles above the floor are drawn.
    for (const GlowVertex& v : renderer.GetVertices())
        EXPECT_GT(v.z, -0.5f);
}

TEST(ConfettiBurstTest, ABurstBelowTheFloorDrawsNothingAndFinishesAtOnce)
{
    GeometryRenderer renderer(0);
    ConfettiBurst confetti;
    confetti.Init(glm::vec3(0, 0, -2), glm::vec3(0, 1, 0));
    EXPECT_TRUE(confetti.Step(renderer, 0.1f));
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetPointIndices().empty());

    // A burst whose particles are lost (not a number) is over as well.
    ConfettiBurst lost;
    // Not-a-number fails every ordered comparison, so a burst must be kept alive by particles
    // found above the floor, not ended by particles found below it; otherwise this one would run
    // forever.
    lost.Init(glm::vec3(std::numeric_limits<float>::quiet_NaN()), glm::vec3(0, 1, 0));
    EXPECT_TRUE(lost.Step(renderer, 0.1f));
}

} // namespace
