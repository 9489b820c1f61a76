/*
 * Checks what texture operations leave behind in GL: names, unit bindings, storage formats,
 * filters and pixels. Where the effect lies in GL, a test acts through the texture class and then
 * queries GL or reads the pixels back, so the class's own records are not taken at their word.
 * Unit and binding state is shared by the whole context, so the tests bind before a query, unbind
 * after it, and probe other units through a helper that puts the active unit back.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Texture.h"
#include "foundation/Raster.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

using LumivoxTest::GLTest;

namespace {

// GL answers a binding query for the active unit only, so the unit is switched for the query and
// then restored. GL_ACTIVE_TEXTURE returns the enum (GL_TEXTURE3 for unit 3), not an index, so it
// goes back unchanged.
GLint BindingOnUnit(int unit, GLenum bindingQuery)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(bindingQuery, &name);
    glActiveTexture(static_cast<GLenum>(active));
    return name;
}

} // namespace

class TextureTest : public GLTest {};

TEST_F(TextureTest, CreateGivesAFresh2DTextureName)
{
    auto a = SB::Texture::Create();
    auto b = SB::Texture::Create();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->GetId(), SB::Texture::kNoName);
    // Name 0 is GL's default texture, never one that was generated.
    EXPECT_NE(a->GetId(), 0u);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_FALSE(a->IsCube());
    EXPECT_EQ(a->GetUnit(), 0);
    // Not read from a file: no recorded format, size or levels.
    EXPECT_EQ(a->GetPixelFormat(), 0u);
    EXPECT_EQ(a->GetPixelFormatHigh(), 0u);
    EXPECT_EQ(a->GetWidth(), 0u);
    EXPECT_EQ(a->GetHeight(), 0u);
    EXPECT_EQ(a->GetMipCount(), 0u);
}

// Bind records the unit; Unbind goes back to that unit whichever is active.
TEST_F(TextureTest, UnbindActsOnTheUnitOfTheLastBind)
{
    enum class Target { Plain, Volume, Multisample };
    struct Case {
        const char* name;
        bool cube;
        Target target;
        GLenum binding;
    };
    const Case cases[] = {
        {"2-D", false, Target::Plain, GL_TEXTURE_BINDING_2D},
        {"cube map", true, Target::Plain, GL_TEXTURE_BINDING_CUBE_MAP},
        {"3-D", false, Target::Volume, GL_TEXTURE_BINDING_3D},
        {"multisample", false, Target::Multisample, GL_TEXTURE_BINDING_2D_MULTISAMPLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = SB::Texture::Create();
        // Set before the first bind: a GL name takes its target from that bind and cannot move to
        // another one. For the same reason each case makes a new texture.
        texture->SetCube(c.cube);
        if (c.target == Target::Multisample)
            texture->BindMultisample(3);
        else if (c.target == Target::Volume)
            texture->Bind3D(3);
        else
            texture->Bind(3);
        EXPECT_EQ(texture->GetUnit(), 3);
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE3);
        EXPECT_EQ(BindingOnUnit(3, c.binding), static_cast<GLint>(texture->GetId()));

        // Makes another unit active, so that an unbind acting on the active unit would leave unit
        // 3 bound and fail below. The checks also fix that unbinding leaves unit 3 active instead
        // of returning to unit 0.
        glActiveTexture(GL_TEXTURE0);
        if (c.target == Target::Multisample)
            texture->UnbindMultisample();
        else if (c.target == Target::Volume)
            texture->Unbind3D();
        else
            texture->Unbind();
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE3);
        EXPECT_EQ(BindingOnUnit(3, c.binding), 0);
    }
}

TEST_F(TextureTest, LastReferenceDeletesTheGLTexture)
{
    auto texture = SB::Texture::Create();
    // A generated name counts as a texture for glIsTexture only once it has been bound, so without
    // this bind the checks below would see false from the start.
    texture->Bind(0);
    texture->Unbind();
    // Copied out, because the name is still queried after the last owner is gone.
    const GLuint name = texture->GetId();
    ASSERT_TRUE(glIsTexture(name));

    auto sharer = texture;
    texture.reset();
    EXPECT_TRUE(glIsTexture(name)) << "a texture still shared must stay alive";
    sharer.reset();
    EXPECT_FALSE(glIsTexture(name));
}

// Odd widths: rows are packed, so a padded read would shift every row.
TEST_F(TextureTest, UploadR8TakesPackedRowsOfOneByte)
{
    auto texture = SB::Texture::Create();
    const int width = 5, height = 3;
    // Fifteen distinct values from 1 to 141. With rows aligned to 4 bytes GL would step 8 bytes
    // per row and start the second row at index 8 instead of 5.
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(10 * i + 1);
    texture->UploadR8(2, {width, height}, pixels.data(), true);
    EXPECT_EQ(BindingOnUnit(2, GL_TEXTURE_BINDING_2D), 0);
    GLint alignment = 0;
    // 4 is GL's default. The setting belongs to the context, so an upload that left it at 1 would
    // make later uploads with padded rows read from the wrong places.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);

    texture->Bind(0);
    GLint format = 0, filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    texture->Unbind();
    EXPECT_EQ(format, GL_R8);
    EXPECT_EQ(filter, GL_LINEAR);

    std::vector<uint8_t> rgba(width * height * 4);
    texture->ReadRGBA8(0, rgba.data());
    // The readback has four bytes per pixel; the grey value is in the red one, so pixel 2 is
    // compared at byte 8.
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(rgba[4 * i], pixels[i]) << i;
}

// A raster reaches the texture with its own sample type: 16-bit samples
// stay 16-bit (a 16-bit slide passed as bytes would show each sample's two
// bytes as two pixels), and every kind reads back as it went up.
TEST_F(TextureTest, UploadRasterKeepsTheRastersSampleType)
{
    struct Case {
        Raster::DataType type;
        GLenum internalFormat;
        GLenum format;
        GLenum sampleType;
    };
    // Only the 8-bit RGB and RGBA kinds are expected in sRGB storage. R32 becomes an integer
    // texture, which GL reads back only through an integer format such as GL_RED_INTEGER.
    const Case cases[] = {
        {Raster::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {Raster::RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
        {Raster::RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {Raster::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
        {Raster::RG16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
        {Raster::RGBA16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
        {Raster::R32, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
        {Raster::RF, GL_R32F, GL_RED, GL_FLOAT},
        {Raster::RGBHF, GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.type));
        // Odd width: the raster's rows are padded to 4 bytes.
        Raster raster = Raster::ConstructEmpty(test.type, {3, 2, 1});
        ASSERT_TRUE(raster.Valid());
        // For example 8 / 4 = 2 for RGBA16 and 4 / 1 = 4 for RF.
        const uint32_t bytesPerSample = Raster::GetBytesPerVoxel(test.type) / Raster::GetChannelCount(test.type);
        for (int y = 0; y < 2; ++y) {
            uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (uint64_t i = 0; i < raster.GetScanLineSize(); ++i) {
                // Small finite values for the float kinds: one nonzero low
                // byte per sample.
                const bool lowByte = i % bytesPerSample == (bytesPerSample == 1 ? 0 : bytesPerSample - 2);
                // One-byte samples are all filled, two-byte ones in byte 0 and four-byte ones in
                // byte 2. The float kinds are then overwritten with 0x3c in the last byte only,
                // which on a little-endian host is 1.0 as a half and 0.0078125 as a float, so no
                // NaN or infinity enters the comparison.
                row[i] = lowByte ? uint8_t(7 + 11 * i + 50 * y) : 0;
                if (test.type == Raster::RF || test.type == Raster::RGBHF)
                    row[i] = i % bytesPerSample == bytesPerSample - 1 ? 0x3c : 0;
            }
        }
        auto texture = SB::Texture::Create();
        ASSERT_TRUE(texture->UploadRaster(raster));

        texture->Bind(0);
        GLint internalFormat = 0, filter = 0, wrapR = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, &wrapR);
        // Zeroed, because the comparison below covers the whole buffer, row padding included.
        std::vector<uint8_t> back(raster.GetDataSize(), 0);
        // Gives the readback the raster's row layout: three RGB8 pixels are 9 bytes and take 12.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, test.format, test.sampleType, back.data());
        texture->Unbind();
        EXPECT_EQ(internalFormat, static_cast<GLint>(test.internalFormat));
        // With one level and GL's default mipmapping filter the texture would be incomplete and
        // could not be sampled properly.
        EXPECT_EQ(filter, GL_NEAREST);
        EXPECT_EQ(wrapR, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(std::memcmp(back.data(), raster.GetData(), back.size()), 0);
        EXPECT_EQ(BindingOnUnit(0, GL_TEXTURE_BINDING_2D), 0);
    }
}

// Uploading again into the same texture: a picture of the same size and
// kind is copied into the storage it has, any other one replaces it; either
// way the texture holds the last picture, at its size and format.
TEST_F(TextureTest, UploadRasterAgainHoldsTheLastPictureAtItsSizeAndFormat)
{
    // The steps are: first upload, same size and kind, new kind at the same size, larger, smaller.
    const struct {
        Raster::DataType type;
        glm::ivec2 size;
        GLenum internalFormat;
        GLenum format;
    } uploads[] = {
        {Raster::RGB8, {3, 2}, GL_SRGB8, GL_RGB},
        {Raster::RGB8, {3, 2}, GL_SRGB8, GL_RGB}, // the same storage
        {Raster::RGBA8, {3, 2}, GL_SRGB8_ALPHA8, GL_RGBA},
        {Raster::RGBA8, {5, 4}, GL_SRGB8_ALPHA8, GL_RGBA},
        {Raster::RGBA8, {2, 1}, GL_SRGB8_ALPHA8, GL_RGBA},
    };
    auto texture = SB::Texture::Create();
    for (size_t n = 0; n < std::size(uploads); ++n) {
        const auto& upload = uploads[n];
        SCOPED_TRACE(n);
        Raster raster = Raster::ConstructEmpty(upload.type, glm::ivec3(upload.size, 1));
        ASSERT_TRUE(raster.Valid());
        // The term 31 * n makes each picture differ from the one before, so a repeat upload that
        // left the old pixels in place would be caught: the first byte is 0 for upload 0 and 31
        // for upload 1.
        for (int y = 0; y < upload.size.y; ++y)
            for (uint64_t i = 0; i < raster.GetScanLineSize(); ++i)
                raster.GetScanLinePtr(y, 0)[i] = uint8_t(31 * n + 5 * i + 17 * y);
        ASSERT_TRUE(texture->UploadRaster(raster));

        texture->Bind(0);
        GLint width = 0, height = 0, internalFormat = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
        std::vector<uint8_t> back(raster.GetDataSize(), 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, upload.format, GL_UNSIGNED_BYTE, back.data());
        texture->Unbind();
        EXPECT_EQ(glm::ivec2(width, height), upload.size);
        EXPECT_EQ(internalFormat, static_cast<GLint>(upload.internalFormat));
        // Row padding aside (rows of 4-byte multiples), every byte is the
        // last picture's.
        const size_t rowBytes = static_cast<size_t>(upload.size.x) * Raster::GetBytesPerVoxel(upload.type);
        // Rounds up to a multiple of 4: an RGB8 row of three pixels has 9 bytes and a stride of
        // 12, while RGBA8 rows already fit.
        const size_t stride = (rowBytes + 3) / 4 * 4;
        for (int y = 0; y < upload.size.y; ++y)
            EXPECT_EQ(std::memcmp(back.data() + y * stride, raster.GetScanLinePtr(y, 0), rowBytes), 0) << "row " << y;
    }
}

TEST_F(TextureTest, UploadRasterRefusesARasterWithoutPixels)
{
    auto texture = SB::Texture::Create();
    // Must exist before the upload to catch its message.
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(texture->UploadRaster(Raster()));
    EXPECT_TRUE(log.Contains("holds no pixels")) << log.Text();
}
