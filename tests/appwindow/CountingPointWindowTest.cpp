// A counting point as the user sees it: a converted phantom opened in the
// application under a virtual X server, one red point placed at its centre,
// and the off-screen picture read back.
#include "app/desktop/ScriptedInput.h"
#include "app/driver/ExecutionDriver.h"
#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"

#include "PhantomProject.h"
#include "support/ScopedCurrentDirectory.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "annotations/CountingPointManager.h"
#include "foundation/ConfigManager.h"
#include "imagefiles/ImageWriters.h"
#include "projects/DataWindows.h"
#include "projects/VoxelProject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Pixels of an RGB8 picture within `radius` of its centre whose red clearly
// outweighs green and blue: the red glow (a grey phantom has none).
int RedPixelsAboutTheCentre(const Raster& picture, int radius)
{
    const glm::ivec3 size = picture.GetSize();
    const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
    const auto* bytes = static_cast<const uint8_t*>(picture.GetData());
    int red = 0;
    for (int y = size.y / 2 - radius; y < size.y / 2 + radius; ++y)
        for (int x = size.x / 2 - radius; x < size.x / 2 + radius; ++x) {
            const uint8_t* p = bytes + y * rowBytes + x * 3;
            if (p[0] > 64 && p[0] > 2 * p[1] && p[0] > 2 * p[2])
                ++red;
        }
    return red;
}

void KeepPicture(const Raster& picture, const char* name)
{
    const std::vector<uint8_t> png = Raster2PNG(picture);
    std::ofstream(fs::path(LUMIVOX_BINARY_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(CountingPointWindowTest, ARedPointAtThePhantomsCentreGlowsUntilTheCountIsHidden)
{
    LumivoxTest::TempDir home;
    LumivoxTest::ScopedEnv homeRoot("LUMIVOX_HOME_ROOT", home.Path().string());
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("skyboxID", -1);
    // A glow point's radius is a length in the room (5 mm at the default);
    // four times that is a few pixels of a 320 x 240 picture of the room.
    ConfigManager::SetFloatVariable("radiusMultiplier", 4.0f);
    ConfigManager::SaveConfig();
    LumivoxTest::ScopedCurrentDirectory buildFolder(LUMIVOX_BINARY_DIR);

    LumivoxTest::TempDir work;
    const std::filesystem::path projectPath = LumivoxTest::ConvertPhantom(work.Path(), "48x48x48");
    ASSERT_FALSE(HasFailure());

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();
    // The room hidden: the counting point's red is looked for in the phantom alone.
    app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    driver.BringForeground();
    // The window is shown before the project opens: shown with a project
    // open, it would start the room's intro flight, which moves the view.
    driver.Update();
    ASSERT_TRUE(app.OpenProjectByPath(projectPath.string()));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 200; ++frame) {
        driver.Update();
        project = app.GetCore()->GetCurrentProject();
        if (ScriptedInput::ViewLoaded(app))
            break;
    }
    ASSERT_NE(project, nullptr);
    // The phantom dim, over its type's whole range rather than its automatic
    // window: the glow adds to a grey that leaves its red clear.
    DataWindows whole;
    whole.channels = 1;
    whole.high = glm::dvec4(255.0);
    whole.Apply(*project);
    driver.Update();
    CountingPointManager* counting = project->GetCountingPointManager();
    ASSERT_NE(counting, nullptr);

    const Raster before = app.OffScreenRender(glm::ivec2(320, 240), false, 60.0f);
    ASSERT_TRUE(before.Valid());
    EXPECT_EQ(RedPixelsAboutTheCentre(before, 60), 0) << "the phantom alone has no red";

    counting->InsertPoint(glm::vec3(0.0f), 0);
    EXPECT_EQ(counting->GetTotalCount(), 1);
    driver.Update();
    const Raster shown = app.OffScreenRender(glm::ivec2(320, 240), false, 60.0f);
    ASSERT_TRUE(shown.Valid());
    KeepPicture(shown, "counting_point_window.png");
    EXPECT_GT(RedPixelsAboutTheCentre(shown, 60), 0);

    counting->SetShowCount(false);
    driver.Update();
    const Raster hidden = app.OffScreenRender(glm::ivec2(320, 240), false, 60.0f);
    ASSERT_TRUE(hidden.Valid());
    EXPECT_EQ(RedPixelsAboutTheCentre(hidden, 60), 0);

    app.CloseOpenedProject();
}

} // namespace
