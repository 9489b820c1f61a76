/*
 * Exercises the process-wide texture cache with small PVR files that are built in memory and
 * written to a temporary resource folder. A test that needs a file writes it first, asks the
 * manager for it by name, then tells from the mip count and the GL internal format which contents
 * and which sRGB flag the returned object was made from. Object identity shows whether a request
 * was answered from the cache. The manager's base path outlives a test, so the fixture sets it
 * again before each one.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/FileSystem.h"
#include "foundation/MessageBox.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;

namespace {

// An uncompressed PVR file of `levels` levels of 4 x 4 texels.
std::string RGBAFile(uint32_t levels)
{
    // Only the level count varies; the two 4s are the size of level 0. The words are written low
    // byte first whatever the host's byte order, so 0x03525650 becomes the bytes 50 56 52 03.
    const uint32_t fields[13] = {0x03525650, 0, 0x61626772, 0x08080808, 0, 0, 4, 4, 1, 1, 1, levels, 0};
    std::string bytes;
    for (const uint32_t field : fields)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((field >> shift) & 0xFF);
    for (uint32_t level = 0; level < levels; ++level) {
        // Each level halves the extent but never falls below 1. Three levels give 4, 2 and 1, that
        // is 64 + 16 + 4 = 84 bytes of pixels, filled with 0x40, 0x41 and 0x42.
        const uint32_t extent = std::max(4u >> level, 1u);
        bytes += std::string(extent * extent * 4, static_cast<char>(0x40 + level));
    }
    return bytes;
}

// One resource folder for the whole process (resource folders cannot be
// removed), with the textures in "Textures/" as in the application's data.
class TextureResources {
public:
    static TextureResources& Get()
    {
        // Built on the first call, so the folder is created and registered once, however many
        // tests write to it.
        static TextureResources resources;
        return resources;
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before a request reads them. Opening truncates, so writing a name again replaces the
        // file.
        std::ofstream(m_folder / "Textures" / name, std::ios::binary) << bytes;
    }

private:
    TextureResources()
    {
        // Needed before any Write, because an ofstream creates no directories and would fail here
        // without a word.
        std::filesystem::create_directories(m_folder / "Textures");
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
    }
    LumivoxTest::TempDir m_folder;
};

GLint InternalFormat(SB::Texture& texture)
{
    // The level query answers for the texture bound on the active unit, so the texture is bound
    // for it; afterwards unit 0 is left with no 2-D texture.
    texture.Bind(0);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    texture.Unbind();
    return format;
}

} // namespace

// The cache is process-wide and outlives each test's context, so every test
// uses texture names of its own and releases its textures.
class TextureManagerTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        TextureManager::GetInstance().SetBasePath("Textures/");
    }
    void Write(const std::string& name, const std::string& bytes) { TextureResources::Get().Write(name, bytes); }
};

TEST_F(TextureManagerTest, TextureInUseIsSharedAndReloadedOnceReleased)
{
    Write("shared.pvr", RGBAFile(1));
    TextureManager& manager = TextureManager::GetInstance();
    auto first = manager.GetTexture("shared.pvr", 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetMipCount(), 1u);
    EXPECT_EQ(InternalFormat(*first), GL_SRGB8_ALPHA8);

    // While held: the same object, whatever the second request's sRGB flag.
    auto second = manager.GetTexture("shared.pvr", 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(InternalFormat(*second), GL_SRGB8_ALPHA8);

    // Released by everyone: the file is read again, as it is now.
    Write("shared.pvr", RGBAFile(3));
    // A weak pointer watches the object without keeping it alive; both owners must let go before
    // it can expire.
    std::weak_ptr<SB::Texture> old = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(old.expired()) << "the cache must not keep textures alive";
    auto reloaded = manager.GetTexture("shared.pvr", 0);
    EXPECT_EQ(reloaded->GetMipCount(), 3u);
    EXPECT_EQ(InternalFormat(*reloaded), GL_RGBA8);
}

TEST_F(TextureManagerTest, LoadTextureAlwaysReadsTheFile)
{
    Write("loaded.pvr", RGBAFile(2));
    TextureManager& manager = TextureManager::GetInstance();
    auto cached = manager.GetTexture("loaded.pvr", 0);
    auto loaded = manager.LoadTexture("loaded.pvr", 0);
    EXPECT_NE(loaded, cached);
    EXPECT_EQ(loaded->GetMipCount(), 2u);
    EXPECT_EQ(manager.GetTexture("loaded.pvr", 0), cached);
}

TEST_F(TextureManagerTest, BasePathIsJoinedWithOrWithoutItsSeparator)
{
    Write("joined.pvr", RGBAFile(1));
    TextureManager& manager = TextureManager::GetInstance();
    for (const char* base : {"Textures", "Textures/"}) {
        SCOPED_TRACE(base);
        manager.SetBasePath(base);
        // LoadTexture goes to the file each time, so the second base path is really resolved and
        // not answered by an earlier result.
        EXPECT_EQ(manager.LoadTexture("joined.pvr", 0)->GetMipCount(), 1u);
    }
}

TEST_F(TextureManagerTest, MissingFileAssertsAndGivesAnEmptyTextureThatIsCached)
{
    std::vector<std::string> dialogs;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        dialogs.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
    LogCapture log;
    TextureManager& manager = TextureManager::GetInstance();
    auto texture = manager.GetTexture("nowhere.pvr", 1);
    // The handler refers to the local list of dialogs, so it is removed before an assertion below
    // can leave the test early.
    SB::SetMessageBoxHandler({});

    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetId(), SB::Texture::kNoName);
    EXPECT_EQ(texture->GetMipCount(), 0u);
    EXPECT_TRUE(log.Contains("file.Valid()")) << log.Text();
    EXPECT_TRUE(log.Contains("Texture 'nowhere.pvr' can not be found.")) << log.Text();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("Texture 'nowhere.pvr' can not be found."), std::string::npos) << dialogs[0];

    // Cached like any other while it is held: no second attempt.
    log.Clear();
    EXPECT_EQ(manager.GetTexture("nowhere.pvr", 1), texture);
    EXPECT_EQ(log.Text(), "");
}
