// The supplemental library on folder trees, pictures and index files the
// tests write in a home folder of their own, where the library lives in
// var/lib/Lumivox/supplemental.
#include "LibraryHome.h"

#include "libraries/SupplementalLibrary.h"

#include "imagefiles/ImageWriters.h"

#include "volumesources/OpeningFunctions.h"

#include "foundation/ConfigManager.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace SupplementalLibraryTests {

namespace fs = std::filesystem;
using Format = SupplementalLibrary::SupplementalFileFormat;
using LumivoxTest::Positions;
using LumivoxTest::ReadText;
using LumivoxTest::Sorted;
using LumivoxTest::Strings;
using LumivoxTest::Texts;
using LumivoxTest::WriteText;

// An RGB picture whose bottom quarter is blue and the rest red, rows bottom
// first as the writers take them.
Raster MarkedPicture(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y) {
        // Integer division sets the height of the band: 20 rows give 20 / 4 = 5 blue ones, while a
        // picture under 4 rows high, such as the 4 x 3 one of PutPicture, is red throughout.
        const bool bottom = y < height / 4;
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < width; ++x) {
            // Three bytes per pixel. The checks on stored pictures read only the red and blue
            // bytes, the two set here.
            row[3 * x] = bottom ? 0 : 255;
            row[3 * x + 2] = bottom ? 255 : 0;
        }
    }
    return picture;
}

// The picture of a PNG file, top row first.
Raster ReadPicture(const fs::path& file)
{
    // Rows come back in the opposite order to the writers' input, so row 0 here is the top of the
    // picture. The third size component is fixed at 1 to read a single picture.
    DataProvider provider = OpenPNGs({file.string()});
    const glm::ivec3 size = provider.GetSize();
    return provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
}

// Gives the shared home helper the name of this library's index file and adds ways to fill the
// folder. These write straight to disk behind the library's back, so a library sees the result
// only after a reload or a fresh scan.
class Home : public LumivoxTest::LibraryHome {
public:
    Home() : LibraryHome("supplementalLibrary.json") {}

    // Still inside the temporary home but not in the library's folder, as a source for files to be
    // added.
    fs::path Outside(const std::string& name) const { return Path() / "outside" / name; }
    // The default text is no real picture, even under a ".png" name. That is enough for tests that
    // only list, move or rename; those that decode use real pictures.
    void Put(const std::string& relative, const std::string& text = "bytes") const { WriteText(Disk(relative), text); }
    // A small PNG picture in the library.
    void PutPicture(const std::string& relative) const
    {
        // An ASSERT in a helper leaves only the helper, and the calling test goes on.
        fs::create_directories(Disk(relative).parent_path());
        ASSERT_TRUE(WritePngFile(MarkedPicture(4, 3), Disk(relative), SB::Location::WorkingDir, false));
    }
    // Puts the files (by extension) and folders on disk and indexes them.
    void Prepare(const Positions& positions) const
    {
        // A path without an extension becomes a folder, so "supplemental/Talk" is a directory and
        // "supplemental/Talk/s.png" a file. The index is written last and the caller still has to
        // reload the library.
        for (const auto& [path, index] : positions) {
            if (fs::path(path).has_extension())
                Put(path);
            else
                fs::create_directories(Disk(path));
        }
        WriteIndex(positions);
    }
};

// The home is declared before the library, so it exists when the library is constructed and
// outlives it.
class SupplementalLibraryTest : public ::testing::Test {
protected:
    // The setting is static and would carry over from one test to the next. SetUp runs before the
    // test body, so a test that wants another folder sets it before its reload.
    void SetUp() override { ConfigManager::SetStringVariable("activeSupplementalDirectory", ""); }

    Home m_home;
    SupplementalLibrary m_library;
};

// --- The index file --------------------------------------------------------------

TEST_F(SupplementalLibraryTest, AFirstStartListsTheFilesByKindAndAFileAddedByHandIsASlideAtOnce)
{
    m_home.PutPicture("supplemental/a.png");
    m_home.Put("supplemental/b.vxc");
    m_home.PutPicture("supplemental/Slides/c.png");

    m_library.ReloadLibrary();
    // No index file exists yet, so the lists come from the folder tree: a folder, a card and two
    // pictures, one of them inside the folder.
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"supplemental/Slides"});
    EXPECT_EQ(Texts(m_library.GetFiles()[Format::Card]), Strings{"supplemental/b.vxc"});
    EXPECT_EQ(Sorted(Texts(m_library.GetFiles()[Format::Png])),
              (Strings{"supplemental/Slides/c.png", "supplemental/a.png"}));

    // A later start reads the file and writes nothing; a file put into the
    // active folder by hand is a slide at once, saved with the next change.
    const std::string text = ReadText(m_home.Index());
    // The index on disk does not know this file. The second library below has to find it by
    // looking into the active folder, without rewriting the index.
    m_home.Put("supplemental/later.png");
    SupplementalLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(ReadText(m_home.Index()), text);
    EXPECT_TRUE(again.HasFile("c.png"));
    EXPECT_TRUE(again.HasFile("later.png"));
    EXPECT_EQ(again.GetIndexByPath("supplemental/later.png"), 0);
    // The four are a.png, b.vxc, Slides/c.png and later.png; files in sub-folders count as slides
    // too.
    EXPECT_EQ(Texts(again.GetActiveFilesList()).size(), 4u);
}

// None of the files named in the rows is created on disk, so what is listed can come only from the
// index text.
TEST_F(SupplementalLibraryTest, TheIndexDecidesWhatIsListedAndTheExtensionItsKind)
{
    struct Row {
        const char* name;
        const char* text;
        Strings pictures;
        Strings folders;
    };
    // "a.PNG" counts as a picture whatever the case of its extension, and "n.txt" is in neither
    // list because it is of another kind. In the last row only the final element remains: an
    // object whose path lies in the library is kept even without an "index".
    const Row rows[] = {
        {"null", "null", {}, {}},
        {"an empty object", "{}", {}, {}},
        {"kinds by extension",
         R"([{"index":0,"path":"supplemental/a.PNG"},{"index":1,"path":"supplemental/Talk"},{"index":2,"path":"supplemental/n.txt"}])",
         {"supplemental/a.PNG"},
         {"supplemental/Talk"}},
        {"elements that are not objects and paths outside are left out",
         R"([7, "supplemental/s.png", {"index":0,"path":"../x.png"}, {"index":0,"path":"/etc/y.png"}, {"path":"supplemental/z.png"}])",
         {"supplemental/z.png"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteText(m_home.Index(), row.text);
        SupplementalLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Texts(library.GetFiles()[Format::Png]), row.pictures);
        EXPECT_EQ(Texts(library.GetFolders()), row.folders);
    }
}

// --- Kinds and look-ups -----------------------------------------------------------

TEST_F(SupplementalLibraryTest, TheKindComesFromTheExtensionAndLookUpsSearchTheNamesKind)
{
    // Only the last path component decides, so the dot in "A.b/c" does not make it a file. ".png"
    // is a picture here although std::filesystem sees no extension in it, and "x." has a dot but
    // no known extension, so it is Other and not a folder.
    const std::pair<const char*, Format> rows[] = {
        {"x.Png", Format::Png},     {".png", Format::Png},   {"x.VXC", Format::Card},
        {"x.jpeg", Format::Other},  {"x.tx", Format::Other}, {"Slides", Format::Folder},
        {"supplemental/A.b/c", Format::Folder}, {"x.", Format::Other},
    };
    for (const auto& [path, format] : rows)
        EXPECT_EQ(SupplementalLibrary::GetFileFormat(path), format) << path;

    // Positions count within one folder, so "Talk" and the view.vxc inside it can both be 0.
    m_home.Prepare({{"supplemental/Talk", 0}, {"supplemental/Talk/view.vxc", 0}, {"supplemental/pic.png", 1}});
    m_library.ReloadLibrary();
    EXPECT_EQ(m_library.GetPath("view.vxc"), "supplemental/Talk/view.vxc");
    // A look-up by name finds files, not folders. Extensions are matched to a kind without regard
    // to case, but names are compared exactly, so "pic.PNG" does not find "pic.png".
    EXPECT_EQ(m_library.GetPath("Talk"), "");
    EXPECT_EQ(m_library.GetPath("pic.PNG"), "");
    EXPECT_TRUE(m_library.HasFile("pic.png"));
}

// --- Adding -------------------------------------------------------------------------

TEST_F(SupplementalLibraryTest, AddedPicturesAreScaledToTheLongerSideAndKeepTheirOrientation)
{
    struct Row {
        int width, height;
        int storedWidth, storedHeight;
    };
    // The longer side is limited to 1080 and the other follows, rounded down: 4000 x 3000 gives
    // 3000 * 1080 / 4000 = 810, and 1920 x 1080 gives 607.5, stored as 607. Smaller pictures are
    // not enlarged.
    const Row rows[] = {{4000, 3000, 1080, 810}, {1920, 1080, 1080, 607}, {1080, 1080, 1080, 1080}, {30, 20, 30, 20}};
    for (const Row& row : rows) {
        // The width makes each name different, so every row adds a new file and replaces none.
        const std::string name = "p" + std::to_string(row.width) + ".png";
        SCOPED_TRACE(name);
        const fs::path source = m_home.Outside(name);
        fs::create_directories(source.parent_path());
        ASSERT_TRUE(WritePngFile(MarkedPicture(row.width, row.height), source, SB::Location::WorkingDir, false));
        ASSERT_TRUE(m_library.AddFile(source));
        const Raster stored = ReadPicture(m_home.Disk("supplemental/" + name));
        ASSERT_TRUE(stored.Valid());
        EXPECT_EQ(stored.GetSize(), glm::ivec3(row.storedWidth, row.storedHeight, 1));
        // Top row red, bottom row blue, as in the source.
        EXPECT_EQ(stored.GetScanLinePtr(0, 0)[0], 255);
        EXPECT_EQ(stored.GetScanLinePtr(row.storedHeight - 1, 0)[2], 255);
        EXPECT_EQ(stored.GetScanLinePtr(row.storedHeight - 1, 0)[0], 0);
    }
}

TEST_F(SupplementalLibraryTest, AnAddedFileGoesLastAtTheTopAndANameAddedAgainKeepsItsPlace)
{
    // Five entries stand directly in "supplemental", at 0 to 4, so the next one added there gets
    // 5. The picture inside "Talk" does not count.
    m_home.Prepare({{"supplemental/a.vxc", 0}, {"supplemental/b.vxc", 1}, {"supplemental/c.vxc", 2},
                    {"supplemental/d.vxc", 3}, {"supplemental/Talk", 4}, {"supplemental/Talk/s.png", 0}});
    // With "Talk" active, the added file must still land at the top of the library and not in the
    // active folder.
    ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
    m_library.ReloadLibrary();
    m_library.SetIsActiveDirectoryDirty(false);

    WriteText(m_home.Outside("notes.txt"), "first");
    ASSERT_TRUE(m_library.AddFile(m_home.Outside("notes.txt")));
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/notes.txt"), 5);
    EXPECT_EQ(ReadText(m_home.Disk("supplemental/notes.txt")), "first");
    EXPECT_TRUE(m_library.GetIsActiveDirectoryDirty());
    EXPECT_EQ(m_home.IndexEntries()["supplemental/notes.txt"], 5);

    // Again under the same name, after the file was moved first.
    m_library.UpdateIndex(0, 5, "supplemental/notes.txt");
    // The file now stands at 0. Adding it again must replace the bytes but keep that place, and
    // must not list it a second time.
    WriteText(m_home.Outside("notes.txt"), "second");
    ASSERT_TRUE(m_library.AddFile(m_home.Outside("notes.txt")));
    EXPECT_EQ(ReadText(m_home.Disk("supplemental/notes.txt")), "second");
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/notes.txt"), 0);
    EXPECT_EQ(Texts(m_library.GetFiles()[Format::Other]), Strings{"supplemental/notes.txt"});

    // A file that is not there, and a PNG that is no picture, add nothing.
    WriteText(m_home.Outside("fake.png"), "not a picture");
    // A text file is copied as it is, but a PNG is read as a picture for scaling, so bad content
    // makes the call fail before anything is stored or listed.
    EXPECT_FALSE(m_library.AddFile(m_home.Outside("missing.txt")));
    EXPECT_FALSE(m_library.AddFile(m_home.Outside("fake.png")));
    EXPECT_FALSE(m_library.HasFile("fake.png"));
    EXPECT_FALSE(fs::exists(m_home.Disk("supplemental/fake.png")));
}

TEST_F(SupplementalLibraryTest, ANewFolderLeavesTheSlidesAlone)
{
    m_home.Prepare({{"supplemental/a.png", 0}});
    m_library.ReloadLibrary();
    m_library.SetIsActiveDirectoryDirty(false);
    // The folder takes position 1, after a.png at 0. It holds no files, so the slides do not
    // change and the flag stays clear.
    ASSERT_TRUE(m_library.AddFolder(m_home.Disk("supplemental/Talk")));
    EXPECT_EQ(m_home.IndexEntries()["supplemental/Talk"], 1);
    EXPECT_FALSE(m_library.GetIsActiveDirectoryDirty());
}

// --- Positions ----------------------------------------------------------------------

TEST_F(SupplementalLibraryTest, ARemovalTakesTheFilesOffTheSlides)
{
    // "Sub" stands at 2, so its x.png shows between b.png and d.png. Removing b.png must leave the
    // order of the rest intact.
    m_home.Prepare({{"supplemental/a.png", 0}, {"supplemental/b.png", 1}, {"supplemental/Sub", 2},
                    {"supplemental/Sub/x.png", 0}, {"supplemental/d.png", 3}});
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.RemoveFile("supplemental/b.png"));
    EXPECT_EQ(Texts(m_library.GetActiveFilesList()),
              (Strings{"supplemental/a.png", "supplemental/Sub/x.png", "supplemental/d.png"}));
    // Cleared so that the check at the end speaks for the removal of the folder alone.
    m_library.SetIsActiveDirectoryDirty(false);
    // Removing a folder also takes the entries below it, otherwise x.png would still be found by
    // name.
    ASSERT_TRUE(m_library.RemoveFile("supplemental/Sub"));
    EXPECT_FALSE(m_library.HasFile("x.png"));
    EXPECT_EQ(Texts(m_library.GetActiveFilesList()), (Strings{"supplemental/a.png", "supplemental/d.png"}));
    EXPECT_TRUE(m_library.GetIsActiveDirectoryDirty());
}

TEST_F(SupplementalLibraryTest, RenamedFilesAreFoundUnderTheirNewNameAndKind)
{
    // The tree is two levels deep, so the rename has to replace the leading "supplemental/Old" in
    // nested entries such as Old/In/c.vxc, not just in direct children.
    m_home.Prepare({{"supplemental/Old", 0}, {"supplemental/Old/a.png", 1}, {"supplemental/Old/In", 0},
                    {"supplemental/Old/In/c.vxc", 0}, {"supplemental/z.png", 1}});
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.RenameFile("supplemental/Old", "supplemental/New"));
    EXPECT_EQ(m_library.GetPath("c.vxc"), "supplemental/New/In/c.vxc");
    EXPECT_EQ(m_library.GetPath("a.png"), "supplemental/New/a.png");

    // A file under a new extension is found under its new kind.
    ASSERT_TRUE(m_library.RenameFile("supplemental/z.png", "supplemental/z.vxc"));
    EXPECT_EQ(m_library.GetPath("z.vxc"), "supplemental/z.vxc");
    EXPECT_EQ(m_library.GetPath("z.png"), "");
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/z.vxc"), 1);
}

// --- The active directory -------------------------------------------------------

TEST_F(SupplementalLibraryTest, TheActiveListTakesEachFolderInIndexOrderWithSubFoldersInPlace)
{
    // The positions differ from alphabetical order on purpose: b.png is 0, "Sub" 1 and a.png 2.
    // The files of "Sub" appear where the folder stands, and top.png is left out because it is not
    // in "Talk".
    m_home.Prepare({{"supplemental/Talk", 0}, {"supplemental/Talk/b.png", 0}, {"supplemental/Talk/Sub", 1},
                    {"supplemental/Talk/Sub/x.png", 0}, {"supplemental/Talk/a.png", 2}, {"supplemental/top.png", 1}});
    ConfigManager::SetStringVariable("activeSupplementalDirectory", "Talk");
    m_library.ReloadLibrary();
    EXPECT_EQ(m_library.GetActivePath(), SB::Path("Talk"));
    EXPECT_EQ(Texts(m_library.GetActiveFilesList()),
              (Strings{"supplemental/Talk/b.png", "supplemental/Talk/Sub/x.png", "supplemental/Talk/a.png"}));
    EXPECT_TRUE(m_library.GetIsActiveDirectoryDirty());

    // An unregistered file on disk is registered at 0; sharing that place
    // with b.png, neither is dropped from the slides.
    m_home.Put("supplemental/Talk/new.png");
    m_library.SetActiveFilesList("Talk");
    const Strings active = Texts(m_library.GetActiveFilesList());
    // b.png and new.png both stand at 0 and either may come first, so only the last two slides are
    // compared by name.
    ASSERT_EQ(active.size(), 4u);
    EXPECT_EQ(Strings(active.begin() + 2, active.end()),
              (Strings{"supplemental/Talk/Sub/x.png", "supplemental/Talk/a.png"}));
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/Talk/new.png"), 0);
    EXPECT_EQ(m_library.GetPath("new.png"), "supplemental/Talk/new.png");

    // The library's own folder, and a setting that would leave it.
    for (const char* directory : {"", "../..", "/etc"}) {
        // A setting that leads out of the library falls back to its own folder, and the stored
        // setting is corrected too. The five slides are then the four of "Talk" and top.png.
        SCOPED_TRACE(directory);
        m_library.SetActiveFilesList(directory);
        EXPECT_EQ(m_library.GetActivePath(), SB::Path());
        EXPECT_EQ(ConfigManager::GetStringVariable("activeSupplementalDirectory"), "");
        EXPECT_EQ(Texts(m_library.GetActiveFilesList()).size(), 5u);
    }
}

} // namespace SupplementalLibraryTests
