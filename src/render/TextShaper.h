// TextShaper: picks a face and a glyph for every code point of a run, with
// fallback across the typefaces of the font file (TextEngine::FindGlyph).
// There is no synthetic bold or italic: a typeface without the asked slot
// draws with its first available face.
//
// Ownership: owned by the text engine; it keeps a reference to the engine.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/TextTypes.h"

#include <cstdint>
#include <vector>

class TextEngine;

// One code point with the face chosen for it.
struct ShapedGlyph {
    int32_t codePoint = 0;
    uint16_t glyphIndex = 0;
    uint16_t position = 0;  // index inside its run of one font id
    FT_FaceRec_* face = nullptr;
    int32_t fontId = 0;
};

class TextShaper {
public:
    explicit TextShaper(const TextEngine& engine) : m_engine(engine) {}

    // One ShapedGlyph per code point of [first, end), in text order;
    // consecutive code points of one font id form a run. The reference stays
    // valid until the next call.
    const std::vector<ShapedGlyph>& Shape(const std::vector<int32_t>& codePoints, int first, int end, bool bold,
                                          bool italic);

private:
    const TextEngine& m_engine;
    std::vector<ShapedGlyph> m_glyphs;
};
