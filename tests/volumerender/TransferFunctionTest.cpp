// Transfer function: the bake of the anchors into the 1 x 255 column, the
// editing operations, the serialised anchor lists (including damaged ones)
// and the texture on the palette unit.
#include "support/GLContextFixture.h"

#include "volumerender/TransferFunction.h"

#include "render/GL.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/MessageBox.h"
#include "foundation/Serialisation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using ColorAnchors = std::vector<TransferFunction::ColorAnchor>;
using OpacityAnchors = std::vector<TransferFunction::OpacityAnchor>;

namespace {

using Texel = std::array<int, 4>;

// Rows count in storage order, so row 0 is the top of the column and row 254 holds position 0. The
// bytes are widened to int, which lets them compare with plain numbers and print as such.
Texel TexelAt(const TransferFunction& tf, int row)
{
    Raster raster = tf.GetRaster();
    const uint8_t* p = raster.GetScanLinePtr(row, 0);
    return {p[0], p[1], p[2], p[3]};
}

// Returns a copy of the bytes. GetRaster shares its storage with the transfer function, so a
// snapshot held as a Raster would change with the next bake and comparing against it would prove
// nothing.
std::vector<uint8_t> RasterBytes(const TransferFunction& tf)
{
    Raster raster = tf.GetRaster();
    return std::vector<uint8_t>(raster.GetData(), raster.GetData() + raster.GetDataSize());
}

// The row that holds position t (rows are stored top-down).
int RowOf(int i) { return TransferFunction::kRasterHeight - 1 - i; }

// Counts the assertion dialogs raised while it lives.
class AssertionCounter {
public:
    // The handler is global and captures this, so the counter has to stay in place while it is
    // installed. It returns an answer itself, which lets a failed assertion be counted and the
    // test go on.
    AssertionCounter()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest&) {
            ++m_count;
            return SB::HeadlessMessageBoxAnswer(0);
        });
    }
    // Installs an empty handler rather than the previous one, so counters must not be nested: the
    // inner one's end would stop the outer one from counting.
    ~AssertionCounter() { SB::SetMessageBoxHandler({}); }
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

SB::FileHandle Appendable() { return SB::FileHandle(new SB::MemoryFileAppenable(), "anchors"); }

// The callers finish reading within the same full expression, so the string is still alive then,
// even when it is a temporary.
SB::FileHandle Over(const std::string& bytes)
{
    return SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), "anchors");
}

// Takes the content from its start, whatever position the writing left behind, so it can be used
// before any Seek.
std::string Bytes(const SB::FileHandle& file) { return std::string(file.GetPointerConst(), file.GetSize()); }

// Appends the raw object bytes in the byte order of the host, so T has to be a plain value type.
// The width of T decides the layout, which is why the counts name int32_t explicitly.
template <typename T>
void Append(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

} // namespace

TEST(TransferFunction, EmptyListsBakeOpaqueWhite)
{
    TransferFunction tf;
    // The constructor does not bake: the column starts zeroed.
    EXPECT_EQ(TexelAt(tf, 0), (Texel{0, 0, 0, 0}));

    // Without anchors colour falls back to white and opacity to 1. The call also triggers the
    // first bake, which replaces the zeroed bytes.
    tf.SetAnchors({}, {});
    Raster raster = tf.GetRaster();
    EXPECT_EQ(raster.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(1, 255, 1));
    for (int row = 0; row < 255; ++row)
        ASSERT_EQ(TexelAt(tf, row), (Texel{255, 255, 255, 255})) << "row " << row;
}

TEST(TransferFunction, BlackToWhiteRampIsStoredTopDown)
{
    TransferFunction tf({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {});
    EXPECT_EQ(TexelAt(tf, 254), (Texel{0, 0, 0, 255}));
    // Row i stands for position i / 255 with i from 0 to 254, so position 1.0 has no row and the
    // top one holds 254, not 255.
    EXPECT_EQ(TexelAt(tf, 0), (Texel{254, 254, 254, 255}));
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(TexelAt(tf, RowOf(i))[0], i) << "position " << i << "/255";
}

TEST(TransferFunction, ValuesHoldBeforeTheFirstAndBeyondTheLastAnchor)
{
    // Opacity 0.2 up to 0.4, a ramp to 1.0 at 0.6, then 1.0; a single colour
    // anchor colours every row wherever it stands.
    TransferFunction tf({{0.9f, glm::vec3(1.0f, 0.5f, 0.0f)}}, {{0.6f, 1.0f}, {0.4f, 0.2f}});
    for (int i = 0; i < 255; ++i) {
        const float t = float(i) / 255.0f;
        const Texel texel = TexelAt(tf, RowOf(i));
        ASSERT_EQ(texel[0], 255);
        // Conversion to a byte truncates: 0.5 * 255 = 127.5 is stored as 127.
        ASSERT_EQ(texel[1], 127);
        ASSERT_EQ(texel[2], 0);
        if (t <= 0.4f)
            ASSERT_EQ(texel[3], 51) << "row before the first anchor, t = " << t;
        else if (t > 0.6f)
            ASSERT_EQ(texel[3], 255) << "row beyond the last anchor, t = " << t;
        else
            ASSERT_NEAR(texel[3], 51 + (t - 0.4f) / 0.2f * 204, 1.0) << "t = " << t;
    }
}

TEST(TransferFunction, FlatSegmentsKeepTheirExactValue)
{
    TransferFunction tf({{0.0f, glm::vec3(0.1f, 0.7f, 1.0f)}, {1.0f, glm::vec3(0.1f, 0.7f, 1.0f)}},
                        {{0.0f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}});
    // Truncation turns the smallest interpolation loss into a whole step: a 1.0 that came out as
    // 0.99999 would be stored as 254. Between equal anchors the bake therefore has to reproduce
    // the value exactly, here 25, 178, 255 and 255.
    const Texel expected{int(0.1f * 255.0f), int(0.7f * 255.0f), 255, 255};
    for (int row = 0; row < 255; ++row)
        ASSERT_EQ(TexelAt(tf, row), expected) << "row " << row;
}

TEST(TransferFunction, StoredOrderDoesNotChangeTheBake)
{
    const glm::vec3 red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1);
    TransferFunction shuffled({{0.8f, blue}, {0.2f, red}, {0.5f, green}}, {{0.9f, 1.0f}, {0.1f, 0.0f}});
    TransferFunction sorted({{0.2f, red}, {0.5f, green}, {0.8f, blue}}, {{0.1f, 0.0f}, {0.9f, 1.0f}});
    EXPECT_EQ(RasterBytes(shuffled), RasterBytes(sorted));
    // Sorting for the bake must leave the stored list alone, because the editing operations
    // address anchors by their index in it.
    const ColorAnchors stored = shuffled.GetColorAnchors();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].first, 0.8f);
    EXPECT_EQ(stored[1].first, 0.2f);
    EXPECT_EQ(stored[2].first, 0.5f);
}

TEST(TransferFunction, AnchorsAtOnePositionKeepTheirStoredOrder)
{
    // Before the shared position the first anchor holds; after it, the later one.
    const glm::vec3 red(1, 0, 0), green(0, 1, 0);
    struct Case {
        const char* name;
        ColorAnchors anchors;
        glm::vec3 before, after;
    };
    // Swapping the two tied anchors swaps the result, so the sort has to be stable. The third case
    // reaches the tie from an ordinary segment instead of from the start of the column.
    const Case cases[] = {
        {"red then green", {{0.5f, red}, {0.5f, green}}, red, green},
        {"green then red", {{0.5f, green}, {0.5f, red}}, green, red},
        {"tie after a ramp start", {{0.0f, red}, {0.5f, red}, {0.5f, green}}, red, green},
    };
    for (const Case& c : cases) {
        TransferFunction tf(c.anchors, {});
        for (int i = 0; i < 255; ++i) {
            // No row falls on the tie itself: i = 127 lies at 0.498 and i = 128 at 0.502, so each
            // row is clearly on one side.
            const glm::vec3 expected = (float(i) / 255.0f < 0.5f ? c.before : c.after) * 255.0f;
            const Texel texel = TexelAt(tf, RowOf(i));
            ASSERT_EQ(texel[0], int(expected.r)) << c.name << ", row for i = " << i;
            ASSERT_EQ(texel[1], int(expected.g)) << c.name << ", row for i = " << i;
        }
    }
}

TEST(TransferFunction, AnchorsCloserThanARowStepStillEncloseEachRow)
{
    // Three anchors inside one row step: the row after them must lie on the
    // segment to the last anchor (opacity 1 onwards), not be extrapolated on
    // the first tiny segment.
    TransferFunction tf({}, {{0.0f, 0.0f}, {0.3f, 1.0f}, {0.3001f, 0.0f}, {0.3002f, 1.0f}, {1.0f, 1.0f}});
    for (int i = 0; i < 255; ++i) {
        const float t = float(i) / 255.0f;
        const int alpha = TexelAt(tf, RowOf(i))[3];
        // Rows are about 0.0039 apart, so the dip at 0.3001 falls between two of them: i = 76 at
        // 0.2980 is still on the first ramp with about 253, and i = 77 at 0.3020 is already past
        // the last close anchor.
        if (t > 0.3002f)
            ASSERT_EQ(alpha, 255) << "t = " << t;
        else
            ASSERT_NEAR(alpha, t / 0.3f * 255.0f, 1.0) << "t = " << t;
    }
}

TEST(TransferFunction, EditingOperations)
{
    TransferFunction tf;
    // The arguments are opacity first and position second, the reverse of the stored pair, which
    // starts with the position. The bake follows at once: 0.5 becomes alpha 127 over the default
    // white.
    tf.AddOpacityAnchor(0.5f, 0.25f);
    ASSERT_EQ(tf.GetOpacityAnchors().size(), 1u);
    EXPECT_EQ(tf.GetOpacityAnchors()[0], (TransferFunction::OpacityAnchor{0.25f, 0.5f}));
    EXPECT_EQ(TexelAt(tf, 0), (Texel{255, 255, 255, 127}));

    // A new colour anchor takes only a colour and is placed at position 1.0. The second lands on
    // the same position and is kept as a separate entry.
    tf.AddColorAnchor(glm::vec3(0.0f, 1.0f, 0.0f));
    tf.AddColorAnchor(glm::vec3(1.0f, 0.0f, 0.0f));
    ASSERT_EQ(tf.GetColorAnchors().size(), 2u);
    EXPECT_EQ(tf.GetColorAnchors()[0].first, 1.0f);
    EXPECT_EQ(tf.GetColorAnchors()[1].first, 1.0f);

    // Indices follow the stored order, and moving an anchor does not renumber it: green stays 0
    // and blue stays 1.
    tf.SetColorAnchorPosition(0, 0.0f);
    tf.SetColorAnchorColor(1, glm::vec3(0.0f, 0.0f, 1.0f));
    tf.SetOpacityAnchorValue(0, 1.0f);
    tf.SetOpacityAnchorPosition(0, 0.75f);
    EXPECT_EQ(tf.GetColorAnchors()[0], (TransferFunction::ColorAnchor{0.0f, glm::vec3(0, 1, 0)}));
    EXPECT_EQ(tf.GetColorAnchors()[1], (TransferFunction::ColorAnchor{1.0f, glm::vec3(0, 0, 1)}));
    EXPECT_EQ(tf.GetOpacityAnchors()[0], (TransferFunction::OpacityAnchor{0.75f, 1.0f}));
    EXPECT_EQ(TexelAt(tf, 254), (Texel{0, 255, 0, 255}));

    // Removal shifts the later anchors down, so the blue one that was index 1 is index 0
    // afterwards.
    tf.RemoveColorAnchor(0);
    ASSERT_EQ(tf.GetColorAnchors().size(), 1u);
    EXPECT_EQ(tf.GetColorAnchors()[0].second, glm::vec3(0, 0, 1));
    tf.RemoveOpacityAnchor(0);
    EXPECT_TRUE(tf.GetOpacityAnchors().empty());
    // A single colour anchor fills the whole column, and with the last opacity anchor gone alpha
    // is back to 255.
    EXPECT_EQ(TexelAt(tf, 100), (Texel{0, 0, 255, 255}));
}

TEST(TransferFunction, IndexOutOfRangeChangesNothingButRebakes)
{
    const ColorAnchors colors = {{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}};
    const OpacityAnchors opacities = {{0.5f, 0.5f}};
    TransferFunction tf(colors, opacities);
    const std::vector<uint8_t> baked = RasterBytes(tf);

    struct Case {
        const char* name;
        void (*edit)(TransferFunction&);
    };
    // The indices cover both sides of the valid range, including the count itself, which is the
    // first invalid one: 2 for the colours and 1 for the opacities. The lambdas capture nothing
    // and so convert to plain function pointers.
    const Case cases[] = {
        {"remove colour -1", [](TransferFunction& t) { t.RemoveColorAnchor(-1); }},
        {"remove colour at count", [](TransferFunction& t) { t.RemoveColorAnchor(2); }},
        {"remove opacity at count", [](TransferFunction& t) { t.RemoveOpacityAnchor(1); }},
        {"colour of -1", [](TransferFunction& t) { t.SetColorAnchorColor(-1, glm::vec3(0.5f)); }},
        {"position of colour 2", [](TransferFunction& t) { t.SetColorAnchorPosition(2, 0.5f); }},
        {"opacity value of -7", [](TransferFunction& t) { t.SetOpacityAnchorValue(-7, 0.0f); }},
        {"opacity position of 1", [](TransferFunction& t) { t.SetOpacityAnchorPosition(1, 0.0f); }},
    };
    for (const Case& c : cases) {
        // Scribble over the shared bytes: the rebake must restore them.
        Raster shared = tf.GetRaster();
        // An edit that returned early on a bad index, without baking, would leave these bytes in
        // place and fail the comparison below.
        std::memset(shared.GetData(), 0x5A, shared.GetDataSize());
        c.edit(tf);
        EXPECT_EQ(tf.GetColorAnchors(), colors) << c.name;
        EXPECT_EQ(tf.GetOpacityAnchors(), opacities) << c.name;
        EXPECT_EQ(RasterBytes(tf), baked) << c.name;
    }
}

TEST(TransferFunction, LockedRefusesSetAnchorsOnly)
{
    TransferFunction tf({{0.0f, glm::vec3(0.0f)}}, {{0.0f, 1.0f}});
    const std::vector<uint8_t> baked = RasterBytes(tf);
    tf.m_locked = true;

    // Had the call been accepted, the black column would have turned white, so both the lists and
    // the bytes show the refusal.
    tf.SetAnchors({}, {});
    EXPECT_EQ(tf.GetColorAnchors().size(), 1u);
    EXPECT_EQ(tf.GetOpacityAnchors().size(), 1u);
    EXPECT_EQ(RasterBytes(tf), baked);

    // The lock does not cover single edits: the red anchor lands at 1.0 and turns the black column
    // into a ramp.
    tf.AddColorAnchor(glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(tf.GetColorAnchors().size(), 2u);
    EXPECT_NE(RasterBytes(tf), baked);

    TransferFunction copy(tf);
    EXPECT_TRUE(copy.m_locked);
}

TEST(TransferFunction, CopiesBakeIntoTheirOwnRaster)
{
    TransferFunction original({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {});
    const std::vector<uint8_t> baked = RasterBytes(original);
    Raster seenByCaller = original.GetRaster();

    TransferFunction copy(original);
    EXPECT_EQ(RasterBytes(copy), baked);
    // Were the raster shared between the copies, this bake would show up in the original's bytes.
    // Assignment is checked in the same way below.
    copy.SetAnchors({{0.0f, glm::vec3(1.0f, 0.0f, 0.0f)}}, {});
    EXPECT_EQ(RasterBytes(original), baked);

    TransferFunction assigned;
    assigned = original;
    assigned.RemoveColorAnchor(0);
    EXPECT_EQ(RasterBytes(original), baked);

    // A copy from GetRaster shares the bytes: later bakes show through.
    original.SetAnchors({}, {});
    // Row 254 holds position 0, which was black in the ramp; after the bake with empty lists it is
    // white.
    EXPECT_EQ(seenByCaller.GetScanLinePtr(254, 0)[0], 255);
}

TEST(TransferFunction, AnchorListsRoundTripInTheirSerialisedForm)
{
    const ColorAnchors colors = {{0.25f, glm::vec3(1.0f, 0.5f, 0.0f)}, {0.75f, glm::vec3(0.0f, 0.0f, 1.0f)}};
    const OpacityAnchors opacities = {{0.5f, 0.125f}};

    SB::FileHandle colorFile = Appendable();
    TransferFunction::WriteColorAnchors(colorFile, colors);
    std::string expected;
    // The form is an int32 count followed by the anchors, each a position and then its value: four
    // floats per colour and two per opacity. The two colours take 4 + 2 * 16 = 36 bytes, the one
    // opacity 4 + 8 = 12.
    Append<int32_t>(expected, 2);
    for (float f : {0.25f, 1.0f, 0.5f, 0.0f, 0.75f, 0.0f, 0.0f, 1.0f})
        Append(expected, f);
    EXPECT_EQ(Bytes(colorFile), expected);

    SB::FileHandle opacityFile = Appendable();
    TransferFunction::WriteOpacityAnchors(opacityFile, opacities);
    expected.clear();
    Append<int32_t>(expected, 1);
    Append(expected, 0.5f);
    Append(expected, 0.125f);
    EXPECT_EQ(Bytes(opacityFile), expected);

    // Writing leaves the position at the end, and reading starts from the current position, so
    // both files are rewound first.
    colorFile.Seek(0);
    opacityFile.Seek(0);
    EXPECT_EQ(TransferFunction::ReadColorAnchors(colorFile), colors);
    EXPECT_EQ(TransferFunction::ReadOpacityAnchors(opacityFile), opacities);
}

TEST(TransferFunction, DamagedAnchorListsReadAsEmpty)
{
    // Values as they might come from a damaged database or a hostile peer.
    struct Case {
        const char* name;
        int32_t count;
        int anchorsPresent;
        int extraBytes;
    };
    // The largest count times 16 bytes per colour exceeds the 32-bit range, so a size check has to
    // allow for that. The other counts are negative or promise more anchors than the bytes hold,
    // and a list cut short yields nothing at all, not the anchors that are intact.
    const Case cases[] = {
        {"huge count", 0x7FFFFFFF, 1, 0},
        {"negative count", -1, 1, 0},
        {"count one more than present", 3, 2, 0},
        {"last anchor cut short", 2, 1, 12},
    };
    for (const Case& c : cases) {
        std::string colorBytes, opacityBytes;
        Append(colorBytes, c.count);
        Append(opacityBytes, c.count);
        // In the last case this writes 4 + 12 / 4 = 7 floats where two colours need 8, so the
        // second one lacks its last component.
        for (int i = 0; i < c.anchorsPresent * 4 + c.extraBytes / 4; ++i)
            Append(colorBytes, 0.5f);
        // The same 12 extra bytes give 12 / 8 = 1 float here: 3 in all where two opacities need 4,
        // so the second anchor has a position but no value.
        for (int i = 0; i < c.anchorsPresent * 2 + c.extraBytes / 8; ++i)
            Append(opacityBytes, 0.5f);

        AssertionCounter assertions;
        EXPECT_TRUE(TransferFunction::ReadColorAnchors(Over(colorBytes)).empty()) << c.name;
        EXPECT_TRUE(TransferFunction::ReadOpacityAnchors(Over(opacityBytes)).empty()) << c.name;
        // One assertion for each of the two lists: the damage is reported, and reported once.
        EXPECT_EQ(assertions.Count(), 2) << c.name;
    }

    AssertionCounter assertions;
    // Two bytes cannot even hold the count. The length is passed explicitly because the string
    // contains a zero byte, at which a plain C string would end.
    EXPECT_TRUE(TransferFunction::ReadColorAnchors(Over(std::string("\x01\x00", 2))).empty());
    EXPECT_GE(assertions.Count(), 1);
}

TEST(TransferFunction, NonFinitePositionsDoNotBreakTheBake)
{
    const float nan = std::nanf("");
    // NaN compares false with every number, so a plain less-than is no valid ordering for a sort.
    // The finite anchors stand second in one list and first in the other, and have to come out in
    // front in both.
    TransferFunction tf({{nan, glm::vec3(0.0f)}, {0.0f, glm::vec3(1.0f)}, {nan, glm::vec3(0.5f)}},
                        {{0.0f, 1.0f}, {nan, 0.0f}});
    // The finite anchor comes first and holds until the damaged ones.
    EXPECT_EQ(TexelAt(tf, 254), (Texel{255, 255, 255, 255}));
}

using TransferFunctionGL = GLTest;

TEST_F(TransferFunctionGL, BindTextureUploadsTheColumnOnThePaletteUnit)
{
    // Blending is switched off first, so that finding it enabled afterwards shows that BindTexture
    // did it.
    glDisable(GL_BLEND);
    TransferFunction tf({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f, 0.5f, 0.25f)}}, {{0.0f, 0.5f}});
    tf.BindTexture();

    GLint active = 0, blendSrc = 0, blendDst = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);
    // The texture sits on unit 5, yet unit 0 has to be active again, since later texture calls act
    // on whichever unit is active.
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(blendSrc, GL_SRC_ALPHA);
    EXPECT_EQ(blendDst, GL_ONE_MINUS_SRC_ALPHA);

    // The binding query reads the active unit, so unit 5 has to be selected before asking for its
    // texture.
    glActiveTexture(GL_TEXTURE5);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    ASSERT_NE(bound, 0);
    GLint width = 0, height = 0, minFilter = 0, wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 255);
    // The default minifying filter needs mipmaps, and a texture with level 0 alone would be
    // incomplete under it. The default wrap mode, repeat, would let linear filtering mix the top
    // and bottom rows at the ends of the column.
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
    // A row is one RGBA texel of 4 bytes, which matches the default pack alignment, so the
    // read-back has no padding and compares directly with the raster.
    std::vector<uint8_t> pixels(255 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixels, RasterBytes(tf));

    // Every bind reuses the texture and uploads the latest bake.
    tf.SetAnchors({{0.0f, glm::vec3(0.0f, 1.0f, 0.0f)}}, {});
    tf.BindTexture();
    glActiveTexture(GL_TEXTURE5);
    GLint again = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &again);
    // The same name shows that the second bind did not create another texture; the pixels read
    // next show that it did replace the content.
    EXPECT_EQ(again, bound);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixels, RasterBytes(tf));
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(TransferFunctionGL, EachTransferFunctionOwnsItsTexture)
{
    GLint first = 0, second = 0;
    {
        // The inner scope ends both objects before the final checks. This one has never been
        // baked, and binding it still has to create a texture.
        TransferFunction tf;
        tf.BindTexture();
        glActiveTexture(GL_TEXTURE5);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &first);

        // The source already owns a texture at this point. If the copy took over its name, both
        // destructors would delete the same texture and the two would overwrite each other's
        // uploads.
        TransferFunction copy(tf);
        copy.BindTexture();
        glActiveTexture(GL_TEXTURE5);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &second);
        EXPECT_NE(first, second);
        // Binding the copy must not have released the first texture, whose owner is still alive.
        EXPECT_TRUE(glIsTexture(GLuint(first)));
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    // The destructors delete the textures, which needs the GL context to be current at that
    // moment; here the fixture outlives both objects.
    EXPECT_FALSE(glIsTexture(GLuint(first)));
    EXPECT_FALSE(glIsTexture(GLuint(second)));
}
