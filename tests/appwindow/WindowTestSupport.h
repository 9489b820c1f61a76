// The window tests' common ground: settings in a home of the test with no
// skybox (the background is black) and the build folder as the working
// folder (where the data archive is found); and the frames that load an
// opened project.
#pragma once

#include "app/desktop/ScriptedInput.h"
#include "app/driver/ExecutionDriver.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace LumivoxTest {

class BlackRoomWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SaveConfig();
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(LUMIVOX_BINARY_DIR);
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_previousFolder);
    }

    TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    std::filesystem::path m_previousFolder;
};

// Runs frames (at most 200) until the opened project is loaded with no
// block failing.
inline void UpdateUntilLoaded(ExecutionDriver& driver)
{
    for (int frame = 0; frame < 200; ++frame) {
        driver.Update();
        if (ScriptedInput::ViewLoaded(*driver.GetApp()))
            break;
    }
}

} // namespace LumivoxTest
