// The menu on the desktop: a menu pushed in the running application is
// drawn over the picture and answers the mouse.
#include "MenuTestSupport.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MainMenuState.h"
#include "app/vrscene/RoomManager.h"

#include "foundation/Raster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class MenuDesktopTest : public LumivoxTest::InitialisedApplicationTest {};

} // namespace

TEST_F(MenuDesktopTest, APushedMenuIsDrawnOverThePictureAndAnswersTheMouse)
{
    Core& core = *m_app.GetCore();
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    ASSERT_TRUE(menus.IsAtBaseState());
    EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetTopState()), nullptr);
    EXPECT_EQ(menus.GetTopState()->GetStateId(), 0);

    // Without the room the scene around the menu is dark.
    core.GetRoom()->SetRoomVisibleState(false);
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    LumivoxTest::PushRedButtonMenu(menus, *core.GetEventManager());
    for (int frame = 0; frame < 2; ++frame) {
        m_app.DrawAll();
        m_app.Update(0.016f);
    }
    m_app.DrawAll();
    // The menu fades in over half a second from its first frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(510));

    ConfigManager::SetBoolVariable("RenderToolsForScreenshot", true);
    const Raster picture = m_app.OffScreenRender(glm::ivec2(64, 48), false, 60.0f);
    ASSERT_TRUE(picture.Valid());
    const auto pixel = [&picture](int x, int y) {
        const uint8_t* p = picture.GetData() + (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 3;
        return glm::ivec3(p[0], p[1], p[2]);
    };
    EXPECT_GT(pixel(32, 24).r, 200) << "the menu's panel in the middle";
    EXPECT_LT(pixel(32, 24).g, 50);
    EXPECT_LT(pixel(2, 2).r, 100) << "the scene around it";

    LumivoxTest::GUIEventRecorder clicks(*core.GetEventManager(), MenuStateMachine::kMainMenuMask);
    m_app.OnMouseMove({32.0f, 24.0f, 64, 48});
    m_app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_PRESS});
    m_app.OnMousePressed({SB::BasicEvents::MOUSE_LEFT, SB::BasicEvents::MOUSE_RELEASE});
    ASSERT_EQ(clicks.actions.size(), 1u);
    EXPECT_EQ(clicks.actions[0].action, "ok");

    // The project list replaces every state over the bottom one with the
    // main menu.
    m_app.OpenProjectList();
    ASSERT_EQ(menus.GetStackDepth(), 2u);
    EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetState(0)), nullptr);
    EXPECT_NE(dynamic_cast<MainMenuState*>(menus.GetTopState()), nullptr);
    EXPECT_TRUE(menus.IsMenuOpen());
}

TEST_F(MenuDesktopTest, ProjectListAndHelpMenuOpenTheirMenusOverAFreshStack)
{
    Core& core = *m_app.GetCore();
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    // Static: the states record into it until the application goes.
    static std::vector<std::string> log;
    log.clear();
    const auto factory = [](uint8_t id, const char* name) {
        return [id, name](MenuStateMachine* machine) {
            auto state = std::make_unique<LumivoxTest::TestMenuState>(machine);
            state->id = id;
            state->menuOpen = true;
            state->name = name;
            state->log = &log;
            return state;
        };
    };
    menus.SetMirrorStateFactory(MenuState::kMainMenu, factory(MenuState::kMainMenu, "main"));
    menus.SetMirrorStateFactory(MenuState::kHelp, factory(MenuState::kHelp, "help"));

    menus.PushState<LumivoxTest::TestMenuState>();
    menus.PushState<LumivoxTest::TestMenuState>();
    m_app.OpenProjectList();
    ASSERT_EQ(menus.GetStackDepth(), 2u);
    EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetState(0)), nullptr);
    EXPECT_EQ(menus.GetTopState()->GetStateId(), MenuState::kMainMenu);

    // The help menu replaces every open menu, down to the first state that
    // is not one.
    m_app.OpenHelpMenu();
    ASSERT_EQ(menus.GetStackDepth(), 2u);
    EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetState(0)), nullptr);
    EXPECT_EQ(menus.GetTopState()->GetStateId(), MenuState::kHelp);
    EXPECT_EQ(log, (std::vector<std::string>{"exit main"}));
    m_app.Update(0.016f);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "delete main");
}
