// The records the text engine, its glyph atlas, its text pipeline and its
// batch renderer hand each other: typeface descriptions and loaded
// typefaces, text styles and glyph records.
//
// Ownership: plain values. A TypefaceEntry holds FreeType faces that belong
// to the text engine's FreeType library; only the engine creates and releases
// them.
//
// Thread safety: none needed; values are used on the thread that owns the GL
// context, like the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// FreeType stays out of the headers; its handles are pointers to these.
struct FT_FaceRec_;
struct FT_LibraryRec_;
struct FT_StrokerRec_;

// The slots of a typeface, in file order.
enum TypefaceSlot : int { kSlotRegular = 0, kSlotBold = 1, kSlotItalic = 2, kSlotBoldItalic = 3, kSlotCount = 4 };

// One typeface of the font file as handed to TextEngine::Init: font file
// paths for the regular, bold, italic and bold-italic faces (empty when the
// typeface has no such face) and the face index inside the files.
struct FontDescription {
    std::array<std::string, kSlotCount> paths;
    int faceIndex = 0;
};

// The faces of one loaded typeface, in slot order; null where the path was
// empty or FreeType could not open the file.
struct TypefaceEntry {
    std::array<FT_FaceRec_*, kSlotCount> faces{};
    // The paths the faces were opened from, so a repeated Init can keep them.
    FontDescription description;
};

// A font id names one face: typeface index * 4 + slot. The face in that slot,
// else the typeface's first face in slot order, else null.
FT_FaceRec_* ResolveFontId(const std::vector<TypefaceEntry>& typefaces, int fontId);

// A named text style. `height` is the character height in points at the
// engine's DPI; `stroke` the radius in pixels of an outline around each glyph
// (0 for none); `shadow` the extra room in pixels kept around each glyph in
// the atlas (0 for none).
struct TextStyle {
    std::string name;
    int32_t id = 0;
    int32_t height = 0;
    int32_t stroke = 0;
    int32_t shadow = 0;
};

// One glyph: its metrics and atlas box as the atlas made it, and, in laid-out
// text, its code point and colour. Code point 10 is a line break and 9 a tab;
// neither is drawn.
struct GlyphInfo {
    int32_t codePoint = 0;
    float advance = 0.0f;         // horizontal advance, pixels
    float verticalAdvance = 0.0f; // pixels
    float lineHeight = 0.0f;      // line spacing of the face at this size, pixels
    float ascender = 0.0f;        // pixels above the baseline
    float descender = 0.0f;       // pixels, negative below the baseline
    uint16_t atlasX = 0;          // top-left texel of the box in the atlas
    uint16_t atlasY = 0;
    int8_t left = 0;              // pen to the box's left edge
    int8_t top = 0;               // baseline to the box's top edge, upwards
    uint8_t width = 0;            // box size in texels
    uint8_t height = 0;
    uint8_t outlineWidth = 0;     // outline bitmap size while the glyph is built
    uint8_t outlineHeight = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
