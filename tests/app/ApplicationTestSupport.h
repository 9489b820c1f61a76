// Test support of the application suites: an application initialised over
// the test's off-screen context as over a window's, with its settings in a
// home of the test, the data folders of the source tree and the build, and
// no skybox.
#pragma once

#include "app/core/vxApplication.h"

#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "gui/GUILoader.h"

#include "render/FrameOps.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace LumivoxTest {

// The data folders of the source tree and the build, and the folders
// SetupFileSystem gives, without mounting an archive; the settings are read
// from the settings home, which the caller has moved into a home of the test.
inline void UseApplicationResources()
{
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    GUILoader::GetInstance().SetGUIFolder("Menus/");
    ConfigManager::LoadConfig();
}

class InitialisedApplicationTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        UseApplicationResources();
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SetBoolVariable("MSAA", false);
        SB::FrameOps::BindSessionVertexArray();
        m_app.SetDPI(72, 72);
        m_app.SetHasGlfw(true);
        ASSERT_EQ(m_app.Init(), 0);
    }
    void TearDown() override
    {
        m_app.Reset();
        GLTest::TearDown();
    }

    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    vxApplication m_app;
};

} // namespace LumivoxTest
