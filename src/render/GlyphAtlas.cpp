/*
 * Turns glyphs into coverage bitmaps with FreeType and packs them into one shared texture.
 * GetGlyph looks in the cache first; on a miss it loads the glyph, takes its metrics, strokes and
 * renders it, and hands the bitmaps to Insert, which finds room, composes both channels in a
 * scratch buffer and uploads them. When no shelf is left, Insert calls Reset, which empties the
 * cache in the middle of that GetGlyph, so the new record must be stored after Insert returns.
 */
#include "render/GlyphAtlas.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Generations are counted for the whole process, so that a new atlas never
// repeats one an earlier atlas had.
uint32_t NextGeneration()
{
    // The first number given out is 1. The counter is atomic, so threads calling at the same time
    // get different numbers.
    static std::atomic<uint32_t> last{0};
    return ++last;
}

// Releases a FreeType glyph when it goes out of scope.
class GlyphHolder {
public:
    GlyphHolder() = default;
    ~GlyphHolder() { Reset(nullptr); }
    GlyphHolder(const GlyphHolder&) = delete;
    GlyphHolder& operator=(const GlyphHolder&) = delete;

    // FreeType writes a new glyph straight into the holder through this pointer, so the holder
    // must be empty or the glyph it held is never released.
    FT_Glyph* Address() { return &m_glyph; }
    FT_Glyph Get() const { return m_glyph; }
    void Reset(FT_Glyph glyph)
    {
        // The old glyph is freed before the new one is taken, so the argument must not be the
        // glyph already held.
        if (m_glyph)
            FT_Done_Glyph(m_glyph);
        m_glyph = glyph;
    }
    // Gives up ownership without releasing.
    void Release() { m_glyph = nullptr; }

private:
    FT_Glyph m_glyph = nullptr;
};

// Turns an outline glyph into a bitmap glyph in place; false when that is not
// possible (the glyph then stays as it was).
bool MakeBitmap(GlyphHolder& holder)
{
    if (!holder.Get())
        return false;
    if (holder.Get()->format != FT_GLYPH_FORMAT_BITMAP) {
        // The call works on a copy of the pointer, so a failure leaves the holder owning the
        // outline. The last argument asks FreeType to free the source glyph on success.
        FT_Glyph glyph = holder.Get();
        if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
            return false;
        // The call released the outline and replaced it.
        holder.Release();
        holder.Reset(glyph);
    }
    return holder.Get()->format == FT_GLYPH_FORMAT_BITMAP;
}

// Borrows the glyph's pixels without copying them: the result is valid only while the glyph lives.
GlyphAtlas::Bitmap BitmapOf(FT_Glyph glyph)
{
    const FT_Bitmap& bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
    GlyphAtlas::Bitmap result;
    result.pixels = bitmap.buffer;
    result.width = static_cast<int>(bitmap.width);
    result.height = static_cast<int>(bitmap.rows);
    result.pitch = bitmap.pitch;
    return result;
}

// The first byte of row `y`, counted from the top; FreeType stores bottom-up
// bitmaps with a negative pitch.
const uint8_t* RowOf(const GlyphAtlas::Bitmap& bitmap, int y)
{
    const int pitch = bitmap.pitch;
    // With a height of 10 and a pitch of -16, the top row is stored row 9 and starts 9 * 16 = 144
    // bytes in.
    const int row = pitch >= 0 ? y : bitmap.height - 1 - y;
    return bitmap.pixels + static_cast<ptrdiff_t>(row) * std::abs(pitch);
}

// Copies `bitmap` into channel `channel` of the two-channel box at (x, y),
// clipped to the box.
void CopyIntoBox(std::vector<uint8_t>& box, int boxWidth, int boxHeight, const GlyphAtlas::Bitmap& bitmap, int x,
                 int y, int channel)
{
    if (!bitmap.pixels)
        return;
    for (int row = 0; row < bitmap.height; ++row) {
        const int boxRow = y + row;
        if (boxRow < 0 || boxRow >= boxHeight)
            continue;
        const uint8_t* source = RowOf(bitmap, row);
        for (int column = 0; column < bitmap.width; ++column) {
            const int boxColumn = x + column;
            if (boxColumn < 0 || boxColumn >= boxWidth)
                continue;
            // Texels take two bytes: in a box 10 wide, column 3 of row 2 has its channel 1 byte at
            // (2 * 10 + 3) * 2 + 1 = 47.
            box[(static_cast<size_t>(boxRow) * boxWidth + boxColumn) * 2 + channel] = source[column];
        }
    }
}

bool ContextClearsTextures()
{
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // glClearTexImage became core in OpenGL 4.4, so 4.4 passes while 4.3 and 3.3 take the upload
    // path in ClearTexture.
    return major > 4 || (major == 4 && minor >= 4);
}

} // namespace

// Splits the id into a typeface (the quotient by kSlotCount) and a slot (the remainder): 2 *
// kSlotCount + 1 is slot 1 of typeface 2. An empty slot falls back to the first face the typeface
// has, so null means that the id is out of range or the typeface has no face at all.
FT_FaceRec_* ResolveFontId(const std::vector<TypefaceEntry>& typefaces, int fontId)
{
    if (fontId < 0)
        return nullptr;
    const size_t typeface = static_cast<size_t>(fontId) / kSlotCount;
    if (typeface >= typefaces.size())
        return nullptr;
    const TypefaceEntry& entry = typefaces[typeface];
    if (FT_FaceRec_* face = entry.faces[static_cast<size_t>(fontId) % kSlotCount])
        return face;
    for (FT_FaceRec_* face : entry.faces) {
        if (face)
            return face;
    }
    return nullptr;
}

GlyphAtlas::GlyphAtlas(FT_LibraryRec_* library) : m_scratch(kScratchBytes, 0), m_generation(NextGeneration())
{
    m_texture = SB::Texture::Create();
    m_texture->Bind(0);
    // Null pixels only allocate the storage, one byte for each of the two channels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, kSize, kSize, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_texture->Unbind();
    // A new texture's texels are undefined; the gaps between boxes must read
    // as empty.
    ClearTexture();
    // A missing stroker is not fatal: GetGlyph then renders stroked styles without their outline.
    if (library && FT_Stroker_New(library, &m_stroker) != 0)
        m_stroker = nullptr;
}

GlyphAtlas::~GlyphAtlas()
{
    if (m_stroker)
        FT_Stroker_Done(m_stroker);
}

uint64_t GlyphAtlas::MakeKey(int fontId, int styleId, uint16_t glyphIndex, int dpiX)
{
    // Each id is cut to 16 bits before it is widened, so a negative one cannot spread its sign
    // bits over the other fields. Font 1, style 2, glyph 3 at 72 DPI give 0x0001000200030048.
    return (static_cast<uint64_t>(static_cast<uint16_t>(fontId)) << 48) |
           (static_cast<uint64_t>(static_cast<uint16_t>(styleId)) << 32) |
           (static_cast<uint64_t>(glyphIndex) << 16) | static_cast<uint64_t>(static_cast<uint16_t>(dpiX));
}

// Records already cached stay as they are: their keys hold the dpiX passed to GetGlyph, not these
// values, so only Reset makes such glyphs rasterise again.
void GlyphAtlas::SetDPI(int x, int y)
{
    m_dpiX = x;
    m_dpiY = y;
}

GlyphInfo GlyphAtlas::GetGlyph(const std::vector<TextStyle>& styles, const std::vector<TypefaceEntry>& typefaces,
                               uint16_t glyphIndex, int fontId, int styleId, int dpiX)
{
    const uint64_t key = MakeKey(fontId, styleId, glyphIndex, dpiX);
    if (const auto found = m_glyphs.find(key); found != m_glyphs.end())
        return found->second;

    GlyphInfo info;
    const bool styleKnown = styleId >= 0 && static_cast<size_t>(styleId) < styles.size();
    VXASSERT(styleKnown, "GlyphAtlas::GetGlyph: style %d is not one of the %zu styles", styleId, styles.size());
    FT_Face face = ResolveFontId(typefaces, fontId);
    // The empty record is cached as well, so later requests for this key return it without another
    // attempt until the next Reset. The test for an empty table also guards the fallback to style
    // 0 below.
    if (styles.empty() || !face) {
        m_glyphs.emplace(key, info);
        return info;
    }
    const TextStyle& style = styles[styleKnown ? static_cast<size_t>(styleId) : 0];

    // A face can serve several styles, so its size is set before every load. The height is in 26.6
    // points and a width of 0 means the same as the height: a height of 20 gives a 20-pixel em at
    // 72 DPI and 40 pixels at 144.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(style.height) * 64, static_cast<FT_UInt>(m_dpiX),
                     static_cast<FT_UInt>(m_dpiY));
    // Embedded bitmaps are skipped so that a scalable font delivers an outline, which the stroker
    // needs.
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_BITMAP) != 0) {
        m_glyphs.emplace(key, info);
        return info;
    }

    GlyphHolder glyph;
    const FT_Error taken = FT_Get_Glyph(face->glyph, glyph.Address());
    if (taken != 0)
        glyph.Release();
    // The metrics are 26.6 fixed point: 640 becomes 10.0 pixels. They are read before the failure
    // exits below, so a glyph that yields no bitmap still advances the pen.
    info.advance = static_cast<float>(face->glyph->metrics.horiAdvance) / 64.0f;
    info.verticalAdvance = static_cast<float>(face->glyph->metrics.vertAdvance) / 64.0f;
    info.lineHeight = static_cast<float>(face->size->metrics.height) / 64.0f;
    info.ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    info.descender = static_cast<float>(face->size->metrics.descender) / 64.0f;
    if (taken != 0) {
        m_glyphs.emplace(key, info);
        return info;
    }

    // The border has to be taken while the glyph is still an outline, so this step comes before
    // MakeBitmap(glyph).
    GlyphHolder outline;
    if (style.stroke > 0 && m_stroker && glyph.Get()->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The radius is 26.6 as well: a stroke of 2 passes 128 and grows the shape by 2 pixels on
        // each side.
        FT_Stroker_Set(m_stroker, static_cast<FT_Fixed>(style.stroke) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Glyph border = glyph.Get();
        // Without `destroy` the source glyph stays ours and `border` becomes a
        // new glyph; on failure it is null or still the source.
        if (FT_Glyph_StrokeBorder(&border, m_stroker, 0, 0) == 0 && border != glyph.Get())
            outline.Reset(border);
        // A border that cannot be rendered is dropped, and the glyph goes on without an outline.
        if (outline.Get() && !MakeBitmap(outline))
            outline.Reset(nullptr);
    }
    if (!MakeBitmap(glyph)) {
        m_glyphs.emplace(key, info);
        return info;
    }

    const auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph.Get());
    const Bitmap glyphBitmap = BitmapOf(glyph.Get());
    const Bitmap outlineBitmap = outline.Get() ? BitmapOf(outline.Get()) : Bitmap{};
    // Bearings are 8-bit in the record: a glyph whose box starts further away
    // from the pen would be drawn in the wrong place.
    if (bitmapGlyph->left < -128 || bitmapGlyph->left > 127 || bitmapGlyph->top < -128 || bitmapGlyph->top > 127) {
        Print(LOG_WARNING, "Glyph %u of style \"%s\" is left out of the text atlas: its bearings (%d, %d) exceed 127",
              static_cast<unsigned>(glyphIndex), style.name.c_str(), bitmapGlyph->left, bitmapGlyph->top);
        m_glyphs.emplace(key, info);
        return info;
    }
    info.left = static_cast<int8_t>(bitmapGlyph->left);
    info.top = static_cast<int8_t>(bitmapGlyph->top);
    // A glyph too large for the atlas keeps its advance and gets no box.
    Insert(info, glyphBitmap, outlineBitmap, static_cast<uint8_t>(std::clamp(style.shadow, 0, 255)));
    m_glyphs.emplace(key, info);
    return info;
}

bool GlyphAtlas::Insert(GlyphInfo& info, const Bitmap& glyph, const Bitmap& outline, uint8_t shadow)
{
    const bool hasOutline = outline.pixels && outline.width > 0 && outline.height > 0;
    int boxWidth = glyph.width;
    int boxHeight = glyph.height;
    if (hasOutline) {
        boxWidth = outline.width;
        boxHeight = outline.height;
    } else if (shadow > 0) {
        // The shadow enlarges the box: a 10 x 12 glyph with shadow 4 gets 12 x 16 texels, with the
        // glyph in the top-left corner and empty texels to the right and below.
        boxWidth = glyph.width + shadow / 2;
        boxHeight = glyph.height + shadow;
    }
    // This limit lets the sizes fit the record's 8-bit fields and bounds the scratch use at 255 *
    // 255 * 2 = 130050 of its 131072 bytes.
    if (std::max({boxWidth, boxHeight, glyph.width, glyph.height}) > kMaxBox) {
        Print(LOG_WARNING, "A glyph box of %d x %d texels does not fit the text atlas (at most %d x %d)", boxWidth,
              boxHeight, kMaxBox, kMaxBox);
        info.width = info.height = 0;
        info.outlineWidth = info.outlineHeight = 0;
        return false;
    }

    // Room on the shelf: the glyph with its shadow room, or the stored box
    // when that is larger (an outline wider than the shadow room), so that
    // no box crosses the atlas edge or the next shelf.
    const int roomWidth = std::max(glyph.width + shadow, boxWidth);
    const int roomHeight = std::max(glyph.height + shadow, boxHeight);
    // Room that ends exactly at 1024 still fits. At pen 1000, a room of 30 would end at 1030, so
    // the pen returns to column 3 and drops 3 texels below the lowest room so far.
    if (m_penX + roomWidth > kSize) {
        m_penX = kGap;
        m_penY = static_cast<uint16_t>(m_shelfBottom + kGap);
    }
    m_shelfBottom = static_cast<uint16_t>(std::max<int>(m_shelfBottom, m_penY + roomHeight));
    if (m_shelfBottom > kSize) {
        // Reset moves the pen back to (3, 3), so the record's atlas position is taken only after
        // this step.
        Reset();
        // The glyph now opens the first shelf and counts towards it.
        m_shelfBottom = static_cast<uint16_t>(kGap + roomHeight);
    }
    info.atlasX = m_penX;
    info.atlasY = m_penY;

    const size_t boxBytes = static_cast<size_t>(boxWidth) * boxHeight * 2;
    std::fill(m_scratch.begin(), m_scratch.begin() + static_cast<ptrdiff_t>(boxBytes), uint8_t{0});
    if (hasOutline) {
        // Centres the glyph in the outline's box: widths of 13 and 10 give 1.5, which lround turns
        // into 2.
        const int x = static_cast<int>(std::lround((outline.width - glyph.width) * 0.5));
        const int y = static_cast<int>(std::lround((outline.height - glyph.height) * 0.5));
        CopyIntoBox(m_scratch, boxWidth, boxHeight, outline, 0, 0, 0);
        CopyIntoBox(m_scratch, boxWidth, boxHeight, glyph, x, y, 1);
        info.outlineWidth = static_cast<uint8_t>(outline.width);
        info.outlineHeight = static_cast<uint8_t>(outline.height);
    } else {
        CopyIntoBox(m_scratch, boxWidth, boxHeight, glyph, 0, 0, 0);
        CopyIntoBox(m_scratch, boxWidth, boxHeight, glyph, 0, 0, 1);
    }
    info.width = static_cast<uint8_t>(boxWidth);
    info.height = static_cast<uint8_t>(boxHeight);

    // A blank glyph has an empty box: there is nothing to upload, yet its record is complete and
    // the pen still moves by the gap.
    if (boxWidth > 0 && boxHeight > 0) {
        m_texture->Bind(0);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // The scratch rows are packed: a row of 5 texels is 10 bytes, where an alignment of 4
        // would make GL step 12.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, m_penX, m_penY, boxWidth, boxHeight, GL_RG, GL_UNSIGNED_BYTE,
                        m_scratch.data());
        m_texture->Unbind();
        if (alignment != 1)
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    // Only the stored box and the gap are used up; any shadow room beyond the box serves the fit
    // test alone.
    m_penX = static_cast<uint16_t>(m_penX + boxWidth + kGap);
    return true;
}

void GlyphAtlas::Reset()
{
    // While the handler runs, the generation, the cached records and the texels are still the old
    // ones, so a pending batch can still be drawn with them.
    if (m_resetHandler)
        m_resetHandler();
    m_glyphs.clear();
    m_penX = m_penY = m_shelfBottom = kGap;
    ClearTexture();
    m_generation = NextGeneration();
}

void GlyphAtlas::ClearTexture()
{
    if (ContextClearsTextures()) {
        // Null data fills the whole level with zeros, and the call needs no texture binding.
        glClearTexImage(m_texture->GetId(), 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
        return;
    }
    // Before OpenGL 4.4: upload zeros.
    const std::vector<uint8_t> zeros(static_cast<size_t>(kSize) * kSize * 2, 0);
    m_texture->Bind(0);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RG, GL_UNSIGNED_BYTE, zeros.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    m_texture->Unbind();
}
