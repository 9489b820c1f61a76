// The application object without a window, and the window layer's pure
// rules: the window's size for a monitor, the key table, the build number,
// the capture size, the cursor, opening by path, freeing twice.
#include "app/core/vxApplication.h"
#include "app/driver/ExecutionDriver.h"
#include "app/driver/WindowIcon.h"
#include "app/driver/WindowInput.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedCurrentDirectory.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "projectstore/BlockFileFormat.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "projects/LibraryHost.h"
#include "projects/ProjectOpener.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(WindowGeometryTest, TheWindowIsTwelveAndAHalfByEightAndAThirdInchesAtTheMonitorsDensity)
{
    struct Case {
        int modeWidth, modeHeight, widthMM, heightMM;
        int density, width, height, dpiX, dpiY;
    };
    const Case cases[] = {
        // 1920 pixels over 508 mm is 96 per inch; 96 x 8.333333 is 800.0 in
        // single precision.
        {1920, 1080, 508, 286, 96, 1200, 800, 72, 72},
        {2560, 1440, 597, 336, 109, 1362, 908, 82, 82},
        // No physical size reported: 96.
        {1920, 1080, 0, 0, 96, 1200, 800, 72, 72},
    };
    for (const Case& c : cases) {
        const auto g = ExecutionDriver::ComputeWindowGeometry(c.modeWidth, c.modeHeight, c.widthMM, c.heightMM);
        EXPECT_EQ(g.horizontalDensity, c.density) << c.modeWidth << " over " << c.widthMM;
        EXPECT_EQ(g.width, c.width) << c.modeWidth << " over " << c.widthMM;
        EXPECT_EQ(g.height, c.height) << c.modeWidth << " over " << c.widthMM;
        EXPECT_EQ(g.dpiX, c.dpiX) << c.modeWidth << " over " << c.widthMM;
        EXPECT_EQ(g.dpiY, c.dpiY) << c.modeWidth << " over " << c.widthMM;
    }
}

TEST(WindowInputTest, KeysTranslateByTheTable)
{
    struct Case {
        int glfwKey;
        int code;
    };
    const Case cases[] = {
        {GLFW_KEY_W, 3},         {GLFW_KEY_M, 28},         {GLFW_KEY_N, 27},       {GLFW_KEY_O, 14},
        {GLFW_KEY_V, 25},        {GLFW_KEY_BACKSPACE, 29}, {GLFW_KEY_ESCAPE, 38},  {GLFW_KEY_PAGE_DOWN, 43},
        {GLFW_KEY_F1, 44},       {GLFW_KEY_F6, 49},        {GLFW_KEY_F12, 55},     {GLFW_KEY_KP_1, 56},
        {GLFW_KEY_KP_5, 60},     {GLFW_KEY_KP_9, 64},
        // No event for these.
        {GLFW_KEY_5, -1},        {GLFW_KEY_KP_0, -1},      {GLFW_KEY_ENTER, -1},   {GLFW_KEY_RIGHT_SHIFT, -1},
        {GLFW_KEY_LEFT_ALT, -1}, {GLFW_KEY_KP_ADD, -1},    {GLFW_KEY_TAB, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowInput::InputKeyOf(c.glfwKey), c.code) << c.glfwKey;

    // The whole table, in code order from 3: letters, the named keys, F1 to
    // F12, keypad 1 to 9.
    const int table[] = {
        GLFW_KEY_W, GLFW_KEY_A, GLFW_KEY_S, GLFW_KEY_D, GLFW_KEY_Q, GLFW_KEY_E, GLFW_KEY_R, GLFW_KEY_T, GLFW_KEY_Y,
        GLFW_KEY_U, GLFW_KEY_I, GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_F, GLFW_KEY_G, GLFW_KEY_H, GLFW_KEY_J, GLFW_KEY_K,
        GLFW_KEY_L, GLFW_KEY_Z, GLFW_KEY_X, GLFW_KEY_C, GLFW_KEY_V, GLFW_KEY_B, GLFW_KEY_N, GLFW_KEY_M,
        GLFW_KEY_BACKSPACE, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_SPACE, GLFW_KEY_LEFT, GLFW_KEY_RIGHT, GLFW_KEY_UP,
        GLFW_KEY_DOWN, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_ESCAPE, GLFW_KEY_COMMA,
        GLFW_KEY_PERIOD, GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_DOWN,
        GLFW_KEY_F1, GLFW_KEY_F2, GLFW_KEY_F3, GLFW_KEY_F4, GLFW_KEY_F5, GLFW_KEY_F6, GLFW_KEY_F7, GLFW_KEY_F8,
        GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11, GLFW_KEY_F12,
        GLFW_KEY_KP_1, GLFW_KEY_KP_2, GLFW_KEY_KP_3, GLFW_KEY_KP_4, GLFW_KEY_KP_5, GLFW_KEY_KP_6, GLFW_KEY_KP_7,
        GLFW_KEY_KP_8, GLFW_KEY_KP_9,
    };
    ASSERT_EQ(std::size(table), 62u);
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(WindowInput::InputKeyOf(table[i]), int(3 + i)) << "key " << table[i];
    // Every other key of the window system gives no event.
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key)
        if (std::find(std::begin(table), std::end(table), key) == std::end(table))
            EXPECT_EQ(WindowInput::InputKeyOf(key), -1) << "key " << key;

    EXPECT_EQ(WindowInput::InputActionOf(GLFW_PRESS), 1);
    EXPECT_EQ(WindowInput::InputActionOf(GLFW_RELEASE), 2);
    EXPECT_EQ(WindowInput::InputActionOf(GLFW_REPEAT), 4);
    EXPECT_EQ(WindowInput::InputButtonOf(GLFW_MOUSE_BUTTON_4), -1);
    EXPECT_EQ(WindowInput::InputButtonOf(GLFW_MOUSE_BUTTON_MIDDLE), 2);
    EXPECT_EQ(WindowInput::InputButtonActionOf(GLFW_PRESS), 1);
    EXPECT_EQ(WindowInput::InputButtonActionOf(GLFW_RELEASE), 2);
}

TEST(ApplicationRulesTest, BuildNumberCaptureSizeHeadingAndCursor)
{
    EXPECT_EQ(vxApplication::BuildNumberOf("local"), 0);
    EXPECT_EQ(vxApplication::BuildNumberOf("4711"), 4711);
    EXPECT_EQ(vxApplication::BuildNumberOf(""), 0);
    EXPECT_EQ(vxApplication::CaptureSizeFor(1080), glm::ivec2(1920, 1080));
    EXPECT_EQ(vxApplication::CaptureSizeFor(720), glm::ivec2(1280, 720));
    EXPECT_EQ(vxApplication::HeadingOf(glm::vec3(0.0f, 0.0f, -1.0f)), 0.0f);
    EXPECT_FLOAT_EQ(vxApplication::HeadingOf(glm::vec3(0.0f, 2.0f, 0.0f)), static_cast<float>(M_PI / 2));
    EXPECT_EQ(vxApplication::NormalisedCursor(400.0f, 300.0f, 800.0f, 600.0f), glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(vxApplication::NormalisedCursor(0.0f, 0.0f, 800.0f, 600.0f), glm::vec2(-800.0f / 600.0f, 1.0f));
}

TEST(WindowIconTest, TheShippedIconDecodesAndOtherBytesDoNot)
{
    std::ifstream in(std::string(LUMIVOX_DATA_DIR) + "/" + WindowIcon::kIconResource, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const WindowIcon::Pixels icon = WindowIcon::Decode(png);
    EXPECT_EQ(icon.width, 64);
    EXPECT_EQ(icon.height, 64);
    EXPECT_EQ(icon.rgba.size(), 64u * 64u * 4u);
    // The corners are transparent, the centre is not.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(32 * 64 + 32) * 4 + 3], 255);

    LumivoxTest::LogCapture log;
    EXPECT_TRUE(WindowIcon::Decode("not a picture").rgba.empty());
    EXPECT_TRUE(log.Contains("not a PNG"));
}

class WindowlessApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app.SetHasGlfw(false);
        ASSERT_EQ(m_app.Init(), 0);
    }
    void TearDown() override { m_app.Reset(); }

    // An empty block file: enough to count as a project file.
    std::string MakeProjectFile(const std::string& relative)
    {
        const std::filesystem::path path = m_folder.Path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        const uint32_t magic = IO_MAGIC_INT;
        out.write(reinterpret_cast<const char*>(&magic), sizeof(magic));
        return path.string();
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_folder;
    vxApplication m_app;
};

TEST_F(WindowlessApplicationTest, WithoutAWindowTheCoreIsReducedAndFreeingTwiceOnlyWarns)
{
    ASSERT_NE(m_app.GetCore(), nullptr);
    EXPECT_FALSE(m_app.GetCore()->IsFullMode());
    EXPECT_EQ(m_app.GetCameraController(), nullptr);
    ASSERT_NE(m_app.GetAboutJSONParser(), nullptr) << "made without a window too";
    // Nothing to draw or update into, and no failure either.
    m_app.Update(0.016f);
    m_app.DrawAll();
    EXPECT_FALSE(m_app.OffScreenRender(glm::ivec2(10, 10), false, 60.0f).Valid());

    LumivoxTest::LogCapture log;
    m_app.Free();
    EXPECT_EQ(m_app.GetCore(), nullptr);
    EXPECT_EQ(m_app.GetAboutJSONParser(), nullptr);
    EXPECT_FALSE(log.Contains("already been freed"));
    m_app.Free();
    EXPECT_TRUE(log.Contains("vxApplication::Free() was called, but vxApplication has already been freed!"));
}

TEST_F(WindowlessApplicationTest, OpeningByPathFillsTheLibraryAndHandsTheCardOver)
{
    IVolumeLibrary& library = *m_app.GetCore()->GetVolumeLibrary();
    const CardManager& cards = *m_app.GetCore()->GetCardManager();

    // Not project files: false, library untouched, whichever path it is.
    const std::string brainA = MakeProjectFile("a/brain.vxg");
    EXPECT_FALSE(m_app.OpenProjectByPath((m_folder.Path() / "missing.vxg").string()));
    EXPECT_FALSE(m_app.OpenProjectByPath(brainA, (m_folder.Path() / "nothing.vxg").string()));
    EXPECT_FALSE(library.HasEntry("brain"));
    EXPECT_FALSE(library.HasEntry("missing"));

    // An unknown stem gets an entry; no attached path gives "\n".
    ASSERT_TRUE(m_app.OpenProjectByPath(brainA));
    EXPECT_EQ(library.GetEntry("brain").path, brainA);
    EXPECT_EQ(cards.GetLastRestoredCard().m_projectName, "brain");
    EXPECT_EQ(cards.GetLastRestoredCard().m_projectName_2, "\n");
    EXPECT_FALSE(cards.GetLastRestoredCard().m_has_2);

    // Another file of the same stem keeps its own entry; the first file
    // opened again finds its own.
    const std::string brainB = MakeProjectFile("b/brain.vxg");
    const std::string attached = MakeProjectFile("c/cells.vxg");
    ASSERT_TRUE(m_app.OpenProjectByPath(brainB, attached));
    const std::string otherName = cards.GetLastRestoredCard().m_projectName;
    EXPECT_NE(otherName, "brain");
    EXPECT_EQ(library.GetEntry(otherName).path, brainB);
    EXPECT_EQ(library.GetEntry("brain").path, brainA);
    EXPECT_EQ(cards.GetLastRestoredCard().m_projectName_2, "cells");
    EXPECT_TRUE(cards.GetLastRestoredCard().m_has_2);
    ASSERT_TRUE(m_app.OpenProjectByPath(brainA));
    EXPECT_EQ(cards.GetLastRestoredCard().m_projectName, "brain");

    // The placeholder always gets a fresh entry.
    const std::string empty1 = MakeProjectFile("p1/empty.vxg");
    const std::string empty2 = MakeProjectFile("p2/empty.vxg");
    ASSERT_TRUE(m_app.OpenProjectByPath(empty1));
    ASSERT_TRUE(m_app.OpenProjectByPath(empty2));
    EXPECT_EQ(library.GetEntry("empty").path, empty2);
    EXPECT_EQ(cards.GetLastRestoredCard().m_projectName, "empty");
}

TEST_F(WindowlessApplicationTest, AnOpeningSaysAtOnceOrOnceTheCardsTaskRanWhichFileFailed)
{
    IVolumeLibrary& library = *m_app.GetCore()->GetVolumeLibrary();
    const std::string missing = (m_folder.Path() / "missing.vxg").string();
    const std::string brain = MakeProjectFile("brain.vxg");

    // A file that does not check fails at once, named, and nothing is
    // recorded or queued.
    for (const ProjectFiles& files : {ProjectFiles{missing}, ProjectFiles{brain, missing}}) {
        const std::shared_ptr<ProjectOpening> opening = m_app.OpenProjects(files);
        ASSERT_TRUE(opening->HasFailed());
        EXPECT_EQ(opening->GetStatus().GetCode(), SB::Status::Code::NotFound);
        EXPECT_EQ(opening->GetStatus().GetMessage(), "project not found: " + missing);
    }
    EXPECT_FALSE(library.HasEntry("brain"));

    // Checked files go to the card manager; the opening waits for its task,
    // which finds no window here to show the project in.
    const std::shared_ptr<ProjectOpening> queued = m_app.OpenProjects(ProjectFiles{brain});
    EXPECT_FALSE(queued->IsFinished());
    EXPECT_EQ(library.GetEntry("brain").path, brain);
    TaskManager::GetInstance().ProcessMainThreadTasks();
    ASSERT_TRUE(queued->HasFailed());
    EXPECT_NE(queued->GetStatus().GetMessage().find("\"brain\" is not opened: there is no window"), std::string::npos)
        << queued->GetStatus().GetMessage();

    // An application freed before the task ran cancels the opening.
    const std::shared_ptr<ProjectOpening> orphan = m_app.OpenProjects(ProjectFiles{brain});
    m_app.Free();
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(orphan->GetStatus().GetCode(), SB::Status::Code::Cancelled);
    EXPECT_TRUE(m_app.OpenProjects(ProjectFiles{brain})->HasFailed());
}

TEST(ExecutionDriverTest, WithoutADisplayStartUpFailsAndTheModesAreChecked)
{
    LumivoxTest::TempDir home;
    LumivoxTest::ScopedEnv homeRoot("LUMIVOX_HOME_ROOT", home.Path().string());
    LumivoxTest::ScopedEnv noDisplay("DISPLAY", nullptr);
    LumivoxTest::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    // Start-up mounts the data archive of the working directory ("data.sb"
    // or "../data.sb") for the rest of the process, ahead of every resource
    // folder: run from an empty folder inside an empty one, so that wherever
    // the tests are started no archive is mounted under the tests run after
    // this one.
    const std::filesystem::path work = home.Path() / "work";
    std::filesystem::create_directories(work);
    LumivoxTest::ScopedCurrentDirectory emptyFolder(work);
    {
        LumivoxTest::ThreadSafeAssertCapture asserts;
        ExecutionDriver driver;
        EXPECT_TRUE(driver.IsRunningBringBackground()) << "the first state is hidden";
        driver.Update();
        EXPECT_TRUE(asserts.Contains("\"Update\" should not be called if in async mode"));
        driver.Wait();
        EXPECT_TRUE(asserts.Contains("Execution Driver is not in async mode, nothing to wait for"));

        EXPECT_EQ(driver.Initialize(false), 1);
        EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
        EXPECT_FALSE(asserts.Contains("Execution Driver was previously initialized"));
        // A second start-up starts nothing over the first.
        EXPECT_EQ(driver.Initialize(false), 1);
        EXPECT_TRUE(asserts.Contains("Execution Driver was previously initialized"));
        EXPECT_EQ(driver.RunAsync(false, false, false), 1);
        EXPECT_TRUE(asserts.Contains("Execution Driver was already initialized"));
    }
    {
        // An asynchronous start-up that failed says so and leaves no worker.
        LumivoxTest::ThreadSafeAssertCapture asserts;
        ExecutionDriver driver;
        EXPECT_EQ(driver.RunAsync(false, false, false), 1);
        EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
        EXPECT_EQ(driver.RunAsync(false, true, false), 1);
        EXPECT_FALSE(asserts.Contains("already initialized"));
    }
}

} // namespace
