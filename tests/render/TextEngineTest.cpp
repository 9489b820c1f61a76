/*
 * Tests text drawing from font files down to pixels. Strings are laid out into GlyphInfo records,
 * whose bitmaps are packed into a shared two-channel atlas; the batch turns records into quads and
 * draws them when it is flushed or full. Many tests hand made-up bitmaps or records straight to
 * the atlas or batch, so positions can be worked out by hand; the rest go through the engine and
 * real fonts. Records and pending quads hold atlas coordinates, so much of the checking concerns
 * what happens to both when the atlas starts over.
 */
#include "render/TextTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/GlyphAtlas.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"
#include "render/TextPipeline.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "foundation/RenderStatistics.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace LumivoxTest;

// A coverage bitmap of one value, kept alive by the caller.
struct TestBitmap {
    std::vector<uint8_t> pixels;
    // Points into pixels, so it is valid only as long as this object is. It relies on pixels being
    // declared, and so constructed, first.
    GlyphAtlas::Bitmap bitmap;

    TestBitmap(int width, int height, uint8_t value)
        : pixels(static_cast<size_t>(width) * height, value), bitmap{pixels.data(), width, height, width}
    {
    }
};

// The atlas texture as R, G bytes per texel, row 0 first.
std::vector<uint8_t> ReadAtlas(GlyphAtlas& atlas)
{
    // The size is computed as size_t before multiplying. Two bytes per texel match the GL_RG read
    // below.
    std::vector<uint8_t> texels(static_cast<size_t>(GlyphAtlas::kSize) * GlyphAtlas::kSize * 2);
    atlas.GetTexture()->Bind(0);
    // glGetTexImage reads the texture bound to the active unit, so the atlas is bound first; an
    // alignment of 1 rules out row padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, texels.data());
    atlas.GetTexture()->Unbind();
    return texels;
}

uint8_t AtlasTexel(const std::vector<uint8_t>& texels, int x, int y, int channel)
{
    // With an atlas 1024 texels wide, texel (3, 3) in channel 0 is byte (3 * 1024 + 3) * 2 = 6150.
    // Channel 0 is red, 1 is green.
    return texels[(static_cast<size_t>(y) * GlyphAtlas::kSize + x) * 2 + channel];
}

GlyphInfo Insert(GlyphAtlas& atlas, int width, int height, uint8_t shadow = 0)
{
    // The filled value of 200 differs from a cleared texel, so a read-back tells stored boxes from
    // gaps. There is no outline bitmap.
    const TestBitmap glyph(width, height, 200);
    GlyphInfo info;
    // The result is not checked: after a refused insert the record keeps a zero width and height,
    // which the callers test.
    atlas.Insert(info, glyph.bitmap, GlyphAtlas::Bitmap{}, shadow);
    return info;
}

// A laid-out record with a box and metrics, for the batch and measuring.
GlyphInfo Record(int32_t codePoint, float advance, int left = 0, int top = 10, int width = 5, int height = 10)
{
    // The defaults put the box from 10 pixels above the baseline down to it. The line height of 14
    // equals ascender 11 minus descender -3. Left and top are narrowed to signed bytes and the box
    // size to unsigned bytes, so a width or height above 255 would wrap.
    GlyphInfo glyph;
    glyph.codePoint = codePoint;
    glyph.advance = advance;
    glyph.lineHeight = 14.0f;
    glyph.ascender = 11.0f;
    glyph.descender = -3.0f;
    glyph.left = static_cast<int8_t>(left);
    glyph.top = static_cast<int8_t>(top);
    glyph.width = static_cast<uint8_t>(width);
    glyph.height = static_cast<uint8_t>(height);
    glyph.r = 255;
    glyph.a = 255;
    return glyph;
}

class TextEngineTest : public TextFixture {};

TEST_F(TextEngineTest, StylesAreFoundByFirstExactName)
{
    EXPECT_EQ(Engine().GetStyleId("Regular"), kRegular);
    EXPECT_EQ(Engine().GetStyleId("Shadowed"), kShadowed);
    EXPECT_EQ(Engine().GetStyleId("regular"), 0) << "names are case-sensitive; unknown names give 0";
    EXPECT_EQ(Engine().GetStyleId("Nothing"), 0);
    // The fixture has already added four styles, so the second "Large" gets id 4. Lookup by name
    // still returns the earlier one, and the duplicate is reachable only through its id.
    const int duplicate = Engine().AddStyle("Large", 40, 0, 0);
    EXPECT_EQ(duplicate, 4);
    EXPECT_EQ(Engine().GetStyleId("Large"), kLarge);
    EXPECT_EQ(Engine().GetStyles()[4].height, 40);
}

TEST_F(TextEngineTest, InitLoadsEveryFaceThroughTheFileSystem)
{
    const std::vector<TypefaceEntry>& typefaces = Engine().GetTypefaces();
    ASSERT_EQ(typefaces.size(), 1u);
    for (FT_FaceRec_* face : typefaces[0].faces)
        EXPECT_NE(face, nullptr);

    FontDescription partial;
    // One good path, one missing file and two empty paths: Init must carry on past the failures
    // and leave those slots null.
    partial.paths = {"fonts/DejaVuSans.ttf", "fonts/NoSuchFace.ttf", "", ""};
    Engine().Init({partial});
    ASSERT_EQ(Engine().GetTypefaces().size(), 1u);
    const auto& faces = Engine().GetTypefaces()[0].faces;
    EXPECT_NE(faces[kSlotRegular], nullptr);
    EXPECT_EQ(faces[kSlotBold], nullptr) << "a file that cannot be opened leaves its slot empty";
    EXPECT_EQ(faces[kSlotItalic], nullptr);
    // A font id of an empty slot resolves to the typeface's first face.
    EXPECT_EQ(Engine().GetFace(kSlotBoldItalic), faces[kSlotRegular]);
    // Each typeface takes four font ids, one per slot, so id 4 would be the first slot of a second
    // typeface.
    EXPECT_EQ(Engine().GetFace(4), nullptr) << "no second typeface";
}

TEST_F(TextEngineTest, FontsInsideAMountedArchiveAreFound)
{
    // The registry only grows; the archive holds a name no folder has.
    static TempDir folder;
    // The folder is static because the archive stays registered after this test, and later lookups
    // may still reach into its file.
    const SB::Path archivePath = folder / "fonts.zip";
    {
        // Leaving this block destroys the writer before the handle, both ahead of the archive
        // being opened for reading.
        SB::FileHandle out = SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        ASSERT_TRUE(out.Valid());
        SB::ZipWriter writer(out);
        writer.AddDirectory("fonts/");
        writer.AddFile("fonts/ArchivedSans.ttf", SB::FileSystem::OpenFile("fonts/DejaVuSans.ttf"), 8);
    }
    auto archive = std::make_shared<SB::ZipReader>(
        SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_READ, SB::Location::WorkingDir));
    ASSERT_TRUE(archive->IsValid());
    SB::FileSystem::AddArchive(archive);

    FontDescription archived;
    archived.paths[kSlotRegular] = "fonts/ArchivedSans.ttf";
    Engine().Init({archived});
    ASSERT_NE(Engine().GetTypefaces()[0].faces[kSlotRegular], nullptr);
    // Init discards the styles, so "Regular" has to be added again before Layout can use it.
    Engine().AddStyle("Regular", 16, 0, 0);
    // Glyph index 0 is a font's missing-glyph entry, so starting at 0 and ending elsewhere proves
    // that the character was found. The returned 0 names the regular slot of the only typeface.
    uint16_t glyphIndex = 0;
    EXPECT_EQ(Engine().FindGlyph('A', false, false, glyphIndex), 0);
    EXPECT_NE(glyphIndex, 0);
    const std::vector<GlyphInfo> glyphs = Layout("A");
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_GT(glyphs[0].width, 0) << "glyphs rasterise from the archived file";
}

TEST_F(TextEngineTest, RepeatedInitKeepsTheFacesOfUnchangedTypefaces)
{
    const auto firstFaces = Engine().GetTypefaces()[0].faces;
    // The same description must give back the same face pointers, not newly opened ones, while
    // styles and cached glyphs start empty.
    Engine().Init({DejaVuSans()});
    ASSERT_EQ(Engine().GetTypefaces().size(), 1u) << "typefaces do not pile up per opening";
    EXPECT_EQ(Engine().GetTypefaces()[0].faces, firstFaces) << "typeface 0 still names the same faces";
    EXPECT_TRUE(Engine().GetStyles().empty()) << "styles are added again after Init";
    EXPECT_EQ(Engine().GetAtlas()->GetCachedGlyphCount(), 0u);

    FontDescription boldOnly;
    boldOnly.paths[kSlotBold] = "fonts/DejaVuSans-Bold.ttf";
    // The known typeface moves from place 0 to place 1. Its faces must follow the description and
    // not the position.
    Engine().Init({boldOnly, DejaVuSans()});
    ASSERT_EQ(Engine().GetTypefaces().size(), 2u);
    EXPECT_EQ(Engine().GetTypefaces()[1].faces, firstFaces) << "an unchanged typeface keeps its faces";
    EXPECT_NE(Engine().GetTypefaces()[0].faces[kSlotBold], nullptr);

    // Faces belong to the FreeType library that opened them, so Free drops the typefaces with it;
    // a later Init has to open them afresh.
    Engine().Free();
    EXPECT_TRUE(Engine().GetTypefaces().empty()) << "no face outlives the FreeType library";
    EXPECT_FALSE(Engine().IsInitialised());
    Engine().Init({DejaVuSans()});
    EXPECT_NE(Engine().GetTypefaces()[0].faces[kSlotRegular], nullptr);
}

TEST_F(TextEngineTest, AtlasPacksGlyphsOnShelvesWithGaps)
{
    GlyphAtlas& atlas = Atlas();
    const GlyphInfo first = Insert(atlas, 10, 12);
    // Packing starts 3 texels in from the left and top edges.
    EXPECT_EQ(first.atlasX, 3);
    EXPECT_EQ(first.atlasY, 3);
    EXPECT_EQ(first.width, 10);
    EXPECT_EQ(first.height, 12);
    const GlyphInfo second = Insert(atlas, 10, 8);
    // The next box starts after the first one and a gap: 3 + 10 + 3 = 16.
    EXPECT_EQ(second.atlasX, 16);
    EXPECT_EQ(second.atlasY, 3);
    // The shelf's bottom comes from its tallest box, 3 + 12 = 15. The second box ends at 11 and
    // does not pull it up.
    EXPECT_EQ(atlas.GetShelfBottom(), 15);

    // Wide boxes until one would cross x = 1024: it opens a shelf 3 texels
    // below the lowest box of the shelf before.
    GlyphInfo wide;
    // The pen stands at 29. Three boxes go to x = 29, 282 and 535; the fourth would run from 788
    // to 1038, past 1024, and so opens the new shelf.
    for (int i = 0; i < 4; ++i)
        wide = Insert(atlas, 250, 20);
    EXPECT_EQ(wide.atlasX, 3);
    EXPECT_EQ(wide.atlasY, 3 + 20 + 3);

    const std::vector<uint8_t> texels = ReadAtlas(atlas);
    EXPECT_EQ(AtlasTexel(texels, 3, 3, 0), 200);
    EXPECT_EQ(AtlasTexel(texels, 12, 14, 1), 200) << "last texel of the first box";
    EXPECT_EQ(AtlasTexel(texels, 13, 3, 0), 0) << "the gap stays empty";
    EXPECT_EQ(AtlasTexel(texels, 16, 3, 1), 200);
}

TEST_F(TextEngineTest, AFullAtlasStartsOverEmpty)
{
    GlyphAtlas& atlas = Atlas();
    Layout("abc");
    ASSERT_GT(atlas.GetCachedGlyphCount(), 0u);
    int resets = 0;
    atlas.SetResetHandler([&] { ++resets; });
    const uint32_t generation = atlas.GetGeneration();

    GlyphInfo last, box;
    // The insert that finds no room raises the generation and ends the loop. By then box is the
    // one stored in the emptied atlas, and last is the final one stored before it.
    while (atlas.GetGeneration() == generation) {
        last = box;
        box = Insert(atlas, 250, 250);
    }
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(box.atlasX, 3);
    EXPECT_EQ(box.atlasY, 3);
    EXPECT_EQ(atlas.GetCachedGlyphCount(), 0u) << "the glyph cache empties with the atlas";
    // The new box covers y from 3 to 252. The old one must lie well below that, or the texel
    // probed next would be covered again and prove nothing about clearing.
    ASSERT_GT(last.atlasY, 500);
    const std::vector<uint8_t> texels = ReadAtlas(atlas);
    EXPECT_EQ(AtlasTexel(texels, last.atlasX + 10, last.atlasY + 10, 1), 0) << "the texture is cleared";
    EXPECT_EQ(AtlasTexel(texels, 10, 10, 1), 200) << "the glyph that did not fit is stored at the top";

    // The glyph that started over counts towards the first shelf: a glyph
    // that opens the next shelf goes below it, not on top of it.
    for (int i = 0; i < 3; ++i)
        Insert(atlas, 250, 10);
    // The box that started over is at x = 3 and the three flat ones at 256, 509 and 762. This one
    // would begin at 1015, so it opens a shelf below the 250-texel box, at y = 256.
    const GlyphInfo below = Insert(atlas, 250, 10);
    EXPECT_EQ(below.atlasX, 3);
    EXPECT_EQ(below.atlasY, 3 + 250 + 3);

    // A new atlas takes no generation an earlier one had: a generation
    // names the texels of one atlas.
    const uint32_t latest = atlas.GetGeneration();
    // Init replaces the atlas. Were its generation to restart from a low number, something
    // remembered from the old atlas could be mistaken for current.
    Engine().Init({DejaVuSans()});
    EXPECT_GT(Engine().GetAtlas()->GetGeneration(), latest);
}

TEST_F(TextEngineTest, OutlineAndShadowBoxes)
{
    GlyphAtlas& atlas = Atlas();
    // An outline of 14 x 16 around a 10 x 12 glyph: red holds the outline,
    // green the glyph centred in it, and the record takes the outline's size.
    const TestBitmap outline(14, 16, 90);
    const TestBitmap glyph(10, 12, 250);
    GlyphInfo outlined;
    // Different fill values, 90 and 250, show which bitmap reached which channel.
    ASSERT_TRUE(atlas.Insert(outlined, glyph.bitmap, outline.bitmap, 0));
    EXPECT_EQ(outlined.width, 14);
    EXPECT_EQ(outlined.height, 16);
    EXPECT_EQ(outlined.outlineWidth, 14);
    EXPECT_EQ(outlined.outlineHeight, 16);

    // Shadow 4 around a 10 x 12 glyph: a 12 x 16 box, the glyph at its
    // top-left in both channels.
    GlyphInfo shadowed;
    ASSERT_TRUE(atlas.Insert(shadowed, glyph.bitmap, GlyphAtlas::Bitmap{}, 4));
    // The shadow of 4 adds 2 texels to the width and 4 to the height of this box.
    EXPECT_EQ(shadowed.width, 12);
    EXPECT_EQ(shadowed.height, 16);

    const std::vector<uint8_t> texels = ReadAtlas(atlas);
    const int ox = outlined.atlasX, oy = outlined.atlasY;
    EXPECT_EQ(AtlasTexel(texels, ox, oy, 0), 90);
    EXPECT_EQ(AtlasTexel(texels, ox, oy, 1), 0) << "the outline's rim has no glyph";
    EXPECT_EQ(AtlasTexel(texels, ox + 2, oy + 2, 1), 250) << "the glyph starts at ((14 - 10) / 2, (16 - 12) / 2)";
    // The glyph covers x from 2 to 11 and y from 2 to 13 inside the outline box, so (11, 13) is
    // its last texel and x = 12 is rim again.
    EXPECT_EQ(AtlasTexel(texels, ox + 11, oy + 13, 1), 250);
    EXPECT_EQ(AtlasTexel(texels, ox + 12, oy + 13, 1), 0);
    const int sx = shadowed.atlasX, sy = shadowed.atlasY;
    EXPECT_EQ(sx, ox + 14 + 3);
    EXPECT_EQ(AtlasTexel(texels, sx, sy, 0), 250);
    // Offset (9, 11) is the glyph's last texel. Column 10 and row 12 are the first of the shadow
    // room, which must read 0.
    EXPECT_EQ(AtlasTexel(texels, sx + 9, sy + 11, 1), 250);
    EXPECT_EQ(AtlasTexel(texels, sx + 10, sy, 0), 0) << "the shadow room is empty";
    EXPECT_EQ(AtlasTexel(texels, sx, sy + 12, 1), 0);
}

TEST_F(TextEngineTest, GlyphsTooLargeForTheAtlasAreLeftOut)
{
    GlyphAtlas& atlas = Atlas();
    LogCapture log;
    const uint16_t penX = atlas.GetPenX();
    // A box size is stored in one byte, so 300 cannot be recorded and the glyph must be turned
    // away before the pen moves.
    const GlyphInfo tooWide = Insert(atlas, 300, 10);
    EXPECT_EQ(tooWide.width, 0);
    EXPECT_EQ(atlas.GetPenX(), penX) << "nothing is stored";
    // The glyph alone would fit, but shadow 10 raises the height to 260, over the limit of 255.
    // The check has to count the shadow.
    const GlyphInfo shadowTooTall = Insert(atlas, 10, 250, 10);
    EXPECT_EQ(shadowTooTall.height, 0);
    EXPECT_TRUE(log.Contains("does not fit the text atlas")) << log.Text();

    // A style so large its glyphs exceed 255 texels: the text keeps its
    // advances, the glyphs get no box, and nothing is written past the atlas.
    const int huge = Engine().AddStyle("Huge", 400, 0, 0);
    // Cleared so that the message of the refused boxes above cannot satisfy the check below.
    log.Clear();
    const std::vector<GlyphInfo> glyphs = Layout("W", huge);
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_GT(glyphs[0].advance, 255.0f);
    EXPECT_EQ(glyphs[0].width, 0);
    // Either message will do, since the glyph may be turned away before it reaches the atlas or by
    // the atlas itself.
    EXPECT_TRUE(log.Contains("left out of the text atlas") || log.Contains("does not fit the text atlas"))
        << log.Text();
}

TEST_F(TextEngineTest, GlyphsAreRasterisedOncePerStyleAndDPI)
{
    GlyphAtlas& atlas = Atlas();
    const std::vector<GlyphInfo> first = Layout("A");
    ASSERT_EQ(first.size(), 1u);
    const GlyphInfo a = first[0];
    EXPECT_EQ(a.codePoint, 'A');
    EXPECT_GT(a.advance, 5.0f);
    EXPECT_GT(a.width, 0);
    EXPECT_GT(a.height, 0);
    EXPECT_GT(a.top, 0);
    EXPECT_GT(a.lineHeight, 0.0f);
    EXPECT_LT(a.descender, 0.0f);
    const std::vector<uint8_t> texels = ReadAtlas(atlas);
    // Counting texels with any coverage shows that a real shape was drawn: more than a quarter of
    // the box must be touched.
    int covered = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint8_t red = AtlasTexel(texels, a.atlasX + x, a.atlasY + y, 0);
            EXPECT_EQ(red, AtlasTexel(texels, a.atlasX + x, a.atlasY + y, 1)) << "without an outline both channels agree";
            covered += red > 0;
        }
    }
    EXPECT_GT(covered, a.width * a.height / 4);

    const size_t cached = atlas.GetCachedGlyphCount();
    const uint16_t penX = atlas.GetPenX();
    // Two more uses of the same letter must return the first position and leave both the pen and
    // the cache count alone.
    const std::vector<GlyphInfo> again = Layout("AA");
    EXPECT_EQ(again[1].atlasX, a.atlasX);
    EXPECT_EQ(atlas.GetPenX(), penX) << "a cached glyph is not stored again";
    EXPECT_EQ(atlas.GetCachedGlyphCount(), cached);

    const std::vector<GlyphInfo> large = Layout("A", kLarge);
    EXPECT_GT(large[0].height, a.height) << "another style is another glyph";
    // The DPI is part of what identifies a glyph. Without it the small "A" cached above would be
    // returned here.
    Engine().SetDPI(144, 144);
    const std::vector<GlyphInfo> sharp = Layout("A");
    EXPECT_NEAR(sharp[0].advance, 2.0f * a.advance, 1.0f) << "twice the DPI, twice the pixels";
    EXPECT_NE(sharp[0].atlasX, a.atlasX);

    // DPIs whose low bytes agree are still different glyphs.
    Engine().SetDPI(72 + 256, 72 + 256);
    const std::vector<GlyphInfo> dense = Layout("A");
    EXPECT_GT(dense[0].advance, 3.0f * a.advance);
}

TEST_F(TextEngineTest, OutlinedStyleStoresOutlineInRedAndGlyphInGreen)
{
    const GlyphInfo plain = Layout("O", kRegular)[0];
    const GlyphInfo outlined = Layout("O", kOutlined)[0];
    EXPECT_EQ(outlined.width, outlined.outlineWidth);
    EXPECT_EQ(outlined.height, outlined.outlineHeight);
    // Two pixels on each side would make 4; asking for 3 leaves a pixel for rounding in the
    // rasteriser.
    EXPECT_GE(outlined.width, plain.width + 3) << "a 2-pixel outline grows the box on both sides";
    // The outline grows the picture but not the spacing, so outlined and plain text have the same
    // width of pen travel.
    EXPECT_EQ(outlined.advance, plain.advance);

    const std::vector<uint8_t> texels = ReadAtlas(Atlas());
    int outlineOnly = 0, glyph = 0;
    for (int y = 0; y < outlined.height; ++y) {
        for (int x = 0; x < outlined.width; ++x) {
            const uint8_t red = AtlasTexel(texels, outlined.atlasX + x, outlined.atlasY + y, 0);
            const uint8_t green = AtlasTexel(texels, outlined.atlasX + x, outlined.atlasY + y, 1);
            // Strong red with no green at all is rim the glyph does not reach. Both counts must be
            // above zero, or the two channels would hold the same picture.
            outlineOnly += red > 128 && green == 0;
            glyph += green > 128;
        }
    }
    EXPECT_GT(outlineOnly, 0);
    EXPECT_GT(glyph, 0);
}

struct SizeCase {
    const char* name;
    std::vector<float> advances;
    int width;
};

TEST_F(TextEngineTest, TextSizeWidthIsOddAndFourWider)
{
    // The summed advances are cut to an integer and widened by 4, and an even result gets 1 more.
    // That is why 20.5 and 21 both give 25, and no text at all gives 5.
    const SizeCase cases[] = {
        {"fraction", {10.25f, 10.25f}, 25}, // int(20.5) = 20, even: 20 + 4 + 1
        {"odd", {10.5f, 10.5f}, 25},        // 21 + 4
        {"empty", {}, 5},
    };
    for (const SizeCase& c : cases) {
        std::vector<GlyphInfo> glyphs;
        for (const float advance : c.advances)
            glyphs.push_back(Record('x', advance));
        // Starts at an impossible value, so that an extent left unwritten shows up; empty text
        // must set it to 0.
        float extent = -1.0f;
        const glm::ivec2 size = TextEngine::MeasureLayout(glyphs, &extent);
        EXPECT_EQ(size.x, c.width) << c.name;
        EXPECT_EQ(extent, c.advances.empty() ? 0.0f : 14.0f) << c.name;
    }

    // Lines: the widest line counts; the height is the finished lines plus
    // the largest extent.
    std::vector<GlyphInfo> lines = {Record('a', 7.0f), Record('b', 7.0f), Record(10, 0.0f), Record('c', 30.0f),
                                    Record(10, 0.0f), Record('d', 2.0f)};
    // Code point 10 ends a line. The line widths are 14, 30 and 2, so the width is 30 + 4 + 1 =
    // 35; two finished lines and the extent of the last give 42.
    const glm::ivec2 size = TextEngine::MeasureLayout(lines);
    EXPECT_EQ(size.x, 35);
    EXPECT_EQ(size.y, 14 + 14 + 14);

    // Through the engine: "<n>" makes a second line.
    const glm::ivec2 one = Engine().GetTextSize("Hello", glm::ivec4(255), kRegular);
    // Both lines are alike, so the break may add height but no width.
    const glm::ivec2 two = Engine().GetTextSize("Hello<n>Hello", glm::ivec4(255), kRegular);
    EXPECT_EQ(one.x % 2, 1);
    EXPECT_EQ(two.x, one.x);
    EXPECT_GT(two.y, one.y);
}

TEST_F(TextEngineTest, QuadsFollowThePenTabsAndLineBreaks)
{
    TextBatchRenderer& batch = *Engine().GetBatch();
    batch.SetTargetSize(glm::ivec2(200, 100));
    // On a 200 x 100 target one clip unit is 100 pixels across and 50 down, with y pointing up in
    // clip space. The vertices are scaled but not shifted, so pixel 0 is at 0 and not at -1.
    const glm::vec2 toPixels(100.0f, -50.0f); // clip units back to pixels

    // A tab at pen 0 stays; at pen 5 with a tab advance of 8 it moves to 8.
    std::vector<GlyphInfo> glyphs = {Record(9, 8.0f), Record('a', 5.0f, 1), Record(9, 8.0f), Record('b', 5.0f, 1)};
    batch.AddGlyphs(glyphs, glm::vec2(0.4f, 20.9f), 0);
    ASSERT_EQ(batch.GetVertexCount(), 8);
    ASSERT_EQ(batch.GetIndexCount(), 12);
    const TextVertex* v = batch.GetVertices();
    EXPECT_FLOAT_EQ(v[0].x * toPixels.x, 1.0f) << "pen 0 (position truncated) + left 1";
    EXPECT_FLOAT_EQ(v[0].y * toPixels.y, 10.0f) << "pen 20 - top 10";
    // Vertex 0 is the top left corner and vertex 3 the bottom right: 1 + width 5 = 6, and 10 +
    // height 10 = 20.
    EXPECT_FLOAT_EQ(v[3].x * toPixels.x, 6.0f);
    EXPECT_FLOAT_EQ(v[3].y * toPixels.y, 20.0f);
    EXPECT_FLOAT_EQ(v[4].x * toPixels.x, 9.0f) << "tab from 5 to 8, + left 1";
    EXPECT_EQ(v[0].r, 255);
    EXPECT_EQ(v[0].a, 255);
    // Quad q uses vertices 4q .. 4q + 3 as (0, 1, 2) and (1, 3, 2).
    const uint16_t* index = batch.GetIndices();
    // The second quad's indices start at element 6 and count from vertex 4; a missing offset would
    // draw the first quad twice.
    EXPECT_EQ(std::vector<uint16_t>(index + 6, index + 12), (std::vector<uint16_t>{4, 5, 6, 5, 7, 6}));
    batch.Clear();

    // A line break returns to the start x and moves down by the line height.
    std::vector<GlyphInfo> twoLines = {Record('a', 5.0f), Record(10, 0.0f), Record('b', 5.0f)};
    batch.AddGlyphs(twoLines, glm::vec2(30.0f, 20.0f), 0);
    ASSERT_EQ(batch.GetVertexCount(), 8);
    // The break returns the pen to the call's own x of 30, not to the target's edge.
    EXPECT_FLOAT_EQ(v[4].x * toPixels.x, 30.0f);
    EXPECT_FLOAT_EQ(v[4].y * toPixels.y, 20.0f + 14.0f - 10.0f);
    batch.Clear();
}

TEST_F(TextEngineTest, AlignmentMovesTheQuadsOfOneCall)
{
    // The viewport size sets the clip scale: 400 x 200 gives 200 pixels per unit across and 100
    // down.
    Engine().SetViewportSize(glm::ivec2(400, 200));
    TextBatchRenderer& batch = *Engine().GetBatch();
    const glm::vec2 toPixels(200.0f, -100.0f);
    const std::vector<GlyphInfo> glyphs = {Record('a', 10.0f), Record('b', 10.0f), Record('c', 10.0f)};
    const TextBatchRenderer::Extent extent = TextBatchRenderer::Measure(glyphs, glm::vec2(300.0f, 50.0f));
    // The shifts expected below are worked out from this width of 30, so the test stops here if it
    // is wrong.
    ASSERT_EQ(extent.width, 30);

    struct Case {
        int flags;
        float dx, dy; // pixels, y downwards
    };
    // For the bottom flag, clip y changes by (0 - 14) / 200 = -0.07, which is 7 pixels down;
    // centring gives half of that, 3.5. With both horizontal flags set, right alignment wins.
    const Case cases[] = {
        {0, 0.0f, 0.0f},
        {kTextAlignRight, -30.0f, 0.0f},            // ends at x = 300
        {kTextAlignHCenter, -15.0f, 0.0f},          // centred on x = 300
        {kTextAlignRight | kTextAlignHCenter, -30.0f, 0.0f},
        {kTextAlignBottom, 0.0f, 14.0f / 2.0f},     // clip y grows by (S - E) / height: S 0, E 14
        {kTextAlignVCenter, 0.0f, 7.0f / 2.0f},     // (S - E / 2) / height
    };
    for (const Case& c : cases) {
        batch.Clear();
        batch.AddGlyphs(glyphs, glm::vec2(300.0f, 50.0f), c.flags);
        const TextVertex* v = batch.GetVertices();
        EXPECT_NEAR(v[0].x * toPixels.x, 300.0f + c.dx, 1e-3f) << c.flags;
        EXPECT_NEAR(v[0].y * toPixels.y, 40.0f + c.dy, 1e-3f) << c.flags;
        // Vertex 9 is the top right corner of the third quad: pen 300 + 10 + 10, plus a width of
        // 5, makes 325. Checking it along with vertex 0 proves that the whole text moved, not just
        // its first quad.
        EXPECT_NEAR(v[9].x * toPixels.x, 325.0f + c.dx, 1e-3f) << "last quad's right edge, flags " << c.flags;
    }
    batch.Clear();
}

// The area where a batch's quads differ from an earlier batch's: the quads
// outside the runs both begin and end with alike, of either batch.
TEST_F(TextEngineTest, TheChangedAreaHoldsTheQuadsOutsideTheSameBeginningAndEnd)
{
    TextBatchRenderer& batch = *Engine().GetBatch();
    batch.SetTargetSize(glm::ivec2(200, 100));
    // Quads of 5 x 10 pixels at x = 0, 5, 10 from y = 10 to 20.
    const std::vector<GlyphInfo> abc = {Record('a', 5.0f), Record('b', 5.0f), Record('c', 5.0f)};
    // Same box, different green: a change of colour alone has to count as a changed quad.
    GlyphInfo recoloured = abc[1];
    recoloured.g = 255;
    // The first quad keeps its box, but the pen moves on by 6, so the next two begin at x = 6 and
    // 11. The area joins old and new boxes, hence 5 to 16.
    GlyphInfo wider = abc[0];
    wider.advance = 6.0f;
    struct Case {
        const char* name;
        std::vector<GlyphInfo> glyphs;
        glm::vec4 expected; // x, y of the least, then the greatest corner; empty: z < x
    };
    const Case cases[] = {
        {"the same quads", abc, glm::vec4(0.0f, 0.0f, -1.0f, -1.0f)},
        {"the middle one's colour", {abc[0], recoloured, abc[2]}, glm::vec4(5.0f, 10.0f, 10.0f, 20.0f)},
        {"one more at the end", {abc[0], abc[1], abc[2], Record('d', 5.0f)}, glm::vec4(15.0f, 10.0f, 20.0f, 20.0f)},
        {"one less at the end", {abc[0], abc[1]}, glm::vec4(10.0f, 10.0f, 15.0f, 20.0f)},
        // The first quad stays; the others move a pixel right.
        {"a wider first advance", {wider, abc[1], abc[2]}, glm::vec4(5.0f, 10.0f, 16.0f, 20.0f)},
        {"no quads", {}, glm::vec4(0.0f, 10.0f, 15.0f, 20.0f)},
    };
    batch.Clear();
    batch.AddGlyphs(abc, glm::vec2(0.0f, 20.0f), 0);
    // Copied out, because the batch is cleared and refilled for each case while the comparison
    // needs the old quads.
    const std::vector<TextVertex> before(batch.GetVertices(), batch.GetVertices() + batch.GetVertexCount());
    for (const Case& c : cases) {
        batch.Clear();
        batch.AddGlyphs(c.glyphs, glm::vec2(0.0f, 20.0f), 0);
        const glm::vec4 changed = batch.ChangedArea(before);
        // An empty area is marked by a greatest x below the least x. Only that order is checked,
        // not the values.
        if (c.expected.z < c.expected.x) {
            EXPECT_LT(changed.z, changed.x) << c.name;
            continue;
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(changed[i], c.expected[i], 1e-3f) << c.name << ", component " << i;
    }
    // Kept for an area: the quads reaching into it, in their order.
    batch.Clear();
    batch.AddGlyphs(abc, glm::vec2(0.0f, 20.0f), 0);
    batch.KeepQuadsMeeting(glm::vec4(4.0f, 0.0f, 11.0f, 12.0f));
    ASSERT_EQ(batch.GetVertexCount(), 12) << "all three reach into x 4 to 11";
    // The overlap has to be more than a shared edge: "a" ends at 5 and "c" begins at 10, so "b"
    // alone is left.
    batch.KeepQuadsMeeting(glm::vec4(5.0f, 0.0f, 10.0f, 12.0f));
    ASSERT_EQ(batch.GetVertexCount(), 4) << "the quads ending at x 5 and beginning at 10 only touch it";
    // Quad "b" was vertices 4 to 7 and now stands at the front. Its bytes must be unchanged, and
    // the index count shrinks to match.
    EXPECT_EQ(std::memcmp(batch.GetVertices(), &before[4], 4 * sizeof(TextVertex)), 0);
    EXPECT_EQ(batch.GetIndexCount(), 6);
    // Works on what the last call left, "b", whose lower edge at y = 20 merely touches this area.
    batch.KeepQuadsMeeting(glm::vec4(0.0f, 20.0f, 15.0f, 30.0f));
    EXPECT_EQ(batch.GetVertexCount(), 0) << "below the quads";

    // Against no quads before, all of the batch's.
    const glm::vec4 all = batch.ChangedArea({});
    EXPECT_LT(all.z, all.x) << "nothing against nothing";
    batch.AddGlyphs(abc, glm::vec2(0.0f, 20.0f), 0);
    // With nothing to compare against, the batch's own quads make up the area, whose right edge is
    // 15.
    EXPECT_NEAR(batch.ChangedArea({}).z, 15.0f, 1e-3f);
    batch.Clear();
}

TEST_F(TextEngineTest, PositionsAreScaledFromPointsByTheDPI)
{
    // 92 is not a multiple of 72, so the scaled position has a fraction and the cut to whole
    // pixels can be seen: 100 * 92 / 72 = 127.8 becomes 127, and 50 * 92 / 72 = 63.9 becomes 63.
    Engine().SetDPI(92, 92);
    Engine().SetViewportSize(glm::ivec2(400, 200));
    // The record supplies the glyph's bearings and atlas place, which the corner is compared with
    // below.
    const GlyphInfo glyph = Layout("I")[0];
    Engine().DrawText("I", glm::ivec4(10, 20, 30, 40), kRegular, glm::vec2(100.0f, 50.0f), 0, false);
    const TextBatchRenderer& batch = *Engine().GetBatch();
    ASSERT_EQ(batch.GetVertexCount(), 4);
    const TextVertex& corner = batch.GetVertices()[0];
    // (100, 50) points at 92 DPI: the pen at (127, 63) pixels.
    EXPECT_NEAR(corner.x * 200.0f, 127.0f + glyph.left, 1e-3f);
    EXPECT_NEAR(corner.y * -100.0f, 63.0f - glyph.top, 1e-3f);
    // Texture coordinates are the atlas position divided by its side of 1024.
    EXPECT_FLOAT_EQ(corner.u, glyph.atlasX / 1024.0f);
    EXPECT_FLOAT_EQ(corner.v, glyph.atlasY / 1024.0f);
    EXPECT_EQ(corner.r, 10);
    EXPECT_EQ(corner.g, 20);
    EXPECT_EQ(corner.b, 30);
    EXPECT_EQ(corner.a, 40);
    Engine().GetBatch()->Clear();
}

TEST_F(TextEngineTest, LongTextIsDrawnInSeveralBatches)
{
    BindTarget(256, 256);
    RenderStatistics::GetInstance()->Reset();
    // The flush counter runs on from whatever was drawn earlier, so the test compares differences.
    const uint32_t flushes = Engine().GetBatch()->GetFlushCount();
    const std::string text(3000, 'x');
    Engine().DrawText(text, glm::ivec4(255), kRegular, glm::vec2(0.0f, 20.0f), 0, false);
    const TextBatchRenderer& batch = *Engine().GetBatch();
    // The batch draws itself when it reaches kMaxQuads and carries on with the same string, so
    // only the remainder is still waiting here.
    EXPECT_EQ(batch.GetVertexCount(), (3000 - TextBatchRenderer::kMaxQuads) * 4)
        << "the full batch was drawn and the rest started a new one";
    Engine().Flush();
    EXPECT_EQ(batch.GetVertexCount(), 0);
    EXPECT_EQ(batch.GetFlushCount() - flushes, 2u) << "the full batch's flush counts";
    RenderStatistics::GetInstance()->EndFrame(0.01f);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 2);
    // Two triangles per letter, added up over both draws: splitting the text must neither lose nor
    // repeat a quad.
    EXPECT_EQ(RenderStatistics::GetInstance()->GetPrimitives(), 3000 * 2);
}

TEST_F(TextEngineTest, FlushOfAnEmptyBatchStillCountsADrawCall)
{
    BindTarget(16, 16);
    RenderStatistics::GetInstance()->Reset();
    // Nothing has been added since the reset, so the one draw call counted below comes from this
    // flush alone and has no primitives.
    Engine().Flush();
    RenderStatistics::GetInstance()->EndFrame(0.01f);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 1);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetPrimitives(), 0);
}

TEST_F(TextEngineTest, AnAtlasResetDrawsPendingQuadsAndForgetsLayouts)
{
    BindTarget(256, 256);
    Engine().DrawText("abc", glm::ivec4(255), kRegular, glm::vec2(10.0f, 20.0f), 0, false);
    // Three quads must really be pending and one layout cached, or the checks after the reset
    // would pass without showing anything.
    ASSERT_EQ(Engine().GetBatch()->GetVertexCount(), 12);
    ASSERT_EQ(Pipeline().GetCachedLayoutCount(), 1u);
    RenderStatistics::GetInstance()->Reset();
    // The quads point at texels about to be erased, so they have to be drawn first. Cached layouts
    // hold the same atlas positions and would give wrong glyphs if kept.
    Atlas().Reset();
    EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0) << "quads of the old atlas were drawn before it cleared";
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), 0u);
    RenderStatistics::GetInstance()->EndFrame(0.01f);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 1);
}

// Scratch text has an atlas and layout cache of its own: the shared ones
// are as they were after it, and text drawn after it is placed as it would
// have been without it.
TEST_F(TextEngineTest, ScratchTextLeavesTheSharedAtlasAndCacheAsTheyWere)
{
    BindTarget(256, 256);
    // Puts "A" into the shared atlas and cache before they are recorded, so that drawing it in the
    // loop adds nothing and the counts can be compared for equality.
    Layout("A");
    GlyphAtlas* shared = &Atlas();
    const size_t glyphs = shared->GetCachedGlyphCount();
    const uint16_t penX = shared->GetPenX();
    const size_t layouts = Pipeline().GetCachedLayoutCount();
    const std::vector<uint8_t> texels = ReadAtlas(*shared);

    // The second round shows that entering and leaving scratch text can be repeated with the same
    // outcome.
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        Engine().DrawText("A", glm::ivec4(255), kRegular, glm::vec2(10.0f, 20.0f), 0, false);
        Engine().BeginScratchText();
        EXPECT_TRUE(Engine().IsScratchText());
        EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0) << "the shared atlas's quads are drawn first";
        EXPECT_NE(&Atlas(), shared);
        Engine().DrawText("Wq", glm::ivec4(255), kRegular, glm::vec2(10.0f, 20.0f), 0, false);
        // Measuring lays text out and fetches its glyphs too, so it has to use the scratch atlas
        // as drawing does.
        EXPECT_GT(Engine().GetTextSize("xyz", glm::ivec4(255), kRegular).x, 0);
        // "Wq" and "xyz" bring in five different glyphs, all counted in the scratch atlas.
        EXPECT_GE(Atlas().GetCachedGlyphCount(), 5u);
        Engine().EndScratchText();
        EXPECT_FALSE(Engine().IsScratchText());
        EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0) << "the scratch quads are drawn before the switch back";
        ASSERT_EQ(&Atlas(), shared);
    }
    EXPECT_EQ(shared->GetCachedGlyphCount(), glyphs);
    EXPECT_EQ(shared->GetPenX(), penX);
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), layouts);
    // Equal counts could hide texels overwritten in place, so the whole texture is compared as
    // well.
    EXPECT_TRUE(ReadAtlas(*shared) == texels);
    // The next glyph goes where it would have gone.
    const std::vector<GlyphInfo> w = Layout("W");
    // "W" was drawn as scratch text but is new to the shared atlas, so it takes the place where
    // the pen was left.
    EXPECT_EQ(w[0].atlasX, penX);
}

TEST_F(TextEngineTest, AStringThatFillsTheAtlasIsLaidOutInTheNewAtlas)
{
    GlyphAtlas& atlas = Atlas();
    // Lays the letters out once to learn the width of "a"; the reset then returns the atlas to
    // empty.
    const std::vector<GlyphInfo> sizes = Layout("ab");
    const int widthA = sizes[0].width;
    atlas.Reset();

    // Fill the atlas so that on its last shelf "a" still fits and "b" does not.
    while (atlas.GetPenY() < 3 + 3 * 253)
        Insert(atlas, 250, 250);
    // With the pen here "a" ends exactly at the right edge, so "b" needs a new shelf. The last
    // shelf starts at y = 762 and its 250-texel box ends at 1012, which leaves no height for one.
    const int target = GlyphAtlas::kSize - widthA;
    while (target - atlas.GetPenX() >= 3) {
        const int remaining = target - atlas.GetPenX();
        // Boxes one texel high move the pen on without deepening the shelf. With 255 to go, a
        // width of 250 would leave 2, which no box can fill; 247 leaves 5, and a box of width 2
        // closes that.
        int width = std::min(250, remaining - 3);
        // A box advances the pen by its width + 3: never leave 1 or 2.
        if (const int left = remaining - (width + 3); left == 1 || left == 2)
            width -= 3;
        Insert(atlas, width, 1);
    }
    ASSERT_EQ(atlas.GetPenX(), target);
    const uint32_t generation = atlas.GetGeneration();

    const std::vector<GlyphInfo> glyphs = Layout("ab");
    // Exactly one restart: fetching "a" again must not start the atlas over a second time.
    EXPECT_EQ(atlas.GetGeneration(), generation + 1) << "the atlas started over during the string";
    ASSERT_EQ(glyphs.size(), 2u);
    for (const GlyphInfo& glyph : glyphs)
        EXPECT_LT(glyph.atlasY, 250) << "no record points into the cleared atlas";
    EXPECT_EQ(glyphs[1].atlasX, 3) << "\"b\" opened the new atlas";
    // "a" was placed before the restart, so its first record is stale. It is fetched again once
    // "b" is stored and therefore lies to the right of it.
    EXPECT_EQ(glyphs[0].atlasX, 3 + glyphs[1].width + 3) << "\"a\" was fetched again after it";
}

TEST_F(TextEngineTest, DrawnTextAppearsInItsRectangleOnly)
{
    constexpr int kWidth = 200, kHeight = 60;
    SB::FBO target;
    ASSERT_EQ(target.Init(kWidth, kHeight, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The glyph's coverage arrives as alpha, so blending is needed for soft edges and for leaving
    // the rest of each quad untouched.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // At 72 DPI a point is a pixel, so the position (20, 40) can be used as it is for the expected
    // boxes.
    Engine().SetDPI(72, 72);
    Engine().SetViewportSize(glm::ivec2(kWidth, kHeight));
    Engine().DrawText("Hello", glm::ivec4(255, 255, 255, 255), kRegular, glm::vec2(20.0f, 40.0f), 0, false);
    Engine().Flush();
    glDisable(GL_BLEND);

    target.BindForReading();
    const std::vector<uint8_t> pixels = ReadPixels(kWidth, kHeight);
    target.Unbind();
    const PixelBox drawn = FindDrawnPixels(pixels, kWidth, kHeight, {0, 0, 0, 0});
    // The expected area is built from the layout records, independently of the batch and the
    // shader.
    const PixelBox expected = GlyphBoxes(Layout("Hello"), glm::ivec2(20, 40));
    ASSERT_TRUE(drawn.found) << "the text left no pixel";
    ASSERT_TRUE(expected.found);
    // Drawn pixels may fall short of the boxes, whose edges can have faint or no coverage, but
    // must not go beyond them.
    EXPECT_GE(drawn.left, expected.left);
    EXPECT_GE(drawn.top, expected.top);
    EXPECT_LE(drawn.right, expected.right);
    EXPECT_LE(drawn.bottom, expected.bottom);
    // Most of the rectangle's extent is used: the glyphs are really there.
    EXPECT_GE(drawn.right - drawn.left, (expected.right - expected.left) * 3 / 4);
    EXPECT_GE(drawn.bottom - drawn.top, (expected.bottom - expected.top) * 3 / 4);

    bool fullyCovered = false;
    for (int y = 0; y < kHeight; ++y) {
        // Over a clear colour of all zeros, a partly covered pixel blends to less than 255, so
        // exact white means full coverage.
        for (int x = 0; x < kWidth; ++x)
            fullyCovered |= PixelAt(pixels, kWidth, x, y) == std::vector<uint8_t>{255, 255, 255, 255};
    }
    EXPECT_TRUE(fullyCovered) << "inside the glyphs the text colour shows as it is";
}

TEST_F(TextEngineTest, OutlinedTextDrawsABlackRim)
{
    constexpr int kSize = 64;
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    // On blue, a black pixel can come from neither the background nor the white text, so it has to
    // be the outline.
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Engine().SetViewportSize(glm::ivec2(kSize, kSize));
    Engine().DrawText("O", glm::ivec4(255, 255, 255, 255), kOutlined, glm::vec2(16.0f, 40.0f), 0, false);
    Engine().Flush();
    glDisable(GL_BLEND);
    target.BindForReading();
    const std::vector<uint8_t> pixels = ReadPixels(kSize, kSize);
    target.Unbind();
    int black = 0, white = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const std::vector<uint8_t> p = PixelAt(pixels, kSize, x, y);
            // Exact black counts only fully covered rim. The test for white wants all three
            // channels high, since blue alone is high in the background.
            black += p == std::vector<uint8_t>{0, 0, 0, 255};
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    }
    EXPECT_GT(black, 10) << "the outline";
    EXPECT_GT(white, 5) << "the glyph inside it";
}

TEST_F(TextEngineTest, TheShippedFontFileListsTheStylesTheSystemNames)
{
    const std::string fonts = ReadResource("fonts/fonts.xml");
    // Looks for the opening tag with its closing bracket, so "Small" is not satisfied by "Smaller"
    // or "Smallest".
    for (const char* style : {"Regular", "Medium", "Large", "Heading2", "Small", "Smaller", "Smallest", "ScaleBar",
                              "ControllerLabel", "VRPromt"}) {
        EXPECT_NE(fonts.find(std::string("<style name=\"") + style + "\">"), std::string::npos) << style;
    }
    // Every face it names opens.
    const std::regex face("value=\"([^\"]+\\.ttf)\"");
    int faces = 0;
    for (auto it = std::sregex_iterator(fonts.begin(), fonts.end(), face); it != std::sregex_iterator(); ++it) {
        FontDescription single;
        single.paths[kSlotRegular] = "fonts/" + (*it)[1].str();
        // Each face is opened alone in the regular slot, so a null pointer points at that one
        // file.
        Engine().Init({single});
        EXPECT_NE(Engine().GetTypefaces()[0].faces[kSlotRegular], nullptr) << single.paths[kSlotRegular];
        ++faces;
    }
    // Without a fixed count the loop would pass even if the pattern matched nothing.
    EXPECT_EQ(faces, 4);
}

TEST_F(TextEngineTest, TheShippedProgramLinksThroughTheShaderCache)
{
    // The cache keeps the program for the process; only this test asks it.
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    SB::Shader* shader = ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", "");
    ASSERT_NE(shader, nullptr);
    // A location of -1 means the linked program has no such active name, and the batch's vertex
    // data or texture would not reach the shader.
    EXPECT_NE(shader->a_pos.location, -1);
    EXPECT_NE(shader->a_uv.location, -1);
    EXPECT_NE(shader->a_color.location, -1);
    EXPECT_NE(shader->u_texture.location, -1);
}

} // namespace
