// The execution driver with a real window (Xvfb): its size and density, the
// window states, the two asynchronous modes, the window's input reaching
// the event manager, and a project shown end to end.
#include "app/driver/ExecutionDriver.h"
#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"
#include "app/driver/WindowInput.h"
#include "app/hud/ProfilerWindow.h"
#include "app/menus/MainMenuState.h"
#include "app/menus/MenuStateMachine.h"

#include "support/AssertCapture.h"
#include "PhantomProject.h"
#include "WindowTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "imagefiles/ImageWriters.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplInterface.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Records what reaches the event manager.
class InputRecorder : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                      public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>,
                      public SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent> {
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& e) override { keys.push_back({e.key, e.action}); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& e) override
    {
        moves.push_back(glm::vec2(e.x, e.y));
    }
    void EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent& e) override { buttons.push_back(e.pressed); }

    std::vector<std::pair<int, int>> keys;
    std::vector<glm::vec2> moves;
    std::vector<bool> buttons;
};

class WindowTest : public LumivoxTest::BlackRoomWindowTest {};

TEST_F(WindowTest, ManualModeOpensAHiddenWindowAndFollowsTheWindowStates)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    GLFWwindow* window = driver.GetWindow();
    ASSERT_NE(window, nullptr);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    EXPECT_EQ(driver.GetApp()->GetDPI(), glm::ivec2(72, 72));
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);
    EXPECT_NE(driver.GetHWND(), nullptr);
    EXPECT_EQ(driver.GetApp()->GetCore()->GetHWND(), driver.GetHWND());
    EXPECT_FALSE(asserts.Contains("data.sb")) << asserts.All();

    // Hidden: updates draw nothing.
    driver.Update();
    EXPECT_EQ(driver.GetDrawnFrames(), 0);
    driver.BringForeground();
    driver.Update();
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_TRUE);
    EXPECT_EQ(driver.GetDrawnFrames(), 1);
    driver.BringBackground();
    driver.Update();
    EXPECT_TRUE(driver.IsRunningBringBackground());
    EXPECT_EQ(driver.GetDrawnFrames(), 1);

    // Brought forward again, the window shows no menu left open from before.
    MenuStateMachine* menus = driver.GetApp()->GetCore()->GetMenuStateMachine();
    const size_t baseDepth = menus->GetStackDepth();
    menus->PushState<MainMenuState>();
    ASSERT_TRUE(menus->IsMenuOpen());
    driver.BringForeground();
    driver.Update();
    EXPECT_FALSE(menus->IsMenuOpen());
    EXPECT_EQ(menus->GetStackDepth(), baseDepth);
    EXPECT_EQ(driver.GetDrawnFrames(), 2);
    driver.BringBackground();
    driver.Update();

    // Closing the window without a handler ends the run ("childWindow" is
    // false after start-up).
    driver.BringForeground();
    driver.Update();
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    driver.Update();
    EXPECT_TRUE(driver.IsGoingToExit());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);

    driver.RequestUpdate();
    EXPECT_TRUE(asserts.Contains("Execution Driver is not in async mode"));
}

TEST_F(WindowTest, AsyncModesRunFramesOnTheWorker)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false, false), 0);
    ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
    driver.Update();
    EXPECT_TRUE(asserts.Contains("\"Update\" should not be called if in async mode"));
    EXPECT_EQ(driver.GetDrawnFrames(), 0);

    driver.BringForeground();
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetDrawnFrames(), 1) << "one request, one frame";
    driver.Wait();
    EXPECT_EQ(driver.GetDrawnFrames(), 1) << "nothing requested, nothing run";

    driver.Terminate();
    EXPECT_EQ(driver.GetApp()->GetCore(), nullptr) << "the worker freed the application";
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    const size_t assertsBefore = asserts.Count();
    ASSERT_EQ(driver.RunAsync(false, true, false), 0);
    EXPECT_EQ(asserts.Count(), assertsBefore) << "a new run after Terminate is no second start-up";

    // Automatic frames until the window state says exit; the worker frees
    // the application first, and a later Wait ends the run.
    driver.BringForeground();
    const auto start = std::chrono::steady_clock::now();
    while (driver.GetDrawnFrames() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(driver.GetDrawnFrames(), 3);
    driver.Close();
    driver.Wait();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
}

TEST_F(WindowTest, WindowInputBecomesEvents)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();
    InputRecorder recorder;
    SB::EventManager& events = *app.GetCore()->GetEventManager();
    events.Subscribe<SB::BasicEvents::OnKeyEvent>(&recorder, 255);
    events.Subscribe<SB::BasicEvents::GUICursorMoveEvent>(&recorder, 255);
    events.Subscribe<SB::BasicEvents::GUICursorButtonEvent>(&recorder, 1);
    GLFWwindow* window = driver.GetWindow();

    WindowInput::OnKey(window, GLFW_KEY_N, 0, GLFW_PRESS, 0);
    WindowInput::OnKey(window, GLFW_KEY_N, 0, GLFW_REPEAT, 0);
    WindowInput::OnKey(window, GLFW_KEY_N, 0, GLFW_RELEASE, 0);
    WindowInput::OnKey(window, GLFW_KEY_5, 0, GLFW_PRESS, 0);
    WindowInput::OnKey(window, GLFW_KEY_KP_5, 0, GLFW_PRESS, 0);
    EXPECT_EQ(recorder.keys, (std::vector<std::pair<int, int>>{{27, 1}, {27, 4}, {27, 2}, {60, 1}}));

    // Alt+P is the profiler's hot key, not a P.
    recorder.keys.clear();
    WindowInput::OnKey(window, GLFW_KEY_P, 0, GLFW_PRESS, GLFW_MOD_ALT);
    WindowInput::OnKey(window, GLFW_KEY_P, 0, GLFW_RELEASE, GLFW_MOD_ALT);
    EXPECT_TRUE(recorder.keys.empty());
    EXPECT_EQ(app.GetLastHotKey(), 100);
    ASSERT_NE(app.GetProfilerWindow(), nullptr);
    EXPECT_TRUE(app.GetProfilerWindow()->IsOpen()) << "the hot key opens the profiler window";

    // "demoMode" toggles on each O released; no spin keys without a project.
    const bool demo = ConfigManager::GetBoolVariable("demoMode");
    WindowInput::OnKey(window, GLFW_KEY_O, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(ConfigManager::GetBoolVariable("demoMode"), !demo);
    WindowInput::OnKey(window, GLFW_KEY_O, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(ConfigManager::GetBoolVariable("demoMode"), demo);
    recorder.keys.clear();
    WindowInput::OnKey(window, GLFW_KEY_F6, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(recorder.keys, (std::vector<std::pair<int, int>>{{49, 2}})) << "published without a project";

    // The desktop mouse reaches the GUI as pointer 0.
    app.SetScreenViewportSize({800, 600, 800, 600});
    SB::BasicEvents::OnMouseMoveEvent centre;
    centre.x = 400.0f;
    centre.y = 300.0f;
    app.OnMouseMove(centre);
    SB::BasicEvents::OnMouseMoveEvent corner;
    app.OnMouseMove(corner);
    ASSERT_EQ(recorder.moves.size(), 2u);
    EXPECT_EQ(recorder.moves[0], glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(recorder.moves[1], glm::vec2(-800.0f / 600.0f, 1.0f));
    SB::BasicEvents::OnMouseButtonEvent press;
    press.button = SB::BasicEvents::MOUSE_LEFT;
    press.action = SB::BasicEvents::MOUSE_PRESS;
    app.OnMousePressed(press);
    SB::BasicEvents::OnMouseButtonEvent other;
    other.button = SB::BasicEvents::MOUSE_OTHER;
    other.action = SB::BasicEvents::MOUSE_PRESS;
    app.OnMousePressed(other);
    EXPECT_EQ(recorder.buttons, std::vector<bool>{true});
    events.UnregisterAll(&recorder);
}

// Whether any pixel of an RGB8 picture is not black.
bool HasForeground(const Raster& picture)
{
    const glm::ivec3 size = picture.GetSize();
    const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
    const auto* bytes = static_cast<const uint8_t*>(picture.GetData());
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x * 3; ++x)
            if (bytes[y * rowBytes + x] != 0)
                return true;
    return false;
}

TEST_F(WindowTest, AProjectIsShownEndToEnd)
{
    LumivoxTest::TempDir work;
    const std::string project = LumivoxTest::ConvertPhantom(work.Path(), "48x48x48").string();
    ASSERT_FALSE(HasFailure());

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();
    // The room hidden: the empty scene is black, the project alone on it.
    app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    driver.BringForeground();
    driver.Update();
    const Raster empty = app.OffScreenRender(glm::ivec2(640, 480), false, 60.0f);
    ASSERT_TRUE(empty.Valid());
    EXPECT_FALSE(HasForeground(empty)) << "no project, no skybox: black";

    ASSERT_TRUE(app.OpenProjectByPath(project));
    LumivoxTest::UpdateUntilLoaded(driver);
    ASSERT_NE(app.GetCore()->GetCurrentProject(), nullptr);
    EXPECT_EQ(app.GetCore()->GetCurrentProject()->GetLoadState(), 2);
    const Raster picture = app.OffScreenRender(glm::ivec2(640, 480), false, 60.0f);
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(picture.GetSize(), glm::ivec3(640, 480, 1));
    EXPECT_TRUE(HasForeground(picture));
    // Kept for a look at what the test saw.
    const std::vector<uint8_t> png = Raster2PNG(picture);
    std::ofstream(fs::path(LUMIVOX_BINARY_DIR) / "app_window_end_to_end.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // An odd width: rows padded to 4 bytes.
    const Raster narrow = app.OffScreenRender(glm::ivec2(10, 4), false, 60.0f);
    ASSERT_TRUE(narrow.Valid());
    EXPECT_EQ(narrow.GetSize(), glm::ivec3(10, 4, 1));
    // F6 released with a project rotates it and is not published.
    InputRecorder recorder;
    app.GetCore()->GetEventManager()->Subscribe<SB::BasicEvents::OnKeyEvent>(&recorder, 255);
    WindowInput::OnKey(driver.GetWindow(), GLFW_KEY_F6, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(recorder.keys.empty());
    app.GetCore()->GetEventManager()->UnregisterAll(&recorder);

    app.CloseOpenedProject();
    EXPECT_EQ(app.GetCore()->GetProject(), nullptr);
}

// A crash with a project open ends in the post-mortem, which finishes the
// project's files before the process exits with -1: what the session wrote
// into the project's database reaches its archive.
TEST_F(WindowTest, ACrashFinishesTheOpenProjectsFiles)
{
    // The child is a fresh run of this test: forked from this process it
    // would share the connections and lose the workers that the tests before
    // it left (the window library's display, the task pool). It takes the
    // project converted here from the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const handOver = "LUMIVOX_TEST_CRASH_PROJECT";
    std::optional<LumivoxTest::TempDir> work;
    fs::path blocks;
    if (const char* converted = std::getenv(handOver)) {
        blocks = converted;
    } else {
        work.emplace();
        blocks = LumivoxTest::ConvertPhantom(work->Path(), "32x32x16");
        ASSERT_FALSE(HasFailure());
    }
    const LumivoxTest::ScopedEnv handedOver(handOver, blocks.string());

    EXPECT_EXIT(
        {
            ExecutionDriver driver;
            if (driver.Initialize(true) != 0)
                std::_Exit(3);
            vxApplication& app = *driver.GetApp();
            if (!app.OpenProjectByPath(blocks.string()))
                std::_Exit(4);
            for (int frame = 0; frame < 200 && !app.GetCore()->GetCurrentProject(); ++frame)
                driver.Update();
            VoxelProject* project = app.GetCore()->GetCurrentProject();
            if (!project)
                std::_Exit(5);
            project->GetProjectFile().GetImplementation()->GetDBAccessor().PutInt32("beforeTheCrash", 42);
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(255), "");

    // Opened afresh, with no working copy the crashed session could have
    // left behind to take up.
    LumivoxTest::TempDir otherHome;
    LumivoxTest::ScopedEnv otherHomeRoot("LUMIVOX_HOME_ROOT", otherHome.Path().string());
    ProjectIO::Project reopened = ProjectIO::OpenProject(blocks);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetImplementation()->GetDBAccessor().GetInt32("beforeTheCrash"), 42);
}

} // namespace
