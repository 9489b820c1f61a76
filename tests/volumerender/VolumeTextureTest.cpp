// GPU volume textures: every raster type reaches the GPU in its format with
// its voxel values intact, and uploads leave the GL state as they promise.
#include "support/GLContextFixture.h"

#include "volumerender/VolumeTexture.h"

#include "render/GL.h"
#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using LumivoxTest::GLTest;

namespace {

// Uploads small rasters as 3-D textures, reads them back from the GPU and compares bytes, format,
// swizzle, filters and the GL state left behind. MakeRaster builds each source image together with
// the packed bytes expected from it, and the helper queries act on whatever texture is bound to
// the active unit, so a test binds its texture before asking. A texture starts usable only after
// Reset, which gives it a GL name and a zero-filled placeholder of 4 x 4 x 4 voxels; Unload
// returns to that placeholder. The interpolation setting is shared by the whole program, so the
// fixture sets it before each test.
constexpr GLint kOne[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
// Channels the image lacks must read as 0, alpha included, where GL by itself would supply 1 for
// alpha. A single channel is instead repeated in red, green and blue.
constexpr GLint kTwo[4] = {GL_RED, GL_GREEN, GL_ZERO, GL_ZERO};
constexpr GLint kThree[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ZERO};
constexpr GLint kFour[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};

struct FormatRow {
    // A plain int, so that the table can also hold a number that is no enumerator of
    // Raster::DataType.
    int type;
    GLint internalFormat;
    // How the image is read back. The 32-bit integer types are stored with
    // 16 bits, so they come back as 16-bit values.
    GLenum readFormat;
    // Chosen to match the stored component size, so the read-back returns the stored bits without
    // conversion and the test can compare bytes.
    GLenum readType;
    const GLint* swizzle;
};

// Integer types keep at most 16 bits on the GPU, while float and half-float types keep their full
// width.
constexpr FormatRow kFormatTable[] = {
    {Raster::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, kOne},
    {Raster::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, kOne},
    {Raster::R32, GL_R16, GL_RED, GL_UNSIGNED_SHORT, kOne},
    {Raster::RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, kTwo},
    {Raster::RG16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, kTwo},
    {Raster::RG32, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, kTwo},
    {Raster::RGB8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, kThree},
    {Raster::RGB16, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, kThree},
    {Raster::RGB32, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, kThree},
    {Raster::RGBA8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kFour},
    {Raster::RGBA16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, kFour},
    {Raster::RGBA32, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, kFour},
    {Raster::RF, GL_R32F, GL_RED, GL_FLOAT, kOne},
    {Raster::RGF, GL_RG32F, GL_RG, GL_FLOAT, kTwo},
    {Raster::RGBF, GL_RGB32F, GL_RGB, GL_FLOAT, kThree},
    {Raster::RGBAF, GL_RGBA32F, GL_RGBA, GL_FLOAT, kFour},
    {Raster::RHF, GL_R16F, GL_RED, GL_HALF_FLOAT, kOne},
    {Raster::RGHF, GL_RG16F, GL_RG, GL_HALF_FLOAT, kTwo},
    {Raster::RGBHF, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, kThree},
    {Raster::RGBAHF, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, kFour},
    // Beyond the table: taken as R8.
    {20, GL_R8, GL_RED, GL_UNSIGNED_BYTE, kOne},
};

// Exactly representable half floats (no denormals, no NaN).
constexpr uint16_t kHalves[] = {0x0000, 0x3C00, 0xC000, 0x3800, 0x4200, 0x3555, 0x7BFF, 0xBC00, 0x5640, 0x2E66};

// A raster of the row's type, 3 voxels wide so that narrow types need row
// padding, with a distinct value in every component. `expected` receives the
// tightly packed values as they read back.
Raster MakeRaster(int type, std::vector<uint8_t>& expected)
{
    // A number beyond the enumerators has no layout of its own, so the raster is built as R8 and
    // only relabelled at the end.
    const Raster::DataType storedType = type < 20 ? static_cast<Raster::DataType>(type) : Raster::R8;
    const glm::ivec3 size(3, 2, 2);
    Raster raster = Raster::ConstructEmpty(storedType, size);
    const uint32_t channels = Raster::GetChannelCount(storedType);
    const Raster::ComponentKind kind = Raster::GetComponentKind(storedType);
    // Counts components through the whole image and does not restart per row or slice, so swapped
    // rows or slices change the result.
    uint32_t i = 0;
    expected.clear();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = raster.GetScanLinePtr(y, z, true);
            for (uint32_t c = 0; c < size.x * channels; ++c, ++i) {
                switch (kind) {
                case Raster::KIND_UINT8: {
                    // Wraps modulo 256: i = 7 gives 270, stored as 14. The factor is odd, so
                    // values repeat only after 256 components, and the largest image here has 3 *
                    // 2 * 2 * 4 = 48.
                    const uint8_t v = static_cast<uint8_t>(i * 37 + 11);
                    row[c] = v;
                    expected.push_back(v);
                    break;
                }
                case Raster::KIND_UINT16: {
                    // Wraps modulo 65536 in the same way: i = 16 gives 65591, stored as 55.
                    const uint16_t v = static_cast<uint16_t>(i * 4099 + 7);
                    // Copied bytewise because row is a byte pointer; the expected bytes are then
                    // taken from the raster itself and so have the machine's byte order, as GL
                    // returns them.
                    std::memcpy(row + 2 * c, &v, 2);
                    expected.insert(expected.end(), row + 2 * c, row + 2 * c + 2);
                    break;
                }
                case Raster::KIND_UINT32: {
                    // Multiples of 65537 keep their value exactly in 16 bits.
                    const uint16_t high = static_cast<uint16_t>(i * 4099 + 7);
                    // The factor 65537 puts the same 16 bits in both halves: i = 1 gives 0x100A
                    // and so 0x100A100A. As fractions of their full range the two are equal, since
                    // 2^32 - 1 = 65535 * 65537, and the largest product still fits in 32 bits.
                    const uint32_t v = high * 65537u;
                    std::memcpy(row + 4 * c, &v, 4);
                    const uint8_t* h = reinterpret_cast<const uint8_t*>(&high);
                    // Only two bytes per component are expected, because the texture stores these
                    // types with 16 bits.
                    expected.insert(expected.end(), h, h + 2);
                    break;
                }
                case Raster::KIND_FLOAT: {
                    // Runs from -3 in steps of a quarter, so it is exact in binary and covers
                    // negative values and values above 1, which a normalised format would clamp.
                    const float v = static_cast<float>(i) * 0.25f - 3.0f;
                    std::memcpy(row + 4 * c, &v, 4);
                    expected.insert(expected.end(), row + 4 * c, row + 4 * c + 4);
                    break;
                }
                case Raster::KIND_HALF: {
                    // The index wraps because an image can have up to 48 components, more than the
                    // table has entries.
                    const uint16_t v = kHalves[i % (sizeof(kHalves) / sizeof(kHalves[0]))];
                    std::memcpy(row + 2 * c, &v, 2);
                    expected.insert(expected.end(), row + 2 * c, row + 2 * c + 2);
                    break;
                }
                default:
                    ADD_FAILURE() << "unexpected component kind " << kind;
                }
            }
        }
    if (type >= 20)
        raster.SetDataType(static_cast<Raster::DataType>(type));
    return raster;
}

GLint TexParameter(GLenum name)
{
    // Reads the texture bound to the active unit, so Bind has to come first. The 0 stays if GL
    // rejects the query.
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_3D, name, &value);
    return value;
}

GLint LevelParameter(GLenum name)
{
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, name, &value);
    return value;
}

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Tightly packed level 0 of a bound 3-D texture.
std::vector<uint8_t> ReadBack(GLenum format, GLenum type, size_t bytes)
{
    // The filler differs from 0, so a read that wrote nothing cannot pass for the zero-filled
    // placeholder.
    std::vector<uint8_t> data(bytes, 0xCD);
    const GLint packAlignment = Integer(GL_PACK_ALIGNMENT);
    // Without this, GL would pad each row to the current alignment. At 4, the 3-byte rows of an R8
    // image would spread its 12 bytes over 15 and run past the end of data.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, format, type, data.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return data;
}

class VolumeTextureTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Set before each test, since the linear filters expected after an upload depend on it and
        // a test may have switched it off.
        ConfigManager::SetBoolVariable("interpolateVoxels", true);
    }
};

TEST_F(VolumeTextureTest, EveryRasterTypeUploadsInItsFormat)
{
    // One texture serves all rows, so each upload also has to replace the format, swizzle and
    // image of the row before.
    VolumeTexture texture;
    texture.Reset();
    for (const FormatRow& row : kFormatTable) {
        SCOPED_TRACE(testing::Message() << "data type " << row.type);
        std::vector<uint8_t> expected;
        Raster raster = MakeRaster(row.type, expected);

        // Whatever was active and bound before, and a non-default alignment.
        GLuint other = 0;
        // A foreign texture is bound to units 3 and 0, with 3 active. This shows that Upload ends
        // on unit 0 with nothing bound there, instead of bringing back what it found.
        glGenTextures(1, &other);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_3D, other);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, other);
        glActiveTexture(GL_TEXTURE3);
        // The raster pads its rows, so Upload needs an alignment of its own: an R8 row of 3 bytes
        // takes 4, and at alignment 1 the second row would start on the padding byte. Afterwards
        // the caller's 1 must be in force again.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        texture.Upload(raster);

        EXPECT_EQ(texture.GetSize(), glm::ivec3(3, 2, 2));
        EXPECT_TRUE(texture.HasData());
        EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
        EXPECT_EQ(Integer(GL_TEXTURE_BINDING_3D), 0);
        EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
        // Back to GL's default, so that the next row and later tests do not inherit the 1.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_3D, 0);
        glDeleteTextures(1, &other);

        // Also makes unit 0 active again, which the parameter queries below depend on.
        texture.Bind(0);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), row.internalFormat);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 3);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_HEIGHT), 2);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_DEPTH), 2);
        GLint swizzle[4] = {};
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        EXPECT_EQ(std::vector<GLint>(swizzle, swizzle + 4), std::vector<GLint>(row.swizzle, row.swizzle + 4));
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(ReadBack(row.readFormat, row.readType, expected.size()), expected);
        texture.Unbind();
        // Asked once per row, so an error is reported with the data type that caused it.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(VolumeTextureTest, PlaceholderResetUnloadAndSharing)
{
    VolumeTexture texture;
    // Never reset: no texture, and the zero size does not look empty.
    EXPECT_EQ(texture.GetSize(), glm::ivec3(0));
    // An image counts as data when its size differs from the placeholder's 4 x 4 x 4; the voxel
    // values play no part in this.
    EXPECT_TRUE(texture.HasData());
    EXPECT_EQ(texture.GetTextureID(), 0u);

    texture.Reset();
    const uint32_t first = texture.GetTextureID();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(texture.GetSize(), glm::ivec3(4));
    EXPECT_FALSE(texture.HasData());
    texture.Bind(0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    // 64 voxels of 4 bytes each, all 0.
    EXPECT_EQ(ReadBack(GL_RGBA, GL_UNSIGNED_BYTE, 4 * 64), std::vector<uint8_t>(4 * 64, 0));
    texture.Unbind();

    // A real image of the placeholder's size reads as empty too.
    std::vector<uint8_t> unused;
    // Nothing but the size marks this 16-bit image as empty. The next upload, 3 x 2 x 2, counts as
    // data again.
    texture.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    EXPECT_FALSE(texture.HasData());
    texture.Upload(MakeRaster(Raster::R16, unused));
    EXPECT_TRUE(texture.HasData());

    // Unload keeps the GL name and puts the placeholder back.
    texture.Unload();
    // Keeping the name matters to holders of the ID and to copies: they see the placeholder too,
    // not a deleted texture.
    EXPECT_EQ(texture.GetTextureID(), first);
    EXPECT_FALSE(texture.HasData());
    texture.Bind(0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 4);
    texture.Unbind();

    // Copies share the texture; a Reset gives only the resetting one a new one.
    {
        VolumeTexture copy = texture;
        EXPECT_EQ(copy.GetTextureID(), first);
        // The copy still holds the old texture here, so its name is in use and GL cannot hand it
        // out again; that makes the comparison of names below meaningful.
        texture.Reset();
        EXPECT_NE(texture.GetTextureID(), first);
        EXPECT_EQ(copy.GetTextureID(), first);
        EXPECT_TRUE(glIsTexture(first));
    }
    // The last holder gone, the GL name is freed.
    EXPECT_FALSE(glIsTexture(first));
}

TEST_F(VolumeTextureTest, PlaceholderIsOneSharedImage)
{
    const Raster* seen[4] = {};
    std::vector<std::thread> threads;
    // The four threads ask concurrently and must all get the same address. Each writes only its
    // own slot of seen, and the slots are read after the joins, so no lock is needed.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&seen, t] { seen[t] = &VolumeTexture::GetPlaceholder(); });
    for (auto& thread : threads)
        thread.join();
    for (const Raster* placeholder : seen)
        EXPECT_EQ(placeholder, &VolumeTexture::GetPlaceholder());
    const Raster& placeholder = VolumeTexture::GetPlaceholder();
    EXPECT_EQ(placeholder.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(placeholder.GetSize(), glm::ivec3(4));
    ASSERT_NE(placeholder.GetData(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(placeholder.GetData(), placeholder.GetData() + placeholder.GetDataSize()),
              std::vector<uint8_t>(4 * 64, 0));
}

TEST_F(VolumeTextureTest, UploadRawGivesBytesAsOneChannel)
{
    // 100 voxels of 16 bits are 200 bytes: a 200-texel GL_R8 image.
    const glm::ivec3 size(100, 2, 3);
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    // Filling the data in one run works because a row of 200 bytes is a multiple of 4 and has no
    // padding; the 200 * 2 * 3 = 1200 bytes are also what the read-back returns.
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.GetData()[i] = static_cast<uint8_t>(i * 13 + 1);
    VolumeTexture texture;
    texture.Reset();
    // Neither this alignment nor the active unit 2 is restored: UploadRaw leaves alignment 4 and
    // unit 0, with nothing bound. Callers that need other values must set them again.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glActiveTexture(GL_TEXTURE2);
    texture.UploadRaw(raster);

    EXPECT_EQ(texture.GetSize(), glm::ivec3(200, 2, 3));
    EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_3D), 0);
    texture.Bind(0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 200);
    GLint swizzle[4] = {};
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // The bytes go in as one channel whatever the raster's type, so the one-channel swizzle
    // applies even to 16-bit data.
    EXPECT_EQ(std::vector<GLint>(swizzle, swizzle + 4), std::vector<GLint>(kOne, kOne + 4));
    // Nearest even though interpolation is on.
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    std::vector<uint8_t> bytes(raster.GetData(), raster.GetData() + raster.GetDataSize());
    EXPECT_EQ(ReadBack(GL_RED, GL_UNSIGNED_BYTE, bytes.size()), bytes);
    texture.Unbind();
}

TEST_F(VolumeTextureTest, UploadRawReadsPaddedRowsWhateverTheAlignment)
{
    // Three RGB8 voxels are 9 bytes a row, padded to 12 in the raster.
    std::vector<uint8_t> expected;
    Raster raster = MakeRaster(Raster::RGB8, expected);
    VolumeTexture texture;
    texture.Reset();
    // At this alignment GL would look for the second row at byte 9, inside the padding, while it
    // starts at byte 12. UploadRaw must therefore set the alignment itself.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texture.UploadRaw(raster);
    // The width counts the 9 data bytes of a row and leaves out the 3 of padding.
    EXPECT_EQ(texture.GetSize(), glm::ivec3(9, 2, 2));
    texture.Bind(0);
    EXPECT_EQ(ReadBack(GL_RED, GL_UNSIGNED_BYTE, expected.size()), expected);
    texture.Unbind();
}

TEST_F(VolumeTextureTest, InterpolationSettingTakesEffectAtTheNextUpload)
{
    struct Step {
        const char* name;
        bool interpolate;
        int action; // 0 none, 1 Upload, 2 Unload, 3 Reset
        GLint filter;
    };
    // The order matters, as each step starts from the texture the previous one left. The second
    // step changes only the setting and must still find the old filter. Unload and Reset pick up
    // the new value because they put in the placeholder image.
    const Step steps[] = {
        {"upload without interpolation", false, 1, GL_NEAREST},
        {"setting changed, no upload yet", true, 0, GL_NEAREST},
        {"next upload", true, 1, GL_LINEAR},
        {"unload after switching off", false, 2, GL_NEAREST},
        {"reset after switching on", true, 3, GL_LINEAR},
    };
    VolumeTexture texture;
    texture.Reset();
    std::vector<uint8_t> unused;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ConfigManager::SetBoolVariable("interpolateVoxels", step.interpolate);
        if (step.action == 1)
            texture.Upload(MakeRaster(Raster::R8, unused));
        else if (step.action == 2)
            texture.Unload();
        else if (step.action == 3)
            texture.Reset();
        texture.Bind(0);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), step.filter);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), step.filter);
        texture.Unbind();
    }
    // The setting outlives the test, so it goes back to on for whatever runs next.
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
}

TEST_F(VolumeTextureTest, BindRemembersItsUnit)
{
    VolumeTexture texture;
    texture.Reset();
    texture.Bind(5);
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE5);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_3D), static_cast<GLint>(texture.GetTextureID()));
    // Another unit is made active between the two calls. If Unbind worked on the active unit, it
    // would clear unit 1 and leave the texture bound to unit 5.
    glActiveTexture(GL_TEXTURE1);
    texture.Unbind();
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE5);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_3D), 0);
    // Unbind leaves unit 5 active, so unit 0 is selected again for the code that follows.
    glActiveTexture(GL_TEXTURE0);
}

} // namespace
