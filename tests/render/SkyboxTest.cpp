#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/RenderQueue.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::RenderResources;
using LumivoxTest::ScopedVertexArray;
using testing::ElementsAre;

namespace {

constexpr int kSkyTargetSize = 64;

// An uncompressed sRGB cube-map PVR of 4 x 4 faces, each one colour, in the
// order +X, -X, +Y, -Y, +Z, -Z.
std::string CubePVRFile(const std::array<std::array<uint8_t, 3>, 6>& faces)
{
    const uint32_t fields[13] = {0x03525650, 0, 0x61626772, 0x08080808, 1, 0, 4, 4, 1, 1, 6, 1, 0};
    std::string bytes;
    for (const uint32_t field : fields)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((field >> shift) & 0xFF);
    for (const auto& face : faces)
        for (int texel = 0; texel < 16; ++texel)
            bytes += {static_cast<char>(face[0]), static_cast<char>(face[1]), static_cast<char>(face[2]),
                      static_cast<char>(255)};
    return bytes;
}

const std::array<std::array<uint8_t, 3>, 6> kFaceColours = {{
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
}};

// The stored bytes (or floats) of a texture's level 0, without any sRGB conversion.
std::vector<uint8_t> ColourBytes(const SB::Texture& texture)
{
    std::vector<uint8_t> bytes(kSkyTargetSize * kSkyTargetSize * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture.GetId(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes.size()), bytes.data());
    return bytes;
}

std::vector<float> DepthValues(const SB::Texture& texture)
{
    std::vector<float> depth(kSkyTargetSize * kSkyTargetSize);
    glGetTextureImage(texture.GetId(), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      static_cast<GLsizei>(depth.size() * sizeof(float)), depth.data());
    return depth;
}

std::vector<uint8_t> Texel(const std::vector<uint8_t>& bytes, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * kSkyTargetSize + x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

// The pixel column of a horizontal picture position -1..1.
int Column(float x)
{
    return static_cast<int>((x + 1.0f) * 0.5f * kSkyTargetSize);
}

} // namespace

class SkyboxTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        m_target = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_target->Init(kSkyTargetSize, kSkyTargetSize, true, false, true, true), 0);
        m_target->Bind();
        glViewport(0, 0, kSkyTargetSize, kSkyTargetSize);
        glEnable(GL_FRAMEBUFFER_SRGB);
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetNearFar(0.1f, 10.0f);
        m_camera.SetUp(glm::vec3(0, 1, 0));
        m_camera.SetPosition(glm::vec3(0, 0, 0));
        m_camera.SetDirection(glm::vec3(0, 0, -1));
        m_camera.UpdateProjection();
    }
    void TearDown() override
    {
        m_target.reset();
        m_vertexArray.reset();
        GLTest::TearDown();
    }
    // Red picture, depth 0.25 everywhere.
    void ClearTarget()
    {
        m_target->Bind();
        glClearColor(1, 0, 0, 1);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::FBO> m_target;
    SB::Camera m_camera;
};

TEST_F(SkyboxTest, GreenScreenClearsToTheSettingColourOnlyAndKeepsDepth)
{
    const struct {
        int argb;
        std::vector<uint8_t> expected;
    } rows[] = {
        {0x7F00FF00, {0, 255, 0, 255}}, // the alpha byte is ignored
        {0x00408020, {64, 128, 32, 255}}, // stored as set, not sRGB-encoded
    };
    SB::RenderQueue queue;
    queue.InitSkybox(false, SB::RenderQueue::kGreenScreen);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argb);
        ConfigManager::SetIntVariable("greenScreenColorARGB", row.argb);
        ClearTarget();
        // llvmpipe takes a framebuffer's sRGB switch into account for clears
        // only at the first use after binding: bind afresh, so that the
        // clear shows whether the switch was off.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        m_target->Bind();
        queue.DrawSkybox(m_camera, SB::RenderQueue::kGreenScreen);
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << "switched on again";
        const auto colour = ColourBytes(*m_target->GetTexture());
        EXPECT_EQ(Texel(colour, 5, 7), row.expected);
        EXPECT_EQ(Texel(colour, kSkyTargetSize - 1, kSkyTargetSize - 1), row.expected);
        for (const float depth : DepthValues(*m_target->GetDepthTexture()))
            ASSERT_EQ(depth, 0.25f);
    }

    // No sky (-1), and ids below -2, leave the picture alone.
    for (const int id : {-1, -5}) {
        ClearTarget();
        queue.DrawSkybox(m_camera, id);
        EXPECT_EQ(queue.GetSkyboxId(), id);
        EXPECT_THAT(Texel(ColourBytes(*m_target->GetTexture()), 5, 7), ElementsAre(255, 0, 0, 255));
    }
}

TEST_F(SkyboxTest, SwitchingToNoSkyKeepsTheCubeTexture)
{
    RenderResources::Get().WriteTexture("skybox_7.pvr", CubePVRFile(kFaceColours));
    SB::RenderQueue queue;
    EXPECT_EQ(queue.GetSkyboxTexture(), nullptr);
    queue.InitSkybox(false, 7);
    const std::shared_ptr<SB::Texture> cube = queue.GetSkyboxTexture();
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->IsCube());

    queue.DrawSkybox(m_camera, -1);
    EXPECT_EQ(queue.GetSkyboxId(), -1);
    EXPECT_EQ(queue.GetSkyboxTexture(), cube) << "kept while no sky is shown";
    queue.DrawSkybox(m_camera, 7);
    EXPECT_EQ(queue.GetSkyboxTexture(), cube) << "a cache hit while it is held";
    EXPECT_EQ(TextureManager::GetInstance().GetTexture("skybox_7.pvr", 1), cube);
}

// The only test that builds the shipped skybox program: the shader cache
// keeps it by file name for the whole process, longer than this context.
TEST_F(SkyboxTest, SkyIsDrawnBehindEverythingWithAFortiethOfTheParallax)
{
    RenderResources::Get().WriteTexture("skybox_8.pvr", CubePVRFile(kFaceColours));
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    SB::RenderQueue queue;
    testing::internal::CaptureStdout();
    queue.InitSkybox(true, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the shipped program compiles without a report";

    // Instance uploads leave unit 1 active; the sky follows the active unit.
    glActiveTexture(GL_TEXTURE1);
    // A depth test that always passes would let every fragment write depth.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    ClearTarget();
    queue.DrawSkybox(m_camera, 8);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    auto colour = ColourBytes(*m_target->GetTexture());
    EXPECT_THAT(Texel(colour, Column(0.0f), kSkyTargetSize / 2), ElementsAre(255, 0, 255, 255)) << "-z ahead";
    EXPECT_THAT(Texel(colour, Column(0.7f), kSkyTargetSize / 2), ElementsAre(255, 0, 255, 255));
    EXPECT_THAT(Texel(colour, Column(-0.7f), kSkyTargetSize / 2), ElementsAre(255, 0, 255, 255));
    for (const float depth : DepthValues(*m_target->GetDepthTexture()))
        ASSERT_EQ(depth, 0.25f) << "the sky writes no depth";

    // Twenty units to the right the viewer has moved half a cube size
    // inside the sky: the +x face's edge comes in to the middle of the
    // picture's right half.
    m_camera.SetPosition(glm::vec3(20, 0, 0));
    m_camera.UpdateView();
    ClearTarget();
    queue.DrawSkybox(m_camera, 8);
    colour = ColourBytes(*m_target->GetTexture());
    EXPECT_THAT(Texel(colour, Column(0.3f), kSkyTargetSize / 2), ElementsAre(255, 0, 255, 255));
    EXPECT_THAT(Texel(colour, Column(0.7f), kSkyTargetSize / 2), ElementsAre(255, 0, 0, 255)) << "+x";

    ConfigManager::SetFloatVariable("skyboxBrightness", 0.5f);
    ClearTarget();
    queue.DrawSkybox(m_camera, 8);
    const auto dimmed = Texel(ColourBytes(*m_target->GetTexture()), Column(0.3f), kSkyTargetSize / 2);
    EXPECT_NEAR(dimmed[0], 188, 2) << "half the light, sRGB-encoded";
    EXPECT_EQ(dimmed[1], 0);
    ConfigManager::SetFloatVariable("skyboxBrightness", 1.0f);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(SkyboxTest, ShippedSkiesAreCubeMaps)
{
    for (const int id : {0, 1, 2}) {
        const std::string name = "skybox_" + std::to_string(id) + ".pvr";
        const auto texture = TextureManager::GetInstance().LoadTexture(name, 1);
        EXPECT_TRUE(texture->IsCube()) << name;
        EXPECT_EQ(texture->GetWidth(), 32u) << name;
        EXPECT_EQ(texture->GetHeight(), 32u) << name;
    }
}
