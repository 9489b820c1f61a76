// The annotation scatter plot as a user sees it: a converted project with a
// four-column table imported from CSV, opened in the application, the plot
// placed before the camera and the off-screen picture read back; then the
// project closed and opened again with its axis slots.
#include "ApplicationTestSupport.h"
#include "MultivariateTableProject.h"

#include "analysis/MVDVisualization.h"
#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

const glm::ivec2 kPicture(480, 360);

class MultivariatePlotPictureTest : public InitialisedApplicationTest {};

TEST_F(MultivariatePlotPictureTest, TheImportedTableShowsAsSpheresInsideTheHandlesBox)
{
    const std::string path = WriteCellsProject(m_home.Path());
    ASSERT_FALSE(HasFailure());
    VoxelProject* project = OpenInApplication(m_app, path);
    ASSERT_NE(project, nullptr);
    Core& core = *m_app.GetCore();
    core.GetMultiplayerClient()->UpdateMVDSource(1);
    ASSERT_EQ(project->GetCurrentMultivariateDataSource(), MVD::DataSource::Annotation);
    MVD::Visualization& plot = *project->GetMultivariateDataMap().at(MVD::DataSource::Annotation);
    ASSERT_EQ(plot.GetDataset().GetColumns().size(), 4u);
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));

    // The plot's cube, 0.2 across, centred 0.4 ahead of the camera; moved by
    // the user, so the session takes its place.
    const SB::Camera& camera = *core.GetCamera();
    const glm::vec3 centre = camera.GetPosition() + 0.4f * glm::normalize(camera.GetViewDirection());
    const glm::mat4 box = glm::scale(glm::translate(glm::mat4(1.0f), centre - glm::vec3(0.1f)), glm::vec3(0.2f));
    plot.GetHandle()->SetMatrix(box);
    plot.GetHandle()->m_moved = true;
    // The glow renderer is emptied after a frame is drawn: each picture
    // shows one frame's geometry.
    GeometryRenderer& glow = *core.GetGeometryRenderer();
    glow.Clear(false);
    m_app.Update(0.02f);
    ASSERT_EQ(plot.GetPoints().size(), 50u);

    const Raster shown = m_app.OffScreenRender(kPicture, false, 60.0f);
    ASSERT_TRUE(shown.Valid());
    plot.SetVisible(false);
    glow.Clear(false);
    m_app.Update(0.02f);
    const Raster hidden = m_app.OffScreenRender(kPicture, false, 60.0f);
    ASSERT_TRUE(hidden.Valid());
    plot.SetVisible(true);

    const std::vector<glm::ivec2> spheres = ColouredOnlyIn(shown, hidden);
    EXPECT_GT(spheres.size(), 20u);
    // Every coloured pixel lies within the box's picture: its corners
    // projected, with the slack of a sphere's radius (0.002 at about 0.3
    // from the camera: two pixels) and its glow.
    const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
    glm::vec2 low(1e9f), high(-1e9f);
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p(corner & 1, (corner >> 1) & 1, (corner >> 2) & 1);
        const glm::vec4 clip = viewProjection * box * glm::vec4(p, 1.0f);
        const glm::vec2 pixel = (glm::vec2(clip) / clip.w * 0.5f + 0.5f) * glm::vec2(kPicture);
        low = glm::min(low, pixel);
        high = glm::max(high, pixel);
    }
    constexpr float kSlack = 4.0f;
    for (const glm::ivec2& pixel : spheres) {
        ASSERT_GE(pixel.x, low.x - kSlack);
        ASSERT_LE(pixel.x, high.x + kSlack);
        ASSERT_GE(pixel.y, low.y - kSlack);
        ASSERT_LE(pixel.y, high.y + kSlack);
    }

    // The chosen slots are saved and come back with the project.
    plot.SetAxisColumn(3, 0);
    plot.SetAxisColumn(-1, 2);
    project->SaveAnnotationMVDAxisIndex();
    m_app.CloseOpenedProject();
    project = OpenInApplication(m_app, path);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->GetMultivariateDataMap().at(MVD::DataSource::Annotation)->GetAxisIndex(),
              glm::ivec4(3, 1, -1, 3));
    m_app.CloseOpenedProject();
}

} // namespace
} // namespace LumivoxTest
