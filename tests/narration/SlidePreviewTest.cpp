// The slide preview over a supplemental library in a home folder of its
// own, the supplemental file manager it steps, and a host that keeps the
// panels the preview makes. The loads upload pictures, so they run on an
// off-screen GL context.
#include "narration/SlidePreview.h"

#include "narration/PreviewHost.h"
#include "narration/SupplementalFileManager.h"
#include "narration/SupplementalFileManagerHost.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/SupplementalLibrary.h"

#include "imagefiles/ImageWriters.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace SlidePreviewTests {

namespace fs = std::filesystem;

// Fills row by row through the scan line pointers, so it doesn't depend on how rows follow one
// another in memory. The value goes into every channel, alpha too: an RGBA8 picture of 60 is also
// only 60 opaque.
Raster Plain(Raster::DataType type, int width, int height, uint8_t value)
{
    Raster picture = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        std::fill_n(picture.GetScanLinePtr(y, 0), picture.GetScanLineSize(), value);
    return picture;
}

// Keeps the arguments of AddPreviewPanel for the test to compare. Nothing here fires onTap by
// itself; a test calls it to play the tap.
struct Panel : IPreviewPanel {
    void SetHighlighted(bool on) override { highlighted = on; }
    bool IsTapped() const override { return true; }
    int type = 0;
    std::shared_ptr<SB::Texture> texture;
    glm::vec2 size{0.0f};
    std::string name;
    std::function<void(IPreviewPanel&)> onTap;
    bool highlighted = false;
};

// One object serves the file manager and the preview, so both work on the same library, and a step
// made through the preview can be read from the file manager. Put the pictures first, then call
// Reload(): until then files is null and so is what GetSupplementalFileManager returns.
class Host : public ISupplementalFileManagerHost, public IPreviewHost {
public:
    Host()
    {
        ConfigManager::SetIntVariable("localUDP", 0);
        // Names the folder whose files count as the active slides, which is why the tests write
        // their pictures to supplemental/Talk.
        ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
        world.Reset();
        client = std::make_unique<LumivoxTest::TestMultiplayerClient>(&world);
    }

    // --- Both hosts ---
    SupplementalLibrary* GetSupplementalLibrary() const override { return &library; }
    PresentationManager* GetPresentationManager() const override { return nullptr; }
    NarrationPlayer* GetNarrationPlayer() override { return nullptr; }
    // --- The file manager's ---
    MultiplayerClient* GetMultiplayerClient() override { return client.get(); }
    CardManager* GetCardManager() const override { return nullptr; }
    void DisplayRoomRaster(const Raster&, bool) override {}
    void SetRoomDisplayState(int) override {}
    void SetRecorderPreviewDirty() override {}
    // --- The preview's ---
    SupplementalFileManager* GetSupplementalFileManager() override { return files.get(); }
    void RemovePreviewPanelsOfType(int type) override
    {
        // Counts the calls, even when no panel matches. The update test relies on this to see a
        // load that has no slides to show.
        ++removals;
        // Drops the panels of this type and leaves the others in their order.
        panels.erase(std::remove_if(panels.begin(), panels.end(),
                                    [type](const std::shared_ptr<Panel>& panel) { return panel->type == type; }),
                     panels.end());
    }
    // Leaves removals alone, so only removal by type counts as a sign of a load.
    void RemoveShownPreviewPanels() override { panels.clear(); }
    std::shared_ptr<IPreviewPanel> AddPreviewPanel(int type, const std::shared_ptr<SB::Texture>& texture,
                                                   const glm::vec2& size, const std::string& name,
                                                   std::function<void(IPreviewPanel&)> onTap) override
    {
        // The list and the caller share the panel, so a highlight set through the returned pointer
        // shows up in panels. The list keeps the order of the calls, which lets a test match panel
        // i with slide i.
        auto panel = std::make_shared<Panel>();
        panel->type = type;
        panel->texture = texture;
        panel->size = size;
        panel->name = name;
        panel->onTap = std::move(onTap);
        panels.push_back(panel);
        return panel;
    }
    void SetHighlightedPreviewIndex(int index) override { highlightedIndex = index; }
    void ClearPreviewHighlights() override
    {
        // Touches only the panels' flags; highlightedIndex keeps its last value.
        for (const std::shared_ptr<Panel>& panel : panels)
            panel->highlighted = false;
    }
    std::shared_ptr<SB::Texture> GetDefaultProjectThumbnail() override { return nullptr; }

    fs::path Disk(const std::string& relative) const { return m_home.Path() / "var" / "lib" / "Lumivox" / relative; }
    void PutPicture(const std::string& relative, const Raster& picture)
    {
        fs::create_directories(Disk(relative).parent_path());
        // A fatal assertion returns only from this helper, not from the test that called it, and
        // needs a void function. The test goes on after a failed write, so the slide counts
        // asserted later are what stop it.
        ASSERT_TRUE(WritePngFile(picture, Disk(relative), SB::Location::WorkingDir, false));
    }
    void PutCard(const std::string& relative, const Raster& thumbnail)
    {
        fs::create_directories(Disk(relative).parent_path());
        // The card carries its thumbnail as text: the raster is encoded as PNG, then as base64,
        // into the one field set here. The other fields of the record keep their defaults.
        const std::vector<uint8_t> png = Raster2PNG(thumbnail);
        CardRecord card;
        card.m_imageDataThumbnail = base64_encode(png.data(), static_cast<unsigned int>(png.size()));
        ASSERT_TRUE(CardManager::SaveCardToFile(card, Disk(relative)));
    }
    // The library read again and a file manager over it.
    void Reload()
    {
        // The library is read first so that the new file manager starts from the files now on
        // disk. The old manager is destroyed here, so don't keep a pointer to it across a reload.
        library.ReloadLibrary();
        files = std::make_unique<SupplementalFileManager>(this);
    }

private:
    // Declared before m_homeRoot, which reads its path, and before the library, so the temporary
    // home is in place first and is removed after the members below are gone.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};

public:
    StateSync::WorldState world;
    std::unique_ptr<LumivoxTest::TestMultiplayerClient> client;
    mutable SupplementalLibrary library;
    // Declared after library and client, and so destroyed before them.
    std::unique_ptr<SupplementalFileManager> files;
    std::vector<std::shared_ptr<Panel>> panels;
    // An index no test expects, so a preview that never reports its highlight can't pass by
    // chance.
    int highlightedIndex = -100;
    int removals = 0;
};

// Stepping needs no pictures: n slides and the blank position n form a ring.
TEST(SlidePreviewStepTest, NextAndPreviousCycleThroughTheSlidesAndTheBlank)
{
    Host host;
    for (const char* name : {"a.png", "b.png", "c.png"})
        host.PutPicture(std::string("supplemental/Talk/") + name, Plain(Raster::RGB8, 2, 2, 90));
    host.Reload();
    // Three slides make a ring of four positions, 0 to 3, on which every row below depends.
    ASSERT_EQ(host.library.GetActiveFilesList().size(), 3u);
    SlidePreview preview;
    preview.SetCore(&host);

    struct Row {
        int from;
        bool next;
        int to;
    };
    // Both wraps are covered: next from the blank 3 goes to 0, and previous from 0 goes back to 3.
    // The rows 2 to 3 and 3 to 2 enter and leave the blank, and the other two are plain steps.
    const Row rows[] = {{2, true, 3}, {3, true, 0}, {0, false, 3}, {1, false, 0}, {0, true, 1}, {3, false, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + (row.next ? " next" : " previous"));
        host.files->SetSlideIndex(row.from);
        // Confirms the starting point, above all that the blank position 3 is accepted and not
        // clamped to the last slide; otherwise the step would be judged from the wrong place.
        ASSERT_EQ(host.files->GetSlideIndex(), row.from);
        row.next ? preview.Next() : preview.Previous();
        EXPECT_EQ(host.files->GetSlideIndex(), row.to);
        // The highlight follows the index even onto the blank, which has no panel of its own.
        EXPECT_EQ(host.highlightedIndex, row.to);
    }
}

// Only a preview that is both shown and dirty reloads.
TEST(SlidePreviewStepTest, UpdateLoadsOnlyWhenShownAndDirty)
{
    Host host;
    // The library has no slides, so the one load in this test uploads no picture and a plain TEST
    // without a GL context is enough.
    host.Reload();
    SlidePreview preview;
    preview.SetCore(&host);
    struct Row {
        bool shown, dirty, loads;
    };
    const Row rows[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.shown) + std::to_string(row.dirty));
        // The counter runs on over all rows, so each row looks only at its own increase.
        const int before = host.removals;
        preview.SetShown(row.shown);
        preview.SetDirty(row.dirty);
        preview.Update(0.016f);
        EXPECT_EQ(host.removals - before, row.loads ? 1 : 0);
        // The flag goes down only through a load: a hidden dirty preview stays dirty, so it can
        // still load once it is shown.
        EXPECT_EQ(preview.GetDirty(), row.dirty && !row.loads);
    }
}

// Each test gets a new fixture and with it a new home folder, library and panel list, so no slides
// carry over from one test to the next.
class SlidePreviewTest : public LumivoxTest::GLTest {
protected:
    Host m_host;
};

// A card shows its thumbnail (through the preview's temporary file); a card
// whose extension is in upper case is not taken for one and is read as the
// PNG it is; every slide gets a panel named by its path, and a tap shows
// that slide and highlights only its panel.
TEST_F(SlidePreviewTest, LoadMakesOnePanelPerSlideAndATapShowsIt)
{
    // The three pictures differ in size, so a panel's size tells which file it was made from.
    m_host.PutPicture("supplemental/Talk/a.png", Plain(Raster::RGB8, 6, 4, 50));
    m_host.PutPicture("supplemental/Talk/B.VXC", Plain(Raster::RGBA8, 5, 3, 60));
    m_host.PutCard("supplemental/Talk/c.vxc", Plain(Raster::RGB8, 8, 2, 70));
    m_host.Reload();
    const SupplementalLibrary::PathList slides = m_host.library.GetActiveFilesList();
    ASSERT_EQ(slides.size(), 3u);

    SlidePreview preview;
    preview.SetCore(&m_host);
    preview.Init();
    // Init has already loaded: the flag is down and the panels exist without a call to Update.
    EXPECT_FALSE(preview.GetDirty());
    ASSERT_EQ(m_host.panels.size(), 3u);
    for (size_t i = 0; i < slides.size(); ++i) {
        const std::shared_ptr<Panel>& panel = m_host.panels[i];
        const std::string file = slides[i].filename().string();
        SCOPED_TRACE(file);
        EXPECT_EQ(panel->type, IPreviewHost::kSlidePanel);
        EXPECT_EQ(panel->name, slides[i].string());
        // Compares pointers: the panel must share the very texture the preview holds, not a copy
        // of it.
        EXPECT_EQ(panel->texture, preview.GetTextures()[i]);
        // Looked up by file name because the library decides the order of the slides, and the test
        // shouldn't depend on where B.VXC is sorted.
        const glm::vec2 expected = file == "a.png" ? glm::vec2(6, 4) : file == "B.VXC" ? glm::vec2(5, 3) : glm::vec2(8, 2);
        EXPECT_EQ(panel->size, expected);
        EXPECT_EQ(preview.GetSizes()[i], expected);
    }
    EXPECT_TRUE(fs::exists(m_host.Disk(SlidePreview::kCardThumbnailFile)));

    // Lit beforehand so that the tap has something to clear; without this the check that panel 1
    // is dark would pass even if nothing were cleared.
    m_host.panels[1]->highlighted = true;
    m_host.panels[2]->onTap(*m_host.panels[2]);
    EXPECT_EQ(m_host.files->GetSlideIndex(), 2);
    EXPECT_FALSE(m_host.panels[0]->highlighted);
    EXPECT_FALSE(m_host.panels[1]->highlighted);
    EXPECT_TRUE(m_host.panels[2]->highlighted);

    // The same number of slides: the textures are refilled, not replaced,
    // and the old panels are gone.
    const std::vector<std::shared_ptr<SB::Texture>> textures = preview.GetTextures();
    // Called directly, so it loads although the preview isn't dirty.
    preview.Load();
    EXPECT_EQ(preview.GetTextures(), textures);
    // Three and not six: the second load removed the first one's panels before adding its own.
    EXPECT_EQ(m_host.panels.size(), 3u);
}

TEST_F(SlidePreviewTest, NoActiveSlidesLeaveNoPanels)
{
    m_host.Reload();
    // With a panel already there, the empty list below proves that Init clears up even without
    // slides; returning early would leave this one standing.
    m_host.panels.push_back(std::make_shared<Panel>()); // an old slide panel
    SlidePreview preview;
    preview.SetCore(&m_host);
    preview.Init();
    EXPECT_TRUE(m_host.panels.empty());
    EXPECT_TRUE(preview.GetTextures().empty());
}

// A 16-bit slide keeps its 16-bit samples: passed as bytes, each sample's
// two bytes would show as two pixels.
TEST_F(SlidePreviewTest, ASixteenBitSlideUploadsItsSamples)
{
    Raster grey = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(grey.GetScanLinePtr(y, 0));
        // Gives 1007, 2007, 3007 in row 0 and 21007, 22007, 23007 in row 1. All six differ and fit
        // in 16 bits, and in each the high byte differs from the low one, so swapped rows, swapped
        // bytes or a cut to 8 bits would show.
        for (int x = 0; x < 3; ++x)
            row[x] = static_cast<uint16_t>(1000 * (x + 1) + 20000 * y + 7);
    }
    m_host.PutPicture("supplemental/Talk/deep.png", grey);
    m_host.Reload();
    SlidePreview preview;
    preview.SetCore(&m_host);
    preview.Init();
    ASSERT_EQ(preview.GetTextures().size(), 1u);
    // Samples taken for single bytes would make the row 6 pixels wide instead of 3.
    EXPECT_EQ(preview.GetSizes()[0], glm::vec2(3, 2));

    const GLuint texture = preview.GetTextures()[0]->GetId();
    GLint format = 0;
    // Asks the texture by its id, so nothing has to be bound. The internal format shows whether
    // the 16 bits were kept on the GPU, which the values read back could hide if they were merely
    // scaled up again.
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_R16);
    std::vector<uint16_t> samples(4 * 2, 0); // rows padded to 4 bytes: 8 bytes, 4 samples
    // Set explicitly because the buffer size above counts on it: a row of 3 samples is 6 bytes,
    // padded to 8. The size passed to the read is in bytes, 8 samples times 2 = 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(texture, 0, GL_RED, GL_UNSIGNED_SHORT, static_cast<GLsizei>(samples.size() * 2),
                      samples.data());
    // WritePngFile takes rows bottom first; the preview uploads the file's
    // rows as stored (top first), so the picture's last row comes first.
    std::vector<uint16_t> expected;
    // Row 1 first: 21007, 22007, 23007, then 1007, 2007, 3007.
    for (int y : {1, 0})
        for (int x = 0; x < 3; ++x)
            expected.push_back(static_cast<uint16_t>(1000 * (x + 1) + 20000 * y + 7));
    // Takes indices 0, 1, 2 and 4, 5, 6 and skips 3 and 7, the padding at the end of each row,
    // which holds no sample of the picture.
    std::vector<uint16_t> values;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            values.push_back(samples[static_cast<size_t>(4 * y + x)]);
    EXPECT_EQ(values, expected);
}

} // namespace SlidePreviewTests
