/*
 * Lays out, measures, wraps and draws text with FreeType faces that are read through the engine's
 * file system. DrawText passes a string to the pipeline, which yields glyph records, and the batch
 * collects their quads until Flush draws them with the current atlas texture. Init must run before
 * text is drawn or measured, and it clears the styles, so these are added afterwards. Pending
 * quads refer to the atlas in use, so they are flushed before that atlas is reset or exchanged.
 * FindGlyph and GetFace share one numbering of faces, made of typeface and slot.
 */
#include "render/TextEngine.h"

#include "render/GL.h"
#include "render/GlyphAtlas.h"
#include "render/Shader.h"
#include "render/TextBatchRenderer.h"
#include "render/TextPipeline.h"
#include "render/TextShaper.h"
#include "render/Texture.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Records with this code point end a line in MeasureLayout.
constexpr int32_t kEngineLineBreak = 10;
// Faces are opened at this pixel size; every glyph sets its style's size.
constexpr FT_UInt kInitialPixelSize = 16;

// FreeType reads font files through the file system's C-stream adapter, so
// fonts inside a mounted data archive open like those in the data folders.
unsigned long ReadFontStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    // FreeType hands back the stream record that OpenFace filled, and its descriptor carries the
    // open file.
    auto* file = static_cast<std::FILE*>(stream->descriptor.pointer);
    const bool sought = SB::FileSystem::HandleStreamSeek(file, static_cast<long>(offset), SEEK_SET) == 0;
    // A call without bytes is a seek, which answers 0 for success.
    if (count == 0)
        return sought ? 0 : 1;
    // Reporting 0 bytes for a non-zero request tells FreeType that the read failed.
    if (!sought)
        return 0;
    return SB::FileSystem::HandleStreamRead(buffer, 1, count, file);
}

void CloseFontStream(FT_Stream stream)
{
    SB::FileSystem::HandleStreamClose(static_cast<std::FILE*>(stream->descriptor.pointer));
    // The record was allocated in OpenFace, and this callback is where it is freed, together with
    // its file.
    delete stream;
}

// Returns null when the file cannot be opened or FreeType rejects it. Otherwise the face holds the
// stream, and closing the face runs CloseFontStream.
FT_Face OpenFace(FT_Library library, const std::string& path, int faceIndex)
{
    std::FILE* file = SB::FileSystem::HandleStreamOpen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    // The adapter's stream is a FileHandle; its Tell plays ftell.
    SB::FileSystem::HandleStreamSeek(file, 0, SEEK_END);
    // FreeType needs the stream's length up front, so the file is measured by seeking to its end
    // and then rewound.
    const size_t size = reinterpret_cast<const SB::FileHandle*>(file)->Tell();
    SB::FileSystem::HandleStreamSeek(file, 0, SEEK_SET);

    // On the heap because FreeType goes on reading through it for as long as the face lives, long
    // after this function returns.
    auto* stream = new FT_StreamRec();
    stream->descriptor.pointer = file;
    stream->size = static_cast<unsigned long>(size);
    stream->pos = 0;
    stream->read = ReadFontStream;
    stream->close = CloseFontStream;
    FT_Open_Args arguments{};
    arguments.flags = FT_OPEN_STREAM;
    arguments.stream = stream;
    FT_Face face = nullptr;
    // On failure FreeType has closed the stream, which released it.
    if (FT_Open_Face(library, &arguments, faceIndex, &face) != 0)
        return nullptr;
    // A width of 0 means the same as the height.
    FT_Set_Pixel_Sizes(face, 0, kInitialPixelSize);
    return face;
}

// Init uses this to decide whether open faces can be reused, so anything else that tells two
// descriptions apart does not cause a reload.
bool SameFonts(const FontDescription& a, const FontDescription& b)
{
    return a.paths == b.paths && a.faceIndex == b.faceIndex;
}

// Drops every "<" with the run of characters after it up to a "-" or ">"
// and the ">"s that follow. Scanned by hand: the texts come from files and
// peers, and a regex matcher recurses per character of a long run.
std::string StripMarkup(const std::string& text)
{
    // "a<b>c" gives "ac". A "-" ends the skipped run but stays in the result, so "<b-x" gives
    // "-x". A "<" with neither character after it drops the rest of the text, and a ">" outside
    // such a run is kept.
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '<') {
            plain += text[i++];
            continue;
        }
        ++i;
        while (i < text.size() && text[i] != '-' && text[i] != '>')
            ++i;
        while (i < text.size() && text[i] == '>')
            ++i;
    }
    return plain;
}

void TrimRight(std::string& text)
{
    // The cast matters: isspace is undefined for negative values, which bytes above 127 become
    // where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
}

// Drops the last character, all bytes of a UTF-8 sequence together, so a
// hyphenated word is never cut inside a character.
void DropLastCharacter(std::string& text)
{
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have the form 10xxxxxx. For the two bytes C3 A9, A9 is removed and
        // the loop goes on, then C3 is removed and ends it.
        if ((byte & 0xC0) != 0x80)
            break;
    }
}

// Splits at spaces and line feeds; a run of them counts as one separator, and
// a leading or trailing one yields an empty word.
std::vector<std::string> SplitWords(const std::string& text)
{
    // "a  b " yields "a", "b" and an empty word, and an empty text yields one empty word, so the
    // result is never empty.
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t separator = text.find_first_of(" \n", start);
        if (separator == std::string::npos) {
            words.push_back(text.substr(start));
            break;
        }
        words.push_back(text.substr(start, separator - start));
        start = text.find_first_not_of(" \n", separator);
        if (start == std::string::npos) {
            words.emplace_back();
            break;
        }
    }
    return words;
}

} // namespace

TextEngine& TextEngine::GetInstance()
{
    // Built on the first call and destroyed at program exit, when the destructor runs Free.
    static TextEngine engine;
    return engine;
}

TextEngine::TextEngine() = default;

TextEngine::~TextEngine()
{
    Free();
}

// May be called again to change the fonts: the library and matching faces are reused, while
// styles, atlas, pipeline, shaper and batch start afresh. If FreeType cannot start, the typeface
// entries are still made, with null faces.
void TextEngine::Init(const std::vector<FontDescription>& fonts)
{
    if (!m_library && FT_Init_FreeType(&m_library) != 0) {
        m_library = nullptr;
        VXLOG_ERROR("TextEngine::Init: FreeType could not be initialised; no text can be drawn");
    }

    // The parts that refer to typefaces and styles go before those change.
    m_batch.reset();
    m_pipeline.reset();
    m_atlas.reset();
    m_shaper.reset();
    m_styles.clear();

    std::vector<TypefaceEntry> previous = std::move(m_typefaces);
    // Marks the earlier entries already taken over. Each can be claimed once, so a font listed
    // twice never shares faces that would later be closed twice.
    std::vector<bool> kept(previous.size(), false);
    m_typefaces.clear();
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FontDescription& description = fonts[i];
        // The same files again keep their faces: no second copy per opening.
        size_t match = previous.size();
        // The same position is tried first, then the others in order. With A, B before and B, C
        // now, B is found at index 1, C is opened, and A is closed below.
        if (i < previous.size() && !kept[i] && SameFonts(previous[i].description, description)) {
            match = i;
        } else {
            for (size_t j = 0; j < previous.size(); ++j) {
                if (!kept[j] && SameFonts(previous[j].description, description)) {
                    match = j;
                    break;
                }
            }
        }
        if (match < previous.size()) {
            kept[match] = true;
            // The copy takes over the face pointers, and the kept mark stops the loop below from
            // closing them.
            m_typefaces.push_back(previous[match]);
            continue;
        }
        TypefaceEntry entry;
        entry.description = description;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const std::string& path = description.paths[static_cast<size_t>(slot)];
            if (!path.empty() && m_library)
                entry.faces[static_cast<size_t>(slot)] = OpenFace(m_library, path, description.faceIndex);
        }
        m_typefaces.push_back(entry);
    }
    for (size_t j = 0; j < previous.size(); ++j) {
        if (kept[j])
            continue;
        for (FT_Face face : previous[j].faces) {
            if (face)
                FT_Done_Face(face);
        }
    }
    m_defaultTypeface = 0;

    // Must precede MakeAtlas, which dereferences the shaper for the new pipeline.
    m_shaper = std::make_unique<TextShaper>(*this);
    // The second atlas and pipeline were built with the previous shaper. BeginScratchText makes a
    // new pair when one is next needed.
    m_otherPipeline.reset();
    m_otherAtlas.reset();
    m_scratch = false;
    MakeAtlas();
    m_batch = std::make_unique<TextBatchRenderer>();
    m_batch->SetAtlasSize(glm::ivec2(GlyphAtlas::kSize, GlyphAtlas::kSize));
    m_batch->SetTargetSize(m_viewportSize);
    // Emptying the batch here is what lets AddGlyphs go on with a string that did not fit.
    m_batch->SetFullHandler([this] { FlushPending(); });
}

// Builds the atlas and pipeline in use as a pair, the pipeline holding on to this very atlas. Init
// and the first BeginScratchText call it, both after clearing or moving away the previous pair.
void TextEngine::MakeAtlas()
{
    m_atlas = std::make_unique<GlyphAtlas>(m_library);
    m_atlas->SetDPI(m_dpi.x, m_dpi.y);
    m_pipeline = std::make_unique<TextPipeline>(*m_shaper, *m_atlas, *this, m_styles);
    // Quads and cached layouts refer to atlas texels: draw the pending quads
    // and forget the layouts before the atlas starts over. Only the atlas in
    // use fills up, and m_pipeline is its cache.
    m_atlas->SetResetHandler([this] {
        // The flush comes first, while the texture still holds the texels that the queued quads
        // refer to.
        FlushPending();
        if (m_pipeline)
            m_pipeline->ClearCache();
    });
}

// Switches to a second atlas and pipeline, so that text drawn until EndScratchText leaves the
// glyphs and cached layouts of the main pair alone. Calls do not nest.
void TextEngine::BeginScratchText()
{
    VXASSERT(m_pipeline != nullptr && !m_scratch, "TextEngine::BeginScratchText: not initialised, or nested");
    if (!m_pipeline || m_scratch)
        return;
    // Flush binds the texture of the current atlas, so quads queued for the main one have to be
    // drawn before the exchange.
    FlushPending();
    m_scratch = true;
    // The first use parks the main pair and builds a new one. Later uses only swap, so the scratch
    // glyphs survive between sessions.
    if (!m_otherAtlas) {
        m_otherAtlas = std::move(m_atlas);
        m_otherPipeline = std::move(m_pipeline);
        MakeAtlas();
        return;
    }
    std::swap(m_atlas, m_otherAtlas);
    std::swap(m_pipeline, m_otherPipeline);
    // SetDPI reaches only the atlas in use, so the one coming back may have missed a change.
    m_atlas->SetDPI(m_dpi.x, m_dpi.y);
}

// Does nothing without a matching BeginScratchText. Scratch quads are drawn before the swap, for
// the same reason as there.
void TextEngine::EndScratchText()
{
    if (!m_scratch)
        return;
    FlushPending();
    m_scratch = false;
    std::swap(m_atlas, m_otherAtlas);
    std::swap(m_pipeline, m_otherPipeline);
    m_atlas->SetDPI(m_dpi.x, m_dpi.y);
}

// Users go before what they use: pipelines before atlases and the shaper, faces before the
// library. A second call finds everything empty, so the destructor can follow an explicit Free.
void TextEngine::Free()
{
    m_batch.reset();
    m_otherPipeline.reset();
    m_otherAtlas.reset();
    m_scratch = false;
    m_pipeline.reset();
    m_atlas.reset();
    m_styles.clear();
    m_shaper.reset();
    // Faces belong to the library: they go with it, and must not stay in
    // the table once it is gone.
    ReleaseTypefaces();
    if (m_library) {
        FT_Done_FreeType(m_library);
        m_library = nullptr;
    }
}

void TextEngine::ReleaseTypefaces()
{
    for (const TypefaceEntry& entry : m_typefaces) {
        for (FT_Face face : entry.faces) {
            if (face)
                FT_Done_Face(face);
        }
    }
    m_typefaces.clear();
}

int TextEngine::AddStyle(const std::string& name, int height, int stroke, int shadow)
{
    TextStyle style;
    style.name = name;
    // The id is the style's index in the table: the first style added after Init gets 0, the next
    // 1.
    style.id = static_cast<int32_t>(m_styles.size());
    style.height = height;
    style.stroke = stroke;
    style.shadow = shadow;
    m_styles.push_back(style);
    return style.id;
}

// With equal names the earliest style wins. An unknown name gives 0, which is also the id of the
// first style, so the result cannot show that a name is missing.
int TextEngine::GetStyleId(const std::string& name) const
{
    for (const TextStyle& style : m_styles) {
        if (style.name == name)
            return style.id;
    }
    return 0;
}

void TextEngine::SetDPI(int x, int y)
{
    VXASSERT(x > 0 && y > 0, "TextEngine::SetDPI: the DPI must be positive, not %d x %d", x, y);
    if (x <= 0 || y <= 0)
        return;
    // Stored even before Init, since MakeAtlas passes it to each atlas it builds.
    m_dpi = glm::ivec2(x, y);
    if (m_atlas)
        m_atlas->SetDPI(x, y);
}

void TextEngine::SetViewportSize(const glm::ivec2& size)
{
    // Kept for Init as well, which hands it to the batch it creates.
    m_viewportSize = size;
    if (m_batch)
        m_batch->SetTargetSize(size);
}

// Only queues quads; they reach the target at the next Flush, or earlier if the batch fills or the
// atlas is reset.
void TextEngine::DrawText(const std::string& text, const glm::ivec4& colour, int styleId, const glm::vec2& position,
                          int flags, bool localCodePage)
{
    VXASSERT(m_pipeline != nullptr, "TextEngine::DrawText: the text engine is not initialised");
    if (!m_pipeline)
        return;
    const std::vector<GlyphInfo>& glyphs =
        m_pipeline->Process(text, colour, styleId, m_dpi.x, m_dpi.y, localCodePage, false, false);
    // Positions are given in units of 1/72 inch: at 144 DPI the scale is 2, so x = 36 becomes
    // pixel 72.
    const glm::vec2 scale(static_cast<float>(m_dpi.x) / 72.0f, static_cast<float>(m_dpi.y) / 72.0f);
    m_batch->AddGlyphs(glyphs, position * scale, flags);
}

void TextEngine::Flush()
{
    if (!m_batch)
        return;
    VXASSERT(m_shader != nullptr, "TextEngine::Flush: no text program was set");
    if (!m_shader) {
        // Dropping the quads keeps the full-handler's promise to make room, so a long string can
        // still be worked through without a program.
        m_batch->Clear();
        return;
    }
    // The batch expects its program to be current and the atlas bound on unit 0 before it draws.
    SB::UseProgram(*m_shader);
    m_atlas->GetTexture()->Bind(0);
    m_batch->Flush(*m_shader);
    m_atlas->GetTexture()->Unbind();
}

// Flush issues a draw call even for an empty batch, so callers that merely need nothing left
// pending come through here.
void TextEngine::FlushPending()
{
    if (m_batch && m_batch->GetIndexCount() > 0)
        Flush();
}

glm::ivec2 TextEngine::GetTextSize(const std::string& text, const glm::ivec4& colour, int styleId,
                                   float* largestExtent)
{
    VXASSERT(m_pipeline != nullptr, "TextEngine::GetTextSize: the text engine is not initialised");
    if (!m_pipeline)
        return glm::ivec2(0, 0);
    return MeasureLayout(m_pipeline->Process(text, colour, styleId, m_dpi.x, m_dpi.y, true, false, false),
                         largestExtent);
}

glm::ivec2 TextEngine::MeasureLayout(const std::vector<GlyphInfo>& glyphs, float* largestExtent)
{
    float extent = 0.0f;     // E
    float lineHeight = 0.0f; // L
    float linesSum = 0.0f;   // S
    float lineWidth = 0.0f;
    float widest = 0.0f;     // W
    for (const GlyphInfo& glyph : glyphs) {
        // The line-break record takes part too, so an empty line still gets the height its break
        // carries.
        extent = std::max(extent, glyph.ascender - glyph.descender);
        lineHeight = std::max(lineHeight, glyph.lineHeight);
        if (glyph.codePoint == kEngineLineBreak) {
            linesSum += lineHeight;
            lineHeight = 0.0f;
            lineWidth = 0.0f;
        } else {
            lineWidth += glyph.advance;
            widest = std::max(widest, lineWidth);
        }
    }
    if (largestExtent)
        *largestExtent = extent;
    const int width = static_cast<int>(widest);
    // The padding always makes the width odd: 40 becomes 40 + 4 + 1 = 45, and 41 becomes 41 + 4 =
    // 45.
    return glm::ivec2(width + 4 + (width % 2 == 0 ? 1 : 0), static_cast<int>(linesSum + extent));
}

// Fills lines greedily word by word and joins them with "<n>". A word too wide for a line of its
// own is split with hyphens.
std::string TextEngine::GetWordWrappedString(const std::string& text, int maxWidth, int styleId)
{
    // Markup is left out of the width but stays in the returned text. The width includes the 4 or
    // 5 pixels that MeasureLayout adds, so maxWidth has to cover those too.
    const auto measure = [&](const std::string& candidate) {
        return GetTextSize(StripMarkup(candidate), glm::ivec4(0), styleId).x;
    };
    std::vector<std::string> lines;
    std::string current;
    for (std::string word : SplitWords(text)) {
        for (;;) {
            // A carriage return closes the line once another word follows. "a\r\nb" splits into
            // "a\r" and "b", giving the lines "a\r ", a lone line feed and "b ".
            if (current.find('\r') != std::string::npos) {
                lines.push_back(current);
                lines.emplace_back("\n");
                current.clear();
                continue;
            }
            const std::string candidate = current + word;
            if (measure(candidate) <= maxWidth) {
                // The space separates the next word and is measured only together with it.
                // TrimRight removes it when the line is wrapped, but the last line keeps it.
                current = candidate + " ";
                break;
            }
            if (!current.empty()) {
                TrimRight(current);
                lines.push_back(current);
                current.clear();
                // The same word is tried again, now on an empty line.
                continue;
            }
            // The word alone is too wide: as much of it as fits with a hyphen.
            std::string prefix = word;
            while (measure(prefix + "-") > maxWidth) {
                DropLastCharacter(prefix);
                if (prefix.empty()) {
                    VXLOG_ERROR("TextEngine::GetWordWrappedString failed: maxWidth must accomodate at least 2 "
                                "characters.");
                    // Not even one character fits beside a hyphen, so the lines gathered so far
                    // are discarded as well.
                    return std::string();
                }
            }
            lines.push_back(prefix + "-");
            // Only the prefix goes, not the added hyphen. It is not empty here, so the word
            // shrinks on every pass and the loop ends.
            word.erase(0, prefix.size());
        }
    }
    if (!current.empty())
        lines.push_back(current);

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            result += "<n>";
        result += lines[i];
    }
    return result;
}

// Gives the wanted slot's face, or else the first face the typeface has, and reports through
// usedSlot which one it was. The typeface index must be valid, as it is not checked.
FT_FaceRec_* TextEngine::FaceForSlot(size_t typeface, int slot, int& usedSlot) const
{
    const TypefaceEntry& entry = m_typefaces[typeface];
    usedSlot = slot;
    if (FT_Face face = entry.faces[static_cast<size_t>(slot)])
        return face;
    for (int other = 0; other < kSlotCount; ++other) {
        if (FT_Face face = entry.faces[static_cast<size_t>(other)]) {
            usedSlot = other;
            return face;
        }
    }
    usedSlot = kSlotRegular;
    return nullptr;
}

// Looks in the default typeface first, then in the others in order. The returned font id is
// typeface * kSlotCount + slot, so the bold face of typeface 2 is 2 * kSlotCount + 1. When nothing
// is found both results are 0, and since 0 is also a real font id, callers have to test
// glyphIndex.
int TextEngine::FindGlyph(int32_t codePoint, bool bold, bool italic, uint16_t& glyphIndex) const
{
    glyphIndex = 0;
    if (m_typefaces.empty())
        return 0;
    // Regular is 0, bold 1, italic 2 and bold italic 3.
    const int slot = (bold ? 1 : 0) + (italic ? 2 : 0);
    int usedSlot = slot;
    const auto defaultTypeface = static_cast<size_t>(m_defaultTypeface);
    FT_Face first = FaceForSlot(defaultTypeface, slot, usedSlot);
    if (first) {
        // FreeType answers 0 for a character the face lacks, so only a non-zero index counts as
        // found.
        if (const FT_UInt index = FT_Get_Char_Index(first, static_cast<FT_ULong>(codePoint))) {
            glyphIndex = static_cast<uint16_t>(index);
            return static_cast<int>(defaultTypeface) * kSlotCount + usedSlot;
        }
    }
    for (size_t typeface = 0; typeface < m_typefaces.size(); ++typeface) {
        FT_Face face = FaceForSlot(typeface, slot, usedSlot);
        // Skips typefaces without any face, and the default one, which was already searched.
        if (!face || face == first)
            continue;
        if (const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(codePoint))) {
            glyphIndex = static_cast<uint16_t>(index);
            return static_cast<int>(typeface) * kSlotCount + usedSlot;
        }
    }
    return 0;
}

FT_FaceRec_* TextEngine::GetFace(int fontId) const
{
    return ResolveFontId(m_typefaces, fontId);
}
