// Test support for the class-wide tables of RenderSchemes: emptying them,
// built-in palettes made from known pixels, and a fixture for suites that
// draw with the shipped scheme file.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/RenderSchemes.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "foundation/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

inline void ClearSchemeTables()
{
    RenderSchemes::GetRenders().clear();
    RenderSchemes::GetPalettes().clear();
    RenderSchemes::GetOldPalettes().clear();
    RenderSchemes::GetPaletteRaster().clear();
}

// Drops the palettes the scheme file step loaded, keeping its renders.
inline void ClearPaletteTables()
{
    RenderSchemes::GetPalettes().clear();
    RenderSchemes::GetOldPalettes().clear();
    RenderSchemes::GetPaletteRaster().clear();
}

// RGBA8 pixels of a 1 x 4 palette that differs per seed.
inline std::vector<uint8_t> PalettePixels(int seed)
{
    std::vector<uint8_t> pixels(16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(seed * 40 + i * 3);
    return pixels;
}

inline Raster PaletteRaster(int seed)
{
    const std::vector<uint8_t> pixels = PalettePixels(seed);
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 4, 1));
    std::copy(pixels.begin(), pixels.end(), raster.GetData());
    return raster;
}

// The key a palette of PalettePixels(seed) is stored under.
inline std::string PaletteKey(int seed)
{
    const std::vector<uint8_t> pixels = PalettePixels(seed);
    return sha256(pixels.data(), pixels.size());
}

// A 1 x 4 RGBA8 palette texture of PalettePixels(seed) under its key, and as
// built-in number `number`, in the class-wide tables. Returns the key.
inline std::string AddBuiltInPalette(int number, int seed)
{
    const std::vector<uint8_t> pixels = PalettePixels(seed);
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    SB::Texture::FileFormat format;
    format.width = 1;
    format.height = 4;
    format.mipCount = 1;
    texture->SetFileFormat(format);
    const std::string key = sha256(pixels.data(), pixels.size());
    RenderSchemes::GetPalettes().emplace(key, texture);
    RenderSchemes::GetOldPalettes().emplace(number, key);
    return key;
}

// Reads the shipped scheme file (and the shader variants generated at build
// time) into the tables, in the current context.
inline void ReadShippedSchemes()
{
    RenderResources::Get();
    static const bool registered = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_DATA_DIR);
        return true;
    }();
    (void)registered;
    ClearSchemeTables();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
}

// A suite that draws with the shipped scheme file: one context for the
// whole suite, with the file read in it; its end empties the tables and the
// caches of its GL objects. Every test starts with the context current, no
// program in use and the renders loaded.
class ShippedSchemesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_context = new OffscreenGLContext();
        if (s_context->Valid() && s_context->MakeCurrent())
            ReadShippedSchemes();
    }
    static void TearDownTestSuite()
    {
        if (HasContext() && s_context->MakeCurrent())
            ClearSchemeTables();
        delete s_context;
        s_context = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->Valid()) << "No off-screen OpenGL context: " << s_context->Error();
        ASSERT_TRUE(s_context->MakeCurrent());
        if (s_programsRebuilt) {
            s_programsRebuilt = false;
            ReadShippedSchemes();
        }
        ASSERT_FALSE(RenderSchemes::GetRenders().empty()) << "the shipped scheme file did not load";
        SB::SetCurrentProgram(-1);
    }
    static bool HasContext() { return s_context && s_context->Valid(); }
    // For a test that rebuilt programs of the tables in place: the next test
    // of the process reads the file afresh. Run alone, as CTest runs each
    // test, a test pays nothing for this.
    static void ProgramsRebuilt() { s_programsRebuilt = true; }

    static inline OffscreenGLContext* s_context = nullptr;
    static inline bool s_programsRebuilt = false;
};

} // namespace LumivoxTest
