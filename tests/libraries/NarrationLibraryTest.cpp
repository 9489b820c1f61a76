// The narration library on folder trees and index files the tests write in a
// home folder of their own, where the library lives in var/lib/Lumivox.
#include "libraries/NarrationLibrary.h"

#include "foundation/FileHandle.h"
#include "foundation/JsonParse.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace NarrationLibraryTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Positions = std::map<std::string, int>;
using LumivoxTest::MemoryBytes;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

SB::FileHandle MemoryFileWith(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    file.Write(bytes.data(), bytes.size());
    return file;
}

Raster Picture(int width, int height, uint8_t seed)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = static_cast<uint8_t>(seed + i * 3);
    return picture;
}

bool SameRaster(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           a.GetDataSize() == b.GetDataSize() && std::equal(a.GetData(), a.GetData() + a.GetDataSize(), b.GetData());
}

Strings Texts(const std::vector<SB::Path>& paths)
{
    Strings texts;
    for (const SB::Path& path : paths)
        texts.push_back(path.string());
    return texts;
}

Strings Sorted(Strings texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A home folder of its own, where the library's files live.
class Home {
public:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    fs::path Index() const { return Folder() / "narrationLibrary.json"; }
    fs::path Disk(const std::string& relative) const { return Folder() / relative; }
    const fs::path& Path() const { return m_home.Path(); }

    // A narration file whose recording is `recording`.
    void PutNarration(const std::string& relative, const std::string& recording = "voice") const
    {
        NarrationFile record;
        record.header.formatVersion = 1;
        record.header.minBuildNumber = 42;
        record.projectNames = {"Brain"};
        record.narration.narrationDurationSeconds = 12;
        record.narration.recording.Write(recording.data(), recording.size());
        SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(file, record);
        WriteText(Disk(relative), MemoryBytes(file));
    }

    // The recording of the narration on disk; "<unreadable>" when it does
    // not read.
    std::string RecordingOf(const std::string& relative) const
    {
        NarrationFile record;
        SB::FileHandle file = LumivoxTest::MemoryFileOf(ReadText(Disk(relative)), relative);
        if (!NarrationFile::Read(file, record))
            return "<unreadable>";
        return MemoryBytes(record.narration.recording);
    }

    // The index file by hand, in the layout the library writes.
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

    // The index file's entries; a marker entry when it does not parse.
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

class NarrationLibraryTest : public ::testing::Test {
protected:
    // Puts the narrations on disk and lists them with their positions.
    void Prepare(const Positions& positions)
    {
        for (const auto& [path, index] : positions) {
            if (fs::path(path).extension() == ".vxn")
                m_home.PutNarration(path, "voice of " + path);
            else
                fs::create_directories(m_home.Disk(path));
        }
        m_home.WriteIndex(positions);
        m_library.ReloadLibrary();
    }

    Positions PositionsOf(const Strings& paths)
    {
        Positions positions;
        for (const std::string& path : paths)
            positions[path] = m_library.GetIndexByPath(path);
        return positions;
    }

    Home m_home;
    NarrationLibrary m_library;
};

class RecordingCallback : public CSharpCallback {
public:
    void PerformVoidCallback() override { calls.push_back("void"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { calls.push_back(text); }
    Strings calls;
};

// --- The index file -----------------------------------------------------------------

TEST_F(NarrationLibraryTest, AFirstRunIndexesTheTreeInListingOrderAndLaterStartsLeaveTheFileAlone)
{
    m_home.PutNarration("narration/Intro.vxn");
    m_home.PutNarration("narration/Trips/Talk.vxn");
    m_home.PutNarration("narration/Trips/Walk.vxn");
    WriteText(m_home.Disk("narration/notes.txt"), "stray");

    m_library.ReloadLibrary();
    Positions expected;
    const Strings top = m_home.Listing("narration");
    for (size_t i = 0; i < top.size(); ++i)
        expected["narration/" + top[i]] = static_cast<int>(i);
    const Strings trips = m_home.Listing("narration/Trips");
    for (size_t i = 0; i < trips.size(); ++i)
        expected["narration/Trips/" + trips[i]] = static_cast<int>(i);
    EXPECT_EQ(m_home.IndexEntries(), expected);
    // The lists come from the index just written: by extension.
    EXPECT_EQ(Sorted(Texts(m_library.GetFiles())),
              (Strings{"narration/Intro.vxn", "narration/Trips/Talk.vxn", "narration/Trips/Walk.vxn"}));
    EXPECT_EQ(Sorted(Texts(m_library.GetFolders())), (Strings{"narration/Trips", "narration/notes.txt"}));
    for (const char* left : {".tmp", ".bak"})
        EXPECT_FALSE(fs::exists(m_home.Index().string() + left)) << left;

    // The next start reads the file alone, and writes nothing.
    const std::string text = ReadText(m_home.Index());
    m_home.PutNarration("narration/Later.vxn");
    NarrationLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(ReadText(m_home.Index()), text);
    EXPECT_EQ(Sorted(Texts(again.GetFolders())), (Strings{"narration/Trips", "narration/notes.txt"}));
    EXPECT_EQ(again.GetFiles().size(), 3u);
    EXPECT_FALSE(again.HasFile("Later.vxn"));
}

TEST_F(NarrationLibraryTest, AnEmptyLibraryIsWrittenAsNullAndEntriesAsAStyledArray)
{
    m_library.ReloadLibrary();
    EXPECT_EQ(ReadText(m_home.Index()), "null\n");
    NarrationLibrary again;
    again.ReloadLibrary();
    EXPECT_TRUE(again.GetFiles().empty());
    EXPECT_TRUE(again.GetFolders().empty());

    m_home.PutNarration("narration/a.vxn");
    again.UpdateIndex(0, 4, "narration/a.vxn");
    EXPECT_EQ(ReadText(m_home.Index()), "[\n"
                                        "   {\n"
                                        "      \"index\" : 0,\n"
                                        "      \"path\" : \"narration/a.vxn\"\n"
                                        "   }\n"
                                        "]\n");
}

TEST_F(NarrationLibraryTest, TheIndexDecidesWhatIsListedAndTheExtensionWhetherItIsANarration)
{
    struct Row {
        const char* name;
        const char* text;
        Strings files;
        Strings folders;
    };
    const Row rows[] = {
        {"extensions in any case",
         R"([{"index":0,"path":"narration/a.VXN"},{"index":1,"path":"narration/b.Vxn"},{"index":2,"path":"narration/c.txt"}])",
         {"narration/a.VXN", "narration/b.Vxn"},
         {"narration/c.txt"}},
        {"an empty object", "{}", {}, {}},
        {"null", "null", {}, {}},
        {"members of an object", R"({"x":{"index":1,"path":"narration/x.vxn"}})", {"narration/x.vxn"}, {}},
        {"elements that are not entries and paths outside",
         R"([5, "narration/s.vxn", {"index":0,"path":"../x.vxn"}, {"index":0,"path":"/etc/y.vxn"}, {"path":"narration/z.vxn"}])",
         {"narration/z.vxn"},
         {}},
        {"a path given twice",
         R"([{"index":0,"path":"narration/d.vxn"},{"index":2,"path":"narration/d.vxn"}])",
         {"narration/d.vxn"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Home home;
        WriteText(home.Index(), row.text);
        NarrationLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Texts(library.GetFiles()), row.files);
        EXPECT_EQ(Texts(library.GetFolders()), row.folders);
        EXPECT_EQ(ReadText(home.Index()), row.text);
    }
}

TEST_F(NarrationLibraryTest, AnEntryThatLeavesTheIndexLeavesTheListsButKeepsItsPosition)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/b.vxn", 3}});
    m_home.WriteIndex({{"narration/a.vxn", 0}});
    m_library.ReloadLibrary();
    EXPECT_EQ(Texts(m_library.GetFiles()), Strings{"narration/a.vxn"});
    // The next save writes it again.
    EXPECT_TRUE(m_library.SaveLibrary());
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"narration/a.vxn", 0}, {"narration/b.vxn", 3}}));
    // An unknown path is given 0, which the next save writes.
    EXPECT_EQ(m_library.GetIndexByPath("narration/new.vxn"), 0);
    m_library.SaveLibrary();
    EXPECT_EQ(m_home.IndexEntries().count("narration/new.vxn"), 1u);
}

TEST_F(NarrationLibraryTest, AnIndexThatDoesNotParseIsLoggedKeptAndNotRewrittenByTheReload)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/T", 1}});
    const std::string broken = "[ {\"index\": 1, \"path\": ";
    WriteText(m_home.Index(), broken);
    LumivoxTest::LogCapture log;
    m_library.ReloadLibrary();
    EXPECT_TRUE(log.Contains("Failed to parse narration library: ")) << log.Text();
    EXPECT_TRUE(log.Contains("File:")) << log.Text();
    EXPECT_TRUE(log.Contains("NarrationLibrary.cpp\nline:")) << log.Text();
    EXPECT_EQ(ReadText(m_home.Index()), broken);
    EXPECT_EQ(ReadText(m_home.Index().string() + ".unreadable"), broken);
    // The lists are those the library had.
    EXPECT_EQ(Texts(m_library.GetFiles()), Strings{"narration/a.vxn"});
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"narration/T"});

    // A library starting on it starts empty.
    NarrationLibrary fresh;
    fresh.ReloadLibrary();
    EXPECT_TRUE(fresh.GetFiles().empty());
    EXPECT_EQ(ReadText(m_home.Index()), broken);
}

TEST_F(NarrationLibraryTest, AFirstRunWhoseIndexCannotBeWrittenListsTheTreeOnceAndScansAgainNextTime)
{
    m_home.PutNarration("narration/Trips/Talk.vxn");
    WriteText(m_home.Index().string() + ".tmp/kept", "");
    LumivoxTest::LogCapture log;
    for (int reload = 0; reload < 2; ++reload) {
        m_library.ReloadLibrary();
        EXPECT_EQ(Texts(m_library.GetFiles()), Strings{"narration/Trips/Talk.vxn"});
        EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"narration/Trips"});
        EXPECT_FALSE(fs::exists(m_home.Index()));
    }
    EXPECT_TRUE(log.Contains("was not saved")) << log.Text();
    fs::remove_all(m_home.Index().string() + ".tmp");
    NarrationLibrary later;
    later.ReloadLibrary();
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"narration/Trips", 0}, {"narration/Trips/Talk.vxn", 0}}));
}

TEST_F(NarrationLibraryTest, AFailedSaveKeepsTheIndexThatWasThere)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/b.vxn", 1}});
    const std::string before = ReadText(m_home.Index());
    // A folder where the temporary file goes makes every write fail.
    WriteText(m_home.Index().string() + ".tmp/kept", "");
    LumivoxTest::LogCapture log;
    m_library.UpdateIndex(1, 0, "narration/a.vxn");
    EXPECT_EQ(ReadText(m_home.Index()), before);
    EXPECT_FALSE(m_library.SaveLibrary());
    EXPECT_EQ(ReadText(m_home.Index()), before);
    EXPECT_EQ(m_library.GetIndexByPath("narration/a.vxn"), 1);
    EXPECT_TRUE(log.Contains("was not saved")) << log.Text();
}

// --- Names and positions --------------------------------------------------------------

TEST_F(NarrationLibraryTest, ANewNarrationTakesTheFirstFreeNameInAnyFolder)
{
    struct Row {
        const char* name;
        Strings existing;
        const char* expected;
    };
    const Row rows[] = {
        {"a free name", {}, "narration/Talk.vxn"},
        {"Talk at the top", {"narration/Talk.vxn"}, "narration/Talk2.vxn"},
        {"Talk only in a sub-folder", {"narration/Trips/Talk.vxn"}, "narration/Talk2.vxn"},
        {"Talk and Talk2 taken", {"narration/Talk.vxn", "narration/Trips/Talk2.vxn"}, "narration/Talk3.vxn"},
        {"names differ in case", {"narration/talk.vxn"}, "narration/Talk.vxn"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Home home;
        for (const std::string& path : row.existing)
            home.PutNarration(path, "old " + path);
        NarrationLibrary library;
        library.ReloadLibrary();
        Strings saved;
        library.SetNarrationStrSavedCallback([&saved](const std::string& path) { saved.push_back(path); });

        const SB::Path path = library.CreateNarrationFile(7001, "Talk", MemoryFileWith("new voice"), 30, {"Brain"},
                                                          {"cards/a.png"}, MemoryFileWith(""));
        EXPECT_EQ(path.string(), row.expected);
        EXPECT_EQ(saved, Strings{row.expected});
        EXPECT_EQ(home.RecordingOf(row.expected), "new voice");
        for (const std::string& old : row.existing)
            EXPECT_EQ(home.RecordingOf(old), "old " + old);
        EXPECT_EQ(library.GetIndexByPath(path), 0);
        EXPECT_TRUE(library.HasFile(path.filename().string()));
    }

    Home home;
    home.PutNarration("narration/Talk.vxn");
    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.HasCollision("Talk"));
    EXPECT_FALSE(library.HasCollision("talk"));
    EXPECT_FALSE(library.HasFile("talk.vxn"));
    EXPECT_EQ(library.GetPathFromFilename("Talk.vxn").string(), "narration/Talk.vxn");
    EXPECT_EQ(library.GetFileNames(), Strings{"Talk"});
}

TEST_F(NarrationLibraryTest, ANewNarrationGoesToTheTopAndItsSiblingsMoveDown)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/b.vxn", 1}, {"narration/F", 2}, {"narration/F/in.vxn", 0}});
    const SB::Path path =
        m_library.CreateNarrationFile(1, "New", MemoryFileWith("v"), 1, {}, {}, MemoryFileWith(""));
    const Positions expected{{"narration/New.vxn", 0},
                             {"narration/a.vxn", 1},
                             {"narration/b.vxn", 2},
                             {"narration/F", 3},
                             {"narration/F/in.vxn", 0}};
    EXPECT_EQ(m_home.IndexEntries(), expected);
    const std::vector<SB::Path> files = m_library.GetFiles();
    EXPECT_EQ(std::count(files.begin(), files.end(), path), 1);
    // The record holds what it was given.
    NarrationFile record;
    SB::FileHandle file = LumivoxTest::MemoryFileOf(ReadText(m_home.Disk("narration/New.vxn")), "New.vxn");
    ASSERT_TRUE(NarrationFile::Read(file, record));
    EXPECT_EQ(record.header.formatVersion, 1);
    EXPECT_EQ(record.header.minBuildNumber, 1u);
}

TEST_F(NarrationLibraryTest, UpdateIndexShiftsTheEntriesBetweenTheOldAndTheNewPosition)
{
    struct Row {
        int newIndex;
        int oldIndex;
        std::vector<int> expected; // the positions of s0 ... s6 afterwards
    };
    const Row rows[] = {
        {2, 5, {0, 1, 3, 4, 5, 2, 6}},
        {5, 2, {0, 1, 5, 2, 3, 4, 6}},
        {0, 6, {1, 2, 3, 4, 5, 6, 0}},
        {3, 3, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.newIndex) + " from " + std::to_string(row.oldIndex));
        Home home;
        Positions positions;
        for (int i = 0; i < 7; ++i) {
            const std::string path = "narration/s" + std::to_string(i) + ".vxn";
            home.PutNarration(path);
            positions[path] = i;
        }
        home.WriteIndex(positions);
        NarrationLibrary library;
        library.ReloadLibrary();
        library.UpdateIndex(row.newIndex, row.oldIndex, "narration/s" + std::to_string(row.oldIndex) + ".vxn");
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(library.GetIndexByPath("narration/s" + std::to_string(i) + ".vxn"), row.expected[i]) << i;
        EXPECT_EQ(home.IndexEntries().size(), 7u);
    }
}

TEST_F(NarrationLibraryTest, MoveFilePathClosesTheGapWhereTheEntryWasAndOpensOneWhereItGoes)
{
    Prepare({{"narration/e0.vxn", 0},
             {"narration/e1.vxn", 1},
             {"narration/e2.vxn", 2},
             {"narration/e3.vxn", 3},
             {"narration/e4.vxn", 4}});
    EXPECT_TRUE(m_library.MoveFilePath("narration/e3.vxn", "narration/e3.vxn", 0));
    const Positions expected{{"narration/e0.vxn", 1},
                             {"narration/e1.vxn", 2},
                             {"narration/e2.vxn", 3},
                             {"narration/e3.vxn", 0},
                             {"narration/e4.vxn", 4}};
    EXPECT_EQ(m_home.IndexEntries(), expected);

    // Into another folder after a rename; a sibling without a position
    // there is entered with 0 and moves down with the others.
    fs::create_directories(m_home.Disk("narration/B"));
    m_home.PutNarration("narration/B/b0.vxn");
    m_home.PutNarration("narration/B/b1.vxn");
    ASSERT_TRUE(m_library.CreateFolder(m_home.Disk("narration/C")));
    m_library.UpdateIndex(1, 0, "narration/B/b1.vxn");
    ASSERT_TRUE(m_library.RenameFile("narration/e1.vxn", "narration/B/e1.vxn"));
    EXPECT_TRUE(m_library.MoveFilePath("narration/e1.vxn", "narration/B/e1.vxn", 1));
    const Positions after = m_home.IndexEntries();
    EXPECT_EQ(after.at("narration/B/e1.vxn"), 1);
    EXPECT_EQ(after.at("narration/B/b0.vxn"), 0);
    EXPECT_EQ(after.at("narration/B/b1.vxn"), 2);
    EXPECT_EQ(after.at("narration/e0.vxn"), 1);
    EXPECT_EQ(after.at("narration/e2.vxn"), 2);
    EXPECT_EQ(after.at("narration/e4.vxn"), 3);

    // An entry without a position is not moved at all.
    const std::string before = ReadText(m_home.Index());
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_library.MoveFilePath("narration/e2.vxn", "narration/C/none.vxn", 0));
    EXPECT_EQ(ReadText(m_home.Index()), before);
    EXPECT_TRUE(log.Contains("has no position")) << log.Text();
}

TEST_F(NarrationLibraryTest, RemovingAnEntryClosesTheGapAndAFolderTakesItsContentsAlong)
{
    Prepare({{"narration/e0.vxn", 0},
             {"narration/e1.vxn", 1},
             {"narration/e2.vxn", 2},
             {"narration/e3.vxn", 3},
             {"narration/F", 4},
             {"narration/F/in.vxn", 0},
             {"narration/F/G", 1},
             {"narration/F/G/deep.vxn", 0}});
    EXPECT_TRUE(m_library.RemoveFile("narration/e1.vxn"));
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/e1.vxn")));
    EXPECT_EQ(PositionsOf({"narration/e0.vxn", "narration/e2.vxn", "narration/e3.vxn", "narration/F"}),
              (Positions{{"narration/e0.vxn", 0}, {"narration/e2.vxn", 1}, {"narration/e3.vxn", 2}, {"narration/F", 3}}));
    EXPECT_FALSE(m_library.HasFile("e1.vxn"));
    // Once more: it has no position now, and nothing is touched.
    EXPECT_FALSE(m_library.RemoveFile("narration/e1.vxn"));

    EXPECT_TRUE(m_library.RemoveFile("narration/F"));
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/F")));
    EXPECT_EQ(Sorted(Texts(m_library.GetFiles())),
              (Strings{"narration/e0.vxn", "narration/e2.vxn", "narration/e3.vxn"}));
    EXPECT_TRUE(m_library.GetFolders().empty());
    EXPECT_EQ(m_home.IndexEntries(),
              (Positions{{"narration/e0.vxn", 0}, {"narration/e2.vxn", 1}, {"narration/e3.vxn", 2}}));

    // A narration on disk that the index does not know stays.
    m_home.PutNarration("narration/unknown.vxn");
    EXPECT_FALSE(m_library.RemoveFile("narration/unknown.vxn"));
    EXPECT_TRUE(fs::exists(m_home.Disk("narration/unknown.vxn")));
}

// --- Rewriting, renaming, importing --------------------------------------------------

TEST_F(NarrationLibraryTest, ARedubbedNarrationIsRewrittenInItsOwnFolderAndKeepsItsPosition)
{
    Prepare({{"narration/Trips", 0},
             {"narration/Trips/a.vxn", 0},
             {"narration/Trips/b.vxn", 1},
             {"narration/Trips/c.vxn", 2},
             {"narration/Trips/Talk.vxn", 3}});
    NarrationFile redub;
    redub.header.formatVersion = 1;
    redub.narration.recording.Write("redubbed", 8);
    EXPECT_TRUE(m_library.UpdateNarrationFile(redub, "Talk"));
    EXPECT_EQ(m_home.RecordingOf("narration/Trips/Talk.vxn"), "redubbed");
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/Talk.vxn")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips/Talk.vxn"), 3);
    EXPECT_EQ(m_library.GetFiles().size(), 4u);
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/Trips/Talk.vxn.tmp")));

    // A write that cannot be made keeps the narration as it was.
    const std::string before = ReadText(m_home.Disk("narration/Trips/Talk.vxn"));
    fs::create_directories(m_home.Disk("narration/Trips/Talk.vxn.tmp"));
    LumivoxTest::LogCapture log;
    NarrationFile lost;
    lost.narration.recording.Write("lost", 4);
    EXPECT_FALSE(m_library.UpdateNarrationFile(lost, "Talk"));
    EXPECT_EQ(ReadText(m_home.Disk("narration/Trips/Talk.vxn")), before);
    EXPECT_TRUE(log.Contains("the earlier file is kept")) << log.Text();
    fs::remove(m_home.Disk("narration/Trips/Talk.vxn.tmp"));

    // So does a folder the process may not write in (not for root, which
    // may write anywhere).
    if (::geteuid() != 0) {
        fs::permissions(m_home.Disk("narration/Trips"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(m_library.UpdateNarrationFile(lost, "Talk"));
        fs::permissions(m_home.Disk("narration/Trips"), fs::perms::owner_all);
        EXPECT_EQ(ReadText(m_home.Disk("narration/Trips/Talk.vxn")), before);
    }

    // A narration the library does not have is written at the top, last.
    NarrationFile fresh;
    fresh.narration.recording.Write("fresh", 5);
    EXPECT_TRUE(m_library.UpdateNarrationFile(fresh, "Fresh"));
    EXPECT_EQ(m_home.RecordingOf("narration/Fresh.vxn"), "fresh");
    EXPECT_EQ(m_library.GetIndexByPath("narration/Fresh.vxn"), 1);
}

TEST_F(NarrationLibraryTest, RenamingOntoAnExistingEntryIsRefusedAndAFolderMovesWithEverythingBelow)
{
    Prepare({{"narration/a.vxn", 0},
             {"narration/b.vxn", 1},
             {"narration/F", 2},
             {"narration/F/x.vxn", 0},
             {"narration/F/G", 1},
             {"narration/F/G/y.vxn", 0}});
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_library.RenameFile("narration/a.vxn", "narration/b.vxn"));
    EXPECT_EQ(m_home.RecordingOf("narration/a.vxn"), "voice of narration/a.vxn");
    EXPECT_EQ(m_home.RecordingOf("narration/b.vxn"), "voice of narration/b.vxn");
    EXPECT_EQ(Texts(m_library.GetFiles()).size(), 4u);
    // A name only the lists know is refused too.
    fs::remove(m_home.Disk("narration/b.vxn"));
    EXPECT_FALSE(m_library.RenameFile("narration/F", "narration/b.vxn"));
    EXPECT_TRUE(fs::exists(m_home.Disk("narration/F")));
    // A rename the file system refuses changes nothing.
    EXPECT_FALSE(m_library.RenameFile("narration/F", "narration/missing/H"));
    EXPECT_TRUE(log.Contains("exists already")) << log.Text();
    EXPECT_TRUE(fs::exists(m_home.Disk("narration/F/G/y.vxn")));
    EXPECT_EQ(Sorted(Texts(m_library.GetFolders())), (Strings{"narration/F", "narration/F/G"}));

    EXPECT_TRUE(m_library.RenameFile("narration/F", "narration/H"));
    EXPECT_EQ(m_home.RecordingOf("narration/H/G/y.vxn"), "voice of narration/F/G/y.vxn");
    EXPECT_EQ(Sorted(Texts(m_library.GetFolders())), (Strings{"narration/H", "narration/H/G"}));
    EXPECT_EQ(Sorted(Texts(m_library.GetFiles())),
              (Strings{"narration/H/G/y.vxn", "narration/H/x.vxn", "narration/a.vxn", "narration/b.vxn"}));
    const Positions after = m_home.IndexEntries();
    EXPECT_EQ(after.at("narration/H"), 2);
    EXPECT_EQ(after.at("narration/H/G"), 1);
    EXPECT_EQ(after.at("narration/H/x.vxn"), 0);
    EXPECT_EQ(after.at("narration/H/G/y.vxn"), 0);
    EXPECT_EQ(after.count("narration/F"), 0u);
    EXPECT_EQ(after.count("narration/F/x.vxn"), 0u);

    EXPECT_TRUE(m_library.RenameFile("narration/a.vxn", "narration/H/a2.vxn"));
    EXPECT_EQ(m_library.GetFiles().back().string(), "narration/H/a2.vxn");
    EXPECT_EQ(m_home.IndexEntries().at("narration/H/a2.vxn"), 0);
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/a.vxn")));
}

TEST_F(NarrationLibraryTest, ImportExportAndNewFoldersGoLastAndNeverReplaceAnything)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/b.vxn", 1}});
    const fs::path outside = m_home.Path() / "outside" / "Intro.vxn";
    NarrationFile record;
    record.narration.recording.Write("intro", 5);
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(bytes, record);
    WriteText(outside, MemoryBytes(bytes));

    EXPECT_TRUE(m_library.ImportFile(outside));
    EXPECT_EQ(ReadText(m_home.Disk("narration/Intro.vxn")), MemoryBytes(bytes));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Intro.vxn"), 2);
    EXPECT_EQ(m_library.GetFiles().back().string(), "narration/Intro.vxn");
    // Twice: the narration already there is not replaced nor listed twice.
    LumivoxTest::LogCapture log;
    WriteText(outside, "another file of that name");
    EXPECT_FALSE(m_library.ImportFile(outside));
    EXPECT_EQ(ReadText(m_home.Disk("narration/Intro.vxn")), MemoryBytes(bytes));
    EXPECT_EQ(m_library.GetFiles().size(), 3u);
    EXPECT_FALSE(m_library.ImportFile(m_home.Path() / "outside" / "missing.vxn"));

    EXPECT_TRUE(m_library.CreateFolder(m_home.Disk("narration/Trips")));
    EXPECT_TRUE(fs::is_directory(m_home.Disk("narration/Trips")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips"), 3);
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"narration/Trips"});
    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("narration/Trips")));
    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("narration/none/deeper")));
    EXPECT_EQ(m_home.IndexEntries().count("narration/none/deeper"), 0u);
    EXPECT_TRUE(m_library.CreateFolder(m_home.Disk("narration/Trips/Day 1/")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips/Day 1"), 0);

    const fs::path exported = m_home.Path() / "exported" / "a.vxn";
    fs::create_directories(exported.parent_path());
    EXPECT_TRUE(m_library.ExportNarration("narration/a.vxn", exported));
    EXPECT_EQ(ReadText(exported), ReadText(m_home.Disk("narration/a.vxn")));
    EXPECT_FALSE(m_library.ExportNarration("narration/none.vxn", m_home.Path() / "exported" / "none.vxn"));
}

TEST_F(NarrationLibraryTest, PathsThatLeaveTheNarrationFolderAreRefused)
{
    Prepare({{"narration/a.vxn", 0}});
    WriteText(m_home.Disk("outside.vxn"), "not a narration of the library");
    WriteText(m_home.Path() / "far.vxn", "far");
    const char* refused[] = {"../far.vxn", "outside.vxn", "narration/../outside.vxn", "narration/../../far.vxn",
                             "narration", "/etc/passwd", ""};
    LumivoxTest::ThreadSafeAssertCapture asserts;
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_library.GetIndexByPath(path), 0);
        EXPECT_FALSE(m_library.RemoveFile(path));
        EXPECT_FALSE(m_library.RenameFile("narration/a.vxn", path));
        EXPECT_FALSE(m_library.RenameFile(path, "narration/taken.vxn"));
        EXPECT_FALSE(m_library.SetThumbnailImage(path, Picture(2, 2, 1)));
        EXPECT_FALSE(m_library.GetThumbnailImage(path).Valid());
        EXPECT_FALSE(m_library.MoveFilePath(path, path, 0));
    }
    EXPECT_EQ(ReadText(m_home.Disk("outside.vxn")), "not a narration of the library");
    EXPECT_EQ(ReadText(m_home.Path() / "far.vxn"), "far");
    EXPECT_TRUE(fs::exists(m_home.Disk("narration/a.vxn")));
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/taken.vxn")));

    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("elsewhere")));
    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("narration/../elsewhere")));
    EXPECT_FALSE(m_library.CreateFolder(m_home.Path() / "far"));
    EXPECT_FALSE(m_library.CreateFolder("narration/relative"));
    EXPECT_FALSE(fs::exists(m_home.Disk("elsewhere")));
    EXPECT_FALSE(fs::exists(m_home.Path() / "far"));
    for (const char* name : {"../Talk", "Trips/Talk", ""}) {
        EXPECT_TRUE(m_library.CreateNarrationFile(1, name, MemoryFileWith("v"), 1, {}, {}, MemoryFileWith("")).empty())
            << name;
        EXPECT_FALSE(m_library.UpdateNarrationFile(NarrationFile(), name)) << name;
    }
    EXPECT_FALSE(fs::exists(m_home.Disk("Talk.vxn")));
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    // None of them was given a position in the index.
    EXPECT_EQ(m_home.IndexEntries(), (Positions{{"narration/a.vxn", 0}}));
}

// --- Previews and callbacks --------------------------------------------------------------

TEST_F(NarrationLibraryTest, APreviewSavedWithANarrationIsReadByAFreshLibrary)
{
    m_library.ReloadLibrary();
    const Raster picture = Picture(7, 5, 11);
    SB::FileHandle preview(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(preview, picture);
    const SB::Path path =
        m_library.CreateNarrationFile(3, "Tour", MemoryFileWith("tour voice"), 60, {"Brain"}, {}, preview);
    ASSERT_EQ(path.string(), "narration/Tour.vxn");

    NarrationLibrary fresh;
    fresh.ReloadLibrary();
    EXPECT_EQ(Texts(fresh.GetFiles()), Strings{"narration/Tour.vxn"});
    EXPECT_EQ(fresh.GetIndexByPath(path), 0);
    EXPECT_TRUE(SameRaster(fresh.GetThumbnailImage(path), picture));

    // Replacing it keeps the recording and the position.
    const Raster other = Picture(3, 9, 99);
    EXPECT_TRUE(fresh.SetThumbnailImage(path, other));
    EXPECT_TRUE(SameRaster(fresh.GetThumbnailImage(path), other));
    EXPECT_EQ(m_home.RecordingOf("narration/Tour.vxn"), "tour voice");
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/Tour.vxn.tmp")));
    EXPECT_EQ(fresh.GetIndexByPath(path), 0);

    // An invalid raster takes the picture away.
    EXPECT_TRUE(fresh.SetThumbnailImage(path, Raster()));
    EXPECT_FALSE(fresh.GetThumbnailImage(path).Valid());
    EXPECT_EQ(m_home.RecordingOf("narration/Tour.vxn"), "tour voice");
}

TEST_F(NarrationLibraryTest, AMissingEmptyOrDamagedPreviewGivesNoPicture)
{
    m_library.ReloadLibrary();
    m_home.PutNarration("narration/plain.vxn");
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/plain.vxn").Valid());
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/none.vxn").Valid());
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/none.vxn")));

    // A preview that claims more voxels than it holds, and a damaged file.
    NarrationFile record;
    const int32_t header[4] = {Raster::RGBA8, 1000, 1000, 1};
    record.preview.Write(reinterpret_cast<const char*>(header), sizeof(header));
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(bytes, record);
    WriteText(m_home.Disk("narration/claims.vxn"), MemoryBytes(bytes));
    WriteText(m_home.Disk("narration/damaged.vxn"), std::string("\x01\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 10));
    LumivoxTest::ThreadSafeAssertCapture asserts;
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/claims.vxn").Valid());
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/damaged.vxn").Valid());
    // A damaged narration is not rewritten around a new picture.
    const std::string damaged = ReadText(m_home.Disk("narration/damaged.vxn"));
    EXPECT_FALSE(m_library.SetThumbnailImage("narration/damaged.vxn", Picture(2, 2, 0)));
    EXPECT_EQ(ReadText(m_home.Disk("narration/damaged.vxn")), damaged);
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST_F(NarrationLibraryTest, TheHostsCallbackObjectsAreToldAndNullClearsThem)
{
    m_library.ReloadLibrary();
    RecordingCallback saved;
    RecordingCallback deleted;
    m_library.SetNarrationStrSavedCallback(&saved);
    m_library.SetNarrationVRDeleteCallback(&deleted);
    m_library.SetNarrationSavedCallback(&saved);
    m_library.CreateNarrationFile(1, "One", MemoryFileWith("v"), 1, {}, {}, MemoryFileWith(""));
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(saved.calls, Strings{"narration/One.vxn"});
    EXPECT_EQ(deleted.calls, Strings{"void"});

    int functionCalls = 0;
    m_library.SetNarrationVRDeleteCallback([&functionCalls] { ++functionCalls; });
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(functionCalls, 1);
    EXPECT_EQ(deleted.calls.size(), 1u);

    m_library.SetNarrationStrSavedCallback(nullptr);
    m_library.SetNarrationVRDeleteCallback(nullptr);
    m_library.CreateNarrationFile(1, "Two", MemoryFileWith("v"), 1, {}, {}, MemoryFileWith(""));
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(saved.calls.size(), 1u);
    EXPECT_EQ(functionCalls, 1);
}

} // namespace NarrationLibraryTests
