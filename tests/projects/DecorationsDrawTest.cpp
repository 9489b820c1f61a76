// A project's arrows and boxes as a user sees them: drawn off-screen through
// the project's own geometry renderer after its frame update.
#include "ProjectDrawTestSupport.h"

#include "annotations/DecoratorToolManager.h"
#include "support/RecordingMultiplayerClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

using DecorationsDrawTest = ProjectDrawTest;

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
