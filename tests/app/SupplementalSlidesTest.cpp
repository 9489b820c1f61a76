// Slides as a user brings them: a folder "supplemental/Talk" with three
// pictures and a card file lies in the home before the application starts;
// the core indexes it on its first start and steps through it onto the
// room's screen.
#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/PresentationFile.h"
#include "libraries/SupplementalLibrary.h"

#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"

#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets every byte of the picture to 90, the alpha of an RGBA8 picture included. The count is in
// bytes, not pixels: a row of 300 RGB8 pixels takes 900.
Raster Plain(Raster::DataType type, int width, int height)
{
    Raster picture = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        std::fill_n(picture.GetScanLinePtr(y, 0), picture.GetBytesPerVoxel() * width, uint8_t{90});
    return picture;
}

class SupplementalSlidesTest : public LumivoxTest::GLTest {
protected:
    fs::path Disk(const std::string& relative) const { return m_home.Path() / "var" / "lib" / "Lumivox" / relative; }

    void PutPicture(const std::string& relative, const Raster& picture)
    {
        // Folders that already exist are no error, so several pictures can go into the same one.
        fs::create_directories(Disk(relative).parent_path());
        ASSERT_TRUE(WritePngFile(picture, Disk(relative), SB::Location::WorkingDir, false));
    }

    // Must stay declared before m_homeRoot: members are initialised in order of declaration, and
    // the variable's value is read from this folder's path. Both are in place before a test body
    // creates its Core.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

TEST_F(SupplementalSlidesTest, AFolderOfSlidesIsIndexedAtStartAndSteppedOntoTheRoomsScreen)
{
    // The shapes cover the cases of fitting into 3:2: one wider than the frame, a square one, one
    // a pixel off square, and a card whose picture is 3:2 already.
    PutPicture("supplemental/Talk/wide.png", Plain(Raster::RGB8, 300, 100));
    PutPicture("supplemental/Talk/grey.png", Plain(Raster::R8, 100, 100));
    PutPicture("supplemental/Talk/clear.png", Plain(Raster::RGBA8, 101, 100));
    CardRecord card;
    const std::vector<uint8_t> png = Raster2PNG(Plain(Raster::RGB8, 300, 200));
    // A card carries its picture as base64 text of the PNG bytes, unlike the presentation's file
    // in the next test, which takes the bytes as they are.
    card.m_imageDataFull = base64_encode(png.data(), static_cast<unsigned int>(png.size()));
    ASSERT_TRUE(CardManager::SaveCardToFile(card, Disk("supplemental/Talk/view.vxc")));
    // Set before the core is created, since nothing later in the test chooses the folder before
    // the list of active files is read.
    ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");

    Core core(glm::ivec2(Core::kDefaultDPI));
    ASSERT_TRUE(core.IsFullMode());

    // The first start wrote the index: the folder and its four files.
    Json::Value index;
    ASSERT_TRUE(SB::ParseJson(LumivoxTest::ReadText(Disk("supplementalLibrary.json")), index));
    std::set<std::string> paths;
    // Gathered into a set, so the order of the index entries does not matter. The folder has an
    // entry of its own beside its files, which makes five paths.
    for (const Json::Value& entry : index)
        paths.insert(entry["path"].asString());
    EXPECT_EQ(paths, (std::set<std::string>{"supplemental/Talk", "supplemental/Talk/clear.png",
                                            "supplemental/Talk/grey.png", "supplemental/Talk/view.vxc",
                                            "supplemental/Talk/wide.png"}));

    // Each slide in its 3:2 frame as the screen takes it (grey in three
    // channels), then the blank screen.
    struct Expected {
        // The smallest 3:2 frame that holds the whole picture. For 300 x 100 the width decides:
        // 300 * 2 / 3 = 200 high. For 100 x 100 and 101 x 100 the height decides: 100 * 3 / 2 =
        // 150 wide.
        glm::ivec3 frame;
        Raster::DataType type;
    };
    // Keyed by file name, so the test does not depend on the order in which the library lists the
    // slides.
    const std::map<std::string, Expected> frames = {
        {"wide.png", {{300, 200, 1}, Raster::RGB8}},
        {"grey.png", {{150, 100, 1}, Raster::RGB8}},
        {"clear.png", {{150, 100, 1}, Raster::RGBA8}},
        {"view.vxc", {{300, 200, 1}, Raster::RGB8}},
    };
    const SupplementalLibrary::PathList slides = core.GetSupplementalLibrary()->GetActiveFilesList();
    ASSERT_EQ(slides.size(), 4u);
    SupplementalFileManager& manager = *core.GetSupplementalFileManager();
    RoomManager& room = *core.GetRoom();
    // Slides count from 0 to 3, so 4, one past the last, is the blank place, and the manager
    // starts there.
    EXPECT_EQ(manager.GetSlideIndex(), 4);
    for (int index = 0; index < 4; ++index) {
        const std::string name = slides[static_cast<size_t>(index)].filename().string();
        SCOPED_TRACE(name);
        // The slide reaches the room within this call: no Update is needed before the checks.
        manager.SetSlideIndex(index);
        EXPECT_EQ(manager.GetDisplayImageName(), name);
        EXPECT_EQ(room.GetDisplayState(), 1);
        EXPECT_EQ(room.GetDisplayedRaster().GetSize(), frames.at(name).frame);
        EXPECT_EQ(room.GetDisplayedRaster().GetDataType(), frames.at(name).type);
    }
    // Going blank only switches the display state from 1 to 0. The unchanged count shows that no
    // further raster is handed to the room for it.
    const int shown = room.GetDisplayedRasterCount();
    manager.SetSlideIndex(4);
    EXPECT_EQ(room.GetDisplayState(), 0);
    EXPECT_EQ(manager.GetDisplayImageName(), "");
    EXPECT_EQ(room.GetDisplayedRasterCount(), shown);

    // A change of the active folder puts the manager on the blank place and
    // has the podium's slide preview reload.
    core.GetPodium()->GetRecorderPreview()->SetDirty(false);
    // Leaves the blank place first, or the index of 4 expected below would hold without any
    // reaction to the change.
    manager.SetSlideIndex(1);
    // Naming the folder that is already active counts as a change too.
    core.GetSupplementalLibrary()->SetActiveFilesList("Talk");
    manager.Update(0.016f);
    EXPECT_EQ(manager.GetSlideIndex(), 4);
    EXPECT_TRUE(core.GetPodium()->GetRecorderPreview()->GetDirty());
}

// While a presentation plays, a picture the narration names comes from the
// presentation's own files before the library's.
TEST_F(SupplementalSlidesTest, APlayingPresentationsFilesComeBeforeTheLibrarys)
{
    // Same name as the presentation's slide but another shape, so the frame size tells which was
    // shown: 150 x 100 for the library's, 300 x 200 for the presentation's.
    PutPicture("supplemental/slide.png", Plain(Raster::RGB8, 100, 100));
    Core core(glm::ivec2(Core::kDefaultDPI));

    PresentationFile::Narration narration;
    narration.narrationName = "talk";
    PresentationFile::SupplementaryFile slide;
    slide.name = "slide.png";
    const std::vector<uint8_t> png = Raster2PNG(Plain(Raster::RGB8, 300, 100));
    slide.file.Write(reinterpret_cast<const char*>(png.data()), png.size());
    const PresentationFile record = PresentationFile::MakeNew("slides", "", "", 0, {}, {slide}, {narration});
    const LumivoxTest::TempDir resources;
    fs::create_directories(resources / "talks");
    ASSERT_TRUE(PresentationFile::Save(record, resources / "talks" / "Slides.vxp", SB::Location::WorkingDir));
    // The file was saved under its full path, but it is played by a relative one, which is found
    // through this search path.
    SB::FileSystem::AddResourcesSearchPath(resources.Path());
    ASSERT_TRUE(core.GetPresentationManager()->PlayPresentation(SB::Path("talks/Slides.vxp")));
    ASSERT_EQ(core.GetNarrationPlayer()->GetState(), NarrationPlayer::kPlaying);

    // Only names the picture. The manager takes the name up in the Update that follows, and the
    // presentation must be playing by then.
    core.GetWorldState().SetSupplementalImage("slide.png", SB::FileHandle());
    core.GetSupplementalFileManager()->Update(0.016f);
    EXPECT_EQ(core.GetSupplementalFileManager()->GetDisplayImageName(), "slide.png");
    EXPECT_EQ(core.GetRoom()->GetDisplayedRaster().GetSize(), glm::ivec3(300, 200, 1));
    // Both are stopped before the same picture is asked for again, so that the presentation's
    // files no longer come first.
    core.GetNarrationPlayer()->StopPlaying();
    core.GetPresentationManager()->StopPlaying();

    // Without the presentation the library's picture of that name is shown.
    core.GetSupplementalFileManager()->SetDisplayImage("supplemental/slide.png");
    EXPECT_EQ(core.GetRoom()->GetDisplayedRaster().GetSize(), glm::ivec3(150, 100, 1));
}

} // namespace
