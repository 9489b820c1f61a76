// TextPipeline: turns a string into the glyph records the text engine draws
// and measures. It decodes UTF-8 (utfcpp's checked decoder), reads the
// markup, shapes the runs with font fallback (TextShaper) and fetches every
// glyph from the atlas, then keeps the finished layout in a cache.
//
// Markup: "<b>" ... "</b>" bold, "<i>" ... "</i>" italic, "<c#RRGGBBAA>" ...
// "</c>" colour (hexadecimal components), "<n>" line break. Tags nest; at the
// end of a tag's content the previous state returns. Errors are logged
// ("Expected %c, recieved %c", "Expected %s, recieved %c") and parsing goes
// on; an unknown tag or a stray "<" ends the content it stands in.
//
// The layout cache holds at most kMaxCachedLayouts strings, the least
// recently used leaving first. Its key is XXH32-based; a hit counts only when
// text, style, bold, italic, colour, DPI and code-page flag all match, so a
// key collision never shows another string. The engine empties it when the
// glyph atlas is reset, since cached records point at atlas texels.
//
// Invalid UTF-8 raises utfcpp's exceptions (utf8::not_enough_room,
// utf8::invalid_utf8, utf8::invalid_code_point) to the caller; nothing is
// cached for that string.
//
// Ownership: owned by the text engine; it refers to the engine's shaper,
// atlas, typefaces and style table.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/TextTypes.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class GlyphAtlas;
class TextEngine;
class TextShaper;

class TextPipeline {
public:
    static constexpr size_t kMaxCachedLayouts = 2048;
    // Deeper markup would only recurse further; the rest of the text is left out.
    static constexpr int kMaxNesting = 256;

    TextPipeline(TextShaper& shaper, GlyphAtlas& atlas, const TextEngine& engine, const std::vector<TextStyle>& styles);

    // The laid-out string; the reference stays valid until the next call.
    // `colour` is R, G, B, A (low 8 bits used). With `localCodePage` the text
    // is converted from the process's code page to UTF-8 first. `dpiY` plays
    // no part.
    const std::vector<GlyphInfo>& Process(const std::string& text, const glm::ivec4& colour, int styleId, int dpiX,
                                          int dpiY, bool localCodePage, bool bold, bool italic);

    // XXH32 of the text (seed style * 4 + bold * 2 + italic), XOR the DPI key
    // (low byte of the x DPI in both bytes), XOR XXH32 of the colour as four
    // little-endian int32.
    static uint32_t LayoutKey(const std::string& text, const glm::ivec4& colour, int styleId, bool bold, bool italic,
                              int dpiX);

    void ClearCache();
    size_t GetCachedLayoutCount() const { return m_cache.size(); }
    // How many layouts were computed (cache misses), for tests and profiling.
    uint64_t GetLayoutCount() const { return m_layoutCount; }

private:
    struct CachedLayout {
        uint32_t key = 0;
        std::string text;
        glm::ivec4 colour{0};
        int styleId = 0;
        int dpiX = 0;
        bool bold = false;
        bool italic = false;
        bool localCodePage = false;
        std::vector<GlyphInfo> glyphs;
    };
    using CacheList = std::list<CachedLayout>;

    const CachedLayout* FindCached(uint32_t key, const std::string& text, const glm::ivec4& colour, int styleId,
                                   int dpiX, bool bold, bool italic, bool localCodePage);
    void Store(uint32_t key, const std::string& text, const glm::ivec4& colour, int styleId, int dpiX, bool bold,
               bool italic, bool localCodePage);

    void Layout(const std::string& text, const glm::ivec4& colour, int styleId, int dpiX, bool localCodePage,
                bool bold, bool italic);
    void Decode(const std::string& utf8);
    void ParseContent();
    bool ParseTextRun();
    bool ParseTag();
    void Expect(int32_t expected);
    void ExpectClosing(const char* tag);
    void AppendLineBreak();
    // The code point at the cursor; the array always ends with the terminator.
    int32_t Current() const { return m_codePoints[static_cast<size_t>(m_cursor)]; }

    TextShaper& m_shaper;
    GlyphAtlas& m_atlas;
    const TextEngine& m_engine;
    const std::vector<TextStyle>& m_styles;

    int32_t m_cursor = 0;
    std::vector<int32_t> m_codePoints;
    std::vector<GlyphInfo> m_output;

    // Most recently used first; the index finds entries by key.
    CacheList m_cache;
    std::unordered_multimap<uint32_t, CacheList::iterator> m_index;

    bool m_bold = false;
    bool m_italic = false;
    int32_t m_styleId = 0;
    glm::ivec4 m_colour{0};
    int m_dpiX = 72;
    int m_depth = 0;
    // Set when the markup nests too deep: nothing more is read.
    bool m_abandoned = false;
    uint64_t m_layoutCount = 0;
};
