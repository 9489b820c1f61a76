// The engine's window-less OpenGL context: the version it promises, drawing
// without any default framebuffer, and a refusal that says why.
#include "render/FBO.h"
#include "render/GL.h"
#include "render/HeadlessContext.h"
#include "render/SharedGLContext.h"
#include "support/GLContextFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

class HeadlessContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the other GL tests: the software renderer, whatever the machine.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        // A refused version still loads the driver, which may keep a little
        // of the attempt for the process; the driver stays mapped, so the
        // leak check can name it.
        static const bool driverKept = [] {
            SB::HeadlessContext context;
            if (context.Valid())
                LumivoxTest::KeepGLDriverLoaded();
            return true;
        }();
        (void)driverKept;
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

// A worker fills a buffer through a context sharing the main one; the main
// context then reads what the worker wrote. The shared context may end after
// the one it shares, or before it.
TEST_F(HeadlessContextTest, ASharedContextFillsBuffersOnAnotherThreadThatTheMainContextReads)
{
    for (const bool sharedEndsFirst : {true, false}) {
        SCOPED_TRACE(sharedEndsFirst ? "shared context ends first" : "main context ends first");
        auto context = std::make_unique<SB::HeadlessContext>();
        ASSERT_TRUE(context->Valid()) << context->Error();
        std::unique_ptr<SB::SharedGLContext> shared = context->MakeShared();
        ASSERT_NE(shared, nullptr);

        const std::vector<uint32_t> words = {1, 2, 3, 0xdeadbeefu, 5, 6, 7, 8};
        GLuint buffer = 0;
        bool current = false;
        std::thread worker([&] {
            current = shared->MakeCurrent();
            if (!current)
                return;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(words.size() * 4), words.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            SB::SharedGLContext::Finish();
            shared->ReleaseCurrent();
        });
        worker.join();
        ASSERT_TRUE(current);
        ASSERT_NE(buffer, 0u);

        std::vector<uint32_t> read(words.size(), 0);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(read.size() * 4), read.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(read, words);
        glDeleteBuffers(1, &buffer);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        if (sharedEndsFirst) {
            shared.reset();
            EXPECT_TRUE(context->MakeCurrent()) << "the display stays while the main context lives";
            context.reset();
        } else {
            context.reset();
            ASSERT_TRUE(shared->MakeCurrent()) << "the display stays while the shared context lives";
            shared->ReleaseCurrent();
            shared.reset();
        }
    }
}

// Nothing registered, nothing made; a withdrawal by another owner leaves the
// maker in place.
TEST_F(HeadlessContextTest, SharedContextsAreMadeOnlyWhileAnOwnerOffersThem)
{
    SB::HeadlessContext context;
    ASSERT_TRUE(context.Valid()) << context.Error();
    const int owner = 0, other = 0;
    SB::WithdrawSharedGLContextMaker(&owner);
    EXPECT_EQ(SB::MakeSharedGLContext(), nullptr);
    SB::SetSharedGLContextMaker(&owner, [&context] { return context.MakeShared(); });
    SB::WithdrawSharedGLContextMaker(&other);
    EXPECT_NE(SB::MakeSharedGLContext(), nullptr);
    SB::WithdrawSharedGLContextMaker(&owner);
    EXPECT_EQ(SB::MakeSharedGLContext(), nullptr);
}

} // namespace
