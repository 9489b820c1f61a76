// Test support for a volume project's display settings (cut planes, presets,
// sharing): one GL context for every suite that uses it, a small scheme file
// of the tests' own, built-in palettes made from known pixels
// (SchemeTablesTestSupport.h), and a volume project whose octree driver, mesh
// set and database are bound without opening a project file.
//
// The scheme: render 0 "Volume" with the options COLORRGB and CUT_PLANE (four
// variants) and the sliders "Intensity" and "Stride"; render 1 "MIP" with the
// same options and the slider "Intensity".
#pragma once

#include "VoxelProjectTestSupport.h"
#include "projects/MeshCoreLink.h"

#include "volumerender/SchemeTablesTestSupport.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

#include "volumerender/RenderSchemes.h"
#include "meshes/MeshSet.h"
#include "render/GL.h"
#include "render/GLContextLoss.h"
#include "render/Shader.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// A volume project with its driver bound to a generated project.
class DisplayProject : public TestVoxelProject {
public:
    using TestVoxelProject::TestVoxelProject;

    // Init, then the binding the opening would make; `core` is the driver's
    // view of the same application core.
    void Bind(ProjectIO::Project project, IVolumeRenderCore* core)
    {
        Init();
        BindProject(project);
        m_octree.Init(m_project, m_transformation.get(), m_renderSchemes.get(), m_denseVoxelRenderer.get(), core,
                      m_isAttached);
        m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), false);
    }
    MeshSet& Meshes() { return *m_meshSet; }
    void SetFrameHz(int32_t index) { m_frameHzIndex = index; }
    using VoxelProject::SetShaderPreset;
};

// The process-wide pieces: resources folder, scheme file and context.
class DisplaySettingsResources {
public:
    static DisplaySettingsResources& Get()
    {
        static DisplaySettingsResources* resources = new DisplaySettingsResources();
        return *resources;
    }
    OffscreenGLContext& Context() { return *m_context; }
    const std::string& SchemePath() const { return m_schemePath; }
    // The settings home of the tests, whose projects keep their working
    // databases in the local application data.
    std::filesystem::path Home() const { return m_folder / "home"; }

private:
    DisplaySettingsResources()
    {
        std::filesystem::create_directories(Home());
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
        // Kept for the whole process: programs and palettes live in it.
        m_context = new OffscreenGLContext();

        const char* vertex = "#version 430 core\nvoid main() { gl_Position = vec4(0.0); }\n";
        const char* fragment = "#version 430 core\nuniform float u_intensity;\nuniform float u_stride;\n"
                               "out vec4 color;\nvoid main() { color = vec4(u_intensity * u_stride); }\n";
        Write("shaders/DVR/dsv.vs", vertex);
        for (const char* suffix : {"", "-CUT_PLANE", "-COLORRGB", "-CUT_PLANE-COLORRGB", "-COLORRGB-CUT_PLANE"}) {
            Write(std::string("shaders/DVR/dsvol") + suffix + ".fs", fragment);
            Write(std::string("shaders/DVR/dsmip") + suffix + ".fs", fragment);
        }
        Write(m_schemePath,
              "<schemes>"
              "<render name='Volume' fshader='dsvol' vshader='dsv'>"
              "<parameter type='float' name='Intensity' uniform='u_intensity' min='0' max='4' default='1'/>"
              "<parameter type='float' name='Stride' uniform='u_stride' min='0.25' max='4' default='1'/>"
              "<option name='COLORRGB' defines='COLORRGB'/><option name='CUT_PLANE' defines='CUT_PLANE'/>"
              "</render>"
              "<render name='MIP' fshader='dsmip' vshader='dsv'>"
              "<parameter type='float' name='Intensity' uniform='u_intensity' min='0' max='4' default='2'/>"
              "<option name='COLORRGB' defines='COLORRGB'/><option name='CUT_PLANE' defines='CUT_PLANE'/>"
              "</render>"
              "</schemes>");
    }
    void Write(const std::string& relativePath, const std::string& text)
    {
        const std::filesystem::path path = m_folder / relativePath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    TempDir m_folder;
    OffscreenGLContext* m_context = nullptr;
    std::string m_schemePath = "schemes/DisplaySettings.xml";
};

class DisplaySettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        DisplaySettingsResources& resources = DisplaySettingsResources::Get();
        if (!resources.Context().Valid() || !resources.Context().MakeCurrent())
            return;
        RenderResources::Get();
        ClearSchemeTables();
        RenderSchemes::OpenSchemeFile(resources.SchemePath().c_str());
        ClearPaletteTables();
        for (int number = 0; number < 3; ++number)
            AddBuiltInPalette(number, number);
    }
    // The context outlives the suite: what the caches hold of it must not
    // reach the next suite's context.
    static void TearDownTestSuite()
    {
        if (DisplaySettingsResources::Get().Context().MakeCurrent()) {
            ClearSchemeTables();
            SB::NotifyContextLost();
        }
    }

    void SetUp() override
    {
        StartTest();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(RenderSchemes::GetRenders().size(), 2u) << "the test scheme did not load";
    }
    // The shared context current, no program in use, colour-blind mode off
    // and a fresh core.
    void StartTest()
    {
        OffscreenGLContext& context = DisplaySettingsResources::Get().Context();
        ASSERT_TRUE(context.Valid()) << "No off-screen OpenGL context: " << context.Error();
        ASSERT_TRUE(context.MakeCurrent());
        SB::SetCurrentProgram(-1);
        m_colorBlind = ConfigManager::GetBoolVariable("useColorBlindMode");
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        m_core = std::make_unique<RecordingCore>();
    }
    void TearDown() override
    {
        m_projects.clear();
        m_core.reset();
        ConfigManager::SetBoolVariable("useColorBlindMode", m_colorBlind);
    }

    // A project bound to a fresh generated project (or to `project`).
    DisplayProject& MakeProject(bool attached = false, int channels = 2)
    {
        return MakeProjectOn(MakeGeneratedProject(1, channels, m_folder), attached);
    }
    DisplayProject& MakeProjectOn(ProjectIO::Project project, bool attached = false)
    {
        m_projects.push_back(std::make_unique<DisplayProject>(m_core.get(), attached));
        m_projects.back()->Bind(std::move(project), m_core.get());
        return *m_projects.back();
    }
    RecordingMultiplayerClient& Client() { return m_core->Client(); }
    static RenderSchemes& Schemes(DisplayProject& project) { return *project.GetRenderSchemes(); }
    static RenderSchemes::Render& Current(DisplayProject& project)
    {
        return *project.GetRenderSchemes()->GetCurrentRender();
    }

    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", DisplaySettingsResources::Get().Home().string()};
    TempDir m_folder;
    std::unique_ptr<RecordingCore> m_core;
    std::vector<std::unique_ptr<DisplayProject>> m_projects;
    bool m_colorBlind = false;
};

} // namespace LumivoxTest
