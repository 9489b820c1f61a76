// GlyphAtlas: rasterises glyphs on demand with FreeType and packs them into
// one 1024 x 1024 two-channel texture (red: the outline, or the glyph when
// the style has none; green: the glyph), shelf by shelf with 3-texel gaps.
// Every glyph is rasterised once per (font id, style, glyph, DPI) and served
// from the glyph cache afterwards. A full atlas starts over from the top-left
// corner with an empty cache and a cleared texture; each such reset raises
// the generation number and first calls the reset handler, so that whoever
// still holds records of the old atlas (a pending batch, cached layouts) can
// act before their texels are reused.
//
// Ownership: owned by the text engine (TextEngine::Init creates it); it owns
// its texture and its FreeType stroker. Faces are the engine's.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/TextTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace SB {
class Texture;
}

class GlyphAtlas {
public:
    static constexpr int kSize = 1024;       // texels in each direction
    static constexpr int kGap = 3;           // free texels around every box
    static constexpr int kMaxBox = 255;      // box sizes are 8-bit
    static constexpr int kScratchBytes = 256 * 256 * 2;

    // A rasterised coverage bitmap: one byte per texel, `pitch` bytes from
    // one row to the next (negative for bottom-up bitmaps).
    struct Bitmap {
        const uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        int pitch = 0;
    };

    // Creates the texture (GL context needed) and the stroker.
    explicit GlyphAtlas(FT_LibraryRec_* library);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The record of a glyph, rasterised and packed on first use. `dpiX` is
    // the DPI the glyph is keyed by (the engine's); it is rasterised at the
    // atlas DPI. A glyph FreeType cannot load is cached as a record of zeros;
    // a style id outside the table is a programming error and uses style 0.
    GlyphInfo GetGlyph(const std::vector<TextStyle>& styles, const std::vector<TypefaceEntry>& typefaces,
                       uint16_t glyphIndex, int fontId, int styleId, int dpiX);

    // Packs a rasterised glyph into the atlas and uploads its box: fills the
    // record's atlas position and box size (`outline` may have no pixels).
    // A box larger than 255 texels, or with bearings outside -128..127, is
    // not stored: the record keeps its metrics but gets an empty box, a
    // warning is logged and false returned.
    bool Insert(GlyphInfo& info, const Bitmap& glyph, const Bitmap& outline, uint8_t shadow);

    // Rasterisation resolution of glyphs made from now on.
    void SetDPI(int x, int y);
    int GetDPIX() const { return m_dpiX; }
    int GetDPIY() const { return m_dpiY; }

    // Empties the glyph cache, clears the texture and restarts packing at
    // (3, 3), after calling the reset handler.
    void Reset();
    void SetResetHandler(std::function<void()> handler) { m_resetHandler = std::move(handler); }
    // Raised by every reset. No two atlases of the process share a
    // generation: it names the texels of one atlas between two resets.
    uint32_t GetGeneration() const { return m_generation; }

    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    uint16_t GetPenX() const { return m_penX; }
    uint16_t GetPenY() const { return m_penY; }
    uint16_t GetShelfBottom() const { return m_shelfBottom; }
    size_t GetCachedGlyphCount() const { return m_glyphs.size(); }

private:
    void ClearTexture();

    // Exact key: font id, style id, glyph index and DPI each keep all their
    // bits, so glyphs of different DPIs or styles never share a record.
    static uint64_t MakeKey(int fontId, int styleId, uint16_t glyphIndex, int dpiX);

    std::unordered_map<uint64_t, GlyphInfo> m_glyphs;
    std::shared_ptr<SB::Texture> m_texture;
    uint16_t m_penX = kGap;
    uint16_t m_penY = kGap;
    uint16_t m_shelfBottom = kGap;
    std::vector<uint8_t> m_scratch;
    int m_dpiX = 72;
    int m_dpiY = 72;
    FT_StrokerRec_* m_stroker = nullptr;
    uint32_t m_generation = 0;
    std::function<void()> m_resetHandler;
};
