// TextEngine: draws text in screen pixels for every part of the system that
// shows text (GUI labels, label textures, the HUD, panels).
//
// It loads the typefaces of the font file with FreeType, reading the font
// files through SB::FileSystem (so fonts inside a mounted data archive are
// found like those in the data folders), keeps the table of named text
// styles, rasterises glyphs on demand into one glyph atlas, lays strings out
// with their markup (TextPipeline) and draws them as batched textured quads.
//
// A drawing sequence: SetDPI, SetViewportSize, any number of DrawText,
// Flush, with the caller's render target, viewport and blending already set
// (and, in a core-profile context, a vertex array bound). Positions are
// given in points at 72 DPI and scaled by DPI / 72; the pixel origin is the
// top-left corner of the target.
//
// Init runs at start-up and whenever the font file is read again. A repeated
// Init keeps the FreeType library and every typeface whose font files did
// not change (typeface i stays the i-th typeface of the file, with the same
// faces), releases the others, and replaces styles, atlas, layout cache and
// batch with new, empty ones; the styles are then added again. Free releases
// everything, typefaces included.
//
// Ownership: one process-wide engine (GetInstance). It owns its FreeType
// library and faces, atlas, pipeline and batch; the text program is the
// shader cache's.
//
// Thread safety: none. Every call runs on the thread that owns the GL
// context; the font files are read through the file system's own lock.
#pragma once

#include "render/TextTypes.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <string>
#include <vector>

namespace SB {
class Shader;
}

class GlyphAtlas;
class TextBatchRenderer;
class TextPipeline;
class TextShaper;

class TextEngine {
public:
    static TextEngine& GetInstance();

    // Loads the typefaces (each face at a pixel size of 16) and creates an
    // empty style table, the glyph atlas, the pipeline and the batch. Needs
    // a current GL context. A face FreeType cannot open leaves its slot empty.
    void Init(const std::vector<FontDescription>& fonts);
    // Releases batch, pipeline, atlas, styles, shaper, typefaces and the
    // FreeType library; the GL context must still be current.
    void Free();
    bool IsInitialised() const { return m_atlas != nullptr; }

    // The program Flush draws with ("textShader.fs" and "textShader.vs").
    void SetShader(SB::Shader* shader) { m_shader = shader; }
    SB::Shader* GetShader() const { return m_shader; }

    // Appends a style; its id is its index. Duplicate names are allowed.
    int AddStyle(const std::string& name, int height, int stroke, int shadow);
    // The first style of exactly that name; 0 when there is none.
    int GetStyleId(const std::string& name) const;
    const std::vector<TextStyle>& GetStyles() const { return m_styles; }

    // The DPI glyphs are rasterised at and positions scaled by.
    void SetDPI(int x, int y);
    glm::ivec2 GetDPI() const { return m_dpi; }
    // The target size in pixels.
    void SetViewportSize(const glm::ivec2& size);

    // Text laid out and drawn between these two calls goes to a glyph atlas
    // and layout cache of their own (made on the first call, kept after),
    // and the shared ones are left as they were: drawing a tree only to
    // ready the renderer for it then takes no atlas place that later text
    // would have had, so that text is drawn as it would have been. The
    // pending quads are drawn at each switch. Calls do not nest.
    void BeginScratchText();
    void EndScratchText();
    bool IsScratchText() const { return m_scratch; }

    // Lays `text` out (without bold or italic) and adds its quads to the
    // batch at position * DPI / 72, aligned by `flags` (TextAlignment in
    // render/TextBatchRenderer.h). `colour` is 0-255 per channel. Invalid
    // UTF-8 raises utfcpp's exceptions.
    void DrawText(const std::string& text, const glm::ivec4& colour, int styleId, const glm::vec2& position,
                  int flags, bool localCodePage);
    // Draws and empties the batch: one draw call, also when it is empty.
    void Flush();

    // Lays the text out as DrawText would, reading it as local-code-page
    // text, and measures it: width int(W) + 4, rounded up to an odd number,
    // W being the widest line's sum of advances; height int(S + E), S the
    // heights of the lines ended by line breaks and E the largest extent
    // (ascender - descender), which `largestExtent` receives.
    glm::ivec2 GetTextSize(const std::string& text, const glm::ivec4& colour, int styleId,
                           float* largestExtent = nullptr);
    // The measurement of GetTextSize, of records already laid out.
    static glm::ivec2 MeasureLayout(const std::vector<GlyphInfo>& glyphs, float* largestExtent = nullptr);

    // Breaks a marked-up text into lines of at most `maxWidth` pixels (as
    // GetTextSize measures them, markup removed) and joins them with "<n>".
    // A word wider than a line is hyphenated. Returns "" and logs when the
    // width cannot hold one character and a hyphen.
    std::string GetWordWrappedString(const std::string& text, int maxWidth, int styleId);

    // Face choice for one code point: the default typeface's face for the
    // slot (bold + 2 * italic), else the first typeface that has the glyph.
    // Returns the font id (typeface * 4 + slot used) and the glyph index;
    // font id 0 and glyph 0 when no typeface has it.
    int FindGlyph(int32_t codePoint, bool bold, bool italic, uint16_t& glyphIndex) const;
    // The face a font id names, or null.
    FT_FaceRec_* GetFace(int fontId) const;
    const std::vector<TypefaceEntry>& GetTypefaces() const { return m_typefaces; }

    // The parts, for the label renderer and for tests; null before Init.
    GlyphAtlas* GetAtlas() const { return m_atlas.get(); }
    TextPipeline* GetPipeline() const { return m_pipeline.get(); }
    TextBatchRenderer* GetBatch() const { return m_batch.get(); }

    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

private:
    TextEngine();
    ~TextEngine();

    // The face of a typeface for a slot: that slot's, else its first, else null.
    FT_FaceRec_* FaceForSlot(size_t typeface, int slot, int& usedSlot) const;
    void ReleaseTypefaces();
    // A new empty atlas with its layout cache, as m_atlas and m_pipeline.
    void MakeAtlas();
    // Draws the batch when it holds anything (before the atlas starts over,
    // or when it is full).
    void FlushPending();

    std::vector<TypefaceEntry> m_typefaces;
    int32_t m_defaultTypeface = 0;
    FT_LibraryRec_* m_library = nullptr;
    std::unique_ptr<TextShaper> m_shaper;
    std::vector<TextStyle> m_styles;
    std::unique_ptr<GlyphAtlas> m_atlas;
    std::unique_ptr<TextPipeline> m_pipeline;
    std::unique_ptr<TextBatchRenderer> m_batch;
    glm::ivec2 m_dpi{72, 72};
    // Kept here too, so a size set before Init reaches the batch.
    glm::ivec2 m_viewportSize{0, 0};
    SB::Shader* m_shader = nullptr;
    // The scratch atlas and cache while the shared ones are away, and the
    // shared ones while the scratch ones are in use.
    std::unique_ptr<GlyphAtlas> m_otherAtlas;
    std::unique_ptr<TextPipeline> m_otherPipeline;
    bool m_scratch = false;
};
