// The tablet as a user meets it, in a window (Xvfb): the application's frame
// loop with its tool chain, a scripted head set whose right controller
// points at the tablet placed in front of the camera, a converted phantom
// open. The trigger picks the tabs and draws on the whiteboard; the
// histogram pass of the open volume reaches the tablet's screen.
#include "app/driver/ExecutionDriver.h"

#include "PhantomProject.h"
#include "WindowTestSupport.h"
#include "support/ScriptedVR.h"
#include "support/TempDir.h"

#include "tools/Toolchain.h"

#include "app/vrscene/Tablet.h"
#include "app/vrscene/VRSelector.h"
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"
#include "projects/VoxelProject.h"
#include "render/FBO.h"
#include "render/GL.h"
#include "render/Texture.h"
#include "foundation/VRWorldTransform.h"
#include "vr/NullVR.h"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using LumivoxTest::ScriptedVR;

class TabletWindowTest : public LumivoxTest::BlackRoomWindowTest {
protected:
    void SetUp() override
    {
        LumivoxTest::BlackRoomWindowTest::SetUp();
        Tools::RegisterServices();
        m_project = LumivoxTest::ConvertPhantom(m_work.Path(), "48x48x48").string();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(m_driver.Initialize(false), 0);
        vxApplication& app = *m_driver.GetApp();
        m_vr = std::make_shared<ScriptedVR>();
        app.GetCore()->GetVRSelector()->SetVR(m_vr);
        // The head set is in use: the tool chain follows its controllers.
        app.GetCore()->SetUseVirtualDisplay(true);
        SB::VRWorldTransform* world = app.GetCore()->GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
        m_driver.BringForeground();
        m_driver.Update();
        ASSERT_TRUE(app.OpenProjectByPath(m_project));
        LumivoxTest::UpdateUntilLoaded(m_driver);
        ASSERT_NE(app.GetCore()->GetCurrentProject(), nullptr);
        ASSERT_EQ(app.GetCore()->GetCurrentProject()->GetLoadState(), 2);

        // Half a metre in front of the camera, the screen facing it.
        SB::Camera& camera = *app.GetCore()->GetCamera();
        m_ahead = glm::normalize(camera.GetViewDirection());
        // Upright in the room, or (for a camera looking down) towards +y.
        const glm::vec3 helper = std::fabs(m_ahead.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
        const glm::vec3 up = glm::normalize(helper - glm::dot(helper, m_ahead) * m_ahead);
        m_across = glm::cross(m_ahead, up);
        m_up = up;
        const glm::vec3 centre = camera.GetPosition() + 0.5f * m_ahead;
        m_corner = centre - 0.5f * Tablet::kBoardWidth * m_across - 0.5f * Tablet::kBoardHeight * m_up;
        glm::mat4 transform(glm::vec4(m_across, 0), glm::vec4(m_ahead, 0), glm::vec4(m_up, 0), glm::vec4(m_corner, 1));
        Tab().SetTransform(transform);
        Tab().SetShown(true);
    }
    void TearDown() override
    {
        if (m_driver.GetApp() && m_driver.GetApp()->GetCore()) {
            m_driver.GetApp()->CloseOpenedProject();
            m_driver.GetApp()->GetCore()->GetVRSelector()->SetVR(std::make_shared<NullVR>());
        }
        LumivoxTest::BlackRoomWindowTest::TearDown();
    }

    Tablet& Tab() { return *m_driver.GetApp()->GetCore()->GetTablet(); }

    // Holds the right controller 0.2 m in front of the screen position
    // (u, v) (each -1 to 1), pointing at it.
    void PointAt(const glm::vec2& uv)
    {
        const float w = Tablet::kScreenWidthMetres, h = Tablet::kScreenHeightMetres;
        const glm::vec3 onScreen = m_corner + (Tablet::kBorderX + (uv.x + 1.0f) * 0.5f * w) * m_across +
                                   (Tablet::kBorderZ + (uv.y + 1.0f) * 0.5f * h) * m_up;
        // The controller's pose is in tracking space; it points along its
        // -z axis.
        const SB::VRWorldTransform& world = *m_driver.GetApp()->GetCore()->GetVRWorldTransform();
        const glm::vec3 back = -m_ahead;
        m_vr->Right()->SetPosition(world.FromWorldPoint(onScreen - 0.2f * m_ahead));
        m_vr->Right()->SetOrientation(world.FromWorldMatrix(glm::mat4(glm::vec4(m_across, 0),
                                                                      glm::vec4(glm::cross(back, m_across), 0),
                                                                      glm::vec4(back, 0), glm::vec4(0, 0, 0, 1))));
    }
    // The screen position of an element's centre of the tablet's layout.
    glm::vec2 ScreenPositionOf(const char* name)
    {
        GUIElement* element = Tab().GetRoot()->FindElement(name);
        EXPECT_NE(element, nullptr) << name;
        const glm::vec2 centre = element ? element->GetCentre() : glm::vec2(0.0f);
        const float aspect = static_cast<float>(Tablet::kScreenWidth) / static_cast<float>(Tablet::kScreenHeight);
        return glm::vec2(centre.x / aspect, centre.y);
    }
    // Trigger down and up at a screen position, a frame for each.
    void Click(const glm::vec2& uv)
    {
        PointAt(uv);
        m_driver.Update();
        m_vr->Queue(ScriptedVR::Press, true, VRController::TriggerButton);
        m_driver.Update();
        m_vr->Queue(ScriptedVR::Unpress, true, VRController::TriggerButton);
        m_driver.Update();
    }
    std::vector<uint8_t> ReadWhiteboard()
    {
        const glm::ivec2 size = Tab().GetWhiteboardSize();
        std::vector<uint8_t> texels(static_cast<size_t>(size.x) * size.y * 4);
        Tab().GetWhiteboardTexture()->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        Tab().GetWhiteboardTexture()->Unbind();
        return texels;
    }
    std::vector<uint8_t> ReadScreen()
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(Tablet::kScreenWidth) * Tablet::kScreenHeight * 4);
        Tab().GetScreen()->BindForReading();
        glReadPixels(0, 0, Tablet::kScreenWidth, Tablet::kScreenHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    LumivoxTest::TempDir m_work;
    std::string m_project;
    ExecutionDriver m_driver;
    std::shared_ptr<ScriptedVR> m_vr;
    glm::vec3 m_ahead{0.0f}, m_across{0.0f}, m_up{0.0f}, m_corner{0.0f};
};

TEST_F(TabletWindowTest, TheRightControllerPicksTheWhiteboardAndDrawsALineWhereItMoved)
{
    ASSERT_NE(Tab().GetRoot(), nullptr);
    ASSERT_NE(Tab().GetWhiteboardTexture(), nullptr);
    EXPECT_EQ(Tab().GetCurrentTab(), "Histogram");
    Click(ScreenPositionOf("WhiteboardTab"));
    ASSERT_EQ(Tab().GetCurrentTab(), "Whiteboard");
    Tab().ClearWhiteboard();

    // Pressed at the left, moved three times to the right and down, released.
    const glm::vec2 path[] = {{-0.6f, 0.2f}, {-0.2f, 0.2f}, {0.2f, 0.2f}, {0.6f, -0.4f}};
    PointAt(path[0]);
    m_driver.Update();
    m_vr->Queue(ScriptedVR::Press, true, VRController::TriggerButton);
    // The head set is polled at the end of a frame, after the tablet's
    // update: the tablet takes the press, still at the start, in the next.
    m_driver.Update();
    m_driver.Update();
    for (int i = 1; i < 4; ++i) {
        PointAt(path[i]);
        m_driver.Update();
    }
    m_vr->Queue(ScriptedVR::Unpress, true, VRController::TriggerButton);
    m_driver.Update();
    EXPECT_EQ(Tab().GetPressingHand(), -1);
    EXPECT_EQ(Tab().GetLastWhiteboardPoint(), glm::ivec2(Tablet::kNoStroke));

    const glm::ivec2 size = Tab().GetWhiteboardSize();
    const std::vector<uint8_t> texels = ReadWhiteboard();
    const auto painted = [&](const glm::ivec2& p) {
        return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y &&
               texels[(static_cast<size_t>(p.y) * size.x + p.x) * 4 + 3] != 0;
    };
    // Every texel along the three segments, each within a texel of the
    // line; nothing well away from it.
    const glm::ivec4 accent(GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f);
    int alongLine = 0, missing = 0;
    for (int i = 0; i < 3; ++i) {
        const glm::vec2 a(Tab().WhiteboardPoint(path[i])), b(Tab().WhiteboardPoint(path[i + 1]));
        for (float t = 0.0f; t <= 1.0f; t += 0.01f) {
            const glm::ivec2 p(glm::round(a + t * (b - a)));
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = painted(p + glm::ivec2(dx, dy));
            ++alongLine;
            missing += near ? 0 : 1;
        }
    }
    EXPECT_EQ(missing, 0) << "of " << alongLine << " points along the path";
    const glm::ivec2 start = Tab().WhiteboardPoint(path[0]);
    const size_t at = (static_cast<size_t>(start.y) * size.x + start.x) * 4;
    EXPECT_EQ(glm::ivec4(texels[at], texels[at + 1], texels[at + 2], texels[at + 3]), accent);
    for (const glm::vec2& away : {glm::vec2(-0.6f, -0.6f), glm::vec2(0.6f, 0.6f), glm::vec2(0.0f, -0.8f)})
        EXPECT_FALSE(painted(Tab().WhiteboardPoint(away))) << away.x << ", " << away.y;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TabletWindowTest, TheHistogramPassOfTheOpenVolumeShowsItsBinsOnTheScreen)
{
    ASSERT_NE(Tab().GetScreen(), nullptr);
    // Away to the whiteboard and back by the controller: the histogram tab
    // is current and shown, and nothing has asked for the histogram yet.
    Click(ScreenPositionOf("WhiteboardTab"));
    Click(ScreenPositionOf("HistogramTab"));
    ASSERT_EQ(Tab().GetCurrentTab(), "Histogram");
    PointAt(glm::vec2(2.0f)); // off the tablet: no pointer dot on the screen
    m_driver.Update();
    const std::vector<uint8_t> before = ReadScreen();

    m_driver.GetApp()->GetCore()->GetCurrentProject()->UpdateHistogram();
    for (int frame = 0; frame < 5; ++frame)
        m_driver.Update();
    const std::vector<uint8_t> after = ReadScreen();
    // The bins fill the histogram's area (the lower part of the screen,
    // below the tab bar) where it was blank.
    int changed = 0;
    for (size_t i = 0; i < after.size(); i += 4) {
        const int difference = std::abs(after[i] - before[i]) + std::abs(after[i + 1] - before[i + 1]) +
                               std::abs(after[i + 2] - before[i + 2]);
        changed += difference > 60 ? 1 : 0;
    }
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
