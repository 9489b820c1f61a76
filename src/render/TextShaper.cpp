/*
 * Resolves each code point to a font id, glyph and face through the engine, and numbers the glyphs
 * within stretches of one font id.
 */
#include "render/TextShaper.h"

#include "render/TextEngine.h"

#include <algorithm>

const std::vector<ShapedGlyph>& TextShaper::Shape(const std::vector<int32_t>& codePoints, int first, int end,
                                                  bool bold, bool italic)
{
    m_glyphs.clear();
    // The range is clamped to the array, so an empty or reversed one yields no glyphs.
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(codePoints.size()));
    int runFontId = -1;
    uint16_t positionInRun = 0;
    for (int at = first; at < end; ++at) {
        ShapedGlyph shaped;
        shaped.codePoint = codePoints[static_cast<size_t>(at)];
        shaped.fontId = m_engine.FindGlyph(shaped.codePoint, bold, italic, shaped.glyphIndex);
        shaped.face = m_engine.GetFace(shaped.fontId);
        // Font ids 0, 0, 4, 0 give positions 0, 1, 0, 0.
        if (shaped.fontId != runFontId) {
            runFontId = shaped.fontId;
            positionInRun = 0;
        }
        shaped.position = positionInRun++;
        m_glyphs.push_back(shaped);
    }
    return m_glyphs;
}
