// The key-frame tracks in the application core: their camera indicators as
// the glow renderer's lists hold them, their labels, and the views they move.
#include "MenuProjectSupport.h"
#include "MenuTestSupport.h"

#include "annotations/CutPlaneManager.h"
#include "narration/KeyFrameManager.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"

#include "foundation/VRWorldTransform.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

using LumivoxTest::ChannelsProject;

namespace {

namespace G = StateSync::GlobalBlock;

// Lines of one indicator: a closed near rectangle of five vertices and four
// edges of two.
constexpr size_t kIndicatorVertices = 13;
constexpr size_t kIndicatorLineIndices = 16;

class KeyFrameIndicatorTest : public LumivoxTest::MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        if (HasFatalFailure())
            return;
        auto project = std::make_unique<ChannelsProject>(m_core.get(), 1);
        project->Init();
        m_core->SetProject(std::move(project));
        Renderer().Clear(false);
    }

    GeometryRenderer& Renderer() { return *m_core->GetGeometryRenderer(); }
    KeyFrameManager& KeyFrames() { return *m_core->GetKeyFrameManager(); }

    // Where the indicator of a camera at `pose` draws cube corner `corner`
    // (before the far corners are pulled in).
    glm::vec3 Corner(const glm::mat4& pose, const glm::vec4& corner)
    {
        const glm::vec4 view = glm::inverse(m_core->GetProject()->GetProjection()) * corner;
        return glm::vec3(pose * (view / view.w));
    }
    static glm::vec3 VertexAt(const GlowVertex& v) { return glm::vec3(v.x, v.y, v.z); }
};

} // namespace

TEST_F(KeyFrameIndicatorTest, TheCameraTrackDrawsANumberedFrustumPerKeyFrameAndARedOneAtTheTime)
{
    const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 1));
    CameraTrack& track = *KeyFrames().GetCameraTrack();
    track.AddKeyFrame(0, 100, glm::mat4(1.0f));
    track.AddKeyFrame(2000, 100, second);
    track.DrawIndicators(2000);

    const std::vector<GlowVertex>& vertices = Renderer().GetVertices();
    ASSERT_EQ(vertices.size(), 3 * kIndicatorVertices + 2);
    EXPECT_EQ(Renderer().GetLineIndices().size(), 3 * kIndicatorLineIndices);
    EXPECT_EQ(Renderer().GetBillboards().size(), 2u);
    EXPECT_TRUE(m_core->GetLabelTextureFactory()->IsCached(" 1 "));
    EXPECT_TRUE(m_core->GetLabelTextureFactory()->IsCached(" 2 "));

    // The first indicator: near rectangle from corner 0, edges fading out to
    // far corners just past the near ones.
    const glm::vec3 near0 = Corner(glm::mat4(1.0f), {-1, -1, -1, 1});
    EXPECT_NEAR(glm::distance(VertexAt(vertices[0]), near0), 0.0f, 1e-5f);
    EXPECT_EQ(vertices[0].a, 75);
    EXPECT_EQ(vertices[0].r, 255);
    EXPECT_FLOAT_EQ(vertices[0].size, 0.001f);
    const glm::vec3 far0 = near0 * 0.9985f + Corner(glm::mat4(1.0f), {-1, -1, 1, 1}) * 0.0015f;
    EXPECT_NEAR(glm::distance(VertexAt(vertices[6]), far0), 0.0f, 1e-4f);
    EXPECT_EQ(vertices[6].a, 0);
    // Its label beside it, then the second key frame's, then the red one.
    EXPECT_NEAR(glm::distance(VertexAt(vertices[13]), Corner(glm::mat4(1.0f), {0.825f, -0.75f, -1, 1})), 0.0f,
                1e-5f);
    EXPECT_EQ(Renderer().GetBillboards()[0].textureTransform, glm::ivec4(40, 32, 20, 16));
    const GlowVertex& current = vertices[2 * (kIndicatorVertices + 1)];
    EXPECT_EQ(glm::ivec3(current.r, current.g, current.b), glm::ivec3(200, 0, 0));
    EXPECT_NEAR(glm::distance(VertexAt(current), Corner(second, {-1, -1, -1, 1})), 0.0f, 1e-5f);
}

TEST_F(KeyFrameIndicatorTest, TheWorldStateTrackLabelsPlainNumbersAndAppliesOncePerTime)
{
    StateSync::WorldState& world = m_core->GetWorldState();
    WorldStateTrack& track = *KeyFrames().GetWorldStateTrack();
    world.Set(G::HeadTransform, glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), 0);
    track.AddKeyFrame(0, 1000, true);
    world.Set(G::HeadTransform, glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0)), 0);
    world.Set(G::SkyboxID, int32_t(6));
    track.AddKeyFrame(3000, 0, true);

    for (int frame = 0; frame < 3; ++frame) {
        Renderer().Clear(false);
        if (frame == 1)
            world.Set(G::SkyboxID, int32_t(8)); // as if the user changed it meanwhile
        track.DrawIndicators(3000);
        EXPECT_EQ(Renderer().GetVertices().size(), 3 * kIndicatorVertices + 2) << frame;
    }
    EXPECT_EQ(world.Get<int32_t>(G::SkyboxID), 8) << "applied on the first frame only";
    EXPECT_TRUE(m_core->GetLabelTextureFactory()->IsCached("1"));
    EXPECT_TRUE(m_core->GetLabelTextureFactory()->IsCached("2"));
    EXPECT_FALSE(m_core->GetLabelTextureFactory()->IsCached(" 1 "));
    const GlowVertex& current = Renderer().GetVertices()[2 * (kIndicatorVertices + 1)];
    EXPECT_EQ(glm::ivec3(current.r, current.g, current.b), glm::ivec3(230, 0, 0));

    // The current volume project's cut lists are rebuilt after an apply.
    CutPlaneManager* cuts = m_core->GetCurrentProject()->GetCutPlaneManager();
    ASSERT_NE(cuts, nullptr);
    cuts->SetAreCutListsDirty({false, false});
    track.DrawIndicators(1500);
    EXPECT_EQ(cuts->GetAreCutListsDirty(), (std::pair<bool, bool>{true, true}));
    EXPECT_EQ(world.Get<int32_t>(G::SkyboxID), -1) << "not blended: a reset state's";
}

TEST_F(KeyFrameIndicatorTest, TheCameraTrackTurnsTheViewOnlyOffTheVirtualDisplayAndKeepsTheHeadingLookingDown)
{
    CameraTrack& track = *KeyFrames().GetCameraTrack();
    // Facing +y: forward (0, 0, -1) turned a quarter about x.
    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                           glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0));
    track.AddKeyFrame(0, 100, pose);
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();

    m_core->SetUseVirtualDisplay(true);
    world.SetTranslation(glm::vec3(0.0f));
    track.Apply(0);
    EXPECT_EQ(world.GetTranslation(), glm::vec3(0.0f)) << "the virtual display keeps the view";

    m_core->SetUseVirtualDisplay(false);
    track.Apply(0);
    EXPECT_NEAR(glm::distance(world.GetTranslation(), glm::vec3(1, 2, 3)), 0.0f, 1e-5f);
    EXPECT_NEAR(world.GetRotation(), glm::half_pi<float>(), 1e-4f);

    // Looking straight down: no heading, the rotation stays.
    track.DeleteAllKeyFrames();
    track.AddKeyFrame(0, 100, glm::mat4(1.0f));
    track.Apply(0);
    EXPECT_NEAR(world.GetRotation(), glm::half_pi<float>(), 1e-4f);
}
