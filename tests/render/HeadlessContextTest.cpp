// The engine's window-less OpenGL context: the version it promises, drawing
// without any default framebuffer, and a refusal that says why.
#include "render/FBO.h"
#include "render/GL.h"
#include "render/HeadlessContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

class HeadlessContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the other GL tests: the software renderer, whatever the machine.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
};

TEST_F(HeadlessContextTest, DefaultIsACurrentCoreContextOfAtLeast43ThatDrawsIntoAFramebuffer)
{
    SB::HeadlessContext context;
    ASSERT_TRUE(context.Valid()) << context.Error();
    EXPECT_TRUE(context.Error().empty());
    EXPECT_NE(context.Description().find("OpenGL"), std::string::npos) << context.Description();
    EXPECT_TRUE(context.IsCoreProfile());
    EXPECT_GE(context.GetMajorVersion() * 10 + context.GetMinorVersion(), 43);

    // The reported version is the driver's, read through the loaded entry
    // points of the current context.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_EQ(major, context.GetMajorVersion());
    EXPECT_EQ(minor, context.GetMinorVersion());
    // The volume passes need compute shaders.
    GLint invocations = 0;
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
    EXPECT_GE(invocations, 64);

    // No window: a framebuffer object with a depth texture is the target.
    {
        SB::FBO fbo;
        ASSERT_EQ(fbo.Init(8, 4, true, false, true, false), 0);
        fbo.Bind();
        glViewport(0, 0, 8, 4);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        std::array<uint8_t, 4> pixel{};
        glReadPixels(7, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        fbo.Unbind();
        EXPECT_EQ(pixel, (std::array<uint8_t, 4>{0, 255, 0, 255}));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    context.ReleaseCurrent();
    EXPECT_TRUE(context.MakeCurrent());
}

TEST_F(HeadlessContextTest, AVersionNoDriverOffersIsRefusedWithTheReason)
{
    SB::HeadlessContext::Options options;
    options.majorVersion = 9;
    options.minorVersion = 1;
    {
        SB::HeadlessContext context(options);
        EXPECT_FALSE(context.Valid());
        EXPECT_FALSE(context.MakeCurrent());
        EXPECT_EQ(context.GetMajorVersion(), 0);
        EXPECT_NE(context.Error().find("OpenGL 9.1"), std::string::npos) << context.Error();
        EXPECT_TRUE(context.Description().empty());
    }
    // Nothing of the failed attempt stands in the way of the next context.
    SB::HeadlessContext again;
    EXPECT_TRUE(again.Valid()) << again.Error();
}

} // namespace
