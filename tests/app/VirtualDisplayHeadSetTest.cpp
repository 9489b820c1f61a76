// The virtual display in the running application with the head set's mode
// forced and two scripted controllers: a pushed menu appears in front of the
// eye, and a controller's ray presses its button as the mouse would.
#include "MenuTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"

#include "foundation/Raster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class VirtualDisplayHeadSetTest : public LumivoxTest::InitialisedApplicationTest {};

TEST_F(VirtualDisplayHeadSetTest, TheMenuStandsBeforeTheEyeAndTheRayPressesItsButton)
{
    Core& core = *m_app.GetCore();
    core.SetUseVirtualDisplay(true);
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    VirtualDisplay& display = *core.GetVirtualDisplay();
    auto right = std::make_shared<VRController>("right");
    auto left = std::make_shared<VRController>("left");
    display.SetControllers(right, left);

    m_app.SetScreenViewportSize({64, 48, 64, 48});
    LumivoxTest::PushRedButtonMenu(menus, *core.GetEventManager());
    // Past the menu's fade-in.
    for (int frame = 0; frame < 3; ++frame) {
        m_app.Update(0.016f);
        m_app.DrawAll();
    }
    ASSERT_EQ(display.GetMode(), VirtualDisplay::kHeadSetMode);
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    m_app.Update(0.016f);
    m_app.DrawAll();

    // The eye's picture: the menu's red panel straight ahead.
    ConfigManager::SetBoolVariable("RenderToolsForScreenshot", true);
    const Raster picture = m_app.OffScreenRender(glm::ivec2(64, 48), false, 60.0f);
    ASSERT_TRUE(picture.Valid());
    const uint8_t* centre = picture.GetData() + (static_cast<size_t>(24) * 64 + 32) * 3;
    EXPECT_GT(centre[0], 200) << "the curved menu in front of the camera";
    EXPECT_LT(centre[1], 50);

    // A ray from where the display was placed, straight ahead: the pointer
    // component's calls, in its order.
    const glm::mat4 pose = display.GetDisplayPose();
    LumivoxTest::GUIEventRecorder clicks(*core.GetEventManager(), MenuStateMachine::kMainMenuMask);
    const MenuViewIntersection hit = display.GetIntersection(glm::vec3(pose[3]), -glm::vec3(pose[2]), 0);
    ASSERT_EQ(hit.view, 0);
    display.CursorMove(hit);
    display.CursorDown(display.GetIntersection(glm::vec3(pose[3]), -glm::vec3(pose[2]), 0));
    display.CursorUp(display.GetIntersection(glm::vec3(pose[3]), -glm::vec3(pose[2]), 0));
    ASSERT_EQ(clicks.actions.size(), 1u);
    EXPECT_EQ(clicks.actions[0].action, "ok");
    EXPECT_EQ(clicks.actions[0].cursor, 0);
}

} // namespace
