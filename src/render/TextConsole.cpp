/*
 * Expands a built-in bitmap font into a texture once, then draws single characters as quads whose
 * place, glyph cell and colours all travel as uniforms. The constructor builds every GL object,
 * and the uniform locations it stores also tell DrawCharacter whether the program is usable.
 * SetColour only changes stored state, which the next DrawCharacter reads, so colours must be
 * chosen before the character they apply to.
 */
#include "render/TextConsole.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <glm/vec3.hpp>

#include <vector>

namespace SB {
namespace {

// posoffset holds the lower-left corner in xy and the extent in zw, so unit-square corner (0, 0)
// lands on the corner itself and (1, 1) on corner plus extent.
const char* const kVertexShader = R"(#version 430 core
in vec2 in_position;
in vec2 in_coord;
uniform vec4 posoffset;
out vec2 coord;
void main()
{
    coord = in_coord;
    gl_Position = vec4(posoffset.xy + posoffset.zw * in_position, 0.0, 1.0);
}
)";

// textoffset moves the quad's 0-1 coordinates into one font cell. The texel read is 0 or 1, so mix
// yields either the pure background or the pure text colour.
const char* const kFragmentShader = R"(#version 430 core
in vec2 coord;
uniform sampler2D text;
uniform vec4 textoffset;
uniform vec4 textColor;
uniform vec4 backgroundColor;
out vec4 colour;
void main()
{
    float c = texture(text, textoffset.xy + textoffset.zw * coord).r;
    colour = mix(backgroundColor, textColor, c);
}
)";

// The order is a contract: m_uniforms keeps the locations at these indices, and DrawCharacter
// addresses them by number.
const char* const kUniformNames[5] = {"text", "posoffset", "textoffset", "textColor", "backgroundColor"};

// Two triangles of the unit square: x, y, u, v; v runs down the glyph.
constexpr float kUnitSquare[24] = {0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1};

// Entries 8-15 are the bright forms of 0-7, which is why SetColour adds 8 for a bright colour.
constexpr uint8_t kPalette[16][3] = {
    {0, 0, 0},     {170, 0, 0},    {0, 170, 0},    {170, 85, 0},   {0, 0, 170},     {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},  {255, 85, 85},  {85, 255, 85},   {255, 255, 85},
    {85, 85, 255}, {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
};

constexpr std::array<uint8_t, 256 * TextConsole::kGlyphHeight> kFont = {
#include "render/ConsoleFont8x16.inc"
};

}  // namespace

const std::array<uint8_t, 256 * TextConsole::kGlyphHeight>& TextConsole::FontTable()
{
    return kFont;
}

glm::vec4 TextConsole::PaletteColour(int entry)
{
    // The mask keeps the lookup inside the table for any argument: 17 reads entry 1.
    const uint8_t* rgb = kPalette[entry & 15];
    return glm::vec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
}

TextConsole::TextConsole()
{
    // One byte per texel, 0 or 255, glyph rows top first.
    std::vector<uint8_t> texels(static_cast<size_t>(kFontTextureWidth) * kFontTextureHeight, 0);
    for (int glyph = 0; glyph < 256; ++glyph)
        for (int row = 0; row < kGlyphHeight; ++row) {
            const uint8_t bits = kFont[static_cast<size_t>(glyph * kGlyphHeight + row)];
            // Glyph 65 lies in cell column 1, row 4, so its texels start at x = 8, y = 64.
            const int y = (glyph / 16) * kGlyphHeight + row;
            for (int x = 0; x < kGlyphWidth; ++x)
                if (bits & (1u << x))
                    texels[static_cast<size_t>(y * kFontTextureWidth + (glyph % 16) * kGlyphWidth + x)] = 255;
        }
    m_font = Texture::Create();
    m_font->Bind(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kFontTextureWidth, kFontTextureHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
                 texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, so without this
    // the texture would be incomplete. Nearest sampling also keeps texels at exactly 0 or 1.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_font->Unbind();

    m_vertexShader = Shader::CompileStage(GL_VERTEX_SHADER, "", kVertexShader);
    m_fragmentShader = Shader::CompileStage(GL_FRAGMENT_SHADER, "", kFragmentShader);
    m_program = glCreateProgram();
    glAttachShader(m_program, m_vertexShader);
    glAttachShader(m_program, m_fragmentShader);
    // Attribute locations take effect at the next link, so both are bound before glLinkProgram.
    // DrawCharacter relies on 0 and 1.
    glBindAttribLocation(m_program, 0, "in_position");
    glBindAttribLocation(m_program, 1, "in_coord");
    glLinkProgram(m_program);
    GLint linked = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    // After a failed link the locations keep their initial -1, which makes DrawCharacter return
    // early.
    if (linked == GL_TRUE)
        for (size_t i = 0; i < m_uniforms.size(); ++i)
            m_uniforms[i] = glGetUniformLocation(m_program, kUniformNames[i]);
    else
        Print(LOG_ERROR, "The text console's program did not link; the console draws nothing.");

    m_vertices = GLBuffer::Generate();
    glBindBuffer(GL_ARRAY_BUFFER, m_vertices.GetId());
    glBufferData(GL_ARRAY_BUFFER, sizeof(kUnitSquare), kUnitSquare, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

TextConsole::~TextConsole()
{
    m_vertices.Reset();
    glDeleteProgram(m_program);
    glDeleteShader(m_vertexShader);
    glDeleteShader(m_fragmentShader);
    m_font.reset();
}

uint32_t TextConsole::GetFontTexture() const
{
    return m_font->GetId();
}

void TextConsole::SetColour(Layer layer, int index, bool bright)
{
    VXASSERT(index >= 0 && index < 8, "TextConsole::SetColour: palette index %d is not 0-7", index);
    if (index < 0 || index >= 8)
        return;
    glm::vec4& colour = layer == Foreground ? m_foreground : m_background;
    // Only the colour channels are replaced. Index 1 with bright set picks entry 9, (255, 85, 85).
    // The bright flag is shared by both layers, so it reflects the latest call for either.
    colour = glm::vec4(glm::vec3(PaletteColour(bright ? index + 8 : index)), colour.a);
    (layer == Foreground ? m_foregroundIndex : m_backgroundIndex) = index;
    m_bright = bright;
}

void TextConsole::DrawCharacter(uint8_t code, const glm::vec2& lowerLeft, const glm::vec2& extent)
{
    // A negative location for "text" stands for a program that did not link.
    if (!m_enabled || m_uniforms[0] < 0)
        return;
    UseProgram(m_program);
    m_font->Bind(0);
    glUniform1i(m_uniforms[0], 0);
    glUniform4f(m_uniforms[1], lowerLeft.x, lowerLeft.y, extent.x, extent.y);
    // Code 65 gives the offset (1/16, 4/16), and each cell spans 1/16 of the texture both ways.
    glUniform4f(m_uniforms[2], static_cast<float>(code % 16) / 16.0f, static_cast<float>(code / 16) / 16.0f,
                1.0f / 16.0f, 1.0f / 16.0f);
    glUniform4f(m_uniforms[3], m_foreground.r, m_foreground.g, m_foreground.b, m_foreground.a);
    glUniform4f(m_uniforms[4], m_background.r, m_background.g, m_background.b, m_background.a);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertices.GetId());
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    // Each vertex is four floats, 16 bytes: the position at offset 0, the coordinate at offset 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace SB
