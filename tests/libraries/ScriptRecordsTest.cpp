// The records file the teleprompter and the Python script libraries share:
// the first reload's folder scan, the records file as the list, records
// files that lie about their count, moves, removals and a file that cannot
// be written, run on both libraries in a home folder of their own.
#include "SerialisedBytes.h"

#include "libraries/PythonScriptLibrary.h"
#include "libraries/TeleprompterScriptLibrary.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ScriptRecordsTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Records = std::vector<std::pair<std::string, std::string>>; // name, path
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;
using LumivoxTest::Int32;
// One serialised string.
constexpr auto Text = LumivoxTest::SerialisedText;

// Runs one set of cases against two script libraries through typed tests. Each traits struct says
// where a library keeps its scripts, how one of its records is laid out in bytes and how a script
// is added, and the fixture builds records files from that. A case puts scripts or a records file
// into a temporary home, calls ReloadLibrary, then compares the listed names, the dirty flag and
// the bytes on disk. The files have to be in place before the reload, because the cases judge the
// list it builds from them.
struct PythonScripts {
    using Library = PythonScriptLibrary;
    static constexpr const char* kFolder = "pythonScripts";
    static constexpr const char* kRecordsFile = "PythonScriptRecords.bin";
    static constexpr const char* kExtension = ".py";
    // Strings in one record. Each takes at least its 4-byte length, so 4 * kTexts bytes is the
    // least a record can fill; the truncation cases cut there.
    static constexpr size_t kTexts = 2;
    // Name first, then path, each with its own length: {"a", "p/a"} takes 4 + 1 + 4 + 3 = 12
    // bytes.
    static std::string Record(const std::string& name, const std::string& path) { return Text(name) + Text(path); }
    static std::string Script(const std::string& name) { return "print('" + name + "')\n"; }
    // The path passed has no extension, the same form the folder scan is expected to write, such
    // as "pythonScripts/a".
    static bool Add(Library& library, const std::string& name)
    {
        return library.AddScript(name, std::string(kFolder) + "/" + name);
    }
};

struct TeleprompterScripts {
    using Library = TeleprompterScriptLibrary;
    static constexpr const char* kFolder = "scripts";
    static constexpr const char* kRecordsFile = "ScriptRecords.bin";
    static constexpr const char* kExtension = ".txt";
    static constexpr size_t kTexts = 3;
    // A third string follows the name and path, so kTexts is 3 here and the two libraries' records
    // files are not interchangeable.
    static std::string Record(const std::string& name, const std::string& path)
    {
        return Text(name) + Text(path) + Text("");
    }
    // Unlike a Python script, which is plain text, a script file of this library is itself one
    // serialised string with its length in front.
    static std::string Script(const std::string& name) { return Text("the text of " + name); }
    static bool Add(Library& library, const std::string& name) { return library.CreateScript(name, "text"); }
};

template <typename Traits>
class ScriptRecordsTest : public ::testing::Test {
protected:
    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox" / Traits::kFolder; }
    fs::path RecordsFile() const { return Folder() / Traits::kRecordsFile; }
    // Tests call this before the script folder exists, so it relies on WriteText making the
    // missing parent folders.
    void PutScript(const std::string& name) const
    {
        WriteText(Folder() / (name + Traits::kExtension), Traits::Script(name));
    }

    // The records file's bytes, written by hand.
    static std::string RecordsBytes(const Records& records, int32_t count)
    {
        // The count is written as given and not checked against the records, which lets a test
        // write a file whose count and contents disagree.
        std::string bytes = Int32(count);
        for (const auto& [name, path] : records)
            bytes += Traits::Record(name, path);
        return bytes;
    }
    static std::string RecordsBytes(const Records& records)
    {
        return RecordsBytes(records, static_cast<int32_t>(records.size()));
    }

    Strings Names() const
    {
        Strings names;
        for (const auto& path : m_library.GetScriptNames())
            names.push_back(path.string());
        return names;
    }

    // Members are constructed in this order, so the variable already points at the temporary home
    // when the library is constructed, and the library is destroyed before either of them.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    typename Traits::Library m_library;
};

using Libraries = ::testing::Types<PythonScripts, TeleprompterScripts>;
// Every TYPED_TEST below runs once per traits struct, which it sees as TypeParam.
TYPED_TEST_SUITE(ScriptRecordsTest, Libraries);

// A scan that finds no scripts creates the folder but writes no records file and leaves the
// library unchanged as far as the dirty flag tells.
TYPED_TEST(ScriptRecordsTest, WithoutTheFolderTheReloadMakesItAndListsNothing)
{
    this->m_library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(this->Folder()));
    EXPECT_TRUE(this->Names().empty());
    EXPECT_FALSE(fs::exists(this->RecordsFile()));
    EXPECT_FALSE(this->m_library.GetIsDirty());
}

TYPED_TEST(ScriptRecordsTest, WithoutRecordsTheFolderScanListsTheScriptsAndWritesThem)
{
    this->PutScript("a");
    this->PutScript("b");
    WriteText(this->Folder() / "notes.md", "not a script");
    fs::create_directories(this->Folder() / "notes");
    this->m_library.ReloadLibrary();

    Strings listed;
    // The order of a directory listing is unspecified, so the expected order comes from a listing
    // made here and not from sorting. "notes.md" and the folder "notes" drop out by their
    // extension.
    for (const fs::directory_entry& entry : fs::directory_iterator(this->Folder()))
        if (entry.path().extension() == TypeParam::kExtension)
            listed.push_back(entry.path().stem().string());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(this->Names(), listed);
    EXPECT_TRUE(this->m_library.GetIsDirty());
    Records expected;
    for (const std::string& name : listed)
        expected.emplace_back(name, std::string(TypeParam::kFolder) + "/" + name);
    EXPECT_EQ(ReadText(this->RecordsFile()), TestFixture::RecordsBytes(expected));
}

// Script "b" is on disk without a record and "z" has a record without a file. Only the records
// count, so "z" is listed and "b" is not.
TYPED_TEST(ScriptRecordsTest, TheRecordsFileGivesTheListWhateverTheFolderHolds)
{
    this->PutScript("a");
    this->PutScript("b");
    WriteText(this->RecordsFile(), TestFixture::RecordsBytes({{"a", "p/a"}, {"z", "elsewhere/z"}}));
    this->m_library.ReloadLibrary();
    EXPECT_EQ(this->Names(), (Strings{"a", "z"}));
    EXPECT_FALSE(this->m_library.HasScript("b"));
    EXPECT_TRUE(this->m_library.HasScript("z"));
    EXPECT_TRUE(this->m_library.GetIsDirty());
}

// Records files that lie about their count or end early: the records
// present are kept, nothing past the bytes is allocated or read, and no
// assertion is raised.
TYPED_TEST(ScriptRecordsTest, ALyingCountKeepsTheRecordsPresent)
{
    // The length of "first" is also the offset in "two" where the second record starts, since both
    // begin with a 4-byte count. For Python that is 4 + 12 = 16.
    const std::string two = TestFixture::RecordsBytes({{"a", "p/a"}, {"b", "p/b"}});
    const std::string first = TestFixture::RecordsBytes({{"a", "p/a"}});
    struct Case {
        const char* what;
        std::string bytes;
        Strings names;
        bool logged; // the records file is named in the log
    };
    // A record counts as present once 4 * kTexts bytes of it remain. For Python the cut inside the
    // second record keeps 16 + 8 = 24 of 28 bytes: the name "b" is whole, its path is not, and "b"
    // is still listed. With only 3 bytes left the record is dropped.
    const std::vector<Case> cases = {
        {"count beyond the records", TestFixture::RecordsBytes({{"a", "p/a"}, {"b", "p/b"}}, 1000000), {"a", "b"},
         true},
        {"huge count, no records", TestFixture::RecordsBytes({}, 0x7fffffff), {}, true},
        {"negative count", TestFixture::RecordsBytes({{"a", "p/a"}}, -3), {}, true},
        {"count below the records", TestFixture::RecordsBytes({{"a", "p/a"}, {"b", "p/b"}}, 1), {"a"}, false},
        {"cut inside the second record", two.substr(0, first.size() + 4 * TypeParam::kTexts), {"a", "b"}, false},
        {"cut before the second record's lengths", two.substr(0, first.size() + 3), {"a"}, true},
        {"empty", "", {}, true},
        {"cut inside the count", Int32(2).substr(0, 3), {}, true},
    };
    // One library serves all the cases, so each reload must also replace the list the case before
    // it left.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        WriteText(this->RecordsFile(), test.bytes);
        this->m_library.ReloadLibrary();
        EXPECT_EQ(this->Names(), test.names);
        // A false "logged" only means the log is not checked; it does not demand silence.
        if (test.logged) {
            EXPECT_TRUE(log.Contains(TypeParam::kRecordsFile)) << log.Text();
        }
    }
}

TYPED_TEST(ScriptRecordsTest, MovingSwapsNeighboursAndStopsAtTheEnds)
{
    WriteText(this->RecordsFile(), TestFixture::RecordsBytes({{"a", "pa"}, {"b", "pb"}, {"c", "pc"}}));
    this->m_library.ReloadLibrary();

    // Increasing moves a script one place towards the end and decreasing one place towards the
    // front. Each move is written to the records file at once.
    this->m_library.IncreasePosition("a");
    EXPECT_EQ(this->Names(), (Strings{"b", "a", "c"}));
    EXPECT_EQ(ReadText(this->RecordsFile()), TestFixture::RecordsBytes({{"b", "pb"}, {"a", "pa"}, {"c", "pc"}}));
    this->m_library.DecreasePosition("c");
    EXPECT_EQ(this->Names(), (Strings{"b", "c", "a"}));
    EXPECT_TRUE(this->m_library.GetIsDirty());

    // The ends and names without a record write nothing and leave the flag.
    WriteText(this->RecordsFile(), "marker");
    // The list in memory is still b, c, a, while the file holds "marker". Any write would replace
    // that text, so finding it afterwards shows that none of the five calls saved.
    this->m_library.SetIsDirty(false);
    this->m_library.IncreasePosition("a");
    this->m_library.DecreasePosition("b");
    this->m_library.IncreasePosition("nobody");
    this->m_library.DecreasePosition("nobody");
    this->m_library.RemoveScript("nobody");
    EXPECT_EQ(this->Names(), (Strings{"b", "c", "a"}));
    EXPECT_EQ(ReadText(this->RecordsFile()), "marker");
    EXPECT_FALSE(this->m_library.GetIsDirty());
}

TYPED_TEST(ScriptRecordsTest, RemovingDeletesTheScriptFileOfTheNameWhateverThePath)
{
    this->PutScript("a");
    this->PutScript("b");
    // The record of "b" points at this file outside the folder. Removal must build the file to
    // delete from folder, name and extension, otherwise it would delete this one.
    const fs::path elsewhere = this->m_home.Path() / "elsewhere" / (std::string("b") + TypeParam::kExtension);
    WriteText(elsewhere, "kept");
    WriteText(this->RecordsFile(), TestFixture::RecordsBytes({{"a", "pa"}, {"b", elsewhere.string()}}));
    this->m_library.ReloadLibrary();
    // Reloading a records file sets the flag, so it is cleared to show that the removal sets it
    // again.
    this->m_library.SetIsDirty(false);

    this->m_library.RemoveScript("b");
    EXPECT_FALSE(fs::exists(this->Folder() / (std::string("b") + TypeParam::kExtension)));
    EXPECT_EQ(ReadText(elsewhere), "kept");
    EXPECT_EQ(this->Names(), (Strings{"a"}));
    EXPECT_TRUE(this->m_library.GetIsDirty());

    // A record whose file is already gone goes all the same; the empty list
    // is four zero bytes.
    fs::remove(this->Folder() / (std::string("a") + TypeParam::kExtension));
    this->m_library.RemoveScript("a");
    EXPECT_TRUE(this->Names().empty());
    EXPECT_EQ(ReadText(this->RecordsFile()), std::string(4, '\0'));
}

TYPED_TEST(ScriptRecordsTest, ARecordsFileThatCannotBeWrittenKeepsTheListAndTheOldFile)
{
    this->m_library.ReloadLibrary();
    ASSERT_TRUE(TypeParam::Add(this->m_library, "a"));
    const std::string before = ReadText(this->RecordsFile());
    // This puts a folder with a file in it at the records file's name plus ".tmp". A folder cannot
    // be opened for writing as a file, so saving fails there and the old records file stays
    // untouched.
    WriteText(this->RecordsFile().string() + ".tmp/blocker", "");

    LumivoxTest::LogCapture log;
    // Adding still reports success when only the records file could not be saved; the log carries
    // the failure.
    EXPECT_TRUE(TypeParam::Add(this->m_library, "b"));
    EXPECT_EQ(this->Names(), (Strings{"a", "b"}));
    EXPECT_EQ(ReadText(this->RecordsFile()), before);
    EXPECT_TRUE(log.Contains("was not written")) << log.Text();
    // A move is kept in memory rather than undone by reading the old file.
    this->m_library.IncreasePosition("a");
    EXPECT_EQ(this->Names(), (Strings{"b", "a"}));
    EXPECT_EQ(ReadText(this->RecordsFile()), before);
}

} // namespace ScriptRecordsTests
