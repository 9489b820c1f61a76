// The fixture of the application-in-a-window tests: settings in a home of
// the test, with no skybox, so the background is black; the data archive
// is found from the build folder, which is the current folder meanwhile.
#pragma once

#include "support/TempDir.h"

#include "app/ExecutionDriver.h"
#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"
#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace LumivoxTest {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("LUMIVOX_HOME_ROOT", m_home.Path().c_str(), 1);
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SaveConfig();
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(LUMIVOX_BINARY_DIR);
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_previousFolder);
        unsetenv("LUMIVOX_HOME_ROOT");
    }

    // Opens a project and runs frames until it has loaded without a failed
    // block (200 at most); the project shown then, or null.
    static VoxelProject* OpenAndLoad(ExecutionDriver& driver, const std::string& project)
    {
        vxApplication& app = *driver.GetApp();
        if (!app.OpenProjectByPath(project))
            return nullptr;
        for (int frame = 0; frame < 200; ++frame) {
            driver.Update();
            VoxelProject* shown = app.GetCore()->GetCurrentProject();
            if (shown && shown->GetLoadState() == 2 && shown->GetOctree()->GetFailedLoads() == 0)
                break;
        }
        return app.GetCore()->GetCurrentProject();
    }

    TempDir m_home;
    std::filesystem::path m_previousFolder;
};

} // namespace LumivoxTest
