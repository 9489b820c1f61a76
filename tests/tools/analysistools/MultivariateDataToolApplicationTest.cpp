// The multivariate data tool as a user works it: a converted project with a
// four-column table imported from CSV, opened in the application; the tool
// taken in the right hand of the scripted head set, its panel's actions
// sent as the panel sends them, the plot hidden from the radial menu and
// the off-screen picture read back.
#include "MultivariateTableProject.h"

#include "tools/HandToolTest.h"
#include "tools/analysistools/MultivariateDataToolMenuHandler.h"

#include "analysis/MVDVisualization.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "multiplayer/MultiplayerClient.h"
#include "render/GeometryRenderer.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

const glm::ivec2 kPicture(480, 360);

class MultivariateDataToolApplicationTest : public HandToolTest {
protected:
    // The action a panel element sends, through the core's event manager
    // with the right hand's panel mask.
    void SendFromPanel(const std::string& name, const std::string& argument = "", bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        action.inProgress = false;
        m_app.GetCore()->GetEventManager()->Send(std::move(action), MenuStateMachine::kRightPanelMask);
    }
};

TEST_F(MultivariateDataToolApplicationTest, ThePanelPicksTheAxisAndTheRadialHidesThePlot)
{
    const std::string path = WriteCellsProject(m_home.Path());
    ASSERT_FALSE(HasFailure());
    VoxelProject* project = OpenInApplication(m_app, path);
    ASSERT_NE(project, nullptr);
    Core& core = *m_app.GetCore();
    core.GetMultiplayerClient()->UpdateMVDSource(0);
    core.GetMenuStateMachine()->SetHandTool(true, "MultivariateDataTool");
    Frames(1);
    auto* menu = dynamic_cast<MultivariateDataToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->GetPanel(), nullptr);

    SendFromPanel("next_source");
    EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::DataSource::Annotation);
    Frames(1);
    GUIElement* panel = menu->GetPanel();
    EXPECT_EQ(dynamic_cast<Label*>(panel->FindElement("label_source"))->m_text, "Annotation");
    auto* list = dynamic_cast<ScrollWindow*>(panel->FindElement("variables_scrollwindow"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildCount(), 4u);

    // The third column's row ticks y.
    MVD::Visualization& plot = *project->GetMultivariateDataMap().at(MVD::DataSource::Annotation);
    auto* box = dynamic_cast<CheckBox*>(list->GetChild(2)->FindElement("y_checkbox"));
    ASSERT_NE(box, nullptr);
    box->SetChecked(true);
    SendFromPanel(box->GetAction(), box->GetArgument(), true);
    EXPECT_EQ(plot.GetAxisIndex()[1], 2);
    EXPECT_EQ(core.GetMultiplayerClient()->GetWorldState().Get<glm::ivec4>(StateSync::GlobalBlock::MVDAxisIndex)[1], 2);

    // The plot's cube before the camera, moved by the user.
    const SB::Camera& camera = *core.GetCamera();
    const glm::vec3 centre = camera.GetPosition() + 0.4f * glm::normalize(camera.GetViewDirection());
    plot.GetHandle()->SetMatrix(
        glm::scale(glm::translate(glm::mat4(1.0f), centre - glm::vec3(0.1f)), glm::vec3(0.2f)));
    plot.GetHandle()->m_moved = true;
    plot.SetVisible(true);
    GeometryRenderer& glow = *core.GetGeometryRenderer();
    glow.Clear(false);
    Frames(1);
    ASSERT_EQ(plot.GetPoints().size(), 50u);
    const Raster shown = m_app.OffScreenRender(kPicture, false, 60.0f);
    ASSERT_TRUE(shown.Valid());

    // The radial menu's up button.
    m_vr->Right()->SetThumb(0.0f, 0.9f, VRController::kTouched);
    Frames(1);
    Click(kTouchpad);
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    Frames(1);
    EXPECT_FALSE(plot.IsVisible());

    glow.Clear(false);
    Frames(1);
    const Raster hidden = m_app.OffScreenRender(kPicture, false, 60.0f);
    ASSERT_TRUE(hidden.Valid());
    EXPECT_GT(ColouredOnlyIn(shown, hidden).size(), 20u);
    // Nothing is drawn anew: a picture of the hidden plot again matches.
    glow.Clear(false);
    Frames(1);
    EXPECT_EQ(ColouredOnlyIn(m_app.OffScreenRender(kPicture, false, 60.0f), hidden).size(), 0u);
}

} // namespace
} // namespace LumivoxTest
