/*
 * Checks the full-screen quad of SB::Sprite in two stages. The first test needs no drawing: it
 * compares the generated vertices and indices with fixed numbers and shows that the mesh-style
 * setters leave a sprite unchanged. The second builds a small program, a 2 x 2 texture and an 8 x
 * 8 target, draws one sprite and reads the pixels back to prove which way up the texture lands.
 * The drawing test depends on bound GL state, so the order of its bind, clear, program and draw
 * calls matters.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include "foundation/RenderStatistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <vector>

using LumivoxTest::BuildProgram;
using LumivoxTest::GLTest;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using LumivoxTest::ScopedVertexArray;
using testing::ElementsAre;

namespace {

// Positions go to clip space untouched, so a quad from -1 to 1 fills the viewport. The transform
// holds an offset in xy and a scale in zw; (0, 0, 1, 1) leaves the coordinates as they are.
const char* const kSpriteVertex = R"(#version 330 core
in vec2 a_pos;
in vec2 a_uv;
uniform vec4 u_textureTransform;
out vec2 v_uv;
void main()
{
    v_uv = u_textureTransform.xy + a_uv * u_textureTransform.zw;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";
const char* const kSpriteFragment = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
out vec4 fragColor;
void main() { fragColor = texture(u_texture, v_uv); }
)";

} // namespace

TEST(SpriteGeometry, CoversMinusOneToOneWithVGrowingDownwards)
{
    SB::Sprite sprite;
    EXPECT_EQ(sprite.GetTextureRect(), glm::vec4(0.0f));
    EXPECT_EQ(sprite.Transform(), glm::mat3(1.0f));

    // Each Make call overwrites count: first with 4 vertices, then with 6 indices. It has to be
    // checked before the next call.
    int count = 0;
    const auto vertices = sprite.MakeVertices(glm::vec2(0.25f, 0.5f), glm::vec2(0.5f, 0.25f), count);
    EXPECT_EQ(count, 4);
    EXPECT_THAT(std::vector<float>(vertices.get(), vertices.get() + 16),
                ElementsAre(-1, -1, 0.25f, 0.75f, // bottom left: v = origin + size
                            -1, 1, 0.25f, 0.5f,   // top left: v = origin
                            1, 1, 0.75f, 0.5f,    //
                            1, -1, 0.75f, 0.75f));
    const auto indices = sprite.MakeIndices(count);
    EXPECT_EQ(count, 6);
    // Both triangles run counter-clockwise: bottom left, top right, top left, then bottom left,
    // bottom right, top right.
    EXPECT_THAT(std::vector<uint16_t>(indices.get(), indices.get() + 6), ElementsAre(0, 2, 1, 0, 3, 2));

    // A sprite is driven like a mesh, but has no instances and no collision model.
    const float data[16] = {};
    // None of these calls may take effect: after a count of 5 and two uploads the instance count
    // is still 1 and the vertex buffer still 0.
    sprite.SetInstanceCount(5);
    sprite.SetInstanceMatrices(data);
    sprite.SetInstanceColors(data);
    sprite.Upload(true, false);
    sprite.UploadInstanceMatrices();
    sprite.UploadInstanceColors();
    EXPECT_EQ(sprite.GetGeometryBuffer().GetInstanceCount(), 1);
    EXPECT_EQ(sprite.GetGeometryBuffer().GetVertexBuffer(), 0u);
    EXPECT_EQ(sprite.GetCollisionModel(), nullptr);
    EXPECT_FALSE(sprite.IsMesh());
}

class SpriteTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The record of the current program outlives the last test's context.
        SB::SetCurrentProgram(-1);
    }
};

TEST_F(SpriteTest, TextureTopRowLandsOnTheTopEdge)
{
    ScopedVertexArray vertexArray;
    const auto shader = BuildProgram(kSpriteVertex, kSpriteFragment);

    // Texture row 0 (v = 0) red, row 1 green.
    const std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    const uint8_t texels[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Only level 0 is uploaded, and the default minifying filter wants mipmaps, without which the
    // texture is incomplete. Nearest filtering also keeps red and green unmixed when 2 texels
    // stretch over 8 pixels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    SB::FBO target;
    ASSERT_EQ(target.Init(8, 8, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, 8, 8);
    // Blue occurs in neither texture row, so a pixel the quad misses cannot pass for a drawn one.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    // Initialising the target binds its own texture.
    texture->Bind(0);

    SB::Sprite sprite;
    sprite.Build(glm::vec2(0.0f), glm::vec2(1.0f));
    EXPECT_EQ(sprite.GetTextureRect(), glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(sprite.GetGeometryBuffer().GetIndexType(), GL_UNSIGNED_SHORT);
    // Two position floats and two texture coordinate floats make 16 bytes per vertex.
    EXPECT_EQ(sprite.GetGeometryBuffer().GetStride(), 16);

    SB::UseProgram(*shader);
    // glUniform1i writes to the program in use, so it follows UseProgram. Unit 0 is where the
    // texture was bound.
    glUniform1i(shader->u_texture.location, 0);
    RenderStatistics::GetInstance()->Reset();
    sprite.Draw(*shader);
    RenderStatistics::GetInstance()->EndFrame(0.016f);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 1);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetPrimitives(), 2);

    std::vector<float> rect(4);
    glGetUniformfv(shader->GetProgram(), shader->u_textureTransform.location, rect.data());
    EXPECT_THAT(rect, ElementsAre(0, 0, 1, 1));

    // Read-back rows run bottom first: row 7 is the top edge.
    const auto pixels = ReadPixels(8, 8);
    // Pixel row 7 has its centre at v = 0.5 / 8 = 0.0625, inside the red texture row; pixel row 0
    // is at 0.9375, inside the green one.
    for (const int x : {0, 7}) {
        EXPECT_THAT(PixelAt(pixels, 8, x, 7), ElementsAre(255, 0, 0, 255)) << "top edge, x " << x;
        EXPECT_THAT(PixelAt(pixels, 8, x, 0), ElementsAre(0, 255, 0, 255)) << "bottom edge, x " << x;
    }
    target.Unbind();
    texture->Unbind();
    // The record and the real GL binding are cleared together so that they keep agreeing.
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
}
