/*
 * Checks, from markup text to finished glyph records, how the engine parses tags, picks faces,
 * shapes, caches and wraps. The layout tests pass text through the fixture's Layout and compare
 * the returned records by code point, colour or atlas box, while the wrapping tests compare whole
 * strings against widths measured with the same engine. Engine, pipeline and atlas are reached
 * through the fixture, so a test that calls Init or SetDPI changes what its later calls see.
 * Expected log lines are caught by a LogCapture that has to exist before the call that logs.
 */
#include "render/TextTestSupport.h"

#include "render/GlyphAtlas.h"
#include "render/TextEngine.h"
#include "render/TextPipeline.h"
#include "render/TextShaper.h"

#include "support/LogCapture.h"

#include <utf8cpp/utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace LumivoxTest;

class TextLayoutTest : public TextFixture {
protected:
    // Code points of the records, line breaks as '\n'.
    static std::u32string CodePoints(const std::vector<GlyphInfo>& glyphs)
    {
        std::u32string text;
        for (const GlyphInfo& glyph : glyphs)
            text += static_cast<char32_t>(glyph.codePoint);
        return text;
    }
    // Whether two records show the same glyph (one atlas box).
    static bool SameGlyph(const GlyphInfo& a, const GlyphInfo& b)
    {
        // Atlas coordinates identify a glyph only among records made under the same set of
        // typefaces, so tests that call Init lay out both sides again before comparing.
        return a.atlasX == b.atlasX && a.atlasY == b.atlasY && a.width == b.width && a.advance == b.advance;
    }
};

TEST_F(TextLayoutTest, LineBreakTagBecomesARecordOfItsOwn)
{
    // Gives the records a, b, break, c, d: the break sits at index 2 and takes no room, and index
    // 3 is the first glyph drawn after it.
    const std::vector<GlyphInfo> glyphs = Layout("ab<n>cd");
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_EQ(CodePoints(glyphs), U"ab\ncd");
    EXPECT_EQ(glyphs[2].advance, 0.0f);
    EXPECT_EQ(glyphs[2].width, 0);
    EXPECT_GT(glyphs[3].width, 0);
}

TEST_F(TextLayoutTest, ColourTagColoursItsContentOnly)
{
    // The tag's digits are read as red, green, blue, alpha: FF 00 00 80 gives 255, 0, 0, 128. The
    // y after the closing tag goes back to the colour passed in.
    const std::vector<GlyphInfo> glyphs = Layout("<c#FF000080>x</c>y", kRegular, glm::ivec4(10, 20, 30, 40));
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(std::vector<int>({glyphs[0].r, glyphs[0].g, glyphs[0].b, glyphs[0].a}),
              std::vector<int>({255, 0, 0, 128}));
    EXPECT_EQ(std::vector<int>({glyphs[1].r, glyphs[1].g, glyphs[1].b, glyphs[1].a}),
              std::vector<int>({10, 20, 30, 40}));

    // Nested colours come back in order; components keep their low 8 bits.
    const std::vector<GlyphInfo> nested = Layout("<c#00FF00FF>a<c#0000FFFF>b</c>c</c>", kRegular,
                                                 glm::ivec4(0x1FF, 0, 0, 255));
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_EQ(nested[0].g, 255);
    EXPECT_EQ(nested[1].b, 255);
    // Green is 0 here, so the inner colour replaces the outer one and is not mixed with it.
    EXPECT_EQ(nested[1].g, 0);
    EXPECT_EQ(nested[2].g, 255);
}

TEST_F(TextLayoutTest, BoldAndItalicPickTheirFaces)
{
    const GlyphInfo regular = Layout("W")[0];
    const GlyphInfo bold = Layout("W", kRegular, glm::ivec4(255), true, false)[0];
    const GlyphInfo boldItalic = Layout("W", kRegular, glm::ivec4(255), true, true)[0];
    EXPECT_FALSE(SameGlyph(regular, bold));
    EXPECT_FALSE(SameGlyph(bold, boldItalic));

    // The four W's stand for bold, bold-italic, italic and regular in that order, so each closing
    // tag must restore exactly the state before its opening tag.
    const std::vector<GlyphInfo> marked = Layout("<b>W<i>W</i></b><i>W</i>W");
    ASSERT_EQ(marked.size(), 4u);
    EXPECT_TRUE(SameGlyph(marked[0], bold));
    EXPECT_TRUE(SameGlyph(marked[1], boldItalic)) << "italic inside bold is bold-italic";
    EXPECT_TRUE(SameGlyph(marked[2], Layout("W", kRegular, glm::ivec4(255), false, true)[0]));
    EXPECT_TRUE(SameGlyph(marked[3], regular));

    // A typeface without the asked slot draws with its first face.
    uint16_t index = 0;
    EXPECT_EQ(Engine().FindGlyph('W', true, true, index), kSlotBoldItalic);
    FontDescription regularOnly;
    regularOnly.paths[kSlotRegular] = "fonts/DejaVuSans.ttf";
    Engine().Init({regularOnly});
    // Layout draws with a style, so one is added after Init before the next Layout; the tests that
    // only call FindGlyph or the shaper do without.
    Engine().AddStyle("Regular", 16, 0, 0);
    EXPECT_EQ(Engine().FindGlyph('W', true, true, index), kSlotRegular);
    EXPECT_TRUE(SameGlyph(Layout("<b><i>W</i></b>")[0], Layout("W")[0]));
}

TEST_F(TextLayoutTest, MissingCharactersFallBackToLaterTypefaces)
{
    FontDescription boldOnly;
    boldOnly.paths[kSlotBold] = "fonts/DejaVuSans-Bold.ttf";
    FontDescription regular;
    regular.paths[kSlotRegular] = "fonts/DejaVuSans.ttf";
    FontDescription missing;
    missing.paths[kSlotRegular] = "fonts/NoSuchFont.ttf";
    Engine().Init({boldOnly, regular});

    uint16_t index = 0;
    // Typeface 0 answers with its only face, in slot 1.
    EXPECT_EQ(Engine().FindGlyph('A', false, false, index), 1);
    // Glyph index 0 is a font's missing-character glyph, so a non-zero index proves that the face
    // really has the character.
    EXPECT_NE(index, 0);
    // MATHEMATICAL SANS-SERIF CAPITAL A: only the regular face has it.
    EXPECT_EQ(Engine().FindGlyph(0x1D5A0, false, false, index), 4);
    EXPECT_NE(index, 0);
    // A private-use code point no typeface has: glyph 0 of typeface 0.
    EXPECT_EQ(Engine().FindGlyph(0xE000, false, false, index), 0);
    EXPECT_EQ(index, 0);

    // A default typeface without any face: everything comes from the next.
    Engine().Init({missing, regular});
    // Both fallbacks work together: typeface 0 has no face to offer, and typeface 1 has no bold
    // one, so its regular face answers with 1 * 4 + 0.
    EXPECT_EQ(Engine().FindGlyph('A', true, false, index), 4);
    EXPECT_NE(index, 0);

    // The shaper gives one record per code point, runs numbered per font id.
    Engine().Init({boldOnly, regular});
    TextShaper shaper(Engine());
    // The closing 0 lies outside the shaped range of 0 to 5, so five records come back for six
    // elements.
    const std::vector<int32_t> codePoints = {'A', 'B', 0x1D5A0, 0x1D5A1, 'C', 0};
    const std::vector<ShapedGlyph>& shaped = shaper.Shape(codePoints, 0, 5, false, false);
    ASSERT_EQ(shaped.size(), 5u);
    const std::vector<int> fontIds = {shaped[0].fontId, shaped[1].fontId, shaped[2].fontId, shaped[3].fontId,
                                      shaped[4].fontId};
    EXPECT_EQ(fontIds, (std::vector<int>{1, 1, 4, 4, 1}));
    EXPECT_EQ(shaped[1].position, 1);
    EXPECT_EQ(shaped[2].position, 0);
    EXPECT_EQ(shaped[3].position, 1);
    // Position counts within a run and not over all glyphs of a font: C uses font 1 again, but a
    // run of font 4 came between, so it restarts at 0 and does not go on with 2.
    EXPECT_EQ(shaped[4].position, 0);
    EXPECT_EQ(shaped[2].face, Engine().GetTypefaces()[1].faces[kSlotRegular]);
}

TEST_F(TextLayoutTest, AStrayLessThanEndsTheLayoutQuietly)
{
    LogCapture log;
    EXPECT_EQ(CodePoints(Layout("ab< cd")), U"ab");
    EXPECT_EQ(CodePoints(Layout("x<zz>y")), U"x") << "an unknown tag ends the content too";
    EXPECT_EQ(log.Text(), "");
}

// Each case has a LogCapture of its own, so a message logged for one cannot satisfy the check of
// the next. Contains looks for the literal text, so these strings must change together with the
// engine's messages.
TEST_F(TextLayoutTest, MarkupErrorsAreLoggedAndParsingGoesOn)
{
    {
        // "<bold>": ">" expected, "o" received; "old>" and the rest are bold.
        LogCapture log;
        const std::vector<GlyphInfo> glyphs = Layout("<bold>W");
        EXPECT_TRUE(log.Contains("Expected >, recieved o")) << log.Text();
        EXPECT_EQ(CodePoints(glyphs), U"old>W");
        const GlyphInfo bold = Layout("W", kRegular, glm::ivec4(255), true, false)[0];
        // Index 4 is the W, after the four characters o, l, d and >.
        EXPECT_TRUE(SameGlyph(glyphs[4], bold));
    }
    {
        // "<b>" closed by "</i>": "b>" expected, "i" received; the "i>" left in
        // the text is laid out in the regular face.
        LogCapture log;
        const std::vector<GlyphInfo> glyphs = Layout("<b>W</i>W");
        EXPECT_TRUE(log.Contains("Expected b>, recieved i")) << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << "a location line follows";
        EXPECT_EQ(CodePoints(glyphs), U"Wi>W");
        EXPECT_TRUE(SameGlyph(glyphs[3], Layout("W")[0]));
    }
    {
        // An unknown tag inside a bold tag ends its content; the bold tag
        // then expects its closing at the character after that "<".
        LogCapture log;
        // The bold tag is given up at the x, so the later </b> closes nothing and ends the layout
        // as any stray "<" does. That leaves a, x, > and b.
        EXPECT_EQ(CodePoints(Layout("<b>a<x>b</b>")), U"ax>b");
        EXPECT_TRUE(log.Contains("Expected </b>, recieved x")) << log.Text();
    }
}

TEST_F(TextLayoutTest, DeeplyNestedMarkupStopsInsteadOfOverflowingTheStack)
{
    LogCapture log;
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<b>";
    text += "x";
    const std::vector<GlyphInfo> glyphs = Layout("a" + text);
    EXPECT_EQ(CodePoints(glyphs), U"a") << "the rest of the text is left out";
    // Only the first 300 characters are printed on failure, which keeps the output readable if the
    // log is long.
    EXPECT_TRUE(log.Contains("nested deeper than")) << log.Text().substr(0, 300);
    std::string nested;
    for (int i = 0; i < 50; ++i)
        nested += "<i>";
    nested += "x";
    // Fifty unclosed tags still yield the x, so the depth limit lies somewhere above 50 and below
    // 100000.
    EXPECT_EQ(Layout(nested).size(), 1u) << "ordinary nesting is untouched";
}

TEST_F(TextLayoutTest, InvalidUTF8RaisesUtfcppErrorsAndIsNotCached)
{
    // Taken before the failing calls and compared after them: a layout that throws must leave no
    // entry behind.
    const size_t cached = Pipeline().GetCachedLayoutCount();
    EXPECT_THROW(Layout("ab\xE2\x82"), utf8::not_enough_room) << "a sequence cut off by the end";
    EXPECT_THROW(Layout("\xC3\x28"), utf8::invalid_utf8) << "a missing continuation byte";
    EXPECT_THROW(Layout("\xC0\xAF"), utf8::invalid_utf8) << "an overlong sequence";
    EXPECT_THROW(Layout("\xFF"), utf8::invalid_utf8) << "an invalid lead byte";
    // These bytes are well formed but decode to U+D800, and those of the next line to U+110000, so
    // the code point is refused and not the byte sequence.
    EXPECT_THROW(Layout("\xED\xA0\x80"), utf8::invalid_code_point) << "a surrogate";
    EXPECT_THROW(Layout("\xF4\x90\x80\x80"), utf8::invalid_code_point) << "above U+10FFFF";
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), cached);
    EXPECT_THROW(Engine().DrawText("\xC3\x28", glm::ivec4(255), kRegular, glm::vec2(0.0f), 0, false),
                 utf8::invalid_utf8);
    // A valid two-byte character still lays out after all the failures. The m can follow directly
    // because it is no hex digit and so ends the escape.
    EXPECT_EQ(CodePoints(Layout("\xC2\xB5m")), U"\u00B5m");
}

TEST_F(TextLayoutTest, LayoutsAreCachedPerTextStyleColourAndDPI)
{
    const std::vector<GlyphInfo> first = Layout("cached");
    // GetLayoutCount grows with each layout made and stands still on a cache hit, unlike
    // GetCachedLayoutCount, which gives the number of entries held.
    const uint64_t layouts = Pipeline().GetLayoutCount();
    const size_t glyphs = Atlas().GetCachedGlyphCount();
    const std::vector<GlyphInfo> again = Layout("cached");
    EXPECT_EQ(Pipeline().GetLayoutCount(), layouts) << "served from the cache";
    EXPECT_EQ(Atlas().GetCachedGlyphCount(), glyphs);
    ASSERT_EQ(again.size(), first.size());

    Layout("cached", kLarge);
    Layout("cached", kRegular, glm::ivec4(1, 2, 3, 4));
    Layout("cached", kRegular, glm::ivec4(255), true, false);
    EXPECT_EQ(Pipeline().GetLayoutCount(), layouts + 3) << "style, colour and bold each make another layout";
}

TEST_F(TextLayoutTest, ACacheKeyCollisionNeverShowsAnotherString)
{
    // The key keeps only the low byte of the DPI: 72 and 328 share it.
    const glm::ivec4 white(255);
    ASSERT_EQ(TextPipeline::LayoutKey("Same", white, kRegular, false, false, 72),
              TextPipeline::LayoutKey("Same", white, kRegular, false, false, 72 + 256));
    const float advance72 = Layout("Same")[0].advance;
    Engine().SetDPI(328, 328);
    const float advance328 = Layout("Same")[0].advance;
    // The true ratio is 328 / 72, about 4.56; asking for more than 4 leaves room for rounding of
    // the advances.
    EXPECT_GT(advance328, 4.0f * advance72) << "the layout made at 72 DPI is not shown at 328";
    Engine().SetDPI(72, 72);

    // Two texts with one XXH32-based key.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // With evenly spread 32-bit keys a first collision is expected after roughly 80,000 texts, so
    // two million tries leave a wide margin. The loop stops at the first pair.
    for (int i = 0; a.empty() && i < 2000000; ++i) {
        const std::string text = "k" + std::to_string(i);
        const uint32_t key = TextPipeline::LayoutKey(text, white, kRegular, false, false, 72);
        const auto [it, inserted] = seen.emplace(key, text);
        if (!inserted) {
            a = it->second;
            b = text;
        }
    }
    ASSERT_FALSE(a.empty()) << "no colliding pair found";
    EXPECT_EQ(CodePoints(Layout(a)), std::u32string(a.begin(), a.end()));
    EXPECT_EQ(CodePoints(Layout(b)), std::u32string(b.begin(), b.end()));
    // The first text is asked for again because laying out b under the same key may have displaced
    // it; a stale entry would show b here. Widening char by char is enough, as both texts are
    // plain ASCII.
    EXPECT_EQ(CodePoints(Layout(a)), std::u32string(a.begin(), a.end()));
}

TEST_F(TextLayoutTest, TheLayoutCacheIsBounded)
{
    const size_t bound = TextPipeline::kMaxCachedLayouts;
    for (size_t i = 0; i <= bound; ++i)
        Layout("line " + std::to_string(i));
    EXPECT_EQ(Pipeline().GetCachedLayoutCount(), bound);
    const uint64_t layouts = Pipeline().GetLayoutCount();
    Layout("line " + std::to_string(bound));
    EXPECT_EQ(Pipeline().GetLayoutCount(), layouts) << "the newest stays";
    Layout("line 0");
    EXPECT_EQ(Pipeline().GetLayoutCount(), layouts + 1) << "the least recently used left";
}

// Wrapping measures with GetTextSize; these tests choose widths from it.
class WordWrapTest : public TextLayoutTest {
protected:
    static int Width(const std::string& text) { return Engine().GetTextSize(text, glm::ivec4(0), kRegular).x; }
    static std::string Wrap(const std::string& text, int width)
    {
        return Engine().GetWordWrappedString(text, width, kRegular);
    }
};

TEST_F(WordWrapTest, WordsThatDoNotFitTogetherGoOnLinesOfTheirOwn)
{
    // The wider of the two words lets each fit on a line alone; the assertion then makes sure that
    // both together do not.
    const int width = std::max(Width("wide"), Width("word"));
    ASSERT_GT(Width("wide word"), width);
    EXPECT_EQ(Wrap("wide word", width), "wide<n>word ") << "the first line loses its trailing space";
    // A text exactly as wide as the limit stays on one line, and the space added after the last
    // word does not count against the width.
    EXPECT_EQ(Wrap("wide word", Width("wide word")), "wide word ");
    EXPECT_EQ(Wrap("same same", Width("same")), "same<n>same ") << "equal lines are still separated";
    EXPECT_EQ(Wrap("wide\nword", Width("wide word")), "wide word ") << "a line feed alone ends no line";
}

TEST_F(WordWrapTest, MarkupIsKeptButNotMeasured)
{
    const int width = Width("wide word");
    // The limit is measured from the plain words in the regular face, so the line stays whole only
    // if neither the tags nor the bold face add to the width.
    EXPECT_EQ(Wrap("<b>wide</b> <c#FF0000FF>word</c>", width), "<b>wide</b> <c#FF0000FF>word</c> ");
}

TEST_F(WordWrapTest, MarkupOfAnyLengthIsSkippedWhenMeasured)
{
    // Names from files and peers reach the wrapping: a tag as long as a file
    // can hold is passed over in one scan.
    for (size_t length : {size_t(1000), size_t(200000)}) {
        const std::string tagged = "<" + std::string(length, 'x') + ">>word";
        // The width has room for "word" alone, so both closing brackets must be skipped along with
        // the tag. Measuring one of them would make the word too wide and split it.
        EXPECT_EQ(Wrap(tagged, Width("word")), tagged + " ") << length;
    }
}

TEST_F(WordWrapTest, AWordWiderThanALineIsHyphenated)
{
    // The hyphen is part of the measured width, so the cut comes where the piece and its hyphen
    // still fit: "abcd-" fills the line and "efgh" moves to the next.
    const int width = Width("abcd-");
    ASSERT_GT(Width("abcdefgh"), width);
    const std::string wrapped = Wrap("abcdefgh", width);
    EXPECT_EQ(wrapped, "abcd-<n>efgh ");

    // Characters of more bytes are never cut in two.
    const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6"; // alpha .. zeta
    const int greekWidth = Width("\xCE\xB1\xCE\xB2\xCE\xB3-");
    std::string result;
    // Each letter takes two bytes, so the cut must fall after byte 6. A cut inside a letter would
    // leave invalid UTF-8, which throws when measured; hence the check for exceptions before the
    // result is compared.
    ASSERT_NO_THROW(result = Wrap(greek, greekWidth));
    EXPECT_EQ(result, "\xCE\xB1\xCE\xB2\xCE\xB3-<n>\xCE\xB4\xCE\xB5\xCE\xB6 ");
}

TEST_F(WordWrapTest, ACarriageReturnEndsItsLineWithALineOfItsOwn)
{
    // The carriage return stays on the first line, with a space after it, and the line feed
    // becomes a line alone between two breaks. Without the carriage return a line feed only
    // separates words.
    EXPECT_EQ(Wrap("first\r\nsecond", 400), "first\r <n>\n<n>second ");
}

TEST_F(WordWrapTest, AWidthBelowOneCharacterAndAHyphenGivesNothing)
{
    LogCapture log;
    // Three pixels cannot hold a character and its hyphen, so no split could ever make progress;
    // the caller gets an empty string and a log line, not an exception.
    EXPECT_EQ(Wrap("word", 3), "");
    EXPECT_TRUE(log.Contains(
        "TextEngine::GetWordWrappedString failed: maxWidth must accomodate at least 2 characters."))
        << log.Text();
}

} // namespace
