// TextConsole: a text overlay drawn with a built-in 8 x 16 bitmap font of
// 256 glyphs, needing no font file and no text engine: the last resort for
// showing text when nothing else can be trusted to draw.
//
// The font sits in one R8 texture of 128 x 256 texels (16 x 16 cells of
// 8 x 16; glyph g in cell column g mod 16, row g div 16, its top row at the
// smaller texture row). Characters are drawn one quad each with a unit-square
// vertex buffer, the quad's place and the glyph's cell given as uniforms, in
// a foreground and a background colour chosen from the 16-entry palette of a
// classic text console.
//
// Ownership: the application owns its console. The console owns its
// texture, vertex buffer, shaders and program and deletes them when
// destroyed, which must happen while its context is current.
//
// Thread safety: none; built, drawn and destroyed on the thread that owns
// the GL context.
#pragma once

#include "render/GLBuffer.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace SB {

class Texture;

class TextConsole {
public:
    static constexpr int kGlyphWidth = 8;
    static constexpr int kGlyphHeight = 16;
    static constexpr int kFontTextureWidth = 16 * kGlyphWidth;
    static constexpr int kFontTextureHeight = 16 * kGlyphHeight;
    // Which colour a palette choice sets.
    enum Layer { Foreground = 0, Background = 1 };

    // Uploads the font, builds the program and the vertex buffer. Needs the
    // current context.
    TextConsole();
    ~TextConsole();
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

    // The 4,096-byte font table: 16 bytes per glyph, one per row from the
    // top, bit x giving column x (bit 0 the leftmost).
    static const std::array<uint8_t, 256 * kGlyphHeight>& FontTable();
    // Entry `entry` (0-15) of the palette, channels in 0-1, alpha 1.
    static glm::vec4 PaletteColour(int entry);

    // Picks the colour of `layer` from the palette: entry `index` (0-7), or
    // index + 8 when bright; the layer's alpha stays. An index outside 0-7 is
    // ignored (a broken contract).
    void SetColour(Layer layer, int index, bool bright);
    // The palette index last chosen for `layer` (0-7) and the bright flag.
    int GetColourIndex(Layer layer) const { return layer == Foreground ? m_foregroundIndex : m_backgroundIndex; }
    bool GetBright() const { return m_bright; }
    glm::vec4 GetColour(Layer layer) const { return layer == Foreground ? m_foreground : m_background; }

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }

    // Draws `code` into the rectangle of the bound framebuffer that starts at
    // `lowerLeft` and spans `extent`, both in normalised device coordinates,
    // in the current colours. Nothing while disabled. Leaves the program
    // record (SB::GetCurrentProgram) in step.
    void DrawCharacter(uint8_t code, const glm::vec2& lowerLeft, const glm::vec2& extent);

    // The GL names, for inspection.
    uint32_t GetFontTexture() const;
    uint32_t GetProgram() const { return m_program; }
    uint32_t GetVertexBuffer() const { return m_vertices.GetId(); }
    // The location of "text", "posoffset", "textoffset", "textColor" or
    // "backgroundColor" (0-4, in that order); -1 when the program lacks it.
    int GetUniformLocation(int which) const { return m_uniforms[static_cast<size_t>(which)]; }

private:
    std::shared_ptr<Texture> m_font;
    uint32_t m_vertexShader = 0;
    uint32_t m_fragmentShader = 0;
    uint32_t m_program = 0;
    GLBuffer m_vertices;
    std::array<int, 5> m_uniforms{-1, -1, -1, -1, -1};
    bool m_enabled = true;
    glm::vec4 m_foreground{PaletteColour(7)};
    glm::vec4 m_background{0.0f, 0.0f, 0.0f, 1.0f};
    int m_foregroundIndex = 7;
    int m_backgroundIndex = 0;
    bool m_bright = false;
};

} // namespace SB
