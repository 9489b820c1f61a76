// The Python script library on folders and records files the tests write in
// a home folder of their own, where the scripts live in
// var/lib/Lumivox/pythonScripts.
#include "SerialisedBytes.h"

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
using LumivoxTest::Int32;
// One serialised string.
constexpr auto Text = LumivoxTest::SerialisedText;

// The records file's bytes, written by hand: count, then name and path.
std::string RecordsBytes(const Records& records, int32_t count)
{
    // The count is a separate argument, so it need not agree with the number of records that
    // follow.
    std::string bytes = Int32(count);
    for (const auto& [name, path] : records)
        bytes += Text(name) + Text(path);
    return bytes;
}

// For a well-formed file the count is taken from the records themselves.
std::string RecordsBytes(const Records& records)
{
    return RecordsBytes(records, static_cast<int32_t>(records.size()));
}

class PythonScriptLibraryTest : public ::testing::Test {
protected:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox" / "pythonScripts"; }
    fs::path RecordsFile() const { return Folder() / "PythonScriptRecords.bin"; }
    // The text contains the file's own name, so no two scripts have the same content.
    void PutScript(const std::string& fileName) const { WriteText(Folder() / fileName, "print('" + fileName + "')\n"); }

    Strings Names() const
    {
        // The paths are turned into strings so that a failed comparison prints readable names, in
        // the library's order.
        Strings names;
        for (const auto& path : m_library.GetScriptNames())
            names.push_back(path.string());
        return names;
    }

    // The variable must be set before the library is constructed, so this order has to stay.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    PythonScriptLibrary m_library;
};

TEST_F(PythonScriptLibraryTest, AddingAppendsARecordEvenForAKnownName)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(m_library.AddScript("a", "C:/scripts/a.py"));
    EXPECT_TRUE(m_library.GetIsDirty());
    EXPECT_TRUE(m_library.AddScript("b", "pythonScripts/b"));
    EXPECT_TRUE(m_library.AddScript("a", "again"));
    EXPECT_EQ(Names(), (Strings{"a", "b", "a"}));
    EXPECT_TRUE(m_library.HasScript("a"));
    // The file is compared right after the calls, without an explicit save, so adding must write
    // the records itself. Paths are stored as given, including one with a drive letter.
    EXPECT_EQ(ReadText(RecordsFile()),
              RecordsBytes({{"a", "C:/scripts/a.py"}, {"b", "pythonScripts/b"}, {"a", "again"}}));

    // The first of the two moves.
    m_library.IncreasePosition("a");
    // Increasing a position moves the record one place towards the end: a, b, again becomes b, a,
    // again. The second "a" keeps its place.
    EXPECT_EQ(ReadText(RecordsFile()),
              RecordsBytes({{"b", "pythonScripts/b"}, {"a", "C:/scripts/a.py"}, {"a", "again"}}));
}

TEST_F(PythonScriptLibraryTest, NamesThatLeaveTheFolderAreRefused)
{
    // Reloading finds this script on disk and lists it as "kept", the only name expected
    // throughout the loop.
    PutScript("kept.py");
    WriteText(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.py", "kept");
    m_library.ReloadLibrary();
    for (const std::string name : {"", ".", "..", "../outside", "sub/kept", "sub\\kept"}) {
        SCOPED_TRACE(name);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_library.AddScript(name, "pythonScripts/x"));
        // RemoveScript gets the same names, since deleting by an unchecked name could reach
        // outside.py through "../outside". The list is checked in each round, the two files once
        // at the end.
        m_library.RemoveScript(name);
        EXPECT_EQ(Names(), (Strings{"kept"}));
    }
    EXPECT_TRUE(fs::exists(m_home.Path() / "var" / "lib" / "Lumivox" / "outside.py"));
    EXPECT_TRUE(fs::exists(Folder() / "kept.py"));
}

} // namespace PythonScriptLibraryTests
