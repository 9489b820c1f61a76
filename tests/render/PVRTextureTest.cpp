/*
 * Builds PVR files in memory, passes them to ReadPVRTexture and reads back from GL what reached
 * the texture. Good files cover block-compressed and plain RGBA data, several levels, cube faces,
 * and sources both in memory and on disk. Bad files change a header field or lose bytes at the
 * end, and must leave a warning and a texture without an image. The GL queries act on the texture
 * bound to the active unit, so the tests bind a texture before asking about its levels and unbind
 * it afterwards.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/PVRTexture.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;

namespace {

// Internal formats from the S3TC and sRGB texture extensions, which GL reports back for a level.
// The sRGB variants are expected when the caller asks for sRGB.
constexpr GLenum kRGB_DXT1 = 0x83F0;
constexpr GLenum kRGBA_DXT5 = 0x83F3;
constexpr GLenum kSRGB_DXT1 = 0x8C4C;
constexpr GLenum kSRGBAlpha_DXT5 = 0x8C4F;

// For compressed data the low half of the pixel format is a small number and the high half is 0. A
// high half other than 0 marks an uncompressed layout.
constexpr uint32_t kDXT1 = 7;
constexpr uint32_t kDXT5 = 11;
// An uncompressed layout: channel names "rgba" and 8 bits each.
constexpr uint32_t kRGBA8Low = 0x61626772;
constexpr uint32_t kRGBA8High = 0x08080808;

// A PVR file built in memory: header fields, metadata, and image data whose
// bytes differ from level to level and face to face.
struct PVRFile {
    // In order: version, flags, pixel format low and high, colour space, channel type, height,
    // width, depth, surfaces, faces, levels and metadata size. That makes 13 * 4 = 52 bytes, and
    // height comes before width.
    uint32_t fields[13] = {0x03525650, 0, kDXT1, 0, 0, 0, 4, 16, 1, 1, 1, 1, 0};
    std::vector<std::vector<std::string>> images; // [level][face]

    uint32_t& Height() { return fields[6]; }
    uint32_t& Width() { return fields[7]; }

    // Fills header and images so that they agree. A test may change a field afterwards; the images
    // stay as they were, which is how a header comes to promise something the data does not hold.
    static PVRFile Make(uint32_t low, uint32_t high, uint32_t width, uint32_t height, uint32_t levels,
                        uint32_t faces, uint32_t metadata = 0)
    {
        PVRFile file;
        file.fields[2] = low;
        file.fields[3] = high;
        file.fields[6] = height;
        file.fields[7] = width;
        file.fields[10] = faces;
        file.fields[11] = levels;
        file.fields[12] = metadata;
        for (uint32_t level = 0; level < levels; ++level) {
            file.images.emplace_back();
            // A side that has reached 1 stays 1 while the other keeps halving: 16 x 4 goes on to 8
            // x 2, 4 x 1, 2 x 1 and 1 x 1.
            const uint32_t w = std::max(width >> level, 1u);
            const uint32_t h = std::max(height >> level, 1u);
            // Blocks cover 4 x 4 texels and are rounded up on both sides. DXT1 at 8 x 2 gives 2 *
            // 1 blocks of 8 bytes, 16 in all; plain RGBA takes 4 bytes per texel.
            const size_t size = high ? size_t(w) * h * 4 : size_t((w + 3) / 4) * ((h + 3) / 4) * (low == kDXT1 ? 8 : 16);
            for (uint32_t face = 0; face < faces; ++face) {
                // The first byte is 1 for level 0 face 0, 30 for face 1 and 62 for level 1, so an
                // image uploaded to the wrong level or face does not compare equal.
                std::string bytes(size, '\0');
                for (size_t i = 0; i < size; ++i)
                    bytes[i] = static_cast<char>(i * 13 + level * 61 + face * 29 + 1);
                file.images.back().push_back(bytes);
            }
        }
        return file;
    }

    // Writes the fields low byte first by shifting, so the result does not depend on the machine.
    // Metadata follows the header with the length that field 12 holds at this moment, then the
    // images, with the faces of one level together before the next level.
    std::string Bytes() const
    {
        std::string bytes;
        for (const uint32_t field : fields)
            for (int shift = 0; shift < 32; shift += 8)
                bytes += static_cast<char>((field >> shift) & 0xFF);
        bytes += std::string(fields[12], 'm');
        for (const auto& level : images)
            for (const auto& face : level)
                bytes += face;
        return bytes;
    }
};

GLint LevelParameter(GLenum target, GLint level, GLenum parameter)
{
    // Starts at 0, so a query that GL rejects also returns 0 and not a stray value.
    GLint value = 0;
    glGetTexLevelParameteriv(target, level, parameter, &value);
    return value;
}

GLint TextureParameter(GLenum target, GLenum parameter)
{
    GLint value = 0;
    glGetTexParameteriv(target, parameter, &value);
    return value;
}

std::string CompressedImage(GLenum target, GLint level)
{
    // GL writes as many bytes as it reports for the level, so the buffer takes its size from that
    // same query.
    std::string bytes(static_cast<size_t>(LevelParameter(target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE)), '\0');
    glGetCompressedTexImage(target, level, bytes.data());
    return bytes;
}

std::string RGBAImage(GLenum target, GLint level)
{
    const GLint width = LevelParameter(target, level, GL_TEXTURE_WIDTH);
    const GLint height = LevelParameter(target, level, GL_TEXTURE_HEIGHT);
    std::string bytes(static_cast<size_t>(width * height * 4), '\0');
    // Alignment 1 packs the rows without gaps, to match the width * height * 4 bytes of the
    // buffer. Afterwards 4, GL's default, is set again.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return bytes;
}

// What a refused file leaves: no levels, no recorded format, no GL image.
void ExpectNoImage(SB::Texture& texture)
{
    EXPECT_EQ(texture.GetMipCount(), 0u);
    EXPECT_EQ(texture.GetWidth(), 0u);
    EXPECT_EQ(texture.GetHeight(), 0u);
    texture.Bind(0);
    // Level queries on a cube map need the target of a single face, not GL_TEXTURE_CUBE_MAP. A
    // level that was never defined reports width 0.
    EXPECT_EQ(LevelParameter(texture.IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 0);
    texture.Unbind();
}

} // namespace

// The tests in this suite need the GL context from the base fixture. The size arithmetic below
// makes no GL calls and runs as a plain test.
class PVRTextureTest : public GLTest {};

TEST(PVRLevelSize, IsThatOfS3TCBlocksOrFourBytesPerTexel)
{
    // DXT5 at 5 x 9 rounds up to 2 * 3 blocks of 16 bytes, which is 96. Size 0 is the answer both
    // for an unknown format and for a result too large: (2^32 - 1)^2 * 4 is close to 2^66.
    const struct {
        uint32_t low, high, width, height;
        uint64_t size;
    } cases[] = {
        {kDXT1, 0, 16, 4, 32}, {kDXT1, 0, 8, 2, 16}, {kDXT1, 0, 2, 2, 8},   {kDXT1, 0, 1, 1, 8},
        {kDXT5, 0, 8, 8, 64},  {kDXT5, 0, 2, 2, 16}, {kDXT5, 0, 1, 1, 16},  {kDXT5, 0, 5, 9, 96},
        {kRGBA8Low, kRGBA8High, 3, 2, 24},           {0, 1, 1, 1, 4},
        {3, 0, 4, 4, 0}, // not a handled format
        {0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, // does not fit in 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(PVRLevelSize(c.low, c.high, c.width, c.height), c.size) << c.width << "x" << c.height;
}

// From memory (uploaded from the file's bytes) and from disk (read into a
// buffer) alike, every level lands with its own bytes, the non-square 8 x 2
// level as two blocks, after skipping the metadata.
TEST_F(PVRTextureTest, DXT1LevelsAreUploadedWithTheirSizes)
{
    // 16 x 4 has a full chain of five levels. The 12 bytes of metadata would end up at the start
    // of level 0 if they were not skipped.
    const PVRFile file = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1, 12);
    const std::string bytes = file.Bytes();
    LumivoxTest::TempDir folder;
    // The unnamed stream is destroyed at the end of this statement, so the file is written out and
    // closed before it is opened for reading.
    std::ofstream(folder / "dxt1.pvr", std::ios::binary) << bytes;

    const struct {
        const char* name;
        bool fromDisk;
        bool sRGB;
        GLenum internalFormat;
    } cases[] = {
        {"memory, linear", false, false, kRGB_DXT1},
        {"memory, sRGB", false, true, kSRGB_DXT1},
        {"disk, linear", true, false, kRGB_DXT1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SB::FileHandle handle = c.fromDisk ? SB::FileSystem::OpenFile((folder / "dxt1.pvr").string(),
                                                                           SB::IFile::FILE_READ, SB::Location::WorkingDir)
                                                 : LumivoxTest::MemoryFileOf(bytes, "memory.pvr");
        ASSERT_TRUE(handle.Valid());
        // A handle on a disk file offers no pointer to its bytes, while a memory file does. This
        // makes sure that the rows really take the two different ways of reading.
        ASSERT_EQ(handle.GetPointerConst() == nullptr, c.fromDisk);
        auto texture = SB::Texture::Create();
        ReadPVRTexture(*texture, handle, c.sRGB);

        EXPECT_EQ(texture->GetMipCount(), 5u);
        EXPECT_EQ(texture->GetWidth(), 16u);
        EXPECT_EQ(texture->GetHeight(), 4u);
        EXPECT_EQ(texture->GetPixelFormat(), kDXT1);
        EXPECT_EQ(texture->GetPixelFormatHigh(), 0u);
        EXPECT_FALSE(texture->IsCube());
        texture->Bind(0);
        // In blocks these are 4, 2, 1, 1 and 1 at 8 bytes each. The last two levels are smaller
        // than a block but still occupy a whole one.
        const GLint sizes[] = {32, 16, 8, 8, 8};
        for (GLint level = 0; level < 5; ++level) {
            SCOPED_TRACE(level);
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), sizes[level]);
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internalFormat));
            EXPECT_EQ(CompressedImage(GL_TEXTURE_2D, level), file.images[level][0]);
        }
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 8);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_HEIGHT), 2);
        // With more than one level the filter blends between mipmaps; magnification has no use for
        // them and stays linear.
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        texture->Unbind();
    }
}

TEST_F(PVRTextureTest, DXT5SmallestLevelsAreOneBlockEach)
{
    for (const bool sRGB : {false, true}) {
        SCOPED_TRACE(sRGB);
        // The levels are 8 x 8, 4 x 4, 2 x 2 and 1 x 1, so 64 bytes are followed by three single
        // blocks of 16.
        const PVRFile file = PVRFile::Make(kDXT5, 0, 8, 8, 4, 1);
        auto texture = SB::Texture::Create();
        ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), sRGB);
        ASSERT_EQ(texture->GetMipCount(), 4u);
        texture->Bind(0);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(sRGB ? kSRGBAlpha_DXT5 : kRGBA_DXT5));
        for (GLint level = 0; level < 4; ++level)
            EXPECT_EQ(CompressedImage(GL_TEXTURE_2D, level), file.images[level][0]) << level;
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 2, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 16);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 3, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 16);
        texture->Unbind();
    }
}

// The caller's pixel-store settings neither change how the file is read nor
// get lost.
TEST_F(PVRTextureTest, RGBALevelsAreReadTightlyWhateverTheUnpackSettings)
{
    const PVRFile file = PVRFile::Make(kRGBA8Low, kRGBA8High, 3, 2, 2, 1);
    // With these settings GL would step 7 * 4 = 28 bytes per row, rounded up to 32, while the rows
    // in the file are 12 bytes long. The reader has to use its own settings for the upload and put
    // these back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), true);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR)
        << "nothing stays bound to unit 0 (the default texture reports the default filter)";

    GLint alignment = 0, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, 8);
    EXPECT_EQ(rowLength, 7);
    // Pixel-store settings belong to the context and not to the texture, so GL's defaults are set
    // again before the images are read back and later tests run.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    EXPECT_EQ(texture->GetMipCount(), 2u);
    EXPECT_EQ(texture->GetPixelFormatHigh(), kRGBA8High);
    texture->Bind(0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    // GL hands back sRGB texels as they are stored, so the bytes can be compared directly with
    // those of the file.
    EXPECT_EQ(RGBAImage(GL_TEXTURE_2D, 0), file.images[0][0]);
    EXPECT_EQ(RGBAImage(GL_TEXTURE_2D, 1), file.images[1][0]);
    texture->Unbind();
}

TEST_F(PVRTextureTest, OneLevelMeansLinearFilteringWithoutMipmaps)
{
    const PVRFile file = PVRFile::Make(kRGBA8Low, kRGBA8High, 4, 4, 1, 1);
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), false);
    texture->Bind(0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    // A filter that uses mipmaps would make a texture with a single level incomplete under GL's
    // default level range.
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
    texture->Unbind();
}

TEST_F(PVRTextureTest, TextureOneTexelWideGetsOneLevelWhateverTheFileSays)
{
    for (const uint32_t levels : {3u, 9u}) {
        SCOPED_TRACE(levels);
        PVRFile file = PVRFile::Make(kRGBA8Low, kRGBA8High, 1, 4, 3, 1);
        // The file keeps the images of three levels, so with 9 the header asks for more than is
        // there. The width of 1 limits the upload to level 0, and the count does not cause a
        // refusal.
        file.fields[11] = levels;
        auto texture = SB::Texture::Create();
        ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), false);
        EXPECT_EQ(texture->GetMipCount(), 1u);
        texture->Bind(0);
        EXPECT_EQ(RGBAImage(GL_TEXTURE_2D, 0), file.images[0][0]);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        texture->Unbind();
    }
}

TEST_F(PVRTextureTest, CubeMapGetsEveryFaceOfEveryLevelInFileOrder)
{
    const PVRFile file = PVRFile::Make(kRGBA8Low, kRGBA8High, 4, 4, 3, 6);
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), false);
    ASSERT_TRUE(texture->IsCube());
    EXPECT_EQ(texture->GetMipCount(), 3u);
    // Binding to unit 2 must also leave that unit active, because the queries that follow ask the
    // active unit.
    texture->Bind(2);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(bound, GLint(texture->GetId()));
    // The six face targets are consecutive values from POSITIVE_X on, so adding the face number
    // selects the target. The order is +X, -X, +Y, -Y, +Z, -Z.
    for (GLint level = 0; level < 3; ++level)
        for (GLenum face = 0; face < 6; ++face)
            EXPECT_EQ(RGBAImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level), file.images[level][face])
                << "level " << level << " face " << face;
    // Cube maps get plain linear filtering even though three levels were uploaded, unlike 2D
    // textures with several levels.
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    for (const GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, wrap), GL_CLAMP_TO_EDGE);
    texture->Unbind();
}

TEST_F(PVRTextureTest, WrongVersionIsReportedAndLeavesNoImage)
{
    PVRFile file = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1);
    file.fields[0] = 0x50565203; // the version of older files, stored the other way round
    LogCapture log;
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(file.Bytes(), "memory.pvr"), false);
    // The warning goes out as several lines, with the source file and line number among them, so
    // it is checked piece by piece.
    EXPECT_TRUE(log.Contains("W: Error reading texture\n")) << log.Text();
    EXPECT_TRUE(log.Contains("PVRTexture.cpp\nline:")) << log.Text();
    ExpectNoImage(*texture);
}

// The header's size, format and level count must be backed by bytes of the
// file before anything is uploaded.
TEST_F(PVRTextureTest, FileShorterThanItsHeaderSaysIsRefused)
{
    // 52 header bytes and 32 + 16 + 8 + 8 + 8 image bytes make 124. Dropping 8 of them removes
    // exactly the last level.
    const std::string whole = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1).Bytes();
    PVRFile bigMetadata = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1);
    bigMetadata.fields[12] = 1000;
    // The header announces 1000 bytes of metadata, but only 48 are left after it in a file of 100.
    std::string metadataPastTheEnd = bigMetadata.Bytes().substr(0, 100);
    PVRFile hugeImage = PVRFile::Make(kRGBA8Low, kRGBA8High, 2, 2, 1, 1);
    // 2^31 * 2^31 * 4 is 2^64, which wraps to 0 in 64 bits. Without an overflow check the image
    // would seem to need no bytes at all and pass the length test.
    hugeImage.Width() = 0x80000000u;
    hugeImage.Height() = 0x80000000u;
    hugeImage.fields[11] = 1;

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"last level missing", whole.substr(0, whole.size() - 8)},
        {"header only", whole.substr(0, 52)},
        {"part of the header", whole.substr(0, 30)},
        {"metadata past the end", metadataPastTheEnd},
        {"size beyond 64 bits", hugeImage.Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto texture = SB::Texture::Create();
        ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(c.bytes, "memory.pvr"), false);
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        // The warning has to name the file, so that a damaged texture can be found among many.
        EXPECT_TRUE(log.Contains("memory.pvr")) << log.Text();
        ExpectNoImage(*texture);
    }
}

TEST_F(PVRTextureTest, HeaderValuesOutsideTheHandledSetAreRefused)
{
    // Each row changes one field of an otherwise good file, given by its index in the header. A 16
    // x 4 texture has at most five levels, so 6 is one too many.
    const struct {
        const char* name;
        int field;
        uint32_t value;
    } cases[] = {
        {"flags", 1, 1},
        {"compressed format other than DXT1 and DXT5", 2, 3},
        {"colour space", 4, 2},
        {"channel type", 5, 1},
        {"height 0", 6, 0},
        {"width 0", 7, 0},
        {"depth", 8, 2},
        {"surfaces", 9, 2},
        {"faces", 10, 2},
        {"no levels", 11, 0},
        {"more levels than the chain has", 11, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PVRFile file = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1);
        file.fields[c.field] = c.value;
        // Plenty of image bytes, so that only the header decides.
        const std::string bytes = file.Bytes() + std::string(4096, 'x');
        LogCapture log;
        auto texture = SB::Texture::Create();
        ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(bytes, "memory.pvr"), false);
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        ExpectNoImage(*texture);
    }

    // Premultiplied alpha (flags 2) and sRGB colour space are fine.
    PVRFile accepted = PVRFile::Make(kDXT1, 0, 16, 4, 5, 1);
    accepted.fields[1] = 2;
    accepted.fields[4] = 1;
    auto texture = SB::Texture::Create();
    ReadPVRTexture(*texture, LumivoxTest::MemoryFileOf(accepted.Bytes(), "memory.pvr"), false);
    EXPECT_EQ(texture->GetMipCount(), 5u);
    // The colour space from the header is recorded although the caller passed false for sRGB; the
    // two are separate values.
    EXPECT_EQ(texture->GetColourSpace(), 1u);

    // So are non-square cube maps: refused, since GL wants square faces.
    PVRFile cube = PVRFile::Make(kRGBA8Low, kRGBA8High, 4, 2, 1, 6);
    // The cube file is complete and its format is handled, so only the 4 x 2 faces can be the
    // reason for the refusal.
    LogCapture log;
    auto cubeTexture = SB::Texture::Create();
    ReadPVRTexture(*cubeTexture, LumivoxTest::MemoryFileOf(cube.Bytes(), "memory.pvr"), false);
    EXPECT_TRUE(log.Contains("W: ")) << log.Text();
    EXPECT_EQ(cubeTexture->GetMipCount(), 0u);
}

TEST_F(PVRTextureTest, HandleWithoutAFileLeavesTheTextureAlone)
{
    LogCapture log;
    auto texture = SB::Texture::Create();
    // Neither an empty handle nor one whose file could not be opened counts as a damaged texture:
    // the reader returns without a warning and the texture keeps its initial state.
    ReadPVRTexture(*texture, SB::FileHandle(), false);
    const SB::FileHandle unopened = SB::FileSystem::OpenFile("no-such-texture.pvr", SB::IFile::FILE_READ,
                                                             SB::Location::WorkingDir);
    ASSERT_FALSE(unopened.Valid());
    ReadPVRTexture(*texture, unopened, false);
    // The capture began before the failed open, so that call must not have logged anything either.
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(texture->GetMipCount(), 0u);
    EXPECT_EQ(texture->GetUnit(), 0);
}
