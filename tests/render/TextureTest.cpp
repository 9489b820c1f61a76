#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

using LumivoxTest::GLTest;

namespace {

GLint BindingOnUnit(int unit, GLenum bindingQuery)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(bindingQuery, &name);
    glActiveTexture(static_cast<GLenum>(active));
    return name;
}

} // namespace

class TextureTest : public GLTest {};

TEST_F(TextureTest, CreateGivesAFresh2DTextureName)
{
    auto a = SB::Texture::Create();
    auto b = SB::Texture::Create();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->GetId(), SB::Texture::kNoName);
    EXPECT_NE(a->GetId(), 0u);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_FALSE(a->IsCube());
    EXPECT_EQ(a->GetUnit(), 0);
    // Not read from a file: no recorded format, size or levels.
    EXPECT_EQ(a->GetPixelFormat(), 0u);
    EXPECT_EQ(a->GetPixelFormatHigh(), 0u);
    EXPECT_EQ(a->GetWidth(), 0u);
    EXPECT_EQ(a->GetHeight(), 0u);
    EXPECT_EQ(a->GetMipCount(), 0u);
}

// Bind records the unit; Unbind goes back to that unit whichever is active.
TEST_F(TextureTest, UnbindActsOnTheUnitOfTheLastBind)
{
    enum class Target { Plain, Volume, Multisample };
    struct Case {
        const char* name;
        bool cube;
        Target target;
        GLenum binding;
    };
    const Case cases[] = {
        {"2-D", false, Target::Plain, GL_TEXTURE_BINDING_2D},
        {"cube map", true, Target::Plain, GL_TEXTURE_BINDING_CUBE_MAP},
        {"3-D", false, Target::Volume, GL_TEXTURE_BINDING_3D},
        {"multisample", false, Target::Multisample, GL_TEXTURE_BINDING_2D_MULTISAMPLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = SB::Texture::Create();
        texture->SetCube(c.cube);
        if (c.target == Target::Multisample)
            texture->BindMultisample(3);
        else if (c.target == Target::Volume)
            texture->Bind3D(3);
        else
            texture->Bind(3);
        EXPECT_EQ(texture->GetUnit(), 3);
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE3);
        EXPECT_EQ(BindingOnUnit(3, c.binding), static_cast<GLint>(texture->GetId()));

        glActiveTexture(GL_TEXTURE0);
        if (c.target == Target::Multisample)
            texture->UnbindMultisample();
        else if (c.target == Target::Volume)
            texture->Unbind3D();
        else
            texture->Unbind();
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE3);
        EXPECT_EQ(BindingOnUnit(3, c.binding), 0);
    }
}

TEST_F(TextureTest, LastReferenceDeletesTheGLTexture)
{
    auto texture = SB::Texture::Create();
    texture->Bind(0);
    texture->Unbind();
    const GLuint name = texture->GetId();
    ASSERT_TRUE(glIsTexture(name));

    auto sharer = texture;
    texture.reset();
    EXPECT_TRUE(glIsTexture(name)) << "a texture still shared must stay alive";
    sharer.reset();
    EXPECT_FALSE(glIsTexture(name));
}
