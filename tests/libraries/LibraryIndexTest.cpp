// The index the narration and the supplemental libraries share: positions
// among the entries of each folder, the index file beside the tree, the
// first start's scan and the changes that move positions, run on both
// libraries over folder trees the tests write in a home folder of their own.
#include "LibraryHome.h"

#include "libraries/NarrationFile.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/SupplementalLibrary.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include "support/LogCapture.h"
#include "support/MemoryFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace LibraryIndexTests {

namespace fs = std::filesystem;
using LumivoxTest::LibraryHome;
using LumivoxTest::Positions;
using LumivoxTest::ReadText;
using LumivoxTest::Sorted;
using LumivoxTest::Strings;
using LumivoxTest::Texts;
using LumivoxTest::WriteText;

// What differs between the two libraries for these tests: names, how an
// entry's file is made and read back, and the names of two operations.
struct Narrations {
    using Library = NarrationLibrary;
    static constexpr const char* kRoot = "narration";
    static constexpr const char* kIndex = "narrationLibrary.json";
    static constexpr const char* kExtension = ".vxn";
    static constexpr const char* kParseWarning = "Failed to parse narration library: ";
    // A warning in the log names the source file it came from, followed by a new line and "line:".
    // Looking for this text checks that the warning was raised in the library's own source and not
    // in a helper it calls.
    static constexpr const char* kSource = "NarrationLibrary.cpp\nline:";

    // The content goes into the recording of a narration record, which is serialised into a memory
    // file whose bytes are then written to disk, so the library meets a real narration file. Tests
    // put files into folders they have not made, such as "Trips/b*", and rely on WriteText for
    // these.
    static void Put(const LibraryHome& home, const std::string& relative, const std::string& content)
    {
        NarrationFile record;
        record.header.formatVersion = 1;
        record.narration.recording.Write(content.data(), content.size());
        SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(file, record);
        WriteText(home.Disk(relative), LumivoxTest::MemoryBytes(file));
    }
    // The reverse of Put: the record is read back from the file's bytes and its recording
    // returned. A file that does not parse gives a marker text, so that a comparison fails with a
    // readable message.
    static std::string ContentOf(const LibraryHome& home, const std::string& relative)
    {
        NarrationFile record;
        SB::FileHandle file = LumivoxTest::MemoryFileOf(ReadText(home.Disk(relative)), relative);
        return NarrationFile::Read(file, record) ? LumivoxTest::MemoryBytes(record.narration.recording)
                                                 : "<unreadable>";
    }
    // Sorted, so that the tests compare which files are listed and do not depend on the order the
    // library returns them in.
    static Strings Files(const Library& library) { return Sorted(Texts(library.GetFiles())); }
    static bool MakeFolder(Library& library, const fs::path& folder) { return library.CreateFolder(folder); }
};

struct Supplementals {
    using Library = SupplementalLibrary;
    static constexpr const char* kRoot = "supplemental";
    static constexpr const char* kIndex = "supplementalLibrary.json";
    static constexpr const char* kExtension = ".vxc";
    static constexpr const char* kParseWarning = "Failed to parse supplemental library: ";
    static constexpr const char* kSource = "SupplementalLibrary.cpp\nline:";

    // The file holds the bare content with no record around it, so ContentOf can return the file's
    // text as it is.
    static void Put(const LibraryHome& home, const std::string& relative, const std::string& content)
    {
        WriteText(home.Disk(relative), content);
    }
    static std::string ContentOf(const LibraryHome& home, const std::string& relative)
    {
        return ReadText(home.Disk(relative));
    }
    static Strings Files(const Library& library)
    {
        Strings files;
        // This library groups its files by format. The groups are joined into one list and the
        // format dropped, which gives the same shape as the narration list.
        for (const auto& [format, paths] : library.GetFiles())
            for (const SB::Path& path : paths)
                files.push_back(path.string());
        return Sorted(files);
    }
    static bool MakeFolder(Library& library, const fs::path& folder) { return library.AddFolder(folder); }
};

// Each test below runs once per traits type, on a new home and a new library. What the two
// libraries do differently has to go through Traits, so that the test bodies stay the same for
// both.
template <typename Traits>
class LibraryIndexTest : public ::testing::Test {
protected:
    using Library = typename Traits::Library;

    // The active slides' folder is the library's own: a reload of the
    // supplemental library writes nothing to the settings.
    void SetUp() override { ConfigManager::SetStringVariable("activeSupplementalDirectory", ""); }

    // "<root>/<name>"; an entry name ending in "*" is a file of the
    // library's kind ("a*" is "narration/a.vxn").
    static std::string P(const std::string& name)
    {
        // "Trips/b*" becomes "narration/Trips/b.vxn" or "supplemental/Trips/b.vxc". Names without
        // the star stay as they are, which makes them folders for Prepare. An empty name gives the
        // root with a trailing slash, which is not how the index spells a path.
        std::string path = std::string(Traits::kRoot) + "/" + name;
        if (!path.empty() && path.back() == '*')
            path.replace(path.size() - 1, 1, Traits::kExtension);
        return path;
    }
    // Takes short names and returns the full library paths, ready to compare with IndexEntries. A
    // name given twice keeps its last position.
    static Positions Entries(const std::vector<std::pair<std::string, int>>& named)
    {
        Positions positions;
        for (const auto& [name, index] : named)
            positions[P(name)] = index;
        return positions;
    }

    // Puts the entries on disk (a file holds "content of <path>") and lists
    // them with their positions; the library reads them.
    void Prepare(const Positions& positions, LibraryHome& home, Library& library)
    {
        // The map is sorted, so a folder comes before its contents: "F", then "F/G", then
        // "F/G/y.vxn". An extension is what tells a file from a folder here, so a folder name with
        // a dot in it would be written as a file.
        for (const auto& [path, index] : positions) {
            if (fs::path(path).has_extension())
                Traits::Put(home, path, "content of " + path);
            else
                fs::create_directories(home.Disk(path));
        }
        // The index has to be on disk before the reload. Without it the library would take this
        // for a first start, scan the tree and number the entries in listing order instead of
        // using the given positions.
        home.WriteIndex(positions);
        library.ReloadLibrary();
    }
    // For tests that use the fixture's own pair. Tests that loop over cases pass a home and a
    // library made for each case.
    void Prepare(const Positions& positions) { Prepare(positions, m_home, m_library); }

    // Asking is not a pure read: GetIndexByPath gives an unknown path inside the library the
    // position 0 and keeps it. Ask only for paths the library should know, because a missing one
    // looks like an entry at 0.
    Positions PositionsOf(const Strings& paths)
    {
        Positions positions;
        for (const std::string& path : paths)
            positions[path] = m_library.GetIndexByPath(path);
        return positions;
    }

    // Declared before the library, so the home folder and its environment variable exist when the
    // library is constructed and outlast it on destruction.
    LibraryHome m_home{Traits::kIndex};
    Library m_library;
};

using Libraries = ::testing::Types<Narrations, Supplementals>;
TYPED_TEST_SUITE(LibraryIndexTest, Libraries);

// --- The index file ------------------------------------------------------------

TYPED_TEST(LibraryIndexTest, AFirstStartIndexesTheTreeInListingOrderAndLaterStartsLeaveTheFileAlone)
{
    // The fixture is a template, so its static members need the TestFixture prefix and its other
    // members need "this->". The lambda keeps the paths short.
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    for (const char* name : {"a*", "Trips/b*", "Trips/c*"})
        TypeParam::Put(this->m_home, P(name), name);

    this->m_library.ReloadLibrary();
    Positions expected;
    // Positions count files and folders together and start again at 0 in each folder. If the root
    // lists "Trips" and then "a.vxn", they get 0 and 1, while the two files in "Trips" get 0 and 1
    // of their own. The index file lies beside the root folder, so it does not appear in the
    // listing.
    for (const std::string folder : {"", "Trips"}) {
        // The root is taken without P, which would add a slash and lead to keys with two of them.
        const std::string relative = folder.empty() ? TypeParam::kRoot : P(folder);
        const Strings names = this->m_home.Listing(relative);
        for (size_t i = 0; i < names.size(); ++i)
            expected[relative + "/" + names[i]] = static_cast<int>(i);
    }
    EXPECT_EQ(this->m_home.IndexEntries(), expected);
    EXPECT_EQ(TypeParam::Files(this->m_library), (Strings{P("Trips/b*"), P("Trips/c*"), P("a*")}));
    EXPECT_EQ(Texts(this->m_library.GetFolders()), Strings{P("Trips")});
    // Written styled in path order: components compare by character code,
    // upper case first, a folder before its content.
    std::string text = "[\n";
    // The expected text is built by hand to pin the exact layout, with a comma after each entry
    // but the last. The map orders whole strings, which for these names agrees with the order by
    // components.
    for (auto entry = expected.begin(); entry != expected.end(); ++entry)
        text += "   {\n      \"index\" : " + std::to_string(entry->second) + ",\n      \"path\" : \"" + entry->first +
                "\"\n   }" + (std::next(entry) != expected.end() ? ",\n" : "\n");
    text += "]\n";
    EXPECT_EQ(ReadText(this->m_home.Index()), text);
    for (const char* left : {".tmp", ".bak"})
        EXPECT_FALSE(fs::exists(this->m_home.Index().string() + left)) << left;

    // The next start reads the file alone and writes nothing.
    TypeParam::Put(this->m_home, P("later*"), "later");
    // A second library on the same home plays the next start. Had it scanned the tree again and
    // saved, the file added above would have changed the index text.
    typename TypeParam::Library again;
    again.ReloadLibrary();
    EXPECT_EQ(ReadText(this->m_home.Index()), text);
    EXPECT_EQ(Texts(again.GetFolders()), Strings{P("Trips")});
}

// A JSON value to which nothing was appended stays null, so an index without entries is the text
// "null" and not "[]". Reading it has to count as an empty index, not as a damaged one.
TYPED_TEST(LibraryIndexTest, AnEmptyLibraryIsWrittenAsNullAndReadBackEmpty)
{
    this->m_library.ReloadLibrary();
    EXPECT_EQ(ReadText(this->m_home.Index()), "null\n");
    typename TypeParam::Library again;
    again.ReloadLibrary();
    EXPECT_TRUE(TypeParam::Files(again).empty());
    EXPECT_TRUE(again.GetFolders().empty());
}

// The index is rewritten behind the library's back. The lists follow the file on reload, while the
// positions held in memory are kept, so the entry for "b*" can come back with its 3.
TYPED_TEST(LibraryIndexTest, AnEntryThatLeavesTheIndexLeavesTheListsButKeepsItsPosition)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries({{"a*", 0}, {"b*", 3}}));
    this->m_home.WriteIndex(TestFixture::Entries({{"a*", 0}}));
    this->m_library.ReloadLibrary();
    EXPECT_EQ(TypeParam::Files(this->m_library), Strings{P("a*")});
    // The next save writes it again.
    EXPECT_TRUE(this->m_library.SaveLibrary());
    EXPECT_EQ(this->m_home.IndexEntries(), TestFixture::Entries({{"a*", 0}, {"b*", 3}}));
    // An unknown path is given 0, which the next save writes; one outside
    // the library is given 0 and not kept.
    EXPECT_EQ(this->m_library.GetIndexByPath(P("new*")), 0);
    // The path leads out of the library's root for both libraries, whatever its extension. That
    // leaves three entries to save: "a*", "b*" and "new*".
    EXPECT_EQ(this->m_library.GetIndexByPath("../outside.vxn"), 0);
    this->m_library.SaveLibrary();
    EXPECT_EQ(this->m_home.IndexEntries().count(P("new*")), 1u);
    EXPECT_EQ(this->m_home.IndexEntries().size(), 3u);
}

// A damaged index, and one nested too deeply for the parser: logged where
// the library read it, copied aside, left as it is; the lists stay, and a
// library starting on it starts empty.
TYPED_TEST(LibraryIndexTest, AnIndexThatDoesNotParseIsLoggedKeptAsideAndNotRewritten)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    // The first text ends in the middle of an object. The second opens more arrays than the
    // parser's nesting limit allows, which JsonCpp reports by an exception and not as an ordinary
    // syntax error, so both ways of failing are covered.
    const std::pair<const char*, std::string> broken[] = {
        {"cut short", "[ {\"index\": 1, \"path\": "},
        {"nested 5,000 deep", std::string(5000, '[')},
    };
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        // A new home for each case, so that the copy set aside in the first case cannot satisfy
        // the checks of the second.
        LibraryHome home(TypeParam::kIndex);
        typename TypeParam::Library library;
        this->Prepare(TestFixture::Entries({{"a*", 0}, {"T", 1}}), home, library);
        WriteText(home.Index(), text);
        // Started after Prepare, so that it holds just the messages of the reload under test.
        LumivoxTest::LogCapture log;
        library.ReloadLibrary();
        EXPECT_TRUE(log.Contains(TypeParam::kParseWarning)) << log.Text();
        EXPECT_TRUE(log.Contains(TypeParam::kSource)) << log.Text();
        EXPECT_EQ(ReadText(home.Index()), text);
        EXPECT_EQ(ReadText(home.Index().string() + ".unreadable"), text);
        EXPECT_EQ(TypeParam::Files(library), Strings{P("a*")});
        EXPECT_EQ(Texts(library.GetFolders()), Strings{P("T")});

        // This library has no earlier lists to keep. It must not take the damaged index for a
        // missing one: a first-start scan would list "a*" and "T" and write over the file.
        typename TypeParam::Library fresh;
        fresh.ReloadLibrary();
        EXPECT_TRUE(TypeParam::Files(fresh).empty());
        EXPECT_TRUE(fresh.GetFolders().empty());
        EXPECT_EQ(ReadText(home.Index()), text);
    }
}

TYPED_TEST(LibraryIndexTest, AFirstStartWhoseIndexCannotBeWrittenListsTheTreeOnceAndScansAgainNextTime)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    TypeParam::Put(this->m_home, P("Trips/Talk*"), "talk");
    // A folder where the temporary file goes makes every write fail.
    WriteText(this->m_home.Index().string() + ".tmp/kept", "");
    LumivoxTest::LogCapture log;
    // With no index written, the second reload is a first start again. It must replace the lists
    // of the first scan, not add to them, or the file and the folder would appear twice.
    for (int reload = 0; reload < 2; ++reload) {
        this->m_library.ReloadLibrary();
        EXPECT_EQ(TypeParam::Files(this->m_library), Strings{P("Trips/Talk*")});
        EXPECT_EQ(Texts(this->m_library.GetFolders()), Strings{P("Trips")});
        EXPECT_FALSE(fs::exists(this->m_home.Index()));
    }
    EXPECT_TRUE(log.Contains("was not saved")) << log.Text();
    // The folder holds a file, so it takes remove_all to clear the way. The new library still
    // finds no index, scans and can now save. "Trips" and the file in it are each alone in their
    // folder, so both get 0.
    fs::remove_all(this->m_home.Index().string() + ".tmp");
    typename TypeParam::Library later;
    later.ReloadLibrary();
    EXPECT_EQ(this->m_home.IndexEntries(), TestFixture::Entries({{"Trips", 0}, {"Trips/Talk*", 0}}));
}

TYPED_TEST(LibraryIndexTest, AFailedSaveKeepsTheIndexThatWasThere)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries({{"a*", 0}, {"b*", 1}}));
    const std::string before = ReadText(this->m_home.Index());
    WriteText(this->m_home.Index().string() + ".tmp/kept", "");
    LumivoxTest::LogCapture log;
    // UpdateIndex takes the new position first, then the old one, and saves by itself. Here that
    // save fails: "a*" stands at 1 in memory, while the file still says 0. The change is not
    // rolled back, so a later save can still write it.
    this->m_library.UpdateIndex(1, 0, P("a*"));
    EXPECT_EQ(ReadText(this->m_home.Index()), before);
    EXPECT_FALSE(this->m_library.SaveLibrary());
    EXPECT_EQ(ReadText(this->m_home.Index()), before);
    EXPECT_EQ(this->m_library.GetIndexByPath(P("a*")), 1);
    EXPECT_TRUE(log.Contains(std::string("The ") + TypeParam::kRoot + " library was not saved")) << log.Text();
}

// --- Positions ------------------------------------------------------------------

TYPED_TEST(LibraryIndexTest, UpdateIndexShiftsTheEntriesBetweenTheOldAndTheNewPositionAndEqualOnesSaveNothing)
{
    const auto P = [](int i) { return TestFixture::P("s" + std::to_string(i) + "*"); };
    struct Row {
        int newIndex;
        int oldIndex;
        std::vector<int> expected; // the positions of s0 ... s6 afterwards
    };
    // In the first row s5 goes from 5 to 2, so s2, s3 and s4 move up by one to 3, 4 and 5, and s0,
    // s1 and s6 stay. The second row is the opposite move: s2 goes to 5, and s3, s4 and s5 move
    // down by one.
    const Row rows[] = {
        {2, 5, {0, 1, 3, 4, 5, 2, 6}},
        {5, 2, {0, 1, 5, 2, 3, 4, 6}},
        {0, 6, {1, 2, 3, 4, 5, 6, 0}},
        {3, 3, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.newIndex) + " from " + std::to_string(row.oldIndex));
        LibraryHome home(TypeParam::kIndex);
        typename TypeParam::Library library;
        Positions positions;
        for (int i = 0; i < 7; ++i)
            positions[P(i)] = i;
        this->Prepare(positions, home, library);
        // Removed so that its presence afterwards tells whether UpdateIndex saved.
        fs::remove(home.Index());
        // Entry number i starts at position i, so the old position also names the entry to move.
        library.UpdateIndex(row.newIndex, row.oldIndex, P(row.oldIndex));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(library.GetIndexByPath(P(i)), row.expected[i]) << i;
        // Equal positions change nothing and save nothing.
        if (row.newIndex == row.oldIndex)
            EXPECT_FALSE(fs::exists(home.Index()));
        else
            EXPECT_EQ(home.IndexEntries().size(), 7u);
    }
}

TYPED_TEST(LibraryIndexTest, MoveFilePathClosesTheGapWhereTheEntryWasAndOpensOneWhereItGoes)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries({{"e0*", 0}, {"e1*", 1}, {"e2*", 2}, {"e3*", 3}, {"e4*", 4}}));
    // The same path twice means a move within one folder. "e3*" goes from 3 to 0, the three
    // entries before it move up by one, and "e4*" behind it stays at 4.
    EXPECT_TRUE(this->m_library.MoveFilePath(P("e3*"), P("e3*"), 0));
    EXPECT_EQ(this->m_home.IndexEntries(),
              TestFixture::Entries({{"e0*", 1}, {"e1*", 2}, {"e2*", 3}, {"e3*", 0}, {"e4*", 4}}));

    // Into another folder after a rename; a sibling without a position
    // there is entered with 0 and moves down with the others.
    fs::create_directories(this->m_home.Disk(P("B")));
    TypeParam::Put(this->m_home, P("B/b0*"), "b0");
    TypeParam::Put(this->m_home, P("B/b1*"), "b1");
    this->m_library.UpdateIndex(1, 0, P("B/b1*"));
    // The rename comes first because MoveFilePath needs a position under the new path, and the
    // rename carries it there. An assertion, since the checks below mean nothing if it fails.
    ASSERT_TRUE(this->m_library.RenameFile(P("e1*"), P("B/e1*")));
    EXPECT_TRUE(this->m_library.MoveFilePath(P("e1*"), P("B/e1*"), 1));
    const Positions after = this->m_home.IndexEntries();
    // "e1*" stood at 2 after the first move. In its old folder "e2*" therefore goes from 3 to 2
    // and "e4*" from 4 to 3, while "e0*" at 1 stays. In "B" it takes 1, which pushes "b1*" from 1
    // to 2 and leaves "b0*" at 0.
    EXPECT_EQ(after.at(P("B/e1*")), 1);
    EXPECT_EQ(after.at(P("B/b0*")), 0);
    EXPECT_EQ(after.at(P("B/b1*")), 2);
    EXPECT_EQ(after.at(P("e0*")), 1);
    EXPECT_EQ(after.at(P("e2*")), 2);
    EXPECT_EQ(after.at(P("e4*")), 3);

    // An entry without a position is not moved at all.
    const std::string before = ReadText(this->m_home.Index());
    LumivoxTest::LogCapture log;
    // It is the new path that lacks a position; "e2*" has one. The gap in the old folder must not
    // be closed for a move that is refused.
    EXPECT_FALSE(this->m_library.MoveFilePath(P("e2*"), P("B/none*"), 0));
    EXPECT_EQ(ReadText(this->m_home.Index()), before);
    EXPECT_TRUE(log.Contains("has no position")) << log.Text();
}

TYPED_TEST(LibraryIndexTest, RemovingAnEntryClosesTheGapAndAFolderTakesItsContentsAlong)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries(
        {{"e0*", 0}, {"e1*", 1}, {"e2*", 2}, {"e3*", 3}, {"F", 4}, {"F/in*", 0}, {"F/G", 1}, {"F/G/deep*", 0}}));
    EXPECT_TRUE(this->m_library.RemoveFile(P("e1*")));
    EXPECT_FALSE(fs::exists(this->m_home.Disk(P("e1*"))));
    // "e1*" is left out on purpose: asking for its position would enter it again with 0, and the
    // second removal below would then find one.
    EXPECT_EQ(this->PositionsOf({P("e0*"), P("e2*"), P("e3*"), P("F")}),
              TestFixture::Entries({{"e0*", 0}, {"e2*", 1}, {"e3*", 2}, {"F", 3}}));
    // Once more: it has no position now, and nothing is touched.
    EXPECT_FALSE(this->m_library.RemoveFile(P("e1*")));

    // A folder goes through the same call as a file. It was last, at 3, so no position beside it
    // changes, and the entries below it leave the disk, the lists and the index with it.
    EXPECT_TRUE(this->m_library.RemoveFile(P("F")));
    EXPECT_FALSE(fs::exists(this->m_home.Disk(P("F"))));
    EXPECT_EQ(TypeParam::Files(this->m_library), (Strings{P("e0*"), P("e2*"), P("e3*")}));
    EXPECT_TRUE(this->m_library.GetFolders().empty());
    EXPECT_EQ(this->m_home.IndexEntries(), TestFixture::Entries({{"e0*", 0}, {"e2*", 1}, {"e3*", 2}}));

    // A file on disk that the index does not know, and a path outside the
    // library: nothing is deleted or saved.
    TypeParam::Put(this->m_home, P("unknown*"), "unknown");
    const std::string index = ReadText(this->m_home.Index());
    EXPECT_FALSE(this->m_library.RemoveFile(P("unknown*")));
    // The path begins with the library's root as text but leads out of it once ".." is resolved,
    // so comparing the beginning alone would not be enough to refuse it.
    EXPECT_FALSE(this->m_library.RemoveFile(P("../var")));
    EXPECT_TRUE(fs::exists(this->m_home.Disk(P("unknown*"))));
    EXPECT_EQ(ReadText(this->m_home.Index()), index);
}

TYPED_TEST(LibraryIndexTest, RenamingAFolderMovesEverythingBelowWithItsPositionsAndATakenNameIsRefused)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries(
        {{"a*", 0}, {"b*", 1}, {"F", 2}, {"F/x*", 0}, {"F/G", 1}, {"F/G/y*", 0}}));
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(this->m_library.RenameFile(P("a*"), P("b*")));
    // Both contents are checked, because a rename on disk can replace an existing target without
    // an error.
    EXPECT_EQ(TypeParam::ContentOf(this->m_home, P("a*")), "content of " + P("a*"));
    EXPECT_EQ(TypeParam::ContentOf(this->m_home, P("b*")), "content of " + P("b*"));
    EXPECT_TRUE(log.Contains("exists already")) << log.Text();
    // A name only the library knows is refused too; so is a rename the file
    // system refuses (the target's folder is missing), and an entry without
    // a position.
    fs::remove(this->m_home.Disk(P("b*")));
    // The file is gone from disk but its entry is not, so the refusal has to come from the
    // library's own entries. Otherwise two entries would share one path.
    EXPECT_FALSE(this->m_library.RenameFile(P("F"), P("b*")));
    EXPECT_FALSE(this->m_library.RenameFile(P("F"), P("missing/H")));
    TypeParam::Put(this->m_home, P("loose*"), "loose");
    EXPECT_FALSE(this->m_library.RenameFile(P("loose*"), P("l*")));
    EXPECT_TRUE(fs::exists(this->m_home.Disk(P("loose*"))));
    EXPECT_FALSE(fs::exists(this->m_home.Disk(P("l*"))));
    fs::remove(this->m_home.Disk(P("loose*")));
    EXPECT_TRUE(fs::exists(this->m_home.Disk(P("F/G/y*"))));
    EXPECT_FALSE(fs::exists(this->m_home.Disk(P("missing"))));
    EXPECT_EQ(Sorted(Texts(this->m_library.GetFolders())), (Strings{P("F"), P("F/G")}));

    EXPECT_TRUE(this->m_library.RenameFile(P("F"), P("H")));
    // The content still names the old path, which shows that the file itself was moved along with
    // the folder.
    EXPECT_EQ(TypeParam::ContentOf(this->m_home, P("H/G/y*")), "content of " + P("F/G/y*"));
    EXPECT_EQ(Sorted(Texts(this->m_library.GetFolders())), (Strings{P("H"), P("H/G")}));
    // "b*" is still listed although its file was removed above: a rename does not compare the
    // lists with the disk.
    EXPECT_EQ(TypeParam::Files(this->m_library), (Strings{P("H/G/y*"), P("H/x*"), P("a*"), P("b*")}));
    EXPECT_EQ(this->m_home.IndexEntries(),
              TestFixture::Entries({{"a*", 0}, {"b*", 1}, {"H", 2}, {"H/x*", 0}, {"H/G", 1}, {"H/G/y*", 0}}));

    // A file moves into a folder with its position.
    EXPECT_TRUE(this->m_library.RenameFile(P("a*"), P("H/a2*")));
    // The position comes along unchanged, although "H/x*" stood at 0 in the index just checked.
    // Placing an entry among its new neighbours is left to MoveFilePath.
    EXPECT_EQ(this->m_home.IndexEntries().at(P("H/a2*")), 0);
    EXPECT_FALSE(fs::exists(this->m_home.Disk(P("a*"))));
}

TYPED_TEST(LibraryIndexTest, FoldersAreMadeOnlyInsideTheLibraryAndGoLast)
{
    const auto P = [](const std::string& name) { return TestFixture::P(name); };
    this->Prepare(TestFixture::Entries({{"a*", 0}, {"b*", 1}}));
    // Folders are made by their path on disk, unlike the other operations, which take paths
    // relative to the library's folder.
    EXPECT_TRUE(TypeParam::MakeFolder(this->m_library, this->m_home.Disk(P("Trips"))));
    EXPECT_TRUE(fs::is_directory(this->m_home.Disk(P("Trips"))));
    // The new folder goes behind "a*" at 0 and "b*" at 1.
    EXPECT_EQ(this->m_home.IndexEntries().at(P("Trips")), 2);
    EXPECT_EQ(Texts(this->m_library.GetFolders()), Strings{P("Trips")});
    // The trailing slash must not reach the index, where the entry is looked up without it. As the
    // first entry in "Trips" it gets 0.
    EXPECT_TRUE(TypeParam::MakeFolder(this->m_library, this->m_home.Disk(P("Trips/Day 1/"))));
    EXPECT_EQ(this->m_home.IndexEntries().at(P("Trips/Day 1")), 0);

    LumivoxTest::LogCapture log;
    EXPECT_FALSE(TypeParam::MakeFolder(this->m_library, this->m_home.Disk(P("Trips"))));
    // In order: a folder whose parent does not exist, one beside the library's root, one that
    // leaves the root through "..", one outside the libraries' folder altogether, and a relative
    // path, which would otherwise depend on the working directory.
    for (const fs::path& refused : {this->m_home.Disk(P("none/deeper")), this->m_home.Disk("elsewhere"),
                                    this->m_home.Disk(P("../elsewhere")), this->m_home.Path() / "far",
                                    fs::path(P("relative"))}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(TypeParam::MakeFolder(this->m_library, refused));
        EXPECT_FALSE(fs::exists(refused));
    }
    // The two files and the two folders made above; the refused ones left no entry behind.
    EXPECT_EQ(this->m_home.IndexEntries().size(), 4u);
    EXPECT_EQ(this->m_library.GetFolders().size(), 2u);
}

} // namespace LibraryIndexTests
