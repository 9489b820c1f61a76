// The Python script library on folders and records files the tests write in
// a home folder of their own, where the scripts live in
// var/lib/Lumivox/pythonScripts.
#include "libraries/PythonScriptLibrary.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace PythonScriptLibraryTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Records = std::vector<std::pair<std::string, std::string>>; // name, path
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    return bytes;
}

std::string Text(const std::string& text)
{
    return Int32(static_cast<int32_t>(text.size())) + text;
}

// The records file's bytes, written by hand: count, then name and path.
std::string RecordsBytes(const Records& records, int32_t count)
{
    std::string bytes = Int32(count);
    for (const auto& [name, path] : records)
        bytes += Text(name) + Text(path);
    return bytes;
}

std::string RecordsBytes(const Records& records)
{
    return RecordsBytes(records, static_cast<int32_t>(records.size()));
}

class PythonScriptLibraryTest : public ::testing::Test {
protected:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox" / "pythonScripts"; }
    fs::path RecordsFile() const { return Folder() / "PythonScriptRecords.bin"; }
    void PutScript(const std::string& fileName) const { WriteText(Folder() / fileName, "print('" + fileName + "')\n"); }

    Strings Names() const
    {
        Strings names;
        for (const auto& path : m_library.GetScriptNames())
            names.push_back(path.string());
        return names;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    PythonScriptLibrary m_library;
};

TEST_F(PythonScriptLibraryTest, WithoutTheFolderTheReloadMakesItAndListsNothing)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(fs::exists(RecordsFile()));
    EXPECT_FALSE(m_library.GetIsDirty());
}

TEST_F(PythonScriptLibraryTest, WithoutRecordsTheFolderScanListsTheScriptsAndWritesThem)
{
    PutScript("a.py");
    PutScript("b.py");
    PutScript("c.txt");
    fs::create_directories(Folder() / "notes");
    m_library.ReloadLibrary();

    Strings listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder()))
        if (entry.path().extension() == ".py")
            listed.push_back(entry.path().stem().string());
    EXPECT_EQ(Names(), listed);
    EXPECT_TRUE(m_library.GetIsDirty());
    Records expected;
    for (const std::string& name : listed)
        expected.emplace_back(name, "pythonScripts/" + name);
    EXPECT_EQ(ReadText(RecordsFile()), RecordsBytes(expected));
}

TEST_F(PythonScriptLibraryTest, TheRecordsFileGivesTheListWhateverTheFolderHolds)
{
    PutScript("a.py");
    PutScript("b.py");
    WriteText(RecordsFile(), RecordsBytes({{"a", "pythonScripts/a"}, {"z", "elsewhere/z"}}));
    m_library.ReloadLibrary();
    EXPECT_EQ(Names(), (Strings{"a", "z"}));
    EXPECT_FALSE(m_library.HasScript("b"));
    EXPECT_TRUE(m_library.GetIsDirty());
}

// Records files that lie about their count: the records present are kept
// and nothing past the bytes is allocated or read.
TEST_F(PythonScriptLibraryTest, ALyingCountKeepsTheRecordsPresent)
{
    struct Case {
        const char* what;
        std::string bytes;
        Strings names;
    };
    const std::vector<Case> cases = {
        {"count beyond the records", RecordsBytes({{"a", "p/a"}, {"b", "p/b"}}, 1000000), {"a", "b"}},
        {"huge count, no records", RecordsBytes({}, 0x7fffffff), {}},
        {"negative count", RecordsBytes({{"a", "p/a"}}, -3), {}},
        {"count below the records", RecordsBytes({{"a", "p/a"}, {"b", "p/b"}}, 1), {"a"}},
        {"cut inside a record", RecordsBytes({{"a", "p/a"}, {"b", "p/b"}}).substr(0, 4 + 12 + 8), {"a", "b"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        WriteText(RecordsFile(), test.bytes);
        m_library.ReloadLibrary();
        EXPECT_EQ(Names(), test.names);
    }
}

TEST_F(PythonScriptLibraryTest, AddingAppendsARecordEvenForAKnownName)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(m_library.AddScript("a", "C:/scripts/a.py"));
    EXPECT_TRUE(m_library.GetIsDirty());
    EXPECT_TRUE(m_library.AddScript("b", "pythonScripts/b"));
    EXPECT_TRUE(m_library.AddScript("a", "again"));
    EXPECT_EQ(Names(), (Strings{"a", "b", "a"}));
    EXPECT_TRUE(m_library.HasScript("a"));
    EXPECT_EQ(ReadText(RecordsFile()),
              RecordsBytes({{"a", "C:/scripts/a.py"}, {"b", "pythonScripts/b"}, {"a", "again"}}));

    // The first of the two moves.
    m_library.IncreasePosition("a");
    EXPECT_EQ(ReadText(RecordsFile()),
              RecordsBytes({{"b", "pythonScripts/b"}, {"a", "C:/scripts/a.py"}, {"a", "again"}}));
}

TEST_F(PythonScriptLibraryTest, MovingSwapsNeighboursAndStopsAtTheEnds)
{
    WriteText(RecordsFile(), RecordsBytes({{"a", "pa"}, {"b", "pb"}, {"c", "pc"}}));
    m_library.ReloadLibrary();

    m_library.IncreasePosition("a");
    EXPECT_EQ(Names(), (Strings{"b", "a", "c"}));
    EXPECT_EQ(ReadText(RecordsFile()), RecordsBytes({{"b", "pb"}, {"a", "pa"}, {"c", "pc"}}));
    m_library.DecreasePosition("c");
    EXPECT_EQ(Names(), (Strings{"b", "c", "a"}));
    EXPECT_TRUE(m_library.GetIsDirty());

    // The ends and unknown names write nothing and leave the flag alone.
    WriteText(RecordsFile(), "marker");
    m_library.SetIsDirty(false);
    m_library.IncreasePosition("a");
    m_library.DecreasePosition("b");
    m_library.IncreasePosition("nobody");
    m_library.DecreasePosition("nobody");
    m_library.RemoveScript("nobody");
    EXPECT_EQ(Names(), (Strings{"b", "c", "a"}));
    EXPECT_EQ(ReadText(RecordsFile()), "marker");
    EXPECT_FALSE(m_library.GetIsDirty());
}

TEST_F(PythonScriptLibraryTest, RemovingDeletesTheScriptFileOfTheNameWhateverThePath)
{
    PutScript("a.py");
    PutScript("b.py");
    WriteText(m_home.Path() / "elsewhere" / "b.py", "kept");
    WriteText(RecordsFile(), RecordsBytes({{"a", "pa"}, {"b", (m_home.Path() / "elsewhere" / "b.py").string()}}));
    m_library.ReloadLibrary();
    m_library.SetIsDirty(false);

    m_library.RemoveScript("b");
    EXPECT_FALSE(fs::exists(Folder() / "b.py"));
    EXPECT_TRUE(fs::exists(m_home.Path() / "elsewhere" / "b.py"));
    EXPECT_EQ(Names(), (Strings{"a"}));
    EXPECT_TRUE(m_library.GetIsDirty());

    // A record whose file is already gone goes all the same; the empty list
    // is four zero bytes.
    fs::remove(Folder() / "a.py");
    m_library.RemoveScript("a");
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(ReadText(RecordsFile()), std::string(4, '\0'));
}

TEST_F(PythonScriptLibraryTest, NamesThatLeaveTheFolderAreRefused)
{
    PutScript("kept.py");
    WriteText(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.py", "kept");
    m_library.ReloadLibrary();
    for (const std::string name : {"", ".", "..", "../outside", "sub/kept", "sub\\kept"}) {
        SCOPED_TRACE(name);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_library.AddScript(name, "pythonScripts/x"));
        m_library.RemoveScript(name);
        EXPECT_EQ(Names(), (Strings{"kept"}));
    }
    EXPECT_TRUE(fs::exists(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.py"));
    EXPECT_TRUE(fs::exists(Folder() / "kept.py"));
}

TEST_F(PythonScriptLibraryTest, ARecordsFileThatCannotBeWrittenKeepsTheListAndTheOldFile)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(m_library.AddScript("a", "pythonScripts/a"));
    const std::string before = ReadText(RecordsFile());
    WriteText(RecordsFile().string() + ".tmp/blocker", "");

    LumivoxTest::LogCapture log;
    EXPECT_TRUE(m_library.AddScript("b", "pythonScripts/b"));
    EXPECT_EQ(Names(), (Strings{"a", "b"}));
    EXPECT_EQ(ReadText(RecordsFile()), before);
    EXPECT_TRUE(log.Contains("was not written")) << log.Text();
    // A move is kept in memory rather than undone by reading the old file.
    m_library.IncreasePosition("a");
    EXPECT_EQ(Names(), (Strings{"b", "a"}));
    EXPECT_EQ(ReadText(RecordsFile()), before);
}

} // namespace PythonScriptLibraryTests
