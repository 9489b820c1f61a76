// The scatter plots' host as the projects make it: the core's renderer and
// scene, and the plot transform and axis slots shared through the client.
#include "projects/ProjectPlotHost.h"

#include "ProjectTestSupport.h"

#include "analysis/MVDVisualization.h"

#include "render/GeometryRenderer.h"

#include "foundation/ObjectScene.h"

#include "support/RecordingMultiplayerClient.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

using namespace LumivoxTest;

namespace {

class ProjectPlotHostTest : public ProjectGLTest {};

// Two rows over three integer columns, given as text: a, b and c have the indices 0, 1 and 2, and
// each row becomes one point of the plot.
MVD::Dataset ThreeColumns()
{
    MVD::Dataset dataset("t", {std::make_shared<MVD::IntColumn>("a"), std::make_shared<MVD::IntColumn>("b"),
                               std::make_shared<MVD::IntColumn>("c")});
    dataset.AddRow("0", {"1", "2", "3"});
    dataset.AddRow("1", {"4", "5", "6"});
    return dataset;
}

TEST_F(ProjectPlotHostTest, AFreshSessionSharesNothingAndThePlotKeepsItsPlace)
{
    StateSync::WorldState fresh;
    fresh.Reset();
    // An all-zero matrix cannot place anything, so it can stand for "nothing shared". Zero axes
    // are less plain, since 0 is also the index of column a.
    EXPECT_EQ(fresh.Get<glm::mat4>(StateSync::GlobalBlock::MVDTransformation), glm::mat4(0.0f));
    EXPECT_EQ(fresh.Get<glm::ivec4>(StateSync::GlobalBlock::MVDAxisIndex), glm::ivec4(0));

    ProjectPlotHost host(m_core.get());
    EXPECT_EQ(host.GetGeometryRenderer(), m_core->GetGeometryRenderer());
    EXPECT_EQ(host.GetObjectScene(), m_core->GetObjectScene());
    EXPECT_EQ(host.GetSharedTransform(), glm::mat4(0.0f));
    EXPECT_EQ(host.GetSharedAxisIndex(), glm::ivec4(0));

    MVD::Visualization plot(&host, ThreeColumns());
    // Differs from both the identity and the zeros, so a reset of either kind would show.
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
    plot.GetHandle()->SetMatrix(placed);
    RecordingMultiplayerClient& client = m_core->Client();
    // Forgets what building and placing the plot may have sent, so that the check below sees the
    // calls of Update alone.
    client.ClearCalls();
    plot.Update();
    EXPECT_EQ(plot.GetHandle()->GetMatrix(), placed) << "no snap to the zeros";
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, -1)) << "zeros are no axis choice";
    EXPECT_EQ(plot.GetPoints().size(), 2u);
    EXPECT_TRUE(client.GetCalls().empty());
    EXPECT_FALSE(m_core->GetGeometryRenderer()->GetSphereIndices().empty());
    plot.RemovePointObjects();

    // What the plot publishes lands in the world state, and a peer's values
    // come back from it.
    plot.SetAxisColumn(2, 0);
    // Column 2 goes to axis 0, which turns (0, 1, 2, -1) into (2, 1, 2, -1). A column may serve
    // two axes, and the choice is shared without waiting for an Update.
    EXPECT_EQ(client.World().Get<glm::ivec4>(StateSync::GlobalBlock::MVDAxisIndex), glm::ivec4(2, 1, 2, -1));
    // Stands in for a user's drag: the Update before, without this mark, sent nothing.
    plot.GetHandle()->m_moved = true;
    plot.Update();
    EXPECT_EQ(client.World().Get<glm::mat4>(StateSync::GlobalBlock::MVDTransformation), placed);
    const glm::mat4 peer = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    client.World().Set(StateSync::GlobalBlock::MVDTransformation, glm::mat4(peer));
    // Differs from the plot's own choice on all four axes, so no match can be left over from
    // before.
    client.World().Set(StateSync::GlobalBlock::MVDAxisIndex, glm::ivec4(glm::ivec4(1, 0, -1, 2)));
    plot.Update();
    EXPECT_EQ(plot.GetHandle()->GetMatrix(), peer);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(1, 0, -1, 2));
    plot.RemovePointObjects();
}

// Needs no GL context, hence the plain TEST without the fixture.
TEST(ProjectPlotHostNoCoreTest, WithoutACoreNothingIsDrawnOrShared)
{
    ProjectPlotHost host(nullptr);
    EXPECT_EQ(host.GetGeometryRenderer(), nullptr);
    EXPECT_EQ(host.GetObjectScene(), nullptr);
    EXPECT_EQ(host.GetLabelTexture("x", glm::vec4(255.0f), glm::vec4(0.0f), 0, glm::ivec2(8)), nullptr);
    EXPECT_EQ(host.GetSharedTransform(), glm::mat4(0.0f));
    // Sending without a client has to do nothing; getting past these two calls is the check.
    host.SendTransform(glm::mat4(1.0f));
    host.SendAxisIndex(glm::ivec4(1));
    MVD::Visualization plot(&host, ThreeColumns());
    plot.Update();
    // The points are still worked out from the rows, although there is no renderer or scene to put
    // them in.
    EXPECT_EQ(plot.GetPoints().size(), 2u);
}

} // namespace
