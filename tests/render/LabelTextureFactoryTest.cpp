/*
 * Checks the cache that turns label texts into textures: what a lookup is keyed on, which entry
 * leaves once a hundred are held, where the text lands and which GL state a rendering leaves. Each
 * test gets a factory of its own, built after the text fixture has set up. Placement is judged by
 * reading the texels back and comparing them with a layout measured separately through the text
 * engine.
 */
#include "render/TextTestSupport.h"

#include "render/GL.h"
#include "render/LabelTextureFactory.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include <utf8cpp/utf8.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LumivoxTest;

// Text colours are given here with 255 per component, backgrounds with 1: the blue background (0,
// 0, 1, 1) further down reads back as 0, 0, 255, 255.
const glm::vec4 kWhiteText(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 kBlack(0.0f, 0.0f, 0.0f, 1.0f);

// The texture's texels, RGBA, row 0 first.
std::vector<uint8_t> ReadTexture(SB::Texture& texture, int width, int height)
{
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    texture.Bind(0);
    // Rows must be packed without padding, since the vector holds exactly width * height * 4
    // bytes. At width 101 a row is 404 bytes, which an alignment of 8 would pad to 408, past the
    // end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    texture.Unbind();
    return texels;
}

class LabelTextureFactoryTest : public TextFixture {
protected:
    void SetUp() override
    {
        TextFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // for here before the factory is built.
        if (HasFatalFailure())
            return;
        m_factory = std::make_unique<LabelTextureFactory>();
        m_factory->Init();
    }
    void TearDown() override
    {
        // The factory goes first, while everything the base fixture set up is still in place.
        m_factory.reset();
        TextFixture::TearDown();
    }

    std::shared_ptr<SB::Texture> Label(const std::string& text, const glm::ivec2& size = glm::ivec2(64, 20),
                                       const glm::vec4& colour = kWhiteText)
    {
        return m_factory->GetTexture(text, colour, kBlack, kRegular, size, false);
    }

    std::unique_ptr<LabelTextureFactory> m_factory;
};

TEST_F(LabelTextureFactoryTest, TheTextAloneKeysTheCache)
{
    const std::shared_ptr<SB::Texture> first = Label("12.5 um");
    ASSERT_NE(first, nullptr);
    const std::shared_ptr<SB::Texture> again =
        m_factory->GetTexture("12.5 um", glm::vec4(255, 0, 0, 255), glm::vec4(1, 1, 1, 1), kLarge,
                              glm::ivec2(128, 40), true);
    EXPECT_EQ(again, first) << "colours, style, size and flag of a later request play no part";
    EXPECT_EQ(m_factory->GetCachedCount(), 1u);
    EXPECT_NE(Label("12.6 um"), first);
}

TEST_F(LabelTextureFactoryTest, TheHundredAndFirstTextEvictsTheFirst)
{
    // Holding this pointer to the end keeps the first texture alive, so a new texture cannot reuse
    // its address and the later inequality is meaningful.
    const std::shared_ptr<SB::Texture> first = Label("label 0");
    for (int i = 1; i < 100; ++i)
        Label("label " + std::to_string(i));
    // Asked often, but inserted first: hits do not renew an entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Label("label 0"), first);
    // Label 0 and the loop's labels 1 to 99 fill the cache to exactly 100 without an eviction.
    EXPECT_EQ(m_factory->GetCachedCount(), 100u);

    Label("label 100");
    EXPECT_EQ(m_factory->GetCachedCount(), 100u);
    EXPECT_FALSE(m_factory->IsCached("label 0"));
    EXPECT_TRUE(m_factory->IsCached("label 1"));

    // Label 0 is a miss now, so inserting it again pushes out label 1, the oldest of the labels 1
    // to 100 then held.
    const std::shared_ptr<SB::Texture> rendered = Label("label 0");
    EXPECT_NE(rendered, first) << "an evicted text is rendered anew";
    EXPECT_FALSE(m_factory->IsCached("label 1")) << "and evicts the next oldest";
    EXPECT_TRUE(glIsTexture(first->GetId())) << "the holder's texture stays alive";
}

TEST_F(LabelTextureFactoryTest, ALabelIsTheTextCentredOnItsBackground)
{
    constexpr int kWidth = 101, kHeight = 40;
    const glm::vec4 background(0.0f, 0.0f, 1.0f, 1.0f);
    const std::shared_ptr<SB::Texture> texture =
        m_factory->GetTexture("Label", kWhiteText, background, kRegular, glm::ivec2(kWidth, kHeight), false);

    // What was drawn: the text at (50, 20), moved left by half its width and
    // lifted by (S - E / 2) / 2 pixels.
    float extent = 0.0f;
    const std::vector<GlyphInfo> glyphs = Layout("Label");
    const int width = TextBatchRenderer::Measure(glyphs, glm::vec2(50.0f, 20.0f)).width;
    TextEngine::MeasureLayout(glyphs, &extent);
    // An odd width gives a half pixel shift, for example 31 gives -15.5. The bounds below are
    // therefore rounded outwards, with floor for left and top and ceil for right and bottom.
    const float shiftX = -static_cast<float>(width) / 2.0f;
    const float shiftY = extent / 4.0f; // clip y grows by -E / 2 / height: down by E / 4 pixels
    PixelBox expected = GlyphBoxes(glyphs, glm::ivec2(50, 20));
    ASSERT_TRUE(expected.found);

    // Texture rows: row 0 is the bottom of the target, the text's y grows
    // downwards from its top.
    const std::vector<uint8_t> texels = ReadTexture(*texture, kWidth, kHeight);
    const PixelBox drawn = FindDrawnPixels(texels, kWidth, kHeight, {0, 0, 255, 255});
    ASSERT_TRUE(drawn.found) << "the label shows its text";
    EXPECT_GE(drawn.left, static_cast<int>(std::floor(expected.left + shiftX)));
    EXPECT_LE(drawn.right, static_cast<int>(std::ceil(expected.right + shiftX)));
    EXPECT_GE(drawn.top, static_cast<int>(std::floor(expected.top + shiftY)));
    EXPECT_LE(drawn.bottom, static_cast<int>(std::ceil(expected.bottom + shiftY)));
    // Centred: as much room on the left as on the right.
    EXPECT_NEAR(drawn.left + drawn.right, kWidth - 1, 4);
    // Two opposite corners, which the text does not reach, show that the background fills the
    // whole texture.
    EXPECT_EQ(PixelAt(texels, kWidth, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(texels, kWidth, kWidth - 1, kHeight - 1), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// Labels are made between frames, after the 3-D pass has switched face
// culling on; the text must be drawn all the same.
TEST_F(LabelTextureFactoryTest, ALabelMadeWithCullingOnShowsItsText)
{
    glEnable(GL_CULL_FACE);
    const std::shared_ptr<SB::Texture> texture = Label("culled", glm::ivec2(64, 20));
    const std::vector<uint8_t> texels = ReadTexture(*texture, 64, 20);
    EXPECT_TRUE(FindDrawnPixels(texels, 64, 20, {0, 0, 0, 255}).found) << "the label is an empty box";
}

TEST_F(LabelTextureFactoryTest, RenderingLeavesItsStateBehind)
{
    GLint previous[4];
    glGetIntegerv(GL_VIEWPORT, previous);
    // A size unlike the helper's default 64 x 20, so the viewport and target size read below can
    // only come from this label.
    Label("state", glm::ivec2(77, 33));
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    // Only the framebuffer binding goes back to the default one. The viewport and the batch's
    // target size stay at the label's 77 x 33, so whoever draws next must set their own.
    EXPECT_EQ(framebuffer, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 77, 33}));
    EXPECT_EQ(Engine().GetDPI(), glm::ivec2(72, 72));
    EXPECT_EQ(Engine().GetBatch()->GetTargetSize(), glm::ivec2(77, 33));
    EXPECT_EQ(Engine().GetBatch()->GetVertexCount(), 0) << "the label was flushed";
}

TEST_F(LabelTextureFactoryTest, InvalidTextReachesTheCallerWithTheFramebufferRestored)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The exception leaves
    // in the middle of a request, and a framebuffer left bound would catch the caller's later
    // drawing.
    EXPECT_THROW(Label("\xC3\x28"), utf8::invalid_utf8);
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_FALSE(m_factory->IsCached("\xC3\x28"));
}

} // namespace
