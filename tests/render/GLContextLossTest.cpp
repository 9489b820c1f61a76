// The end of a context's life: other contexts on the same EGL display live
// on, and the process-wide caches of GL objects start empty in the next
// context instead of handing it names that mean nothing there.
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/GL.h"
#include "render/GLContextLoss.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace LumivoxTest;

namespace {

// Both sources do no more than compile and link: the caching tests below look at program names and
// do not draw with them.
const char* const kTrivialVertex = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* const kTrivialFragment = "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";

TEST(GLContextLossTest, AContextOnTheSameDisplayOutlivesAnotherOnesEnd)
{
    OffscreenGLContext kept;
    ASSERT_TRUE(kept.Valid()) << kept.Error();
    {
        // The inner scope ends `passing` at its closing brace while `kept` is still alive, which
        // is the order of events under test.
        OffscreenGLContext passing;
        ASSERT_TRUE(passing.Valid()) << passing.Error();
    }
    // The GL calls below act on whichever context is current, and `passing` was set up after
    // `kept`, so `kept` has to be made current again first.
    ASSERT_TRUE(kept.MakeCurrent());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // glGenTextures only reserves a name; glIsTexture answers true once the name has been bound,
    // so the bind must come before the check.
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_TRUE(glIsTexture(texture));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLContextLossTest, TheNextFixtureContextBuildsItsOwnProgramsAndRunsTheHandlers)
{
    RenderResources& resources = RenderResources::Get();
    const std::string vertex = RenderResources::Unique("loss.vs");
    const std::string fragment = RenderResources::Unique("loss.fs");
    resources.WriteShader(vertex, kTrivialVertex);
    resources.WriteShader(fragment, kTrivialFragment);
    static int handled = 0;
    static bool registered = false;
    // When the body runs again in one process, as with --gtest_repeat, a second registration would
    // raise `handled` by 2 per ended context and break the + 1 expected below.
    if (!registered) {
        SB::AddContextLostHandler([] { ++handled; });
        registered = true;
    }
    const int handledBefore = handled;

    {
        OffscreenGLContext first;
        ASSERT_TRUE(first.Valid()) << first.Error();
        SB::Shader* shader = ShaderManager::GetInstance().GetShader(fragment, vertex, std::string());
        ASSERT_NE(shader, nullptr);
        ASSERT_TRUE(glIsProgram(shader->GetProgram()));
        // Gives the record of the current program a value other than -1, so that the -1 expected
        // after the scope proves a reset.
        SB::UseProgram(*shader);
    }
    EXPECT_EQ(handled, handledBefore + 1);
    // The next context may give its first program the same name: the record
    // of the current program must not skip its glUseProgram.
    EXPECT_EQ(SB::GetCurrentProgram(), -1);

    OffscreenGLContext second;
    ASSERT_TRUE(second.Valid()) << second.Error();
    SB::Shader* shader = ShaderManager::GetInstance().GetShader(fragment, vertex, std::string());
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(glIsProgram(shader->GetProgram())) << "the cache handed out a program of the ended context";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLContextLossTest, TheTextureCacheLoadsAfreshWhileOldHoldersKeepTheirs)
{
    RenderResources::Get();
    OffscreenGLContext context;
    ASSERT_TRUE(context.Valid()) << context.Error();
    std::shared_ptr<SB::Texture> before = TextureManager::GetInstance().GetTexture("ColorMap_1.pvr", 0);
    ASSERT_EQ(TextureManager::GetInstance().GetTexture("ColorMap_1.pvr", 0), before);

    // The context itself stays alive and only the notification is sent, so the texture in `before`
    // still exists and glIsTexture can be asked about it.
    SB::NotifyContextLost();
    std::shared_ptr<SB::Texture> after = TextureManager::GetInstance().GetTexture("ColorMap_1.pvr", 0);
    // `before` is still held here, so its address cannot be reused for the reloaded texture and
    // comparing pointers is conclusive.
    EXPECT_NE(after, before);
    EXPECT_TRUE(glIsTexture(before->GetId())) << "a holder lost its texture";
    before.reset();
    after.reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
