// Freehand strokes drawn with the brush program on the software renderer:
// the ribbon covers the stroke's inner segments across its orientation, the
// crossed brush shows from the side a flat one is edge-on to, short strokes
// are skipped, and the statistics and the GL state are left as documented.
#include "render/BrushStrokeRenderer.h"
#include "render/GlowTestSupport.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include "foundation/RenderStatistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using LumivoxTest::GlowDrawTest;

// A stroke along x through the points' x values at y = z = 0, `width` wide
// across `orientation`, in red.
BrushStroke StrokeAlongX(const std::vector<float>& xs, float width, const glm::vec3& orientation, int mode)
{
    BrushStroke stroke;
    for (const float x : xs) {
        BrushVertex vertex;
        vertex.position = glm::vec3(x, 0.0f, 0.0f);
        vertex.weight = width;
        vertex.normal = orientation;
        vertex.r = 255;
        vertex.g = 0;
        vertex.b = 15;
        vertex.a = 255;
        stroke.vertices.push_back(vertex);
    }
    for (size_t i = 0; i < stroke.vertices.size(); ++i)
        stroke.indices.push_back(static_cast<uint32_t>(i));
    stroke.brushMode = mode;
    return stroke;
}

bool IsRed(const std::vector<uint8_t>& rgba)
{
    return rgba[0] > 100 && rgba[1] < 60 && rgba[2] < 60;
}

class BrushStrokeRendererTest : public GlowDrawTest {
protected:
    // Draws the strokes and returns the picture; `drawCalls` and
    // `primitives` get what the statistics counted.
    std::vector<uint8_t> Draw(const std::vector<BrushStroke>& strokes, int* drawCalls = nullptr,
                              int* primitives = nullptr)
    {
        ClearTarget();
        RenderStatistics* statistics = RenderStatistics::GetInstance();
        statistics->Reset();
        m_renderer.Draw(m_camera, strokes, strokes.size());
        statistics->EndFrame(0.0f);
        if (drawCalls)
            *drawCalls = statistics->GetDrawCalls();
        if (primitives)
            *primitives = statistics->GetPrimitives();
        return Pixels();
    }
    void SetUp() override
    {
        GlowDrawTest::SetUp();
        testing::internal::CaptureStdout();
        m_renderer.InitShader();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the brush program compiles without a report";
        ASSERT_TRUE(m_renderer.HasShader());
    }

    BrushStrokeRenderer m_renderer;
};

TEST_F(BrushStrokeRendererTest, TheProgramTakesTheStrokeAttributesAndUniforms)
{
    const SB::Shader* program = ShaderManager::GetInstance().GetShader("FlatLitBrush.fs", "FlatLitBrush.vs",
                                                                       "FlatLitBrush.gs");
    ASSERT_NE(program, nullptr);
    for (const int location : {program->a_pos.location, program->a_weight.location, program->a_normal.location,
                               program->a_color.location})
        EXPECT_NE(location, -1);
    for (const char* name : {"u_VP", "u_sunDirection", "u_sunLuminance", "u_skyLuminance", "u_eyePosition",
                             "u_brushMode", "u_smoothing", "u_lastPoint"})
        EXPECT_NE(program->GetUniform(name).location, -1) << name;
}

// The camera looks along +y from (0, -5, 0): a point (x, 0, z) lands on
// pixel (32 + 6.4 x, 32 + 6.4 z).
TEST_F(BrushStrokeRendererTest, ARibbonCoversTheInnerSegmentsAcrossItsOrientation)
{
    int drawCalls = 0;
    int primitives = 0;
    // Upright across the view: the ribbon spans z from -0.5 to 0.5; the
    // first and the last point only shape the ends, so it runs from x = -2
    // to x = 2.
    const std::vector<uint8_t> pixels =
        Draw({StrokeAlongX({-3.0f, -2.0f, -1.0f, 1.0f, 2.0f, 3.0f}, 1.0f, glm::vec3(0.0f, 0.0f, 2.0f), 0)},
             &drawCalls, &primitives);
    EXPECT_EQ(drawCalls, 1);
    EXPECT_EQ(primitives, 3);
    for (const float x : {-1.8f, -1.0f, 0.0f, 0.5f, 1.8f})
        EXPECT_TRUE(IsRed(Pixel(pixels, PixelOf(glm::vec3(x, 0.0f, 0.0f)).x, 32))) << "on the stroke at x " << x;
    EXPECT_TRUE(IsRed(Pixel(pixels, 32, PixelOf(glm::vec3(0.0f, 0.0f, 0.4f)).y))) << "within half the width";
    EXPECT_TRUE(IsBlack(Pixel(pixels, 32, PixelOf(glm::vec3(0.0f, 0.0f, 0.8f)).y))) << "beyond half the width";
    EXPECT_TRUE(IsBlack(Pixel(pixels, PixelOf(glm::vec3(2.6f, 0.0f, 0.0f)).x, 32))) << "the end point is not drawn";
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "culling is on again";
}

TEST_F(BrushStrokeRendererTest, TheCrossedBrushShowsWhereAFlatOneIsEdgeOn)
{
    // Oriented along the view: the flat ribbon lies in the view direction.
    const glm::vec3 alongView(0.0f, 1.0f, 0.0f);
    const std::vector<float> xs = {-3.0f, -2.0f, -1.0f, 1.0f, 2.0f, 3.0f};
    const std::vector<uint8_t> flat = Draw({StrokeAlongX(xs, 1.0f, alongView, 0)});
    EXPECT_TRUE(IsBlack(Pixel(flat, 32, PixelOf(glm::vec3(0.0f, 0.0f, 0.3f)).y)));
    const std::vector<uint8_t> crossed = Draw({StrokeAlongX(xs, 1.0f, alongView, 1)});
    EXPECT_TRUE(IsRed(Pixel(crossed, 32, PixelOf(glm::vec3(0.0f, 0.0f, 0.3f)).y)));
}

TEST_F(BrushStrokeRendererTest, StrokesWithFewerThanTwoIndicesAreSkipped)
{
    BrushStroke single = StrokeAlongX({0.0f}, 1.0f, glm::vec3(0.0f, 0.0f, 1.0f), 0);
    BrushStroke unfinished = StrokeAlongX({-3.0f, -2.0f, 2.0f, 3.0f}, 1.0f, glm::vec3(0.0f, 0.0f, 1.0f), 0);
    unfinished.indices.clear();
    int drawCalls = -1;
    const std::vector<uint8_t> pixels = Draw({single, unfinished}, &drawCalls);
    EXPECT_EQ(drawCalls, 0);
    EXPECT_TRUE(IsBlack(Pixel(pixels, 32, 32)));

    // Only the first `count` strokes are drawn.
    ClearTarget();
    const std::vector<BrushStroke> two = {single, StrokeAlongX({-3.0f, -2.0f, 2.0f, 3.0f}, 1.0f,
                                                               glm::vec3(0.0f, 0.0f, 1.0f), 0)};
    m_renderer.Draw(m_camera, two, 1);
    EXPECT_TRUE(IsBlack(Pixel(Pixels(), 32, 32)));
}

} // namespace
