// The text console: its font texture holds the built-in table in the cell
// layout, its quad and program are as the shaders expect, its colours come
// from the console palette, and a drawn character shows the glyph upright.
#include "RenderTestSupport.h"

#include "support/GLContextFixture.h"

#include "render/FBO.h"
#include "render/Shader.h"
#include "render/TextConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::ElementsAreArray;
using LumivoxTest::GLTest;
using SB::TextConsole;

namespace {

constexpr int kW = TextConsole::kGlyphWidth;
constexpr int kH = TextConsole::kGlyphHeight;

// The table holds kH bytes per character code, one per row from the top, and bit 0 is the leftmost
// pixel. The code is promoted to int before the multiplication, so high codes do not wrap at 255.
bool GlyphBit(uint8_t code, int x, int rowFromTop)
{
    return (TextConsole::FontTable()[code * kH + rowFromTop] >> x) & 1u;
}

TEST(TextConsoleFontTest, PrintableGlyphsHaveShapesAndControlsAreBlank)
{
    const auto blank = [](int code) {
        for (int row = 0; row < kH; ++row)
            if (TextConsole::FontTable()[static_cast<size_t>(code * kH + row)] != 0)
                return false;
        return true;
    };
    for (int code = 0; code < 32; ++code)
        EXPECT_TRUE(blank(code)) << code;
    EXPECT_TRUE(blank(' '));
    for (int code = '!'; code <= '~'; ++code)
        EXPECT_FALSE(blank(code)) << static_cast<char>(code);
    // Capitals stand on the baseline, descenders hang below it.
    int lowestOfE = -1, lowestOfG = -1;
    // Rows count downwards, so the last row with a bit set is the lowest one, and a larger number
    // means further down. The start value of -1 stands for no row found.
    for (int row = 0; row < kH; ++row) {
        if (TextConsole::FontTable()[size_t('E' * kH + row)] != 0)
            lowestOfE = row;
        if (TextConsole::FontTable()[size_t('g' * kH + row)] != 0)
            lowestOfG = row;
    }
    EXPECT_GT(lowestOfG, lowestOfE);
}

TEST(TextConsoleFontTest, ThePaletteIsTheConsoles)
{
    struct Row {
        int entry;
        int r, g, b;
    };
    // A bright entry is its dark partner eight places earlier plus 85 in each channel: entry 1 is
    // (170, 0, 0) and entry 9 is (255, 85, 85). Entry 3 breaks the pattern of 0 and 170 with a
    // green of 85.
    constexpr Row rows[] = {{0, 0, 0, 0},      {1, 170, 0, 0},    {3, 170, 85, 0},    {7, 170, 170, 170},
                            {8, 85, 85, 85},   {9, 255, 85, 85},  {14, 85, 255, 255}, {15, 255, 255, 255}};
    for (const Row& row : rows)
        EXPECT_EQ(TextConsole::PaletteColour(row.entry), glm::vec4(row.r / 255.0f, row.g / 255.0f, row.b / 255.0f, 1))
            << row.entry;
}

class TextConsoleTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A core profile draws only with a vertex array bound, so one is kept for the length of
        // the test.
        m_vertexArray = std::make_unique<LumivoxTest::ScopedVertexArray>();
    }
    void TearDown() override
    {
        SB::SetCurrentProgram(-1);
        glUseProgram(0);
        // The vertex array goes before the base class tears down, while its GL context still
        // exists.
        m_vertexArray.reset();
        GLTest::TearDown();
    }
    std::unique_ptr<LumivoxTest::ScopedVertexArray> m_vertexArray;
};

TEST_F(TextConsoleTest, BuildsTheFontQuadAndProgram)
{
    TextConsole console;
    // Every glyph in its cell, its top row at the cell's first texture row.
    std::vector<uint8_t> texels(TextConsole::kFontTextureWidth * TextConsole::kFontTextureHeight);
    glBindTexture(GL_TEXTURE_2D, console.GetFontTexture());
    // Rows are read without padding, one byte per texel; afterwards the alignment returns to GL's
    // default of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<uint8_t> expected(texels.size(), 0);
    // The cells form a grid of 16 x 16 codes. 'R' is 82, so it sits in cell row 82 / 16 = 5 and
    // cell column 82 % 16 = 2.
    for (int code = 0; code < 256; ++code)
        for (int row = 0; row < kH; ++row)
            for (int x = 0; x < kW; ++x)
                if (GlyphBit(static_cast<uint8_t>(code), x, row))
                    expected[size_t(((code / 16) * kH + row) * TextConsole::kFontTextureWidth + (code % 16) * kW + x)] =
                        255;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole textures.
    EXPECT_TRUE(texels == expected);

    // Six vertices of position and texture coordinate form two triangles. The second coordinate is
    // 1 - y, which puts the first texture row of a cell at the top of the quad.
    const float square[24] = {0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1};
    std::vector<float> vertices(24);
    glBindBuffer(GL_ARRAY_BUFFER, console.GetVertexBuffer());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(square), vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_THAT(vertices, ElementsAreArray(square));

    // GL gives -1 for a uniform the linked program does not use, so 0 or more proves that the name
    // was found and is active.
    for (int which = 0; which < 5; ++which)
        EXPECT_GE(console.GetUniformLocation(which), 0) << which;
    EXPECT_EQ(glGetAttribLocation(console.GetProgram(), "in_position"), 0);
    EXPECT_EQ(glGetAttribLocation(console.GetProgram(), "in_coord"), 1);

    // Grey on black until told otherwise; a choice keeps the layer's alpha.
    EXPECT_TRUE(console.IsEnabled());
    EXPECT_EQ(console.GetColourIndex(TextConsole::Foreground), 7);
    EXPECT_EQ(console.GetColourIndex(TextConsole::Background), 0);
    EXPECT_EQ(console.GetColour(TextConsole::Foreground), TextConsole::PaletteColour(7));
    EXPECT_EQ(console.GetColour(TextConsole::Background), glm::vec4(0, 0, 0, 1));
    // Bright adds 8 to the palette entry looked up, 4 + 8 = 12, while the stored index stays 4.
    console.SetColour(TextConsole::Background, 4, true);
    EXPECT_EQ(console.GetColour(TextConsole::Background), TextConsole::PaletteColour(12));
    EXPECT_EQ(console.GetColourIndex(TextConsole::Background), 4);
    EXPECT_TRUE(console.GetBright());
}

TEST_F(TextConsoleTest, ACharacterIsDrawnUprightInItsColours)
{
    SB::FBO target;
    // The target is exactly one glyph cell in size, so each pixel shows one font texel and can be
    // compared exactly.
    ASSERT_EQ(target.Init(kW, kH, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kW, kH);
    // Depth testing could drop the quad and blending could mix its colours with the blue clear
    // colour; either would spoil the exact comparison.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    TextConsole console;
    console.SetColour(TextConsole::Foreground, 2, true); // bright green (85, 255, 85)
    console.SetColour(TextConsole::Background, 1, false); // red (170, 0, 0)
    // The lower left corner at (-1, -1) and a size of 2 x 2 in clip space cover the whole target.
    console.DrawCharacter('R', glm::vec2(-1.0f), glm::vec2(2.0f));
    EXPECT_EQ(SB::GetCurrentProgram(), static_cast<int>(console.GetProgram()));
    target.BindForReading();
    const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(kW, kH);
    const std::vector<uint8_t> kGreen{85, 255, 85, 255}, kRed{170, 0, 0, 255};
    int lit = 0;
    for (int rowFromTop = 0; rowFromTop < kH; ++rowFromTop)
        for (int x = 0; x < kW; ++x) {
            // Read-back starts at the bottom row while the font table starts at the top, hence kH
            // - 1 - rowFromTop.
            const std::vector<uint8_t> pixel = LumivoxTest::PixelAt(pixels, kW, x, kH - 1 - rowFromTop);
            const bool on = GlyphBit('R', x, rowFromTop);
            lit += on ? 1 : 0;
            const std::vector<uint8_t> expected = on ? kGreen : kRed;
            EXPECT_EQ(pixel, expected) << x << "," << rowFromTop;
        }
    // A blank glyph would match an all-red cell, so the loop alone could pass without any shape
    // drawn.
    EXPECT_GT(lit, 10);

    // Disabled, it draws nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    console.SetEnabled(false);
    console.DrawCharacter('R', glm::vec2(-1.0f), glm::vec2(2.0f));
    target.BindForReading();
    // Either console colour would replace the blue here, whether or not the glyph covers this
    // pixel, so one pixel is enough.
    EXPECT_EQ(LumivoxTest::PixelAt(LumivoxTest::ReadPixels(kW, kH), kW, 3, 8), (std::vector<uint8_t>{0, 0, 255, 255}));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace
