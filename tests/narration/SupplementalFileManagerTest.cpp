// The supplemental file manager over a library in a home folder of its own,
// a host that keeps what reaches the room's screen, and the session double
// in its idle, connected and recording states. The uploads run on a pool of
// the test's, whose completions the test runs as the frame would.
#include "narration/SupplementalFileManager.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/SupplementalLibrary.h"

#include "imagefiles/ImageWriters.h"
#include "imagefiles/PngDecode.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/Location.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/TaskManager.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SupplementalFileManagerTests {

namespace fs = std::filesystem;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

// A picture of one colour, rows bottom first.
Raster Plain(int width, int height, uint8_t value = 200)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    // Each row is filled through its own scan line pointer, so nothing here relies on rows lying
    // next to each other in memory. A row takes 3 bytes a pixel: 900 for a picture 300 wide.
    for (int y = 0; y < height; ++y)
        std::fill_n(picture.GetScanLinePtr(y, 0), 3 * width, value);
    return picture;
}

// Built from a byte range, since PNG data holds zero bytes. As a string it compares directly with
// what ReadText returns.
std::string PngBytes(const Raster& picture)
{
    const std::vector<uint8_t> bytes = Raster2PNG(picture);
    return std::string(bytes.begin(), bytes.end());
}

// The session double, keeping every image it was given and the thread it
// was given on.
class WatchingClient : public LumivoxTest::TestMultiplayerClient {
public:
    // One call as it arrived. The bytes are copied out of the file handle, so a test can look at
    // them after the handle has gone.
    struct Call {
        std::string name;
        std::string bytes;
        std::thread::id thread;
    };
    using TestMultiplayerClient::TestMultiplayerClient;
    void UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image) override
    {
        std::string bytes;
        // An invalid handle and an empty file both leave `bytes` empty, so a test that expects ""
        // accepts either.
        if (image.Valid() && image.GetSize() > 0)
            bytes.assign(image.GetPointerConst(), image.GetSize());
        calls.push_back({name, bytes, std::this_thread::get_id()});
        // The call is noted first and then passed on, so the double still does its own part.
        TestMultiplayerClient::UpdateSupplementalImage(name, image);
    }
    // In order of arrival. No lock guards the list: it counts on the calls coming on the test's
    // own thread, which the recorded thread id lets a test check.
    std::vector<Call> calls;
};

// Stands in for the room and owns what the manager works with: home folder, library, world state
// and client. What the manager sends to the screen is kept in plain fields for the tests to read.
// The player, presentation and card managers are null, so the paths under test have to do without
// them.
class Host : public ISupplementalFileManagerHost {
public:
    Host()
    {
        ConfigManager::SetIntVariable("localUDP", 0);
        // Names the folder MakeTalk fills, and does so before a test reloads the library.
        ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
        world.Reset();
        // The client keeps working on `world` through this pointer, so `world` is declared before
        // it and is destroyed after it.
        client = std::make_unique<WatchingClient>(&world);
    }

    SupplementalLibrary* GetSupplementalLibrary() const override { return &library; }
    MultiplayerClient* GetMultiplayerClient() override { return client.get(); }
    NarrationPlayer* GetNarrationPlayer() override { return nullptr; }
    PresentationManager* GetPresentationManager() const override { return nullptr; }
    CardManager* GetCardManager() const override { return nullptr; }
    void DisplayRoomRaster(const Raster& raster, bool keepCopy) override
    {
        shown.push_back(raster);
        kept = keepCopy;
        // The tests read 1 as a picture on the screen and 0 as blank.
        displayState = 1;
    }
    void SetRoomDisplayState(int state) override { displayState = state; }
    void SetRecorderPreviewDirty() override { ++previewReloads; }

    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    // The place on disk of a path as the manager is given it: "supplemental/Talk/a.png" lies below
    // Folder().
    fs::path Disk(const std::string& relative) const { return Folder() / relative; }
    // Beside `var` in the same temporary home, so the file exists but is not below the program's
    // folder.
    fs::path Outside(const std::string& name) const { return m_home.Path() / "outside" / name; }

    void PutPicture(const fs::path& path, int width, int height)
    {
        fs::create_directories(path.parent_path());
        // A failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
        ASSERT_TRUE(WritePngFile(Plain(width, height), path, SB::Location::WorkingDir, false));
    }
    void PutCard(const fs::path& path, const Raster& picture)
    {
        fs::create_directories(path.parent_path());
        CardRecord card;
        const std::string png = PngBytes(picture);
        // The card carries its picture as text: the PNG is encoded in base64, not stored as raw
        // bytes.
        card.m_imageDataFull = base64_encode(reinterpret_cast<const unsigned char*>(png.data()),
                                             static_cast<unsigned int>(png.size()));
        ASSERT_TRUE(CardManager::SaveCardToFile(card, path));
    }

private:
    LumivoxTest::TempDir m_home;
    // Members are built in the order they are declared. The folder has to exist before its path
    // goes into the environment, and the variable has to be set before `library` further down is
    // constructed.
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};

public:
    StateSync::WorldState world;
    std::unique_ptr<WatchingClient> client;
    // Mutable because the const getter of the interface hands out a pointer that allows changes.
    mutable SupplementalLibrary library;
    std::vector<Raster> shown;
    bool kept = false;
    int displayState = 0;
    int previewReloads = 0;
};

class SupplementalFileManagerTest : public ::testing::Test {
protected:
    // Three slides in Talk: a.png (300 x 100), b.vxc (a 100 x 100 picture),
    // c.png (101 x 100), in that order.
    void MakeTalk()
    {
        m_host.PutPicture(m_host.Disk("supplemental/Talk/a.png"), 300, 100);
        m_host.PutCard(m_host.Disk("supplemental/Talk/b.vxc"), Plain(100, 100));
        m_host.PutPicture(m_host.Disk("supplemental/Talk/c.png"), 101, 100);
        m_host.library.ReloadLibrary();
        // Putting a.png first and c.png last leaves b.vxc in the middle, whatever order the reload
        // found them in. The index of c.png is looked up only after a.png has moved, as that move
        // may shift it.
        m_host.library.UpdateIndex(0, m_host.library.GetIndexByPath("supplemental/Talk/a.png"),
                                   "supplemental/Talk/a.png");
        m_host.library.UpdateIndex(2, m_host.library.GetIndexByPath("supplemental/Talk/c.png"),
                                   "supplemental/Talk/c.png");
    }
    // What a frame does for the uploads: the workers finish, the
    // completions run here.
    void RunUploads()
    {
        // The wait comes first: a completion can only be run here once its worker has queued it.
        ASSERT_TRUE(m_tasks.WaitUntilIdle(std::chrono::seconds(20)));
        m_tasks.ProcessMainThreadTasks();
    }
    std::unique_ptr<SupplementalFileManager> NewManager()
    {
        return std::make_unique<SupplementalFileManager>(&m_host, &m_tasks);
    }

    Host m_host;
    // Declared after the host, so the pool is destroyed while the host and its client still exist.
    TaskManager m_tasks;
};

// --- Slides -------------------------------------------------------------------------

TEST_F(SupplementalFileManagerTest, TheSlidesFormARingWhoseLastPlaceIsTheBlankScreen)
{
    // With no slides the ring has one place, the blank screen at 0, and whatever index is asked
    // for lands there.
    m_host.library.ReloadLibrary();
    auto manager = NewManager();
    for (const int index : {-1, 0, 1, 7}) {
        // Set to 1 before each call, so that the 0 checked below can only come from SetSlideIndex.
        m_host.displayState = 1;
        manager->SetSlideIndex(index);
        EXPECT_EQ(manager->GetSlideIndex(), 0) << index;
        EXPECT_EQ(m_host.displayState, 0) << index;
    }

    MakeTalk();
    manager = NewManager();
    // A new manager starts on the blank place, whose index equals the number of slides.
    EXPECT_EQ(manager->GetSlideIndex(), 3);
    struct Row {
        int asked;
        int selected;
        const char* shown; // "" for the blank screen
    };
    // Three slides and the blank make four places, 0 to 3. Asking for 4 wraps round to 0, and -1
    // wraps back to 3.
    const Row rows[] = {{4, 0, "a.png"}, {1, 1, "b.vxc"}, {-1, 3, ""}, {2, 2, "c.png"}, {3, 3, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        manager->SetSlideIndex(row.asked);
        EXPECT_EQ(manager->GetSlideIndex(), row.selected);
        EXPECT_EQ(manager->GetDisplayImageName(), row.shown);
        EXPECT_EQ(m_host.displayState, row.shown[0] ? 1 : 0);
    }
}

TEST_F(SupplementalFileManagerTest, PicturesAreCentredInAThreeToTwoFrame)
{
    struct Row {
        int width, height;
        int frameWidth, frameHeight;
        int x, y;
    };
    // A picture wider than 3:2 keeps its width: 300 x 100 gets a height of 300 * 2 / 3 = 200 and
    // starts at y = 50. A narrower one keeps its height: 100 x 100 gets a width of 150 and starts
    // at x = 25. For 101 the spare 49 columns split into 24 on the left and 25 on the right.
    const Row rows[] = {
        {300, 100, 300, 200, 0, 50}, {100, 100, 150, 100, 25, 0}, {101, 100, 150, 100, 24, 0},
        {300, 200, 300, 200, 0, 0},
    };
    auto manager = NewManager();
    for (const Row& row : rows) {
        const std::string name = "p" + std::to_string(row.width) + "x" + std::to_string(row.height) + ".png";
        SCOPED_TRACE(name);
        m_host.PutPicture(m_host.Disk("supplemental/" + name), row.width, row.height);
        // Listed first, because a picture the library does not know would be named but not shown.
        m_host.library.AddPath("supplemental/" + name);
        const size_t before = m_host.shown.size();
        manager->SetDisplayImage("supplemental/" + name);
        ASSERT_EQ(m_host.shown.size(), before + 1);
        const Raster& frame = m_host.shown.back();
        EXPECT_TRUE(m_host.kept);
        ASSERT_EQ(frame.GetSize(), glm::ivec3(row.frameWidth, row.frameHeight, 1));
        // Reads the first colour byte of a pixel; the pictures are grey, so one channel is enough.
        auto at = [&frame](int x, int y) { return frame.GetScanLinePtr(y, 0)[3 * x]; };
        EXPECT_EQ(at(row.x, row.y), 200);
        EXPECT_EQ(at(row.x + row.width - 1, row.y + row.height - 1), 200);
        // Two opposite corners hold the picture's 200, and the pixels just outside it must be
        // black. Each probe runs only where there is a margin, as it would otherwise read outside
        // the frame.
        if (row.x > 0)
            EXPECT_EQ(at(row.x - 1, row.y), 0);
        if (row.y > 0)
            EXPECT_EQ(at(row.x, row.y - 1), 0);
        if (row.x + row.width < row.frameWidth)
            EXPECT_EQ(at(row.x + row.width, row.y), 0);
    }
}

TEST_F(SupplementalFileManagerTest, CardsShowTheirPictureAndOtherFilesBlankTheScreen)
{
    MakeTalk();
    auto manager = NewManager();
    manager->SetDisplayImage("supplemental/Talk/b.vxc");
    ASSERT_EQ(m_host.shown.size(), 1u);
    EXPECT_EQ(m_host.shown.back().GetSize(), glm::ivec3(150, 100, 1));
    EXPECT_EQ(manager->GetDisplayImageName(), "b.vxc");
    // Showing a card leaves its picture as a file in the program's folder.
    EXPECT_TRUE(fs::exists(m_host.Disk("_vxcThumbnail.png")));

    // A missing file changes nothing; a file of another kind blanks.
    manager->SetDisplayImage("supplemental/Talk/gone.png");
    EXPECT_EQ(manager->GetDisplayImageName(), "b.vxc");
    EXPECT_EQ(m_host.displayState, 1);
    // The file is really written, so this is the case of another kind and not that of a missing
    // file.
    WriteText(m_host.Disk("supplemental/notes.txt"), "text");
    manager->SetDisplayImage("supplemental/notes.txt");
    EXPECT_EQ(manager->GetDisplayImageName(), "");
    EXPECT_EQ(m_host.displayState, 0);

    // Before the world state held a picture, one the library does not list
    // is named but not shown.
    m_host.PutPicture(m_host.Outside("else.png"), 10, 10);
    manager->SetDisplayImage(m_host.Outside("else.png"));
    EXPECT_EQ(manager->GetDisplayImageName(), "else.png");
    EXPECT_EQ(m_host.shown.size(), 1u);
}

// --- Sessions and recordings ---------------------------------------------------------

TEST_F(SupplementalFileManagerTest, InASessionTheWorldStateDecidesWhatIsShownAndTheClientIsCalledOnTheFrameThread)
{
    MakeTalk();
    auto manager = NewManager();
    m_host.client->SetState(MultiplayerClient::kStateConnected);

    manager->SetDisplayImage("supplemental/Talk/a.png");
    manager->SetDisplayImage("supplemental/Talk/b.vxc");
    // While connected, choosing a picture only starts its upload. Name and screen stay as they
    // were until the world state names a picture.
    EXPECT_EQ(manager->GetDisplayImageName(), "");
    EXPECT_TRUE(m_host.shown.empty());
    RunUploads();
    // The workers may finish in either order.
    std::map<std::string, WatchingClient::Call> calls;
    for (const WatchingClient::Call& call : m_host.client->calls) {
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name;
        calls[call.name] = call;
    }
    // Counted on the list and not on the map, where two calls with the same name would fall
    // together.
    ASSERT_EQ(m_host.client->calls.size(), 2u);
    EXPECT_EQ(calls["a.png"].bytes, ReadText(m_host.Disk("supplemental/Talk/a.png")));
    // The card's picture goes out at 640 x 360.
    uint32_t width = 0;
    uint32_t height = 0;
    ASSERT_TRUE(ReadPngSize(calls["b.vxc"].bytes, width, height));
    EXPECT_EQ(glm::uvec2(width, height), glm::uvec2(640, 360));
    EXPECT_TRUE(m_host.shown.empty());

    // The session's name arrives: shown from the library.
    m_host.world.SetSupplementalImage("a.png", SB::FileHandle());
    // The handle is empty, so the picture can only come from the library's own a.png.
    manager->Update(0.016f);
    EXPECT_EQ(manager->GetDisplayImageName(), "a.png");
    ASSERT_EQ(m_host.shown.size(), 1u);
    EXPECT_EQ(m_host.shown.back().GetSize(), glm::ivec3(300, 200, 1));
    // A second frame with an unchanged name must not show the picture again.
    manager->Update(0.016f);
    EXPECT_EQ(m_host.shown.size(), 1u);

    // A picture the library lacks comes from the world state's bytes.
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    const std::string png = PngBytes(Plain(60, 20));
    bytes.Write(png.data(), png.size());
    m_host.world.SetSupplementalImage("theirs.png", bytes);
    manager->Update(0.016f);
    ASSERT_EQ(m_host.shown.size(), 2u);
    // 60 x 20 is wider than 3:2, so the frame is 60 x 40.
    EXPECT_EQ(m_host.shown.back().GetSize(), glm::ivec3(60, 40, 1));
    EXPECT_EQ(ReadText(m_host.Disk("_supplementalImage.png")), png);

    // An empty name blanks the screen.
    m_host.world.SetSupplementalImage("", SB::FileHandle());
    manager->Update(0.016f);
    EXPECT_EQ(m_host.displayState, 0);
    EXPECT_EQ(manager->GetDisplayImageName(), "");
}

TEST_F(SupplementalFileManagerTest, ASessionPictureClaimingTooManyPixelsIsRefusedBeforeDecoding)
{
    auto manager = NewManager();
    m_host.client->SetState(MultiplayerClient::kStateConnected);
    // A header alone, claiming 20000 x 20000 RGBA pixels.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // 0x4e20 is 20000, given for width and height, followed by 8 bits a channel and colour type 6,
    // RGBA. The explicit lengths keep the zero bytes, at which a plain C string would end.
    header += std::string("\0\0\x4e\x20\0\0\x4e\x20\x08\x06\0\0\0", 13) + std::string(4, '\0');
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    bytes.Write(header.data(), header.size());
    m_host.world.SetSupplementalImage("huge.png", bytes);
    LumivoxTest::LogCapture log;
    manager->Update(0.016f);
    EXPECT_TRUE(m_host.shown.empty());
    // An empty screen could also follow from a failed decode; the message with the claimed size
    // shows that the size was the reason.
    EXPECT_TRUE(log.Contains("20000x20000 pixels")) << log.Text();
}

TEST_F(SupplementalFileManagerTest, AWorldStateNameAlreadyShownIsNotLoadedAgain)
{
    MakeTalk();
    auto manager = NewManager();
    // Outside a session this shows the picture at once, so the manager already holds the name when
    // the world state brings it.
    manager->SetDisplayImage("supplemental/Talk/c.png");
    ASSERT_EQ(m_host.shown.size(), 1u);
    m_host.world.SetSupplementalImage("c.png", SB::FileHandle());
    m_host.client->SetState(MultiplayerClient::kStateConnected);
    manager->Update(0.016f);
    EXPECT_EQ(m_host.shown.size(), 1u);
    EXPECT_EQ(manager->GetDisplayImageName(), "c.png");
}

TEST_F(SupplementalFileManagerTest, RecordingShowsAtOnceAndRecordsOnlyTheName)
{
    MakeTalk();
    auto manager = NewManager();
    m_host.client->SetState(MultiplayerClient::kStateRecording);
    manager->SetDisplayImage("supplemental/Talk/a.png");
    manager->SetDisplayImage("supplemental/Talk/b.vxc");
    // No Update and no RunUploads is needed: while recording, both the screen and the client are
    // served within the call.
    EXPECT_EQ(m_host.shown.size(), 2u);
    ASSERT_EQ(m_host.client->calls.size(), 2u);
    EXPECT_EQ(m_host.client->calls[0].name, "a.png");
    EXPECT_EQ(m_host.client->calls[0].bytes, "");
    // A card records its path as it was given.
    EXPECT_EQ(m_host.client->calls[1].name, "supplemental/Talk/b.vxc");
    EXPECT_EQ(m_host.client->calls[1].bytes, "");
    // Blanking publishes the empty name.
    manager->SetSlideIndex(-1);
    ASSERT_EQ(m_host.client->calls.size(), 3u);
    EXPECT_EQ(m_host.client->calls[2].name, "");
}

TEST_F(SupplementalFileManagerTest, ANewActiveListGoesToTheBlankPlaceAndReloadsThePreview)
{
    MakeTalk();
    auto manager = NewManager();
    // Leaves the blank place first, so that the return to it can be seen.
    manager->SetSlideIndex(1);
    m_host.library.SetActiveFilesList("");
    manager->Update(0.016f);
    EXPECT_EQ(manager->GetSlideIndex(), static_cast<int>(m_host.library.GetActiveFilesList().size()));
    EXPECT_EQ(m_host.previewReloads, 1);
    // Update clears the library's mark, which is why the second Update does not reload the preview
    // again.
    EXPECT_FALSE(m_host.library.GetIsActiveDirectoryDirty());
    manager->Update(0.016f);
    EXPECT_EQ(m_host.previewReloads, 1);
}

TEST_F(SupplementalFileManagerTest, AnUploadFinishingAfterTheManagerWentSendsNothing)
{
    MakeTalk();
    auto manager = NewManager();
    m_host.client->SetState(MultiplayerClient::kStateConnected);
    manager->SetDisplayImage("supplemental/Talk/a.png");
    // The worker may have finished by now, but its completion cannot have run, since only
    // RunUploads runs completions. It then finds the manager gone and must not call the client.
    manager.reset();
    RunUploads();
    EXPECT_TRUE(m_host.client->calls.empty());
}

} // namespace SupplementalFileManagerTests
