// Test support for the text engine, its layout and the label textures: the
// shipped DejaVu typeface, a fixture with an initialised engine and the text
// program, and helpers to find drawn pixels.
#pragma once

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GlyphAtlas.h"
#include "render/Shader.h"
#include "render/TextEngine.h"
#include "render/TextPipeline.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// The typeface "fonts/fonts.xml" ships, as Core reads it.
inline FontDescription DejaVuSans()
{
    FontDescription font;
    font.paths = {"fonts/DejaVuSans.ttf", "fonts/DejaVuSans-Bold.ttf", "fonts/DejaVuSans-Oblique.ttf",
                  "fonts/DejaVuSans-BoldOblique.ttf"};
    return font;
}

inline std::string ReadResource(const std::string& path)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path);
    EXPECT_TRUE(file.Valid()) << path;
    return file.Valid() ? file.ReadAsString() : std::string();
}

// The style ids TextFixture registers.
enum TestStyle : int { kRegular = 0, kLarge = 1, kOutlined = 2, kShadowed = 3 };

// A current context, the resources, the engine initialised with DejaVu Sans
// and four styles, and the shipped text program (owned by the test: the
// shader cache would keep a program of an earlier test's context).
class TextFixture : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        RenderResources::Get();
        SB::SetCurrentProgram(-1);
        Engine().Init({DejaVuSans()});
        Engine().AddStyle("Regular", 16, 0, 0);
        Engine().AddStyle("Large", 28, 0, 0);
        Engine().AddStyle("Outlined", 16, 2, 0);
        Engine().AddStyle("Shadowed", 16, 0, 4);
        Engine().SetDPI(72, 72);
        m_program = BuildProgram(ReadResource("shaders/textShader.vs"), ReadResource("shaders/textShader.fs"));
        Engine().SetShader(m_program.get());
        m_vertexArray = std::make_unique<ScopedVertexArray>();
    }
    void TearDown() override
    {
        m_vertexArray.reset();
        m_target.reset();
        Engine().Free();
        Engine().SetShader(nullptr);
        SB::SetCurrentProgram(-1);
        m_program.reset();
        GLTest::TearDown();
    }

    // An off-screen target of that size, bound with its viewport: the
    // off-screen context has no default framebuffer to draw into.
    void BindTarget(int width, int height)
    {
        m_target = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_target->Init(width, height, false, false, true, false), 0);
        m_target->Bind();
        glViewport(0, 0, width, height);
        Engine().SetViewportSize(glm::ivec2(width, height));
    }

    static TextEngine& Engine() { return TextEngine::GetInstance(); }
    static GlyphAtlas& Atlas() { return *Engine().GetAtlas(); }
    static TextPipeline& Pipeline() { return *Engine().GetPipeline(); }

    static std::vector<GlyphInfo> Layout(const std::string& text, int style = kRegular,
                                         const glm::ivec4& colour = glm::ivec4(255), bool bold = false,
                                         bool italic = false)
    {
        const glm::ivec2 dpi = Engine().GetDPI();
        return Pipeline().Process(text, colour, style, dpi.x, dpi.y, false, bold, italic);
    }

    std::unique_ptr<SB::Shader> m_program;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::FBO> m_target;
};

// The bounding box of the pixels that differ from `background`, in pixels
// from the top-left corner; empty (found = false) when none differ.
struct PixelBox {
    bool found = false;
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
};

// `pixels` as ReadPixels returns them: RGBA, bottom row first.
inline PixelBox FindDrawnPixels(const std::vector<uint8_t>& pixels, int width, int height,
                                const std::vector<uint8_t>& background)
{
    PixelBox box;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            if (PixelAt(pixels, width, x, row) == background)
                continue;
            const int y = height - 1 - row;
            if (!box.found) {
                box = {true, x, y, x, y};
                continue;
            }
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// The pixel rectangle the boxes of `glyphs` cover when the pen starts at
// `pen` (pixels) on one line, without alignment.
inline PixelBox GlyphBoxes(const std::vector<GlyphInfo>& glyphs, glm::ivec2 pen)
{
    PixelBox box;
    for (const GlyphInfo& glyph : glyphs) {
        if (glyph.width > 0 && glyph.height > 0) {
            const int x0 = pen.x + glyph.left;
            const int y0 = pen.y - glyph.top;
            const int x1 = x0 + glyph.width - 1;
            const int y1 = y0 + glyph.height - 1;
            if (!box.found)
                box = {true, x0, y0, x1, y1};
            box.left = std::min(box.left, x0);
            box.top = std::min(box.top, y0);
            box.right = std::max(box.right, x1);
            box.bottom = std::max(box.bottom, y1);
        }
        pen.x += static_cast<int>(glyph.advance);
    }
    return box;
}

} // namespace LumivoxTest
