// Test support for the palettes and render settings of RenderSchemes: a
// resources folder of the tests' own with a small scheme file and tiny
// shaders for every variant it names, and a GL fixture that empties the
// class-wide scheme tables around every test and fills them with the scheme
// and palettes made from known pixels (SchemeTablesTestSupport.h).
#pragma once

#include "SchemeTablesTestSupport.h"

#include "support/GLContextFixture.h"

#include "volumerender/RenderSchemes.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// The resources of this test process: "shaders/DVR/" for the variants and a
// home folder for the user's colour-map folder. Resource folders cannot be
// removed, so it lives as long as the process.
class SettingsResources {
public:
    static SettingsResources& Get()
    {
        static SettingsResources resources;
        return resources;
    }
    // The settings home of the tests (RenderSettingsTest puts it in place).
    std::filesystem::path Home() const { return m_folder / "home"; }

    void Write(const std::string& relativePath, const std::string& text)
    {
        const std::filesystem::path path = m_folder / relativePath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A name used only once in this process (the shader cache and the
    // scheme tables outlive a test).
    static std::string Unique(const std::string& stem)
    {
        static int counter = 0;
        return stem + "-" + std::to_string(++counter);
    }

private:
    SettingsResources()
    {
        std::filesystem::create_directories(Home());
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
    }
    TempDir m_folder;
};

// Shaders that link and use one slider, so variants behave as in the
// application.
constexpr const char* kVertexShader = "#version 430 core\nvoid main() { gl_Position = vec4(0.0); }\n";
constexpr const char* kFragmentShader =
    "#version 430 core\nuniform float u_intensity;\nout vec4 color;\n"
    "void main() { color = vec4(u_intensity); }\n";

// The scheme of these tests. Render "Volume" has options A and B (four
// variants) and sliders of every type, among them a float and a vec3 that
// share the uniform "u_rgb"; "MIP" has option A and one slider; "Plain" has
// neither; "Twin" has two options named A (defines a and a2), so three of
// its four variants have the option set {A}. `longUniform`, when not empty,
// adds a float slider of "Plain" with that uniform.
inline void WriteSettingsScheme(const std::string& schemePath, const std::string& longUniform = std::string())
{
    SettingsResources& resources = SettingsResources::Get();
    const std::string tag = SettingsResources::Unique("settings");
    const std::string vertex = "v-" + tag;
    resources.Write("shaders/DVR/" + vertex + ".vs", kVertexShader);
    struct Shaders {
        std::string base;
        std::vector<std::string> suffixes;
    };
    const Shaders shaders[] = {{"vol-" + tag, {"", "-a", "-b", "-b-a"}},
                               {"mip-" + tag, {"", "-a"}},
                               {"plain-" + tag, {""}},
                               {"twin-" + tag, {"", "-a", "-a2", "-a2-a"}}};
    for (const Shaders& set : shaders)
        for (const std::string& suffix : set.suffixes)
            resources.Write("shaders/DVR/" + set.base + suffix + ".fs", kFragmentShader);

    const std::string plainExtra =
        longUniform.empty() ? std::string()
                            : "<parameter type='float' name='Long' uniform='" + longUniform + "' default='0.5'/>";
    const std::string volume = "<render name='Volume' fshader='vol-" + tag + "' vshader='" + vertex + "'>"
                               "<parameter type='float' name='Intensity' uniform='u_intensity' default='0.1'/>"
                               "<parameter type='float' name='Gamma' uniform='u_rgb' default='2'/>"
                               "<parameter type='vec2' name='Threshold' uniform='u_threshold' default='1 2.5'/>"
                               "<parameter type='vec3' name='Intensity' uniform='u_rgb' default='0.5 0.5 0.5'/>"
                               "<parameter type='vec4' name='Contrast' uniform='u_contrast' "
                               "default='0.25 0.5 0.75 1'/>"
                               "<option name='A' defines='a'/><option name='B' defines='b'/>"
                               "</render>";
    const std::string mip = "<render name='MIP' fshader='mip-" + tag + "' vshader='" + vertex + "'>"
                            "<parameter type='float' name='Intensity' uniform='u_intensity' default='0.7'/>"
                            "<option name='A' defines='a'/>"
                            "</render>";
    const std::string plain =
        "<render name='Plain' fshader='plain-" + tag + "' vshader='" + vertex + "'>" + plainExtra + "</render>";
    const std::string twin = "<render name='Twin' fshader='twin-" + tag + "' vshader='" + vertex + "'>"
                             "<option name='A' defines='a'/><option name='A' defines='a2'/>"
                             "</render>";
    resources.Write(schemePath, "<schemes>" + volume + mip + plain + twin + "</schemes>");
}

inline std::vector<uint8_t> Bytes(const Raster& raster)
{
    if (!raster.GetData())
        return {};
    return std::vector<uint8_t>(raster.GetData(), raster.GetData() + raster.GetDataSize());
}

// A GL test whose scheme tables hold the settings scheme and the built-in
// palettes 0 to 4 (seeds 0 to 4) and nothing else.
class RenderSettingsTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ClearSchemeTables();
    }
    void TearDown() override
    {
        // The textures belong to this test's context.
        ClearSchemeTables();
        GLTest::TearDown();
    }

    // Reads the scheme (whatever the file step loads besides is dropped)
    // and adds the test palettes.
    void LoadScheme(const std::string& longUniform = std::string())
    {
        const std::string path = "schemes/" + SettingsResources::Unique("Settings") + ".xml";
        WriteSettingsScheme(path, longUniform);
        RenderSchemes::OpenSchemeFile(path.c_str());
        ClearPaletteTables();
        for (int i = 0; i < 5; ++i)
            m_paletteKeys.push_back(AddBuiltInPalette(i, i));
    }

    static int IndexOf(RenderSchemes& schemes, const std::string& name)
    {
        for (int i = 0; i < schemes.GetRenderCount(); ++i)
            if (schemes.GetRender(i)->GetName() == name)
                return i;
        return -1;
    }
    static RenderSchemes::Render& RenderNamed(RenderSchemes& schemes, const std::string& name)
    {
        const int index = IndexOf(schemes, name);
        EXPECT_GE(index, 0) << name;
        return *schemes.GetRender(index < 0 ? 0 : index);
    }

    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", SettingsResources::Get().Home().string()};
    std::vector<std::string> m_paletteKeys;
};

} // namespace LumivoxTest
