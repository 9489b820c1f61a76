// A project's arrows and boxes as a user sees them: drawn off-screen through
// the project's own geometry renderer after its frame update.
#include "ProjectTestSupport.h"

#include "annotations/DecoratorToolManager.h"
#include "support/RecordingMultiplayerClient.h"

#include "GlowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class DecorationsDrawTest : public ProjectGLTest {
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        ProjectGLTest::SetUp();
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        // x runs right, z up the picture.
        LookAlongY(m_camera);
    }
    void TearDown() override
    {
        m_target.Unbind();
        m_vertexArray.reset();
        ProjectGLTest::TearDown();
    }

    // One frame of the project, its front renderer drawn in model space.
    std::vector<uint8_t> Frame(TestProject& project)
    {
        project.Update(1.0f / 60.0f);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.GetGrFront()->Draw(&m_camera, glm::mat4(1.0f));
        return ReadPixels(kSize, kSize);
    }
    // Pixels whose one channel stands well above the other two.
    static int CountDominant(const std::vector<uint8_t>& pixels, int channel)
    {
        int count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
            const int c = pixels[i + channel];
            const int o1 = pixels[i + (channel + 1) % 3];
            const int o2 = pixels[i + (channel + 2) % 3];
            if (c > 100 && c > 2 * o1 + 20 && c > 2 * o2 + 20)
                ++count;
        }
        return count;
    }

    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

TEST_F(DecorationsDrawTest, ArrowAndBoxShowTheirColoursUntilHidden)
{
    TestProject project(m_core.get(), false);
    project.GetTransformation()->SetScale(1.0f);
    DecoratorToolManager& decorations = *project.GetDecoratorToolManager();
    decorations.PushArrow(glm::vec4(-2, 0, 1.5f, 1), glm::vec4(2, 0, 1.5f, 1), 0.3f, glm::ivec4(255, 0, 0, 255));
    decorations.PushBox(glm::vec4(-2, 0, -2.5f, 1), glm::vec4(2, 0.5f, -1, 1), 0.4f, glm::ivec4(0, 0, 255, 255));

    const std::vector<uint8_t> shown = Frame(project);
    EXPECT_GT(CountDominant(shown, 0), 0) << "the red arrow is not drawn";
    EXPECT_GT(CountDominant(shown, 2), 0) << "the blue box is not drawn";

    decorations.SetIsShowingDecorations(false);
    const std::vector<uint8_t> hidden = Frame(project);
    EXPECT_EQ(CountDominant(hidden, 0), 0);
    EXPECT_EQ(CountDominant(hidden, 2), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The lists one project publishes reach another project through the
// client's world state once it is marked as changed from outside.
TEST_F(DecorationsDrawTest, PublishedListsAreTakenOverFromTheWorldState)
{
    TestProject presenter(m_core.get(), false);
    TestProject follower(m_core.get(), false);
    DecoratorToolManager& shown = *presenter.GetDecoratorToolManager();
    shown.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(1, 0, 0, 1), 0.1f, glm::ivec4(255, 0, 0, 255));
    shown.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.1f, glm::ivec4(0, 0, 255, 255));

    DecoratorToolManager& taken = *follower.GetDecoratorToolManager();
    follower.Update(1.0f / 60.0f);
    EXPECT_TRUE(taken.GetArrowContainer().empty()); // nothing applied from outside yet
    m_core->Client().SetHasChanged(true);
    follower.Update(1.0f / 60.0f);
    ASSERT_EQ(taken.GetArrowContainer().size(), 1u);
    EXPECT_EQ(taken.GetArrowContainer()[0].b, glm::vec4(1, 0, 0, 1));
    ASSERT_EQ(taken.GetBoxContainer().size(), 1u);
    EXPECT_EQ(taken.GetBoxContainer()[0].color, glm::ivec4(0, 0, 255, 255));
    m_core->Client().SetHasChanged(false);
}

} // namespace
