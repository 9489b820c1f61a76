/*
 * Drives PostProcessor with its FXAA filter, first through its on and off setting alone and then
 * through a real pass into a framebuffer. The GL test draws a black and white diagonal over a blue
 * target and reads the pixels back, so it can tell an undrawn, a copied and a smoothed pixel
 * apart. It also checks the GL state the pass leaves behind and the uniform values it sets. The
 * steps of that test build on one another: shader lookup, target, filter off, filter on, new size,
 * release.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/PostProcessor.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"

#include "foundation/ConfigManager.h"
#include "foundation/RenderStatistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using LumivoxTest::RenderResources;
using LumivoxTest::ScopedVertexArray;
using testing::ElementsAre;
using testing::FloatEq;

namespace {

constexpr int kPostFrameSize = 32;

// A frame whose lower-right half (x > y, rows bottom first) is white: a
// diagonal edge of one-pixel steps, and a picture that a vertical flip would
// change.
std::shared_ptr<SB::Texture> DiagonalFrame()
{
    std::vector<uint8_t> texels(kPostFrameSize * kPostFrameSize * 4);
    for (int y = 0; y < kPostFrameSize; ++y) {
        for (int x = 0; x < kPostFrameSize; ++x) {
            const uint8_t value = x > y ? 255 : 0;
            uint8_t* texel = &texels[static_cast<size_t>(y * kPostFrameSize + x) * 4];
            texel[0] = texel[1] = texel[2] = value;
            texel[3] = 255;
        }
    }
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPostFrameSize, kPostFrameSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // GL's default minifying filter expects mipmaps, and a texture with only level 0 would then be
    // incomplete. Linear filtering lets the shader blend between texels, and clamping keeps
    // samples past the border from wrapping to the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Runs one real Apply, with its effects on the target, and returns the draw calls counted for it.
// Reset drops earlier counts, and the frame is ended before the count is read.
int DrawCallsOf(PostProcessor& processor)
{
    RenderStatistics::GetInstance()->Reset();
    processor.Apply();
    RenderStatistics::GetInstance()->EndFrame(0.016f);
    return RenderStatistics::GetInstance()->GetDrawCalls();
}

} // namespace

TEST(PostProcessorSettings, FollowTheFxaaSettingEveryFrame)
{
    RenderResources::Get();
    PostProcessor processor;
    EXPECT_FALSE(processor.IsAnyEnabled()) << "a filter without an entry is off";
    ConfigManager::SetBoolVariable("FXAA", false);
    // A changed setting reaches the processor through UpdateSettings, so each change is followed
    // by a call before the state is checked.
    processor.UpdateSettings();
    EXPECT_FALSE(processor.IsAnyEnabled());
    ConfigManager::SetBoolVariable("FXAA", true);
    processor.UpdateSettings();
    EXPECT_TRUE(processor.IsAnyEnabled());
    ConfigManager::SetBoolVariable("FXAA", false);
    processor.UpdateSettings();
    EXPECT_FALSE(processor.IsAnyEnabled());
}

// The FXAA programs are cached for the whole process by their file names,
// which outlive each test's context, so one test drives the pass.
class PostProcessorTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The record of the current program outlives the last test's context.
        SB::SetCurrentProgram(-1);
    }
};

TEST_F(PostProcessorTest, FxaaPassSmoothsEdgesAndKeepsTheRest)
{
    RenderResources::Get();
    // A core profile context cannot draw without a bound vertex array object.
    ScopedVertexArray vertexArray;
    testing::internal::CaptureStdout();
    PostProcessor processor;
    processor.Init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the FXAA programs compile without a report";
    const SB::Shader* shader = ShaderManager::GetInstance().GetShader("FxaaFilter.fs", "FxaaFilter.vs", "");
    ASSERT_NE(shader, nullptr);
    ASSERT_GE(shader->a_pos.location, 0);
    ASSERT_GE(shader->a_uv.location, 0);
    const struct {
        const char* name;
        unsigned type;
    } uniforms[] = {
        {"u_filterTexture", GL_SAMPLER_2D}, {"u_inverseFilterTextureSize", GL_FLOAT_VEC3},
        {"u_fxaaSpanMax", GL_FLOAT},        {"u_fxaaReduceMin", GL_FLOAT},
        {"u_fxaaReduceMul", GL_FLOAT},
    };
    // GL reports location -1 for a uniform the linked program does not use, so this also catches a
    // name that the shader compiler dropped.
    for (const auto& uniform : uniforms) {
        EXPECT_GE(shader->GetUniform(uniform.name).location, 0) << uniform.name;
        EXPECT_EQ(shader->GetUniform(uniform.name).type, uniform.type) << uniform.name;
    }

    const std::shared_ptr<SB::Texture> frame = DiagonalFrame();
    SB::FBO target;
    ASSERT_EQ(target.Init(kPostFrameSize, kPostFrameSize, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kPostFrameSize, kPostFrameSize);
    // Blue does not occur in the black and white frame, so a blue pixel means that nothing was
    // drawn there.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    frame->Bind(0);
    processor.SetTextureSize(glm::vec2(kPostFrameSize, kPostFrameSize));

    // Off: nothing is drawn.
    ConfigManager::SetBoolVariable("FXAA", false);
    processor.UpdateSettings();
    EXPECT_EQ(DrawCallsOf(processor), 0);
    EXPECT_THAT(PixelAt(ReadPixels(kPostFrameSize, kPostFrameSize), kPostFrameSize, 5, 5), ElementsAre(0, 0, 255, 255));

    // On: one full-screen draw, also after a second Init.
    ConfigManager::SetBoolVariable("FXAA", true);
    processor.UpdateSettings();
    processor.Init();
    glDepthMask(GL_TRUE);
    EXPECT_EQ(DrawCallsOf(processor), 1);
    // Starts as the opposite of the expected value, so a query that wrote nothing could not pass.
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE) << "depth writes that were on are on again";
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << "sRGB writes stay on";

    const auto pixels = ReadPixels(kPostFrameSize, kPostFrameSize);
    // Away from the edge the picture is unchanged and keeps its orientation.
    EXPECT_THAT(PixelAt(pixels, kPostFrameSize, 28, 3), ElementsAre(255, 255, 255, 255));
    EXPECT_THAT(PixelAt(pixels, kPostFrameSize, 3, 28), ElementsAre(0, 0, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kPostFrameSize, 20, 4), ElementsAre(255, 255, 255, 255));
    EXPECT_THAT(PixelAt(pixels, kPostFrameSize, 4, 20), ElementsAre(0, 0, 0, 255));
    // Along the staircase the steps are blended.
    int blended = 0;
    // Looks at the last black and the first white pixel of 28 rows, 56 in all, leaving out two
    // rows at either end. Values from 17 to 238 count as blended, and at least 16 are needed.
    for (int i = 2; i < kPostFrameSize - 2; ++i) {
        for (const int x : {i, i + 1}) {
            const uint8_t value = PixelAt(pixels, kPostFrameSize, x, i)[0];
            blended += value > 16 && value < 239;
        }
    }
    EXPECT_GE(blended, kPostFrameSize / 2) << "the diagonal edge is smoothed";

    // Depth writes that were off stay off; the uniforms follow the frame size.
    glDepthMask(GL_FALSE);
    processor.SetTextureSize(glm::vec2(1920, 1080));
    processor.Apply();
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_FALSE);
    glDepthMask(GL_TRUE);

    const GLuint program = shader->GetProgram();
    // Uniform values stay with the program after Apply, so they can be read back here: the inverse
    // of 1920 x 1080 in x and y, with z left at 0.
    float inverseSize[3] = {};
    glGetUniformfv(program, shader->GetUniform("u_inverseFilterTextureSize").location, inverseSize);
    EXPECT_THAT(inverseSize, ElementsAre(FloatEq(1.0f / 1920), FloatEq(1.0f / 1080), 0.0f));
    const struct {
        const char* name;
        float value;
    } numbers[] = {{"u_fxaaSpanMax", 16.0f}, {"u_fxaaReduceMin", 0.083333336f}, {"u_fxaaReduceMul", 0.0625f}};
    for (const auto& number : numbers) {
        float value = 0.0f;
        glGetUniformfv(program, shader->GetUniform(number.name).location, &value);
        EXPECT_FLOAT_EQ(value, number.value) << number.name;
    }
    GLint unit = -1;
    glGetUniformiv(program, shader->GetUniform("u_filterTexture").location, &unit);
    EXPECT_EQ(unit, 0);

    // Released: no filters, nothing enabled, nothing drawn.
    processor.Release();
    // The FXAA setting is still true at this point, so the result shows that Release drops the
    // filters and does not merely follow the setting.
    EXPECT_FALSE(processor.IsAnyEnabled());
    EXPECT_EQ(DrawCallsOf(processor), 0);

    glDisable(GL_FRAMEBUFFER_SRGB);
    frame->Unbind();
    target.Unbind();
    // The engine's record and GL's own current program are cleared together, so the two agree when
    // the test ends.
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
}
