// A project's measurements and scale bar as a user sees them: drawn
// off-screen through the project's own geometry renderer after its frame
// update.
#include "ProjectDrawTestSupport.h"

#include "annotations/MeasuringToolManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class MeasurementsDrawTest : public ProjectDrawTest {
protected:
    void SetUp() override
    {
        ProjectDrawTest::SetUp();
        // Very close, looking along +y with z up: the marks are a few
        // thousandths wide. A point (x, 0, z) lands near pixel
        // (32 + 3200 x, 32 + 3200 z).
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetNearFar(0.0001f, 10.0f);
        m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPosition(glm::vec3(0.0f, -0.01f, 0.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.UpdateProjection();
        m_scaleBar = ConfigManager::GetBoolVariable("scaleBar");
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("scaleBar", m_scaleBar);
        ProjectDrawTest::TearDown();
    }

    // Pixels near the given colour, in a box of the picture.
    static int CountNear(const std::vector<uint8_t>& pixels, const glm::ivec4& colour, int x0, int y0, int x1, int y1)
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = &pixels[size_t(y * kSize + x) * 4];
                if (std::abs(p[0] - colour.r) < 60 && std::abs(p[1] - colour.g) < 60 && std::abs(p[2] - colour.b) < 60)
                    ++count;
            }
        return count;
    }

    bool m_scaleBar = false;
};

TEST_F(MeasurementsDrawTest, TheScaleBarsAxesAndTheMeasurementsColourShowUntilTheScaleBarIsOff)
{
    TestProject project(m_core.get(), false);
    project.GetTransformation()->SetScale(1.0f);
    MeasuringToolManager& measurements = *project.GetMeasuringToolManager();
    // A unit scale bar whose origin is in the lower left; its x and z axes
    // run out of the picture, its y axis away from the viewer.
    measurements.InitScaleBar(glm::vec3(2.5f));
    ASSERT_EQ(measurements.GetScaleBarLength(), 1.0f);
    measurements.SetScaleBarPosition(glm::vec3(-0.007f, 0.0f, -0.007f));
    // The measurement in the upper right.
    measurements.AddMeasurement({{0.003f, 0.0f, 0.006f}, {0.008f, 0.0f, 0.006f}}, {0.0f, 0.005f});
    const glm::ivec4 colour = GetPaletteColorIntRGBA(0);

    ConfigManager::SetBoolVariable("scaleBar", true);
    const std::vector<uint8_t> shown = Frame(project);
    EXPECT_GT(CountDominant(shown, 0), 20) << "the red x axis is not drawn";
    EXPECT_GT(CountDominant(shown, 1), 5) << "the green y axis is not drawn";
    EXPECT_GT(CountDominant(shown, 2), 20) << "the blue z axis is not drawn";
    EXPECT_GT(CountNear(shown, colour, 40, 44, kSize, kSize), 10) << "the measurement is not drawn";

    ConfigManager::SetBoolVariable("scaleBar", false);
    const std::vector<uint8_t> hidden = Frame(project);
    EXPECT_EQ(CountDominant(hidden, 0), 0);
    EXPECT_EQ(CountDominant(hidden, 1), 0);
    EXPECT_EQ(CountDominant(hidden, 2), 0);
    EXPECT_GT(CountNear(hidden, colour, 40, 44, kSize, kSize), 10);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
