/*
 * Looks a string up in a cache of finished layouts and, on a miss, decodes it to code points and
 * parses those recursively into glyph records. Process drives this: Layout resets the parser state
 * and fills m_codePoints, then ParseContent alternates text runs and tags while the records gather
 * in m_output. The parse steps share one cursor; bold, italic and colour are members that an
 * opening tag sets before its content and restores after it. m_cache keeps the layouts in order of
 * use and m_index finds them by hash, so the two must change together.
 */
#include "render/TextPipeline.h"

#include "render/GlyphAtlas.h"
#include "render/TextEngine.h"
#include "render/TextShaper.h"

#include "foundation/Log.h"
#include "foundation/StringEncoding.h"

#include <utf8cpp/utf8.h>
#include <xxhash.h>

#include <cstdlib>

namespace {

constexpr int32_t kTerminator = 0;
constexpr int32_t kPipelineLineBreak = 10;

bool HasHighBytes(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

TextPipeline::TextPipeline(TextShaper& shaper, GlyphAtlas& atlas, const TextEngine& engine,
                           const std::vector<TextStyle>& styles)
    : m_shaper(shaper), m_atlas(atlas), m_engine(engine), m_styles(styles)
{
}

uint32_t TextPipeline::LayoutKey(const std::string& text, const glm::ivec4& colour, int styleId, bool bold,
                                 bool italic, int dpiX)
{
    // Bold and italic fill the two bits below the style, so style 3 in bold seeds 3 * 4 + 2 = 14
    // and neighbouring styles never share a seed.
    const auto seed = static_cast<XXH32_hash_t>(styleId * 4 + (bold ? 2 : 0) + (italic ? 1 : 0));
    // A DPI of 72 gives 0x48 * 257 = 0x4848. Only the low byte counts, so 72 and 328 share a key;
    // FindCached tells them apart by the full value.
    const uint32_t dpiKey = static_cast<uint32_t>(dpiX & 0xFF) * 257u;
    uint8_t colourBytes[16];
    for (int component = 0; component < 4; ++component) {
        const auto value = static_cast<uint32_t>(colour[component]);
        for (int byte = 0; byte < 4; ++byte)
            colourBytes[component * 4 + byte] = static_cast<uint8_t>(value >> (8 * byte));
    }
    return XXH32(text.data(), text.size(), seed) ^ dpiKey ^ XXH32(colourBytes, sizeof(colourBytes), 0);
}

const std::vector<GlyphInfo>& TextPipeline::Process(const std::string& text, const glm::ivec4& colour, int styleId,
                                                    int dpiX, int dpiY, bool localCodePage, bool bold, bool italic)
{
    const uint32_t key = LayoutKey(text, colour, styleId, bold, italic, dpiX);
    if (const CachedLayout* cached = FindCached(key, text, colour, styleId, dpiX, bold, italic, localCodePage))
        return cached->glyphs;

    const uint32_t generation = m_atlas.GetGeneration();
    Layout(text, colour, styleId, dpiX, localCodePage, bold, italic);
    // The atlas filled up and started over while this string was laid out:
    // the glyphs fetched before that point the cleared texels. Once more,
    // now in the emptied atlas.
    if (m_atlas.GetGeneration() != generation)
        Layout(text, colour, styleId, dpiX, localCodePage, bold, italic);
    // Stored only after the possible second pass, so the cache keeps the records of the final
    // layout; an exception from Decode leaves before this point.
    Store(key, text, colour, styleId, dpiX, bold, italic, localCodePage);
    return m_output;
}

const TextPipeline::CachedLayout* TextPipeline::FindCached(uint32_t key, const std::string& text,
                                                           const glm::ivec4& colour, int styleId, int dpiX, bool bold,
                                                           bool italic, bool localCodePage)
{
    const auto range = m_index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        const CacheList::iterator entry = it->second;
        if (entry->styleId == styleId && entry->dpiX == dpiX && entry->bold == bold && entry->italic == italic &&
            entry->localCodePage == localCodePage && entry->colour == colour && entry->text == text) {
            // Moves the hit to the front without copying; list iterators survive a splice, so
            // m_index needs no change.
            m_cache.splice(m_cache.begin(), m_cache, entry);
            return &*entry;
        }
    }
    return nullptr;
}

void TextPipeline::Store(uint32_t key, const std::string& text, const glm::ivec4& colour, int styleId, int dpiX,
                         bool bold, bool italic, bool localCodePage)
{
    while (m_cache.size() >= kMaxCachedLayouts) {
        const CacheList::iterator oldest = std::prev(m_cache.end());
        // Colliding keys can have several index entries, so the one to drop is found by its
        // iterator. It goes before the list node, whose erasure would leave it dangling.
        const auto range = m_index.equal_range(oldest->key);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == oldest) {
                m_index.erase(it);
                break;
            }
        }
        m_cache.erase(oldest);
    }
    CachedLayout entry;
    entry.key = key;
    entry.text = text;
    entry.colour = colour;
    entry.styleId = styleId;
    entry.dpiX = dpiX;
    entry.bold = bold;
    entry.italic = italic;
    entry.localCodePage = localCodePage;
    entry.glyphs = m_output;
    m_cache.push_front(std::move(entry));
    m_index.emplace(key, m_cache.begin());
}

void TextPipeline::ClearCache()
{
    m_index.clear();
    m_cache.clear();
}

void TextPipeline::Layout(const std::string& text, const glm::ivec4& colour, int styleId, int dpiX,
                          bool localCodePage, bool bold, bool italic)
{
    ++m_layoutCount;
    m_codePoints.clear();
    m_output.clear();
    m_bold = bold;
    m_italic = italic;
    m_styleId = styleId;
    m_colour = colour;
    m_dpiX = dpiX;
    m_cursor = 0;
    m_depth = 0;
    m_abandoned = false;

    if (localCodePage && HasHighBytes(text)) {
        // A text the process's code page cannot convert would vanish whole;
        // it is then read as the UTF-8 it most likely is.
        const std::string converted = StringEncoding::ASCIIToUTF8(text);
        Decode(converted.empty() ? text : converted);
    } else {
        Decode(text);
    }
    ParseContent();
}

void TextPipeline::Decode(const std::string& utf8)
{
    auto it = utf8.begin();
    while (it != utf8.end())
        m_codePoints.push_back(static_cast<int32_t>(utf8::next(it, utf8.end())));
    // Ends the scans and lets ParseTag look one past a "<" without a bounds check. A code point 0
    // inside the text ends the reading there too.
    m_codePoints.push_back(kTerminator);
}

// Runs until neither parser takes anything: at the terminator, at a closing tag, at a "<" that
// opens no tag, or once the text is abandoned. At the top level no caller consumes a closing tag,
// so "a</b>c" yields only "a".
void TextPipeline::ParseContent()
{
    while (!m_abandoned && (ParseTextRun() || ParseTag())) {
    }
}

bool TextPipeline::ParseTextRun()
{
    const int32_t first = m_cursor;
    while (Current() != '<' && Current() != kTerminator)
        ++m_cursor;
    if (m_cursor == first)
        return false;
    const std::vector<ShapedGlyph>& shaped = m_shaper.Shape(m_codePoints, first, m_cursor, m_bold, m_italic);
    for (const ShapedGlyph& glyph : shaped) {
        // A copy of the atlas's record, so the code point and colour set below belong to this
        // occurrence alone.
        GlyphInfo info = m_atlas.GetGlyph(m_styles, m_engine.GetTypefaces(), glyph.glyphIndex, glyph.fontId,
                                          m_styleId, m_dpiX);
        info.codePoint = glyph.codePoint;
        info.r = static_cast<uint8_t>(m_colour.r & 0xFF);
        info.g = static_cast<uint8_t>(m_colour.g & 0xFF);
        info.b = static_cast<uint8_t>(m_colour.b & 0xFF);
        info.a = static_cast<uint8_t>(m_colour.a & 0xFF);
        m_output.push_back(info);
    }
    return true;
}

bool TextPipeline::ParseTag()
{
    if (Current() != '<')
        return false;
    const int32_t kind = m_codePoints[static_cast<size_t>(m_cursor) + 1];
    // A closing tag belongs to the enclosing tag, which expects it.
    if (kind == '/')
        return false;
    const bool opensContent = kind == 'b' || kind == 'i' || kind == 'c';
    if (kind == 'n') {
        m_cursor += 2;
        Expect('>');
        AppendLineBreak();
        return true;
    }
    if (opensContent && m_depth >= kMaxNesting) {
        VXLOG_ERROR("Text markup is nested deeper than %d tags; the rest of the text is left out", kMaxNesting);
        // Stops every enclosing ParseContent and skips its closing-tag check, so one error is
        // logged instead of one per level.
        m_abandoned = true;
        return false;
    }
    if (!opensContent) {
        // Not a tag: the content this "<" stands in ends here.
        m_cursor += 1;
        return false;
    }

    m_cursor += 2;
    ++m_depth;
    if (kind == 'b' || kind == 'i') {
        Expect('>');
        // A reference to the member, so runs inside the content see the change. Restoring the
        // saved value rather than false keeps the text after a nested bold tag bold.
        bool& flag = kind == 'b' ? m_bold : m_italic;
        const bool saved = flag;
        flag = true;
        ParseContent();
        flag = saved;
        if (!m_abandoned)
            ExpectClosing(kind == 'b' ? "</b>" : "</i>");
    } else {
        Expect('#');
        glm::ivec4 colour(0);
        // Two characters per component: "FF8000FF" gives 255, 128, 0, 255. A pair that is not
        // hexadecimal counts as 0, and the terminator is never stepped over.
        for (int component = 0; component < 4; ++component) {
            char digits[3] = {0, 0, 0};
            for (int digit = 0; digit < 2; ++digit) {
                const int32_t codePoint = Current();
                if (codePoint == kTerminator)
                    break;
                digits[digit] = static_cast<char>(codePoint & 0xFF);
                ++m_cursor;
            }
            colour[component] = static_cast<int>(std::strtol(digits, nullptr, 16) & 0xFF);
        }
        Expect('>');
        const glm::ivec4 saved = m_colour;
        m_colour = colour;
        ParseContent();
        m_colour = saved;
        if (!m_abandoned)
            ExpectClosing("</c>");
    }
    --m_depth;
    return true;
}

// On a mismatch the cursor stays, as if the expected character had been there: in "<bx" the x is
// logged and then laid out in bold.
void TextPipeline::Expect(int32_t expected)
{
    const int32_t received = Current();
    if (received == expected) {
        ++m_cursor;
        return;
    }
    VXLOG_ERROR("Expected %c, recieved %c", static_cast<int>(expected), static_cast<int>(received));
}

// Matches as far as it can and leaves the cursor at the first difference. With "</b>" where "</c>"
// is due, "</" is consumed, "c>" is logged as expected, and "b>" becomes text of the outer
// content.
void TextPipeline::ExpectClosing(const char* tag)
{
    for (const char* rest = tag; *rest; ++rest) {
        const int32_t received = Current();
        if (received != static_cast<unsigned char>(*rest)) {
            VXLOG_ERROR("Expected %s, recieved %c", rest, static_cast<int>(received));
            return;
        }
        ++m_cursor;
    }
}

void TextPipeline::AppendLineBreak()
{
    GlyphInfo lineBreak;
    lineBreak.codePoint = kPipelineLineBreak;
    m_output.push_back(lineBreak);
}
