#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <vector>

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

// Odd widths: rows are packed, so a padded read would shift every row.
TEST_F(TextureTest, UploadR8TakesPackedRowsOfOneByte)
{
    auto texture = SB::Texture::Create();
    const int width = 5, height = 3;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(10 * i + 1);
    texture->UploadR8(2, {width, height}, pixels.data(), true);
    EXPECT_EQ(BindingOnUnit(2, GL_TEXTURE_BINDING_2D), 0);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);

    texture->Bind(0);
    GLint format = 0, filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    texture->Unbind();
    EXPECT_EQ(format, GL_R8);
    EXPECT_EQ(filter, GL_LINEAR);

    std::vector<uint8_t> rgba(width * height * 4);
    texture->ReadRGBA8(0, rgba.data());
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(rgba[4 * i], pixels[i]) << i;
}
