/*
 * Checks SB::FBO and SB::FloatFBO against a real OpenGL context by asking the driver what was made
 * instead of relying on the objects' own answers. Small helpers query attachments, texture levels
 * and status by name, so that looking at an object does not disturb the bindings under test. Much
 * of the work is comparing a Bindings snapshot from before a call with one from after it, since
 * the callers' framebuffers and viewport have to survive resizing. Pixel checks clear a
 * framebuffer and read its texture back. Bindings, viewport and clear colour are context state, so
 * the order of calls within a test matters.
 */
#include "support/GLContextFixture.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Texture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;

namespace {

using RGBA = std::array<uint8_t, 4>;

// Draw and read framebuffers are kept apart because OpenGL binds them separately, and code that
// restores both from one value would go unnoticed otherwise. The viewport is x, y, width, height.
struct Bindings {
    GLint draw = 0;
    GLint read = 0;
    std::array<GLint, 4> viewport{};
};

// Only queries the context, so it can be called between two steps without changing what the second
// one sees.
Bindings CurrentBindings()
{
    Bindings b;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &b.draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &b.read);
    glGetIntegerv(GL_VIEWPORT, b.viewport.data());
    return b;
}

// Leaves the default framebuffer bound, and the viewport and clear colour changed. A test that
// compares viewports therefore has to set its own after calling this.
void ClearFramebuffer(SB::FBO& fbo, float r, float g, float b, float a)
{
    int width = 0, height = 0;
    fbo.GetSize(width, height);
    fbo.Bind();
    glViewport(0, 0, width, height);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    fbo.Unbind();
}

// The stored bytes of level 0 of a 2-D texture, four per texel.
std::vector<uint8_t> TextureBytes(const SB::Texture& texture, int width, int height)
{
    // Widened to size_t before multiplying, so the product is not computed in int.
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    // Rows follow each other without padding, which makes the image exactly as long as the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads by texture name, so no binding changes. For an sRGB texture the bytes come back as
    // stored, still encoded, and this is what the encoding test relies on.
    glGetTextureImage(texture.GetId(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes.size()),
                      bytes.data());
    return bytes;
}

// Every texel equal to `expected`, each channel within `tolerance`.
::testing::AssertionResult AllTexels(const std::vector<uint8_t>& bytes, RGBA expected, int tolerance = 0)
{
    // Stops at the first difference and names it: with i = 4 and c = 2 it is texel 1, channel 2.
    // An empty vector counts as a match.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        for (int c = 0; c < 4; ++c) {
            if (std::abs(int(bytes[i + c]) - int(expected[c])) > tolerance)
                return ::testing::AssertionFailure()
                       << "texel " << i / 4 << " channel " << c << " is " << int(bytes[i + c]) << ", expected "
                       << int(expected[c]);
        }
    }
    return ::testing::AssertionSuccess();
}

// The standard sRGB curve, linear near black and a power above that, scaled to a byte. For 0.5 the
// curve gives about 0.7354, times 255 is 187.5, rounded to 188. Such a value lies so near a
// rounding limit that a driver may well store 187, hence the tolerance where this is used.
uint8_t SRGBEncode(float linear)
{
    const float encoded =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

// Asks by name about level 0, without binding the texture; this also works for multisample
// textures, which have no other level.
GLint TextureLevelParameter(GLuint texture, GLenum parameter)
{
    GLint value = 0;
    glGetTextureLevelParameteriv(texture, 0, parameter, &value);
    return value;
}

// Takes the framebuffer's name, so neither the draw nor the read binding moves.
GLint AttachmentParameter(GLuint framebuffer, GLenum attachment, GLenum parameter)
{
    GLint value = 0;
    glGetNamedFramebufferAttachmentParameteriv(framebuffer, attachment, parameter, &value);
    return value;
}

// Needs an initialised object: before Init the name is -1, which the cast would turn into a huge
// number.
GLenum Status(const SB::FBO& fbo)
{
    return glCheckNamedFramebufferStatus(static_cast<GLuint>(fbo.GetName()), GL_FRAMEBUFFER);
}

// Counts log pieces that contain the text; a piece that holds it twice still counts once.
int CountOf(const std::vector<std::string>& pieces, const std::string& needle)
{
    return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), [&](const std::string& piece) {
        return piece.find(needle) != std::string::npos;
    }));
}

// Sixteen samples, or fewer if the driver's limits demand it. Colour and depth limits both enter
// because the textures of one framebuffer have to agree in their sample count. Limits of 8, 8 and
// 4 give 4; limits of 32 throughout give 16.
GLint ExpectedSamples()
{
    GLint maxSamples = 0, maxColor = 0, maxDepth = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxColor);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &maxDepth);
    return std::min({16, maxSamples, maxColor, maxDepth});
}

} // namespace

class FBOTest : public GLTest {};

TEST_F(FBOTest, NewFramebufferHoldsNothing)
{
    SB::FBO fbo;
    // Starting from -1 shows that GetSize writes zeros and does not just leave its arguments
    // alone.
    int width = -1, height = -1;
    fbo.GetSize(width, height);
    // The name cannot be 0 here, since 0 is the default framebuffer in OpenGL.
    EXPECT_EQ(fbo.GetName(), -1);
    EXPECT_EQ(fbo.GetTexture(), nullptr);
    EXPECT_EQ(fbo.GetDepthTexture(), nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(FBOTest, SRGBFramebufferOf256IsComplete)
{
    SB::FBO fbo;
    // After the size come depth, linear filtering, alpha and sRGB, in this order. The result is 0
    // on success and -1 when the framebuffer is incomplete.
    ASSERT_EQ(fbo.Init(256, 256, true, true, true, true), 0);
    ASSERT_GT(fbo.GetName(), 0);
    EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(CurrentBindings().draw, 0) << "a complete Init leaves the default framebuffer bound";

    const GLuint name = static_cast<GLuint>(fbo.GetName());
    ASSERT_NE(fbo.GetTexture(), nullptr);
    ASSERT_NE(fbo.GetDepthTexture(), nullptr);
    // Complete does not say whose textures are attached, so the attached names are compared with
    // those of the textures the object hands out.
    EXPECT_EQ(AttachmentParameter(name, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              static_cast<GLint>(fbo.GetTexture()->GetId()));
    EXPECT_EQ(AttachmentParameter(name, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING), GL_SRGB);
    EXPECT_EQ(AttachmentParameter(name, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              static_cast<GLint>(fbo.GetDepthTexture()->GetId()));
    EXPECT_EQ(TextureLevelParameter(fbo.GetTexture()->GetId(), GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(TextureLevelParameter(fbo.GetTexture()->GetId(), GL_TEXTURE_HEIGHT), 256);
    EXPECT_EQ(TextureLevelParameter(fbo.GetDepthTexture()->GetId(), GL_TEXTURE_WIDTH), 256);
}

TEST_F(FBOTest, ColourFormatAndFilterFollowTheOptions)
{
    // The four rows cover each pairing of alpha and sRGB, which together choose the format.
    // Filtering differs between rows with the same alpha, so a mix-up of the arguments shows.
    const struct {
        bool alpha, sRGB, linear;
        GLint internalFormat;
    } cases[] = {
        {true, false, true, GL_RGBA8},
        {true, true, false, GL_SRGB8_ALPHA8},
        {false, false, false, GL_RGB8},
        {false, true, true, GL_SRGB8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " sRGB " << c.sRGB << " linear " << c.linear);
        SB::FBO fbo;
        ASSERT_EQ(fbo.Init(16, 8, false, c.linear, c.alpha, c.sRGB), 0);
        const GLuint texture = fbo.GetTexture()->GetId();
        EXPECT_EQ(TextureLevelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
        GLint value = 0;
        glGetTextureParameteriv(texture, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, c.linear ? GL_LINEAR : GL_NEAREST);
        glGetTextureParameteriv(texture, GL_TEXTURE_MAG_FILTER, &value);
        EXPECT_EQ(value, c.linear ? GL_LINEAR : GL_NEAREST);
        glGetTextureParameteriv(texture, GL_TEXTURE_WRAP_S, &value);
        EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
        glGetTextureParameteriv(texture, GL_TEXTURE_WRAP_T, &value);
        EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    }
}

// Written with sRGB conversion on: the linear target stores the clear colour
// itself, the sRGB target its encoding.
TEST_F(FBOTest, ClearColourReadsBackExactlyOrSRGBEncoded)
{
    SB::FBO linear, srgb;
    ASSERT_EQ(linear.Init(32, 32, false, false, true, false), 0);
    ASSERT_EQ(srgb.Init(32, 32, false, false, true, true), 0);

    // This switch affects only sRGB attachments, so one setting serves both targets: the linear
    // one must ignore it. It is context state and is turned off again before the checks.
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Multiples of 1/255 fall exactly on byte values, so this comparison needs no tolerance.
    ClearFramebuffer(linear, 51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 1.0f);
    const float r = 0.5f, g = 0.2f, b = 0.8f, a = 0.25f;
    ClearFramebuffer(srgb, r, g, b, a);
    glDisable(GL_FRAMEBUFFER_SRGB);

    EXPECT_TRUE(AllTexels(TextureBytes(*linear.GetTexture(), 32, 32), {51, 102, 153, 255}));
    // One step of tolerance for the driver's rounding of the encoding; alpha is never encoded.
    EXPECT_TRUE(AllTexels(TextureBytes(*srgb.GetTexture(), 32, 32),
                          {SRGBEncode(r), SRGBEncode(g), SRGBEncode(b), static_cast<uint8_t>(std::lround(a * 255))},
                          1));
}

TEST_F(FBOTest, DepthTextureOnlyWhenAskedFor)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(64, 64, false, true, true, false), 0);
    EXPECT_EQ(fbo.GetDepthTexture(), nullptr);
    EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(fbo.GetName()), GL_DEPTH_ATTACHMENT,
                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
              GL_NONE);

    // Holding the colour texture and the name lets the second Init be compared with the first: it
    // has to add depth to the existing framebuffer, not start over.
    const auto colour = fbo.GetTexture();
    const int32_t name = fbo.GetName();
    ASSERT_EQ(fbo.Init(64, 64, true, true, true, false), 0);
    ASSERT_NE(fbo.GetDepthTexture(), nullptr);
    EXPECT_EQ(fbo.GetTexture(), colour) << "a second Init reuses the colour texture";
    EXPECT_EQ(fbo.GetName(), name) << "a second Init reuses the framebuffer";
    EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(name), GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              static_cast<GLint>(fbo.GetDepthTexture()->GetId()));
    // A size above zero shows that the texture has a depth format, whichever precision was chosen.
    EXPECT_EQ(TextureLevelParameter(fbo.GetDepthTexture()->GetId(), GL_TEXTURE_DEPTH_SIZE) > 0, true);
}

TEST_F(FBOTest, ResizeToTheSameSizeKeepsEverything)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(32, 16, false, false, true, false), 0);
    // Serves as a marker. Specifying the storage again would leave its contents undefined, so
    // finding this colour afterwards shows that Resize returned early.
    ClearFramebuffer(fbo, 1.0f, 0.0f, 1.0f, 1.0f);
    // Set after the clear, which changes the viewport itself. Unusual numbers make sure that a
    // viewport reset to the framebuffer's size would be noticed.
    glViewport(1, 2, 3, 4);
    // Only the read side is bound, so draw and read differ when the snapshot is taken.
    fbo.BindForReading();
    const Bindings before = CurrentBindings();

    fbo.Resize(32, 16);

    const Bindings after = CurrentBindings();
    EXPECT_EQ(after.draw, before.draw);
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(after.viewport, before.viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(AllTexels(TextureBytes(*fbo.GetTexture(), 32, 16), {255, 0, 255, 255}))
        << "the storage must not have been specified again";
}

TEST_F(FBOTest, ResizeRestoresTheCallersBindingsAndViewport)
{
    struct Case {
        const char* name;
        bool multisample;
    };
    for (const Case c : {Case{"plain", false}, Case{"multisample", true}}) {
        SCOPED_TRACE(c.name);
        SB::FBO fbo, drawTarget, readTarget;
        ASSERT_EQ(c.multisample ? fbo.InitMultisample(64, 64, true, true, true, true)
                                : fbo.Init(64, 64, true, true, true, true),
                  0);
        ASSERT_EQ(drawTarget.Init(8, 8, false, false, true, false), 0);
        ASSERT_EQ(readTarget.Init(8, 8, false, false, true, false), 0);
        // Two different targets, neither of them the framebuffer being resized, so restoring has
        // to handle each binding by itself.
        drawTarget.BindForDrawing();
        readTarget.BindForReading();
        glViewport(3, 4, 50, 60);
        const Bindings before = CurrentBindings();

        if (c.multisample)
            fbo.ResizeMultisample(128, 32);
        else
            fbo.Resize(128, 32);

        const Bindings after = CurrentBindings();
        EXPECT_EQ(after.draw, before.draw);
        EXPECT_EQ(after.read, before.read);
        EXPECT_EQ(after.viewport, before.viewport);
        int width = 0, height = 0;
        fbo.GetSize(width, height);
        EXPECT_EQ(width, 128);
        EXPECT_EQ(height, 32);
        EXPECT_EQ(TextureLevelParameter(fbo.GetTexture()->GetId(), GL_TEXTURE_WIDTH), 128);
        EXPECT_EQ(TextureLevelParameter(fbo.GetDepthTexture()->GetId(), GL_TEXTURE_HEIGHT), 32);
        // Resize takes only a size; the sRGB choice has to come from what the first Init was
        // given.
        EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(fbo.GetName()), GL_COLOR_ATTACHMENT0,
                                      GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING),
                  GL_SRGB)
            << "the stored options are used again";
        EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // The targets are destroyed at the end of this pass, so the default framebuffer is bound
        // first.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// Made a part a call (colour, depth, attaching), a framebuffer is the one
// Init makes: complete, of the size and options, the caller's bindings and
// viewport kept after every part.
TEST_F(FBOTest, InitInPartsMakesWhatInitMakes)
{
    struct Case {
        const char* name;
        bool withDepth;
        bool multisample;
        int parts;
    };
    for (const Case c : {Case{"colour and depth", true, false, 3}, Case{"colour only", false, false, 2},
                         Case{"multisampled", true, true, 3}}) {
        SCOPED_TRACE(c.name);
        SB::FBO fbo, drawTarget;
        ASSERT_EQ(drawTarget.Init(8, 8, false, false, true, false), 0);
        drawTarget.BindForDrawing();
        glViewport(3, 4, 50, 60);
        const Bindings before = CurrentBindings();
        std::vector<int> results;
        // The caller goes on while the result is positive and stops at 0, or at a negative result.
        // The limit of six ends the loop if the work never reports that it is done.
        for (int part = 0; part < 6 && (results.empty() || results.back() > 0); ++part) {
            results.push_back(fbo.InitInParts(part, 96, 40, c.withDepth, false, true, true, c.multisample));
            const Bindings after = CurrentBindings();
            EXPECT_EQ(after.draw, before.draw) << "part " << part;
            EXPECT_EQ(after.read, before.read) << "part " << part;
            EXPECT_EQ(after.viewport, before.viewport) << "part " << part;
        }
        // One entry for each part, 1 while more remains and 0 for the last: three parts give {1,
        // 1, 0}. Without depth there is one part less, not an idle call.
        std::vector<int> expected(static_cast<size_t>(c.parts), 1);
        expected.back() = 0;
        EXPECT_EQ(results, expected);
        EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_EQ(fbo.GetDepthTexture() != nullptr, c.withDepth);
        const GLuint name = static_cast<GLuint>(fbo.GetName());
        EXPECT_EQ(AttachmentParameter(name, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                  static_cast<GLint>(fbo.GetTexture()->GetId()));
        EXPECT_EQ(AttachmentParameter(name, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING), GL_SRGB);
        if (c.withDepth) {
            EXPECT_EQ(AttachmentParameter(name, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                      static_cast<GLint>(fbo.GetDepthTexture()->GetId()));
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The pixel check is for plain textures only, because glGetTextureImage does not accept
        // multisample ones.
        if (!c.multisample) {
            int width = 0, height = 0;
            fbo.GetSize(width, height);
            EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(96, 40));
            EXPECT_EQ(TextureLevelParameter(fbo.GetTexture()->GetId(), GL_TEXTURE_WIDTH), 96);
            ClearFramebuffer(fbo, 1.0f, 0.0f, 1.0f, 1.0f);
            EXPECT_TRUE(AllTexels(TextureBytes(*fbo.GetTexture(), 96, 40), {255, 0, 255, 255}));
        }
    }
}

TEST_F(FBOTest, RecreateMakesNewTexturesAndKeepsTheCallersState)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(32, 32, true, false, true, false), 0);
    // These shared pointers do two things: they keep the old textures alive for the check below,
    // and they keep the old addresses in use, so a new texture object cannot land on one and look
    // like the old.
    const auto oldColour = fbo.GetTexture();
    const auto oldDepth = fbo.GetDepthTexture();
    // The framebuffer itself is bound this time, so Recreate has to bring back a binding to the
    // very object it rebuilds.
    fbo.Bind();
    glViewport(0, 0, 7, 9);

    fbo.Recreate(false);

    EXPECT_NE(fbo.GetTexture(), oldColour);
    EXPECT_NE(fbo.GetDepthTexture(), oldDepth);
    ASSERT_NE(fbo.GetDepthTexture(), nullptr);
    EXPECT_TRUE(glIsTexture(oldColour->GetId())) << "a texture the caller still holds stays valid";
    EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    const Bindings after = CurrentBindings();
    // Compared with the name after the call, so the check holds whether or not Recreate gave the
    // framebuffer a new one.
    EXPECT_EQ(after.draw, fbo.GetName()) << "the framebuffer that was bound is bound again";
    EXPECT_EQ(after.read, fbo.GetName());
    EXPECT_EQ(after.viewport, (std::array<GLint, 4>{0, 0, 7, 9}));
    fbo.Unbind();

    // The argument chooses multisampling, so a plain framebuffer becomes a multisampled one with
    // its other options kept.
    fbo.Recreate(true);
    EXPECT_EQ(TextureLevelParameter(fbo.GetTexture()->GetId(), GL_TEXTURE_SAMPLES), ExpectedSamples());
    EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(FBOTest, MultisampleUsesTheDriversLimitAndSaysSoOnce)
{
    LogCapture log;
    SB::FBO a, b;
    ASSERT_EQ(a.InitMultisample(64, 64, true, true, true, false), 0);
    ASSERT_EQ(b.InitMultisample(32, 32, false, true, false, true), 0);

    const GLint expected = ExpectedSamples();
    EXPECT_EQ(TextureLevelParameter(a.GetTexture()->GetId(), GL_TEXTURE_SAMPLES), expected);
    EXPECT_EQ(TextureLevelParameter(a.GetDepthTexture()->GetId(), GL_TEXTURE_SAMPLES), expected);
    EXPECT_EQ(TextureLevelParameter(b.GetTexture()->GetId(), GL_TEXTURE_SAMPLES), expected);
    // No alpha together with sRGB gives the three-channel format, just as for a plain framebuffer.
    EXPECT_EQ(TextureLevelParameter(b.GetTexture()->GetId(), GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8);
    EXPECT_EQ(Status(a), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(Status(b), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Two framebuffers were made, yet at most one notice may appear. None at all is accepted too,
    // so the test does not depend on whether something logged it earlier in the same process.
    EXPECT_LE(CountOf(log.Pieces(), "samples, the most this OpenGL driver offers"), 1);
    // When the driver offers all sixteen samples nothing was reduced, and there must be no notice.
    if (expected == 16) {
        EXPECT_EQ(CountOf(log.Pieces(), "samples, the most this OpenGL driver offers"), 0);
    }
}

// Multisampled framebuffers attach only their own textures: nothing is added
// to the framebuffer bound at the call, and no renderbuffer is left behind.
TEST_F(FBOTest, MultisampleTouchesNoOtherFramebufferAndLeaksNoRenderbuffer)
{
    SB::FBO bystander, msaa;
    ASSERT_EQ(bystander.Init(16, 16, false, false, true, false), 0);
    // With the bystander bound, anything attached through the current binding instead of the new
    // framebuffer would end up on it and be found below.
    bystander.Bind();
    ASSERT_EQ(msaa.InitMultisample(16, 16, false, false, true, false), 0);
    msaa.ResizeMultisample(32, 32);
    // Bound once more, so that Recreate gets the same check as the first Init.
    bystander.Bind();
    msaa.Recreate(true);

    for (GLenum attachment : {GLenum(GL_DEPTH_ATTACHMENT), GLenum(GL_STENCIL_ATTACHMENT)}) {
        EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(bystander.GetName()), attachment,
                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  GL_NONE);
        EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(msaa.GetName()), attachment,
                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  GL_NONE);
    }
    // glIsRenderbuffer is true once a name has been bound, so this finds renderbuffers that were
    // created and not deleted, within the low names it looks at.
    for (GLuint name = 1; name < 256; ++name)
        EXPECT_FALSE(glIsRenderbuffer(name)) << "renderbuffer " << name;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(FBOTest, MultisampleResolvesToTheClearColour)
{
    SB::FBO msaa, resolved;
    ASSERT_EQ(msaa.InitMultisample(16, 16, true, false, true, false), 0);
    ASSERT_EQ(resolved.Init(16, 16, false, false, true, false), 0);
    ClearFramebuffer(msaa, 0.0f, 102 / 255.0f, 1.0f, 1.0f);
    msaa.BindForReading();
    resolved.BindForDrawing();
    // The samples cannot be read back directly, so the blit averages them into a plain framebuffer
    // of the same size. Equal rectangles are required when one side is multisampled.
    glBlitFramebuffer(0, 0, 16, 16, 0, 0, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(AllTexels(TextureBytes(*resolved.GetTexture(), 16, 16), {0, 102, 255, 255}));
}

TEST_F(FBOTest, IncompleteFramebufferIsReportedAndLeftBound)
{
    struct Case {
        const char* name;
        bool multisample;
    };
    for (const Case c : {Case{"plain", false}, Case{"multisample", true}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SB::FBO fbo;
        // Zero-sized images cannot be attachments.
        const int result = c.multisample ? fbo.InitMultisample(0, 0, false, false, true, false)
                                         : fbo.Init(0, 0, false, false, true, false);
        EXPECT_EQ(result, -1);
        // The sample-count notice may come first.
        const auto pieces = log.Pieces();
        // The log arrives in pieces, and the status name is one of its own. Searching for it
        // allows other messages before it.
        const auto status = std::find(pieces.begin(), pieces.end(), "INCOMPLETE_ATTACHMENT");
        ASSERT_NE(status, pieces.end()) << log.Text();
        // Guards the indexing below: status[-1] needs a piece before it, and status[2] needs at
        // least three from it onwards.
        ASSERT_TRUE(status != pieces.begin() && pieces.end() - status >= 3) << log.Text();
        EXPECT_EQ(status[-1], "E: ");
        EXPECT_EQ(status[1], "\n");
        EXPECT_EQ(status[2].rfind("File:", 0), 0u) << status[2];
        // In contrast to a successful Init, the failed framebuffer stays bound, so the caller has
        // to unbind it.
        EXPECT_EQ(CurrentBindings().draw, fbo.GetName());
        fbo.Unbind();
    }
}

TEST_F(FBOTest, BindOperationsUseTheirTargets)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(8, 8, false, false, true, false), 0);
    const GLint name = fbo.GetName();

    fbo.Bind();
    EXPECT_EQ(CurrentBindings().draw, name);
    EXPECT_EQ(CurrentBindings().read, name);
    fbo.Unbind();
    EXPECT_EQ(CurrentBindings().draw, 0);
    EXPECT_EQ(CurrentBindings().read, 0);
    // Starting from nothing bound, each of the two calls must change its own side and leave the
    // other at 0.
    fbo.BindForReading();
    EXPECT_EQ(CurrentBindings().draw, 0);
    EXPECT_EQ(CurrentBindings().read, name);
    fbo.Unbind();
    fbo.BindForDrawing();
    EXPECT_EQ(CurrentBindings().draw, name);
    EXPECT_EQ(CurrentBindings().read, 0);
    fbo.Unbind();

    fbo.BindColorTexture(2);
    GLint bound = 0;
    // The binding query answers for the active texture unit, so unit 2 is selected first,
    // whichever unit BindColorTexture left active.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(fbo.GetTexture()->GetId()));
    fbo.GetTexture()->Unbind();
}

TEST_F(FBOTest, AttachColorTextureReplacesTheColourTarget)
{
    SB::FBO fbo;
    ASSERT_EQ(fbo.Init(8, 8, false, false, true, false), 0);
    auto texture = SB::Texture::Create();
    texture->Bind(0);
    // The texture needs storage before it is attached; without an image the framebuffer would be
    // incomplete.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture->Unbind();

    fbo.AttachColorTexture(texture);

    EXPECT_EQ(fbo.GetTexture(), texture);
    EXPECT_EQ(AttachmentParameter(static_cast<GLuint>(fbo.GetName()), GL_COLOR_ATTACHMENT0,
                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              static_cast<GLint>(texture->GetId()));
    EXPECT_EQ(CurrentBindings().draw, 0);
    // Clearing through the framebuffer and reading the caller's texture shows that drawing really
    // goes there, not just that the name was recorded.
    ClearFramebuffer(fbo, 0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_TRUE(AllTexels(TextureBytes(*texture, 8, 8), {0, 255, 0, 255}));
}

TEST_F(FBOTest, DestructionDeletesTheFramebufferButNotSharedTextures)
{
    GLuint name = 0;
    // Outlives the inner block. The framebuffer name belongs to the object alone and goes with it,
    // while the texture lives as long as one shared pointer holds it.
    std::shared_ptr<SB::Texture> colour;
    {
        SB::FBO fbo;
        ASSERT_EQ(fbo.Init(8, 8, true, false, true, false), 0);
        name = static_cast<GLuint>(fbo.GetName());
        colour = fbo.GetTexture();
        ASSERT_TRUE(glIsFramebuffer(name));
    }
    EXPECT_FALSE(glIsFramebuffer(name));
    EXPECT_TRUE(glIsTexture(colour->GetId()));
}

TEST_F(FBOTest, MovedFramebufferChangesOwner)
{
    SB::FBO source;
    ASSERT_EQ(source.Init(8, 8, false, false, true, false), 0);
    const GLuint name = static_cast<GLuint>(source.GetName());
    const auto colour = source.GetTexture();

    SB::FBO target(std::move(source));
    // Using the source after the move is deliberate: it has to look like a new object, because its
    // destructor still runs and must find nothing to delete.
    EXPECT_EQ(source.GetName(), -1);
    EXPECT_EQ(source.GetTexture(), nullptr);
    EXPECT_EQ(target.GetName(), static_cast<int32_t>(name));
    EXPECT_EQ(target.GetTexture(), colour);
    { SB::FBO discard(std::move(source)); }
    EXPECT_TRUE(glIsFramebuffer(name)) << "the moved-from object must not delete the framebuffer";

    SB::FBO other;
    ASSERT_EQ(other.Init(4, 4, false, false, true, false), 0);
    const GLuint otherName = static_cast<GLuint>(other.GetName());
    // The target of the assignment already owns a framebuffer, which has to be freed here, as its
    // name is lost once the new one is taken over.
    other = std::move(target);
    EXPECT_FALSE(glIsFramebuffer(otherName)) << "assignment frees the framebuffer it replaces";
    EXPECT_EQ(other.GetName(), static_cast<int32_t>(name));
}

class FloatFBOTest : public GLTest {};

TEST_F(FloatFBOTest, HoldsFullFloatValues)
{
    SB::FloatFBO fbo;
    // Takes only a size: the format is a single 32-bit float channel with linear filtering, as
    // checked below.
    ASSERT_EQ(fbo.Init(8, 4), 0);
    int width = 0, height = 0;
    fbo.GetSize(width, height);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(fbo.GetTexture(), nullptr) << "the float target does not use the base's textures";
    EXPECT_EQ(CurrentBindings().draw, 0);

    // Far above 1, so a normalised format would clamp it. A full float channel keeps the same
    // bits, which is why the comparison is exact.
    const float value = 12345.678f;
    fbo.Bind();
    glViewport(0, 0, 8, 4);
    glClearColor(value, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<float> pixels(8 * 4, 0.0f);
    glReadPixels(0, 0, 8, 4, GL_RED, GL_FLOAT, pixels.data());
    fbo.Unbind();
    for (float p : pixels)
        EXPECT_EQ(p, value);

    // The query after this call does not select a unit, so it relies on BindTexture leaving unit 5
    // active; the final unbind acts on that unit too.
    fbo.BindTexture(5);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    ASSERT_NE(bound, 0);
    EXPECT_EQ(TextureLevelParameter(static_cast<GLuint>(bound), GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    GLint filter = 0;
    glGetTextureParameteriv(static_cast<GLuint>(bound), GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(FloatFBOTest, ResizeRebuildsAndKeepsTheCallersState)
{
    SB::FloatFBO fbo, bystander;
    ASSERT_EQ(fbo.Init(8, 8), 0);
    ASSERT_EQ(bystander.Init(2, 2), 0);
    // GetTexture gives null for this class, so the texture's name is fetched by binding it and
    // asking the context.
    fbo.BindTexture(0);
    GLint oldTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Bound itself: the binding follows the rebuilt framebuffer.
    fbo.BindForDrawing();
    // The read side belongs to another framebuffer, so the resize has to follow its own binding on
    // one side and restore a foreign one on the other.
    bystander.BindForReading();
    glViewport(1, 1, 5, 5);
    fbo.Resize(16, 2);
    Bindings after = CurrentBindings();
    EXPECT_EQ(after.draw, fbo.GetName());
    EXPECT_EQ(after.read, bystander.GetName());
    EXPECT_EQ(after.viewport, (std::array<GLint, 4>{1, 1, 5, 5}));
    // glIsTexture would be true again if the new texture had taken over the old name, so the check
    // also relies on the two names being different.
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(oldTexture))) << "the old float texture is deleted";

    fbo.BindTexture(0);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    EXPECT_EQ(TextureLevelParameter(static_cast<GLuint>(texture), GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(TextureLevelParameter(static_cast<GLuint>(texture), GL_TEXTURE_HEIGHT), 2);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(Status(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(FloatFBOTest, FailureIsLoggedAndDestructionFreesEverything)
{
    {
        LogCapture log;
        SB::FloatFBO empty;
        // Failure is 1 here, not the -1 of SB::FBO, so callers should compare with 0 and not test
        // for a negative result.
        EXPECT_EQ(empty.Init(0, 0), 1);
        EXPECT_TRUE(log.Contains("FAILED to init float point buffer")) << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << log.Text();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    GLuint framebuffer = 0;
    GLint texture = 0;
    {
        SB::FloatFBO fbo;
        ASSERT_EQ(fbo.Init(4, 4), 0);
        framebuffer = static_cast<GLuint>(fbo.GetName());
        fbo.BindTexture(0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    // The float texture is not shared with anyone, so it goes with its framebuffer, unlike the
    // textures of SB::FBO.
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(texture)));
}
