// The profiler window under a virtual X server: made, drawn and destroyed
// with the application thread polling it, its layout file, one window
// however often it is opened, and the Profiler's Open and Close reaching it.
#include "app/hud/ProfilerPanels.h"
#include "app/hud/ProfilerWindow.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "XWindowCount.h"

#include "foundation/FileSystem.h"
#include "foundation/Profiler.h"
#include "foundation/ProfilerLog.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path)
{
    return SB::FileSystem::OpenFile(SB::Path(path), SB::IFile::FILE_READ, SB::Location::WorkingDir).ReadAsString();
}

int CountProfilerWindows()
{
    return LumivoxTest::CountTopLevelWindows(glfwGetX11Display(), ProfilerWindow::kTitle);
}

class ProfilerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glfwInit());
    }
    void TearDown() override
    {
        glfwTerminate();
    }

    // Polls as the application thread does each frame until `done`.
    static bool PollUntil(ProfilerWindow& window, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            glfwPollEvents();
            window.Poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

} // namespace

TEST_F(ProfilerWindowTest, OpensDrawsAndClosesAsOneWindow)
{
    const std::string& layout = ProfilerWindow::LayoutPath();
    EXPECT_EQ(std::filesystem::path(layout).filename(), "imgui.ini");
    std::filesystem::create_directories(std::filesystem::path(layout).parent_path());
    const std::string saved = "[Window][Stats]\nPos=1,2\nSize=300,100\nCollapsed=0\n";
    std::ofstream(layout) << saved;

    ProfilerWindow window;
    window.Open();
    ASSERT_TRUE(window.IsOpen());
    int width = 0, height = 0;
    glfwGetWindowSize(window.GetWindow(), &width, &height);
    EXPECT_EQ(width, 1800);
    EXPECT_EQ(height, 950);
    EXPECT_EQ(CountProfilerWindows(), 1);
    EXPECT_EQ(ReadFile(layout), std::string(ProfilerPanels::kDefaultLayout) + "\n" + saved);
    ASSERT_TRUE(PollUntil(window, [&] { return window.GetDrawnFrames() >= 3; }));

    // Opening again starts afresh: still one window, drawing.
    window.Open();
    ASSERT_TRUE(window.IsOpen());
    EXPECT_EQ(CountProfilerWindows(), 1);
    ASSERT_TRUE(PollUntil(window, [&] { return window.GetDrawnFrames() >= 3; }));

    window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_EQ(CountProfilerWindows(), 0);
    // Dear ImGui saved the positions it used: the saved one, not the default.
    const std::string after = ReadFile(layout);
    const size_t stats = after.rfind("[Window][Stats]");
    ASSERT_NE(stats, std::string::npos) << after;
    const std::string savedStats = "[Window][Stats]\nPos=1,2\nSize=";
    EXPECT_EQ(after.compare(stats, savedStats.size(), savedStats), 0) << after;
    window.Close(); // closed already: nothing
}

TEST_F(ProfilerWindowTest, AWindowTheUserClosesGoesAtTheNextPoll)
{
    ProfilerWindow window;
    window.Open();
    ASSERT_TRUE(PollUntil(window, [&] { return window.GetDrawnFrames() >= 1; }));
    glfwSetWindowShouldClose(window.GetWindow(), GLFW_TRUE);
    window.Poll();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(CountProfilerWindows(), 0);
}

TEST_F(ProfilerWindowTest, TheProfilerOpensAndClosesTheRegisteredWindow)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.Open(); // no window registered: logged, nothing else
    auto window = std::make_shared<ProfilerWindow>();
    profiler.SetWindowHost(window);
    profiler.Open();
    EXPECT_TRUE(window->IsOpen());
    ASSERT_TRUE(PollUntil(*window, [&] { return window->GetDrawnFrames() >= 1; }));
    profiler.Close();
    EXPECT_FALSE(window->IsOpen());
    profiler.Open();
    EXPECT_TRUE(window->IsOpen());
    profiler.SetWindowHost(nullptr);
    EXPECT_FALSE(window->IsOpen()) << "the host that is replaced closes";
}

// Input travels from the application thread's GLFW callbacks and polled
// pointer to the profiler thread's Dear ImGui: a click on "Clear", the first
// button of "Logs" (a window without saved settings starts at 60, 60),
// empties the log.
TEST_F(ProfilerWindowTest, AClickReachesTheWindowsThroughTheApplicationThread)
{
    ProfilerLog& log = ProfilerLog::GetInstance();
    log.AppendText("a line to clear\n");
    ProfilerWindow window;
    window.Open();
    ASSERT_TRUE(PollUntil(window, [&] { return window.GetDrawnFrames() >= 3; }));
    Display* display = glfwGetX11Display();
    const Window native = glfwGetX11Window(window.GetWindow());
    // Inside "Clear": the window's position, plus its padding (8, 8) and the
    // title bar (19) of the default style and font.
    const int x = 60 + 8 + 5, y = 60 + 19 + 4 + 5;
    XWarpPointer(display, None, native, 0, 0, 0, 0, x, y);
    XSync(display, False);
    auto framesLater = [&](int frames) {
        const int target = window.GetDrawnFrames() + frames;
        return PollUntil(window, [&] { return window.GetDrawnFrames() >= target; });
    };
    ASSERT_TRUE(framesLater(3));
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = native;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(display, native, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XSync(display, False);
        ASSERT_TRUE(framesLater(3));
    }
    EXPECT_TRUE(PollUntil(window, [&] { return log.GetText().empty(); })) << log.GetText();
    window.Close();
}
