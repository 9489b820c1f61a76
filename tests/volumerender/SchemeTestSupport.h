// Test support for the render schemes: a GL fixture with a private resources
// folder, tiny variant shaders written into it, and emptied class-wide tables.
//
// Every variant's fragment shader declares one float uniform per option that
// is on in it ("u_" + the option's defines) plus "u_base" and the vec3
// "u_intensity", and uses them all, so the uniforms a program has tell which
// file it was built from.
#pragma once

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "volumerender/RenderSchemes.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace LumivoxTest {

inline void WriteTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The fragment-file suffixes that variant generation produces for options
// with these defines, in generation order (no rules).
inline std::vector<std::string> VariantSuffixes(const std::string& defaultDefines,
                                                const std::vector<std::string>& defines)
{
    std::vector<std::string> suffixes;
    const size_t n = defines.size();
    for (size_t mask = 0; mask < (size_t(1) << n); ++mask) {
        std::string suffix = defaultDefines;
        for (size_t i = n; i-- > 0;) {
            if (mask & (size_t(1) << i))
                suffix += "-" + defines[i];
        }
        suffixes.push_back(suffix);
    }
    return suffixes;
}

inline std::string FragmentShaderFor(const std::vector<std::string>& onDefines)
{
    std::string text = "#version 330 core\nuniform float u_base;\nuniform vec3 u_intensity;\n";
    std::string sum = "u_base";
    for (const std::string& d : onDefines) {
        text += "uniform float u_" + d + ";\n";
        sum += " + u_" + d;
    }
    text += "out vec4 color;\nvoid main() { color = vec4(u_intensity * (" + sum + "), 1.0); }\n";
    return text;
}

class SchemeGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path() / "resources");
        std::filesystem::create_directories(m_folder.Path() / "resources");
        ClearTables();
    }
    void TearDown() override
    {
        // Palette textures must go while the context is still current.
        ClearTables();
        GLTest::TearDown();
    }
    static void ClearTables()
    {
        RenderSchemes::GetRenders().clear();
        RenderSchemes::GetPalettes().clear();
        RenderSchemes::GetOldPalettes().clear();
        RenderSchemes::GetPaletteRaster().clear();
    }

    std::filesystem::path Resources() const { return m_folder.Path() / "resources"; }
    std::filesystem::path Home() const { return m_folder.Path() / "home"; }

    // The vertex file and one fragment file per option combination of
    // options with `defines` (the on defines decide the uniforms).
    void WriteShaders(const std::string& vertex, const std::string& fragment, const std::string& defaultDefines,
                      const std::vector<std::string>& defines)
    {
        const auto dir = Resources() / "shaders" / "DVR";
        WriteTextFile(dir / (vertex + ".vs"),
                      "#version 330 core\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n");
        const size_t n = defines.size();
        for (size_t mask = 0; mask < (size_t(1) << n); ++mask) {
            std::string suffix = defaultDefines;
            std::vector<std::string> on;
            for (size_t i = n; i-- > 0;) {
                if (mask & (size_t(1) << i)) {
                    suffix += "-" + defines[i];
                    on.push_back(defines[i]);
                }
            }
            WriteTextFile(dir / (fragment + suffix + ".fs"), FragmentShaderFor(on));
        }
    }

    static bool Linked(const SB::Shader* shader)
    {
        if (!shader || shader->GetProgram() == SB::Shader::kNoProgram)
            return false;
        GLint linked = GL_FALSE;
        glGetProgramiv(shader->GetProgram(), GL_LINK_STATUS, &linked);
        return linked == GL_TRUE;
    }

    static std::vector<std::set<std::string>> OptionSets(const RenderSchemes::Render& render)
    {
        std::vector<std::set<std::string>> sets;
        for (const auto& variant : render.GetVariants())
            sets.push_back(variant.GetOptionNames());
        return sets;
    }

    // The "Variant %s" lines logged, in order.
    static std::vector<std::string> LoggedVariants(const LogCapture& log)
    {
        std::vector<std::string> variants;
        for (const std::string& piece : log.Pieces()) {
            if (piece.rfind("Variant ", 0) == 0)
                variants.push_back(piece.substr(8));
        }
        return variants;
    }

private:
    TempDir m_folder;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", Home().string()};
};

} // namespace LumivoxTest
