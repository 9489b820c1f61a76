/*
 * Checks that textures written by SB::PVRWriter survive the trip to disk and back through the
 * engine's own reader. LoadFromDisk turns a file into a texture and Texels pulls level 0 back out
 * of GL, so the comparison covers the uploaded bytes and not just the file contents. The same two
 * helpers then check the menu pictures in the data folder. Rounding of single channel values needs
 * no GL and runs as a plain test.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/PVRTexture.h"
#include "render/PVRWriter.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;

namespace {

std::shared_ptr<SB::Texture> LoadFromDisk(const std::filesystem::path& path)
{
    auto texture = SB::Texture::Create();
    const SB::FileHandle handle = SB::FileSystem::OpenFile(path.string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // EXPECT rather than ASSERT, because ASSERT only compiles in functions returning void; after a
    // failed open the function goes on and still returns the texture.
    EXPECT_TRUE(handle.Valid()) << path;
    ReadPVRTexture(*texture, handle, false);
    return texture;
}

// The texels of level 0 as GL holds them, 4 bytes each, row by row.
std::vector<uint8_t> Texels(SB::Texture& texture)
{
    texture.Bind(0);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Alignment 1 keeps GL from padding rows, so the bytes fit the width * height * 4 buffer
    // exactly; 4 is GL's default and is put back for later reads in the same context.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return texels;
}

} // namespace

class PVRWriterTest : public GLTest {};

// A non-square texture whose rows are an odd number of bytes wide comes back
// from the engine's reader texel for texel, the top row first.
TEST_F(PVRWriterTest, WrittenFileIsReadBackTexelForTexel)
{
    std::vector<uint8_t> texels;
    // 37 is odd, so the 24 values stay distinct after wrapping to a byte (i = 7 gives 264, stored
    // as 8); a swapped row, column or channel would therefore show up.
    for (int i = 0; i < 3 * 2 * 4; ++i)
        texels.push_back(static_cast<uint8_t>(i * 37 + 5));
    const SB::PVRWriter writer(3, 2, texels);
    LumivoxTest::TempDir folder;
    const std::filesystem::path path = folder / "written.pvr";
    ASSERT_TRUE(writer.WriteFile(path));

    std::ifstream in(path, std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, writer.ToBytes());
    EXPECT_EQ(onDisk.size(), PVRHeader::kSize + texels.size());

    auto texture = LoadFromDisk(path);
    EXPECT_EQ(texture->GetWidth(), 3u);
    EXPECT_EQ(texture->GetHeight(), 2u);
    EXPECT_EQ(texture->GetMipCount(), 1u);
    EXPECT_EQ(texture->GetPixelFormat(), SB::PVRWriter::kChannelsRGBA);
    EXPECT_EQ(texture->GetPixelFormatHigh(), SB::PVRWriter::kBits8888);
    EXPECT_FALSE(texture->IsCube());
    EXPECT_EQ(Texels(*texture), texels);
}

TEST_F(PVRWriterTest, UnwritablePathIsReportedAndLogged)
{
    LumivoxTest::TempDir folder;
    LogCapture log;
    EXPECT_FALSE(SB::PVRWriter(1, 1, {1, 2, 3, 4}).WriteFile(folder / "no-such-folder" / "x.pvr"));
    EXPECT_TRUE(log.Contains("no-such-folder")) << log.Text();
}

TEST(PVRWriter, ToByteRoundsAndClamps)
{
    EXPECT_EQ(SB::PVRWriter::ToByte(-3.0f), 0);
    // A half goes up and 254.4 goes down, so this is rounding to nearest; -3 and 300 do not fit a
    // byte and have to be clamped.
    EXPECT_EQ(SB::PVRWriter::ToByte(127.5f), 128);
    EXPECT_EQ(SB::PVRWriter::ToByte(254.4f), 254);
    EXPECT_EQ(SB::PVRWriter::ToByte(300.0f), 255);
}

// The main menu's committed pictures load as 64 x 64 textures: the folder
// icons stand on a transparent ground, the default thumbnail is opaque, and
// the synced folder is told apart from the plain one.
TEST_F(PVRWriterTest, CommittedMenuTexturesLoad)
{
    const std::filesystem::path textures = std::filesystem::path(LUMIVOX_DATA_DIR) / "Textures";
    auto alphaAt = [](const std::vector<uint8_t>& texels, int x, int y) { return texels[(y * 64 + x) * 4 + 3]; };
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"folderClosed.pvr", "folderClosedSynced.pvr", "defaultProjectThumbnail.pvr"}) {
        SCOPED_TRACE(name);
        auto texture = LoadFromDisk(textures / name);
        EXPECT_EQ(texture->GetWidth(), 64u);
        EXPECT_EQ(texture->GetHeight(), 64u);
        images.push_back(Texels(*texture));
        // Stops the test on a wrong size, since alphaAt indexes without a bounds check: (63, 63)
        // reads byte (63 * 64 + 63) * 4 + 3 = 16383 of 16384.
        ASSERT_EQ(images.back().size(), 64u * 64u * 4u);
    }
    for (int folder = 0; folder < 2; ++folder) {
        EXPECT_EQ(alphaAt(images[folder], 0, 0), 0) << folder;
        EXPECT_EQ(alphaAt(images[folder], 63, 63), 0) << folder;
        EXPECT_EQ(alphaAt(images[folder], 20, 36), 255) << folder;
    }
    EXPECT_NE(images[0], images[1]);
    for (int y : {0, 32, 63})
        for (int x : {0, 32, 63})
            EXPECT_EQ(alphaAt(images[2], x, y), 255) << x << "," << y;
}
