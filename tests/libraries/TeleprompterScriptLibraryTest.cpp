// The teleprompter script library on folders, script files and records files
// the tests write in a home folder of their own, where the scripts live in
// var/lib/Lumivox/scripts.
#include "SerialisedBytes.h"

#include "libraries/TeleprompterScriptLibrary.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace TeleprompterScriptLibraryTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Records = std::vector<std::tuple<std::string, std::string>>; // name, path
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;
using LumivoxTest::Int32;
// One serialised string.
constexpr auto Text = LumivoxTest::SerialisedText;

// The records file's bytes, written by hand: count, then name, path and an
// empty third text.
std::string RecordsBytes(const Records& records)
{
    std::string bytes = Int32(static_cast<int32_t>(records.size()));
    for (const auto& [name, path] : records)
        bytes += Text(name) + Text(path) + Text("");
    return bytes;
}

class TeleprompterScriptLibraryTest : public ::testing::Test {
protected:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox" / "scripts"; }
    fs::path RecordsFile() const { return Folder() / "ScriptRecords.bin"; }
    void PutScript(const std::string& name, const std::string& text) const
    {
        WriteText(Folder() / (name + ".txt"), Text(text));
    }
    std::string ScriptBytes(const std::string& name) const { return ReadText(Folder() / (name + ".txt")); }

    Strings Names() const
    {
        Strings names;
        for (const auto& path : m_library.GetScriptNames())
            names.push_back(path.string());
        return names;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    TeleprompterScriptLibrary m_library;
};

TEST_F(TeleprompterScriptLibraryTest, CreatingWritesTheTextAndAppendsOneRecordPerName)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(m_library.CreateScript("a", "Good morning."));
    EXPECT_TRUE(m_library.GetIsDirty());
    EXPECT_EQ(ScriptBytes("a"), Text("Good morning."));
    EXPECT_EQ(m_library.GetScript("a"), "Good morning.");
    EXPECT_EQ(ReadText(RecordsFile()), RecordsBytes({{"a", "scripts/a.txt"}}));

    // A second creation of the name keeps one record but the new text.
    m_library.SetIsDirty(false);
    EXPECT_FALSE(m_library.CreateScript("a", "Good evening."));
    EXPECT_EQ(Names(), (Strings{"a"}));
    EXPECT_EQ(m_library.GetScript("a"), "Good evening.");
    EXPECT_FALSE(m_library.GetIsDirty());

    // Texts are bytes: line breaks, markup and NULs come back as they went.
    const std::string text = std::string("line 1\nline <b>2</b>\0end", 24);
    EXPECT_TRUE(m_library.CreateScript("b", text));
    EXPECT_EQ(m_library.GetScript("b"), text);
}

TEST_F(TeleprompterScriptLibraryTest, RenamingMovesTheFileAndKeepsTheStoredPath)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.CreateScript("a", "alpha"));
    m_library.SetIsDirty(false);

    EXPECT_TRUE(m_library.RenameScript("a", "d"));
    EXPECT_EQ(Names(), (Strings{"d"}));
    EXPECT_FALSE(fs::exists(Folder() / "a.txt"));
    EXPECT_EQ(m_library.GetScript("d"), "alpha");
    EXPECT_EQ(ReadText(RecordsFile()), RecordsBytes({{"d", "scripts/a.txt"}}));
    EXPECT_TRUE(m_library.GetIsDirty());
}

// Renaming onto a name that has a record, or only a script file, would
// replace that script's text: refused, both texts stay.
TEST_F(TeleprompterScriptLibraryTest, RenamingOntoAnExistingScriptIsRefused)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.CreateScript("a", "alpha"));
    ASSERT_TRUE(m_library.CreateScript("b", "beta"));
    PutScript("loose", "no record");
    const std::string records = ReadText(RecordsFile());
    m_library.SetIsDirty(false);

    for (const std::string target : {"b", "loose"}) {
        SCOPED_TRACE(target);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_library.RenameScript("a", target));
        EXPECT_TRUE(log.Contains("keeps its name")) << log.Text();
    }
    EXPECT_EQ(Names(), (Strings{"a", "b"}));
    EXPECT_EQ(m_library.GetScript("a"), "alpha");
    EXPECT_EQ(m_library.GetScript("b"), "beta");
    EXPECT_EQ(m_library.GetScript("loose"), "no record");
    EXPECT_EQ(ReadText(RecordsFile()), records);
    EXPECT_FALSE(m_library.GetIsDirty());
}

TEST_F(TeleprompterScriptLibraryTest, ReplacingAndRemovingChangeTheFilesOfRecordedNames)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.CreateScript("a", "alpha"));
    ASSERT_TRUE(m_library.CreateScript("b", "beta"));
    m_library.SetIsDirty(false);

    // Names without a record change no file and leave the flag.
    const std::string records = ReadText(RecordsFile());
    EXPECT_FALSE(m_library.RenameScript("nobody", "somebody"));
    m_library.ReplaceScriptText("nobody", "text");
    EXPECT_FALSE(fs::exists(Folder() / "nobody.txt"));
    EXPECT_FALSE(fs::exists(Folder() / "somebody.txt"));
    EXPECT_EQ(ReadText(RecordsFile()), records);
    EXPECT_FALSE(m_library.GetIsDirty());

    m_library.ReplaceScriptText("b", "gamma");
    EXPECT_EQ(m_library.GetScript("b"), "gamma");
    EXPECT_TRUE(m_library.GetIsDirty());

    m_library.RemoveScript("a");
    EXPECT_FALSE(fs::exists(Folder() / "a.txt"));
    EXPECT_EQ(Names(), (Strings{"b"}));
    m_library.RemoveScript("b");
    EXPECT_TRUE(Names().empty());
    // The empty list is four zero bytes.
    EXPECT_EQ(ReadText(RecordsFile()), std::string(4, '\0'));
}

// Missing files, files shorter than their length prefix and plain text
// read as the empty text, with a message and no assertion.
TEST_F(TeleprompterScriptLibraryTest, AScriptFileThatIsNoneReadsAsTheEmptyText)
{
    struct Case {
        const char* what;
        const char* bytes; // null: no file
        size_t size;
    };
    const Case cases[] = {
        {"missing", nullptr, 0},
        {"empty", "", 0},
        {"cut length", "\x05\x00", 2},
        {"length beyond the bytes", "\x10\x00\x00\x00text", 8},
        {"negative length", "\xff\xff\xff\xff", 4},
        {"plain text", "Hello, presenter. This is not serialised.", 41},
    };
    m_library.ReloadLibrary();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove(Folder() / "s.txt");
        if (test.bytes)
            WriteText(Folder() / "s.txt", std::string(test.bytes, test.size));
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        EXPECT_EQ(m_library.GetScript("s"), "");
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

TEST_F(TeleprompterScriptLibraryTest, NamesThatLeaveTheFolderAreRefused)
{
    WriteText(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.txt", Text("kept"));
    m_library.ReloadLibrary();
    ASSERT_TRUE(m_library.CreateScript("kept", "kept"));
    for (const std::string name : {"", ".", "..", "../outside", "sub/kept", "sub\\kept"}) {
        SCOPED_TRACE(name);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_library.CreateScript(name, "overwritten"));
        EXPECT_FALSE(m_library.RenameScript("kept", name));
        m_library.RemoveScript(name);
        EXPECT_EQ(m_library.GetScript(name), "");
        EXPECT_EQ(Names(), (Strings{"kept"}));
    }
    EXPECT_EQ(ReadText(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.txt"), Text("kept"));
    EXPECT_EQ(m_library.GetScript("kept"), "kept");
}

} // namespace TeleprompterScriptLibraryTests
