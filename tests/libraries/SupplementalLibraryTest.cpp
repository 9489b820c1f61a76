// The supplemental library on folder trees, pictures and index files the
// tests write in a home folder of their own, where the library lives in
// var/lib/Lumivox/supplemental.
#include "libraries/SupplementalLibrary.h"

#include "imagefiles/ImageWriters.h"

#include "volumesources/OpeningFunctions.h"

#include "foundation/ConfigManager.h"
#include "foundation/JsonParse.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace SupplementalLibraryTests {

namespace fs = std::filesystem;
using Format = SupplementalLibrary::SupplementalFileFormat;
using Strings = std::vector<std::string>;
using Positions = std::map<std::string, int>;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

Strings Texts(const std::vector<SB::Path>& paths)
{
    Strings texts;
    for (const SB::Path& path : paths)
        texts.push_back(path.string());
    return texts;
}

// An RGB picture whose bottom quarter is blue and the rest red, rows bottom
// first as the writers take them.
Raster MarkedPicture(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y) {
        const bool bottom = y < height / 4;
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = bottom ? 0 : 255;
            row[3 * x + 2] = bottom ? 255 : 0;
        }
    }
    return picture;
}

// The picture of a PNG file, top row first.
Raster ReadPicture(const fs::path& file)
{
    DataProvider provider = OpenPNGs({file.string()});
    const glm::ivec3 size = provider.GetSize();
    return provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
}

class Home {
public:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    fs::path Index() const { return Folder() / "supplementalLibrary.json"; }
    fs::path Disk(const std::string& relative) const { return Folder() / relative; }
    fs::path Outside(const std::string& name) const { return m_home.Path() / "outside" / name; }

    void Put(const std::string& relative, const std::string& text = "bytes") const { WriteText(Disk(relative), text); }
    void PutFolder(const std::string& relative) const { fs::create_directories(Disk(relative)); }
    // A small PNG picture in the library.
    void PutPicture(const std::string& relative) const
    {
        fs::create_directories(Disk(relative).parent_path());
        ASSERT_TRUE(WritePngFile(MarkedPicture(4, 3), Disk(relative), SB::Location::WorkingDir, false));
    }

    void WriteIndex(const Positions& positions) const
    {
        Json::Value root;
        for (const auto& [path, index] : positions) {
            Json::Value entry;
            entry["index"] = index;
            entry["path"] = path;
            root.append(entry);
        }
        WriteText(Index(), root.toStyledString());
    }
    // Puts the files (by extension) and folders on disk and indexes them.
    void Prepare(const Positions& positions) const
    {
        for (const auto& [path, index] : positions) {
            if (fs::path(path).has_extension())
                Put(path);
            else
                PutFolder(path);
        }
        WriteIndex(positions);
    }

    Positions IndexEntries() const
    {
        Json::Value root;
        if (!SB::ParseJson(ReadText(Index()), root))
            return {{"<does not parse>", -1}};
        Positions positions;
        for (const Json::Value& entry : root)
            positions[entry["path"].asString()] = entry["index"].asInt();
        return positions;
    }

    // The names of a folder in the order the file system lists them.
    Strings Listing(const std::string& relative) const
    {
        Strings names;
        for (const fs::directory_entry& entry : fs::directory_iterator(Disk(relative)))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

class SupplementalLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigManager::SetStringVariable("activeSupplementalDirectory", ""); }

    Positions PositionsOf(const Strings& paths)
    {
        Positions positions;
        for (const std::string& path : paths)
            positions[path] = m_library.GetIndexByPath(path);
        return positions;
    }

    Home m_home;
    SupplementalLibrary m_library;
};

// --- The index file --------------------------------------------------------------

TEST_F(SupplementalLibraryTest, AFirstStartIndexesTheFolderInListingOrderAndWritesTheFileInPathOrder)
{
    m_home.PutPicture("supplemental/a.png");
    m_home.Put("supplemental/b.vxc");
    m_home.PutPicture("supplemental/Slides/c.png");

    m_library.ReloadLibrary();
    const Strings top = m_home.Listing("supplemental");
    Positions expected{{"supplemental/Slides/c.png", 0}};
    for (size_t i = 0; i < top.size(); ++i)
        expected["supplemental/" + top[i]] = static_cast<int>(i);
    EXPECT_EQ(PositionsOf({"supplemental/a.png", "supplemental/b.vxc", "supplemental/Slides",
                           "supplemental/Slides/c.png"}),
              expected);
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"supplemental/Slides"});
    EXPECT_EQ(Texts(m_library.GetFiles()[Format::Card]), Strings{"supplemental/b.vxc"});
    EXPECT_EQ(m_library.GetFiles()[Format::Png].size(), 2u);

    // Components compare by character code: upper case first, a folder
    // before its content.
    std::string text = "[\n";
    const Strings order{"supplemental/Slides", "supplemental/Slides/c.png", "supplemental/a.png",
                        "supplemental/b.vxc"};
    for (size_t i = 0; i < order.size(); ++i)
        text += "   {\n      \"index\" : " + std::to_string(expected[order[i]]) + ",\n      \"path\" : \"" +
                order[i] + "\"\n   }" + (i + 1 < order.size() ? ",\n" : "\n");
    text += "]\n";
    EXPECT_EQ(ReadText(m_home.Index()), text);
    for (const char* left : {".tmp", ".bak"})
        EXPECT_FALSE(fs::exists(m_home.Index().string() + left)) << left;

    // A later start reads the file and writes nothing; a file put into the
    // active folder by hand is a slide at once, saved with the next change.
    m_home.Put("supplemental/later.png");
    SupplementalLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(ReadText(m_home.Index()), text);
    EXPECT_TRUE(again.HasFile("c.png"));
    EXPECT_TRUE(again.HasFile("later.png"));
    EXPECT_EQ(again.GetIndexByPath("supplemental/later.png"), 0);
}

TEST_F(SupplementalLibraryTest, AnEmptyLibraryIsNullAndTheIndexDecidesWhatIsListed)
{
    m_library.ReloadLibrary();
    EXPECT_EQ(ReadText(m_home.Index()), "null\n");

    struct Row {
        const char* name;
        const char* text;
        Strings pictures;
        Strings folders;
    };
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

TEST_F(SupplementalLibraryTest, AnIndexThatDoesNotParseChangesNothingAndIsKeptAside)
{
    m_home.Prepare({{"supplemental/a.png", 0}});
    m_library.ReloadLibrary();
    WriteText(m_home.Index(), "[{\"index\": 0, \"path\": ");
    LumivoxTest::LogCapture log;
    m_library.ReloadLibrary();
    EXPECT_TRUE(log.Contains("Failed to parse supplemental library: ")) << log.Text();
    EXPECT_TRUE(log.Contains("SupplementalLibrary.cpp\nline:")) << log.Text();
    EXPECT_TRUE(m_library.HasFile("a.png"));
    EXPECT_EQ(ReadText(m_home.Index()), "[{\"index\": 0, \"path\": ");
    EXPECT_EQ(ReadText(m_home.Index().string() + ".unreadable"), "[{\"index\": 0, \"path\": ");
}

TEST_F(SupplementalLibraryTest, AFailedSaveKeepsTheOldIndex)
{
    m_home.Prepare({{"supplemental/a.png", 0}, {"supplemental/b.png", 1}});
    m_library.ReloadLibrary();
    const std::string before = ReadText(m_home.Index());
    // The temporary file cannot be made where a folder (not empty) has its
    // name.
    WriteText(m_home.Index().string() + ".tmp/keep", "x");
    LumivoxTest::LogCapture log;
    m_library.UpdateIndex(0, 1, "supplemental/b.png");
    EXPECT_FALSE(m_library.SaveLibrary());
    EXPECT_EQ(ReadText(m_home.Index()), before);
    EXPECT_TRUE(log.Contains("The supplemental library was not saved")) << log.Text();
}

// --- Kinds and look-ups -----------------------------------------------------------

TEST_F(SupplementalLibraryTest, TheKindComesFromTheExtensionAndLookUpsSearchTheNamesKind)
{
    const std::pair<const char*, Format> rows[] = {
        {"x.Png", Format::Png},     {".png", Format::Png},   {"x.VXC", Format::Card},
        {"x.jpeg", Format::Other},  {"x.tx", Format::Other}, {"Slides", Format::Folder},
        {"supplemental/A.b/c", Format::Folder}, {"x.", Format::Other},
    };
    for (const auto& [path, format] : rows)
        EXPECT_EQ(SupplementalLibrary::GetFileFormat(path), format) << path;

    m_home.Prepare({{"supplemental/Talk", 0}, {"supplemental/Talk/view.vxc", 0}, {"supplemental/pic.png", 1}});
    m_library.ReloadLibrary();
    EXPECT_EQ(m_library.GetPath("view.vxc"), "supplemental/Talk/view.vxc");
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
    const Row rows[] = {{4000, 3000, 1080, 810}, {1920, 1080, 1080, 607}, {1080, 1080, 1080, 1080}, {30, 20, 30, 20}};
    for (const Row& row : rows) {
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
    m_home.Prepare({{"supplemental/a.vxc", 0}, {"supplemental/b.vxc", 1}, {"supplemental/c.vxc", 2},
                    {"supplemental/d.vxc", 3}, {"supplemental/Talk", 4}, {"supplemental/Talk/s.png", 0}});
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
    WriteText(m_home.Outside("notes.txt"), "second");
    ASSERT_TRUE(m_library.AddFile(m_home.Outside("notes.txt")));
    EXPECT_EQ(ReadText(m_home.Disk("supplemental/notes.txt")), "second");
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/notes.txt"), 0);
    EXPECT_EQ(Texts(m_library.GetFiles()[Format::Other]), Strings{"supplemental/notes.txt"});

    // A file that is not there, and a PNG that is no picture, add nothing.
    WriteText(m_home.Outside("fake.png"), "not a picture");
    EXPECT_FALSE(m_library.AddFile(m_home.Outside("missing.txt")));
    EXPECT_FALSE(m_library.AddFile(m_home.Outside("fake.png")));
    EXPECT_FALSE(m_library.HasFile("fake.png"));
    EXPECT_FALSE(fs::exists(m_home.Disk("supplemental/fake.png")));
}

TEST_F(SupplementalLibraryTest, FoldersAreMadeOnlyInsideTheLibrary)
{
    m_home.Prepare({{"supplemental/a.png", 0}});
    m_library.ReloadLibrary();
    m_library.SetIsActiveDirectoryDirty(false);
    ASSERT_TRUE(m_library.AddFolder(m_home.Disk("supplemental/Talk")));
    EXPECT_TRUE(fs::is_directory(m_home.Disk("supplemental/Talk")));
    EXPECT_EQ(m_home.IndexEntries()["supplemental/Talk"], 1);
    EXPECT_FALSE(m_library.GetIsActiveDirectoryDirty());

    for (const fs::path& outside : {m_home.Disk("elsewhere"), m_home.Disk("supplemental/../x"), fs::path("rel")}) {
        EXPECT_FALSE(m_library.AddFolder(outside)) << outside;
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }
    EXPECT_EQ(m_library.GetFolders().size(), 1u);
}

// --- Positions ----------------------------------------------------------------------

TEST_F(SupplementalLibraryTest, RemovingClosesTheGapAndAFolderGoesWithItsContent)
{
    m_home.Prepare({{"supplemental/a.png", 0}, {"supplemental/b.png", 1}, {"supplemental/Sub", 2},
                    {"supplemental/Sub/x.png", 0}, {"supplemental/d.png", 3}});
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.RemoveFile("supplemental/b.png"));
    EXPECT_FALSE(fs::exists(m_home.Disk("supplemental/b.png")));
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"supplemental/a.png", 0},
                                                {"supplemental/Sub", 1},
                                                {"supplemental/Sub/x.png", 0},
                                                {"supplemental/d.png", 2}}));

    ASSERT_TRUE(m_library.RemoveFile("supplemental/Sub"));
    EXPECT_FALSE(fs::exists(m_home.Disk("supplemental/Sub")));
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"supplemental/a.png", 0}, {"supplemental/d.png", 1}}));
    EXPECT_TRUE(m_library.GetFolders().empty());
    EXPECT_FALSE(m_library.HasFile("x.png"));
    EXPECT_EQ(Texts(m_library.GetActiveFilesList()), (Strings{"supplemental/a.png", "supplemental/d.png"}));

    // Not registered, or outside: logged, nothing deleted.
    m_home.Put("supplemental/stray.png");
    const std::string index = ReadText(m_home.Index());
    EXPECT_FALSE(m_library.RemoveFile("supplemental/stray.png"));
    EXPECT_FALSE(m_library.RemoveFile("supplemental/../var"));
    EXPECT_TRUE(fs::exists(m_home.Disk("supplemental/stray.png")));
    EXPECT_EQ(ReadText(m_home.Index()), index);
}

TEST_F(SupplementalLibraryTest, ItemsMoveWithinTheirFolderAndEqualPositionsSaveNothing)
{
    const Positions start{{"supplemental/a.png", 0}, {"supplemental/b.png", 1}, {"supplemental/p.png", 2}};
    struct Row {
        const char* moved;
        int newIndex, oldIndex;
        Positions expected;
    };
    const Row rows[] = {
        {"supplemental/p.png", 0, 2, {{"supplemental/a.png", 1}, {"supplemental/b.png", 2}, {"supplemental/p.png", 0}}},
        {"supplemental/a.png", 2, 0, {{"supplemental/a.png", 2}, {"supplemental/b.png", 0}, {"supplemental/p.png", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moved);
        Home home;
        home.Prepare(start);
        SupplementalLibrary library;
        library.ReloadLibrary();
        library.UpdateIndex(row.newIndex, row.oldIndex, row.moved);
        EXPECT_EQ(home.IndexEntries(), row.expected);
    }

    m_home.Prepare(start);
    m_library.ReloadLibrary();
    fs::remove(m_home.Index());
    m_library.UpdateIndex(1, 1, "supplemental/a.png");
    EXPECT_FALSE(fs::exists(m_home.Index()));
}

TEST_F(SupplementalLibraryTest, MoveFilePathReordersTheTargetFolderAndClosesTheSourceGap)
{
    m_home.Prepare({{"supplemental/a.png", 0}, {"supplemental/b.png", 1}, {"supplemental/c.png", 2},
                    {"supplemental/d.png", 3}, {"supplemental/Talk", 4}, {"supplemental/Talk/x.png", 0}});
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.MoveFilePath("supplemental/c.png", "supplemental/c.png", 0));
    EXPECT_EQ(PositionsOf({"supplemental/a.png", "supplemental/b.png", "supplemental/c.png", "supplemental/d.png"}),
              (Positions{{"supplemental/a.png", 1},
                         {"supplemental/b.png", 2},
                         {"supplemental/c.png", 0},
                         {"supplemental/d.png", 3}}));

    // A move into Talk: renamed first, then placed in front of x.png.
    ASSERT_TRUE(m_library.RenameFile("supplemental/a.png", "supplemental/Talk/a.png"));
    ASSERT_TRUE(m_library.MoveFilePath("supplemental/a.png", "supplemental/Talk/a.png", 0));
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"supplemental/Talk", 3},
                                                {"supplemental/Talk/a.png", 0},
                                                {"supplemental/Talk/x.png", 1},
                                                {"supplemental/b.png", 1},
                                                {"supplemental/c.png", 0},
                                                {"supplemental/d.png", 2}}));

    const std::string index = ReadText(m_home.Index());
    EXPECT_FALSE(m_library.MoveFilePath("supplemental/q.png", "supplemental/q.png", 0));
    EXPECT_EQ(ReadText(m_home.Index()), index);
}

TEST_F(SupplementalLibraryTest, RenamingAFolderRenamesEverythingBelowItAndKeepsEveryPosition)
{
    m_home.Prepare({{"supplemental/Old", 0}, {"supplemental/Old/a.png", 1}, {"supplemental/Old/In", 0},
                    {"supplemental/Old/In/c.vxc", 0}, {"supplemental/z.png", 1}});
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.RenameFile("supplemental/Old", "supplemental/New"));
    EXPECT_TRUE(fs::exists(m_home.Disk("supplemental/New/In/c.vxc")));
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"supplemental/New", 0},
                                                {"supplemental/New/In", 0},
                                                {"supplemental/New/In/c.vxc", 0},
                                                {"supplemental/New/a.png", 1},
                                                {"supplemental/z.png", 1}}));
    EXPECT_EQ(m_library.GetPath("c.vxc"), "supplemental/New/In/c.vxc");
    EXPECT_EQ(m_library.GetPath("a.png"), "supplemental/New/a.png");

    // A file under a new extension is found under its new kind.
    ASSERT_TRUE(m_library.RenameFile("supplemental/z.png", "supplemental/z.vxc"));
    EXPECT_EQ(m_library.GetPath("z.vxc"), "supplemental/z.vxc");
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/z.vxc"), 1);

    // Unregistered, onto an existing name: nothing changes.
    m_home.Put("supplemental/loose.png");
    const std::string index = ReadText(m_home.Index());
    EXPECT_FALSE(m_library.RenameFile("supplemental/loose.png", "supplemental/l.png"));
    EXPECT_FALSE(m_library.RenameFile("supplemental/z.vxc", "supplemental/New"));
    EXPECT_TRUE(fs::exists(m_home.Disk("supplemental/loose.png")));
    EXPECT_TRUE(fs::exists(m_home.Disk("supplemental/z.vxc")));
    EXPECT_EQ(ReadText(m_home.Index()), index);
}

// --- The active directory -------------------------------------------------------

TEST_F(SupplementalLibraryTest, TheActiveListTakesEachFolderInIndexOrderWithSubFoldersInPlace)
{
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
    ASSERT_EQ(active.size(), 4u);
    EXPECT_EQ(Strings(active.begin() + 2, active.end()),
              (Strings{"supplemental/Talk/Sub/x.png", "supplemental/Talk/a.png"}));
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/Talk/new.png"), 0);
    EXPECT_EQ(m_library.GetPath("new.png"), "supplemental/Talk/new.png");

    // The library's own folder, and a setting that would leave it.
    for (const char* directory : {"", "../..", "/etc"}) {
        SCOPED_TRACE(directory);
        m_library.SetActiveFilesList(directory);
        EXPECT_EQ(m_library.GetActivePath(), SB::Path());
        EXPECT_EQ(ConfigManager::GetStringVariable("activeSupplementalDirectory"), "");
        EXPECT_EQ(Texts(m_library.GetActiveFilesList()).size(), 5u);
    }
}

} // namespace SupplementalLibraryTests
