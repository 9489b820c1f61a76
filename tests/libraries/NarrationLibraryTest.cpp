// The narration library on folder trees and index files the tests write in a
// home folder of their own, where the library lives in var/lib/Lumivox.
#include "LibraryHome.h"

#include "libraries/NarrationLibrary.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace NarrationLibraryTests {

namespace fs = std::filesystem;
using LumivoxTest::MemoryBytes;
using LumivoxTest::Positions;
using LumivoxTest::Sorted;
using LumivoxTest::Strings;
using LumivoxTest::Texts;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

// The returned file stands behind its last byte, as after any write. Library methods that are
// given one have to store the whole content regardless of that position.
SB::FileHandle MemoryFileWith(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    file.Write(bytes.data(), bytes.size());
    return file;
}

// Makes a picture whose bytes depend on the seed, so two pictures can be told apart by content.
// Values wrap at 256: with seed 11 the first bytes are 11, 14, 17, and index 82 holds 257 - 256 =
// 1.
Raster Picture(int width, int height, uint8_t seed)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = static_cast<uint8_t>(seed + i * 3);
    return picture;
}

// Two invalid rasters do not count as the same, so a picture that failed to load cannot pass as a
// match. The sizes are compared before the bytes because std::equal reads as many from b as a has.
bool SameRaster(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           a.GetDataSize() == b.GetDataSize() && std::equal(a.GetData(), a.GetData() + a.GetDataSize(), b.GetData());
}

// A home folder of its own, where the library's files live.
class Home : public LumivoxTest::LibraryHome {
public:
    Home() : LibraryHome("narrationLibrary.json") {}

    // A narration file whose recording is `recording`.
    void PutNarration(const std::string& relative, const std::string& recording = "voice") const
    {
        // The preview and the supplementary paths are left as a new record has them, which gives a
        // narration without a picture.
        NarrationFile record;
        record.header.formatVersion = 1;
        record.header.minBuildNumber = 42;
        record.projectNames = {"Brain"};
        record.narration.narrationDurationSeconds = 12;
        record.narration.recording.Write(recording.data(), recording.size());
        // The record is serialised in memory and then put on disk as plain bytes. Neither the
        // index nor a library already loaded learns of the file, so a test has to write the index
        // or reload.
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
        // The marker keeps a file that cannot be read apart from a narration whose recording is
        // empty.
        if (!NarrationFile::Read(file, record))
            return "<unreadable>";
        return MemoryBytes(record.narration.recording);
    }
};

// Gives each test a fresh home folder and a library that has not loaded anything yet. A test calls
// Prepare for a listed tree, or reloads the library itself when it starts from an empty or
// unlisted one.
class NarrationLibraryTest : public ::testing::Test {
protected:
    // Puts the narrations on disk and lists them with their positions.
    void Prepare(const Positions& positions)
    {
        // An entry ending in exactly ".vxn" becomes a narration whose recording names its own
        // path, so a file that was moved or mixed up can be recognised. Any other entry becomes a
        // folder.
        for (const auto& [path, index] : positions) {
            if (fs::path(path).extension() == ".vxn")
                m_home.PutNarration(path, "voice of " + path);
            else
                fs::create_directories(m_home.Disk(path));
        }
        // The index has to be on disk before the reload, because the library takes the positions
        // from it.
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

    // Declared before the library, so it is constructed first and destroyed last: the home folder
    // is there for as long as the library is.
    Home m_home;
    NarrationLibrary m_library;
};

// Stands in for the host's callback object and keeps the calls in the order they came. A call
// without an argument is noted as "void", so one list can show which of the two forms was used.
class RecordingCallback : public CSharpCallback {
public:
    void PerformVoidCallback() override { calls.push_back("void"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { calls.push_back(text); }
    Strings calls;
};

// --- The index file -----------------------------------------------------------------

TEST_F(NarrationLibraryTest, TheIndexDecidesWhatIsListedAndTheExtensionWhetherItIsANarration)
{
    // One index text and what the library should list from it, with files and folders in the order
    // expected.
    struct Row {
        const char* name;
        const char* text;
        Strings files;
        Strings folders;
    };
    // None of the listed files is put on disk, so the lists come from the index alone. An entry
    // without an index number is still listed, an entry whose path leaves the library is dropped,
    // and "c.txt" counts as a folder because its extension is not the narration one.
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
        // Each row has its own home, so no index or file of an earlier row can influence it.
        Home home;
        WriteText(home.Index(), row.text);
        NarrationLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(Texts(library.GetFiles()), row.files);
        EXPECT_EQ(Texts(library.GetFolders()), row.folders);
        // Loading does not rewrite the index, not even when entries were skipped or given twice.
        EXPECT_EQ(ReadText(home.Index()), row.text);
    }
}

// A save killed while it wrote leaves "<name>.vxn.tmp" beside the narration:
// no entry, neither at the first start's scan (an earlier release listed it
// as a folder), nor as a sibling whose position a change reads, nor when an
// index lists it.
TEST_F(NarrationLibraryTest, WhatAKilledSaveLeftBesideANarrationIsNoEntry)
{
    m_home.PutNarration("narration/Talk.vxn");
    m_home.PutNarration("narration/Trips/Walk.vxn");
    WriteText(m_home.Disk("narration/Talk.vxn.tmp"), "half a narration");
    // The upper-case extension checks that leftovers are recognised in any case, as narrations
    // are.
    WriteText(m_home.Disk("narration/Trips/Walk.VXN.tmp"), "half a narration");
    m_library.ReloadLibrary();
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"narration/Trips"});
    EXPECT_EQ(Sorted(Texts(m_library.GetFiles())), (Strings{"narration/Talk.vxn", "narration/Trips/Walk.vxn"}));
    const Positions scanned = m_home.IndexEntries();
    // The three are Talk.vxn, the folder Trips and Trips/Walk.vxn.
    EXPECT_EQ(scanned.size(), 3u);
    EXPECT_EQ(scanned.count("narration/Talk.vxn.tmp"), 0u);
    // A scan promises no order between siblings, so the test accepts either. What matters is that
    // the two entries at the top share the positions 0 and 1 without a gap for the leftover.
    EXPECT_EQ(scanned.at("narration/Trips"), scanned.at("narration/Talk.vxn") == 0 ? 1 : 0);

    // New entries count only the narrations and folders.
    ASSERT_TRUE(m_library.CreateFolder(m_home.Disk("narration/New")));
    // Two siblings are at the top, so the new folder gets 2. Counting the leftover as well would
    // have given 3.
    EXPECT_EQ(m_home.IndexEntries().at("narration/New"), 2);
    ASSERT_TRUE(m_library.RemoveFile("narration/Trips/Walk.vxn"));
    EXPECT_EQ(m_home.IndexEntries().size(), 3u);
    // Being no entry does not mean being cleaned up: the leftover stays on disk through the scan,
    // the new folder and the removal.
    EXPECT_TRUE(fs::exists(m_home.Disk("narration/Talk.vxn.tmp")));

    // An index that lists one leaves it out; the next save drops it.
    Positions listed = m_home.IndexEntries();
    listed["narration/Talk.vxn.tmp"] = 3;
    m_home.WriteIndex(listed);
    // A second library reads the altered index from disk, so the result cannot come from what the
    // first one holds in memory.
    NarrationLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(Sorted(Texts(again.GetFolders())), (Strings{"narration/New", "narration/Trips"}));
    ASSERT_TRUE(again.SaveLibrary());
    EXPECT_EQ(m_home.IndexEntries().count("narration/Talk.vxn.tmp"), 0u);
}

// --- Names and positions --------------------------------------------------------------

TEST_F(NarrationLibraryTest, ANewNarrationTakesTheFirstFreeNameInAnyFolder)
{
    struct Row {
        const char* name;
        Strings existing;
        const char* expected;
    };
    // A name is taken if a narration in any folder has it, so the last number can come from a
    // sub-folder: Talk at the top and Trips/Talk2 lead to Talk3. Case counts as a difference, so
    // the last row needs a file system where talk.vxn and Talk.vxn are two files.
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
        // No index was written for this home, so the reload has to find the existing narrations on
        // disk.
        library.ReloadLibrary();
        Strings saved;
        library.SetNarrationStrSavedCallback([&saved](const std::string& path) { saved.push_back(path); });

        const SB::Path path = library.CreateNarrationFile(7001, "Talk", MemoryFileWith("new voice"), 30, {"Brain"},
                                                          {"cards/a.png"}, MemoryFileWith(""));
        EXPECT_EQ(path.string(), row.expected);
        // The callback runs once for the new file and gets its path within the library, the same
        // one that is returned.
        EXPECT_EQ(saved, Strings{row.expected});
        EXPECT_EQ(home.RecordingOf(row.expected), "new voice");
        // The narrations that held the wanted name keep their own recordings, so nothing was
        // overwritten on the way to a free name.
        for (const std::string& old : row.existing)
            EXPECT_EQ(home.RecordingOf(old), "old " + old);
        EXPECT_EQ(library.GetIndexByPath(path), 0);
        EXPECT_TRUE(library.HasFile(path.filename().string()));
    }

    Home home;
    home.PutNarration("narration/Talk.vxn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // HasCollision takes a name without extension, HasFile one with it. Both compare case exactly,
    // which matches how a free name is chosen above.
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
    // Positions count within one folder. Taking 0 at the top moves a, b and F down by one, while
    // in.vxn keeps its 0 because its siblings are those inside F.
    const Positions expected{{"narration/New.vxn", 0},
                             {"narration/a.vxn", 1},
                             {"narration/b.vxn", 2},
                             {"narration/F", 3},
                             {"narration/F/in.vxn", 0}};
    EXPECT_EQ(m_home.IndexEntries(), expected);
    const std::vector<SB::Path> files = m_library.GetFiles();
    // The new narration is listed once, not a second time when its siblings are renumbered.
    EXPECT_EQ(std::count(files.begin(), files.end(), path), 1);
    // The record holds what it was given.
    NarrationFile record;
    SB::FileHandle file = LumivoxTest::MemoryFileOf(ReadText(m_home.Disk("narration/New.vxn")), "New.vxn");
    ASSERT_TRUE(NarrationFile::Read(file, record));
    EXPECT_EQ(record.header.formatVersion, 1);
    // The build number is the first argument of the creating call. The format version is not
    // passed in, so the library sets it.
    EXPECT_EQ(record.header.minBuildNumber, 1u);
}

// --- Rewriting, renaming, importing --------------------------------------------------

TEST_F(NarrationLibraryTest, ARedubbedNarrationIsRewrittenInItsOwnFolderAndKeepsItsPosition)
{
    Prepare({{"narration/Trips", 0},
             {"narration/Trips/a.vxn", 0},
             {"narration/Trips/b.vxn", 1},
             {"narration/Trips/c.vxn", 2},
             {"narration/Trips/Talk.vxn", 3}});
    // Only the version and the recording are set, since the test looks at where the record is
    // written and which recording is found there.
    NarrationFile redub;
    redub.header.formatVersion = 1;
    redub.narration.recording.Write("redubbed", 8);
    // The caller gives just a name, without a folder or extension. The library has to find Talk
    // inside Trips by itself and must not write a second one at the top.
    EXPECT_TRUE(m_library.UpdateNarrationFile(redub, "Talk"));
    EXPECT_EQ(m_home.RecordingOf("narration/Trips/Talk.vxn"), "redubbed");
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/Talk.vxn")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips/Talk.vxn"), 3);
    EXPECT_EQ(m_library.GetFiles().size(), 4u);
    // The temporary file beside the narration must be gone once the rewrite has succeeded.
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/Trips/Talk.vxn.tmp")));

    // A write that cannot be made keeps the narration as it was.
    const std::string before = ReadText(m_home.Disk("narration/Trips/Talk.vxn"));
    // A folder under the temporary file's name keeps that file from being opened for writing.
    // Unlike missing permissions, this also stops a process running as root.
    fs::create_directories(m_home.Disk("narration/Trips/Talk.vxn.tmp"));
    LumivoxTest::LogCapture log;
    NarrationFile lost;
    lost.narration.recording.Write("lost", 4);
    EXPECT_FALSE(m_library.UpdateNarrationFile(lost, "Talk"));
    EXPECT_EQ(ReadText(m_home.Disk("narration/Trips/Talk.vxn")), before);
    EXPECT_TRUE(log.Contains("the earlier file is kept")) << log.Text();
    // The obstacle has to go, so that the next failure can only come from the folder's
    // permissions.
    fs::remove(m_home.Disk("narration/Trips/Talk.vxn.tmp"));

    // So does a folder the process may not write in (not for root, which
    // may write anywhere).
    if (::geteuid() != 0) {
        // The folder can still be entered and listed, but no file can be created in it, so the
        // temporary file cannot be made.
        fs::permissions(m_home.Disk("narration/Trips"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(m_library.UpdateNarrationFile(lost, "Talk"));
        // Permissions are restored before anything is checked, so that a failing check does not
        // leave a folder that cannot be emptied.
        fs::permissions(m_home.Disk("narration/Trips"), fs::perms::owner_all);
        EXPECT_EQ(ReadText(m_home.Disk("narration/Trips/Talk.vxn")), before);
    }

    // A narration the library does not have is written at the top, last.
    NarrationFile fresh;
    fresh.narration.recording.Write("fresh", 5);
    EXPECT_TRUE(m_library.UpdateNarrationFile(fresh, "Fresh"));
    EXPECT_EQ(m_home.RecordingOf("narration/Fresh.vxn"), "fresh");
    // Trips is the only other entry at the top and has position 0, so the next free position is 1.
    EXPECT_EQ(m_library.GetIndexByPath("narration/Fresh.vxn"), 1);
}

TEST_F(NarrationLibraryTest, ImportExportAndNewFoldersGoLastAndNeverReplaceAnything)
{
    Prepare({{"narration/a.vxn", 0}, {"narration/b.vxn", 1}});
    // The source lies in the test's home but outside the library's folder, as a file picked by a
    // user would.
    const fs::path outside = m_home.Path() / "outside" / "Intro.vxn";
    NarrationFile record;
    record.narration.recording.Write("intro", 5);
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(bytes, record);
    WriteText(outside, MemoryBytes(bytes));

    EXPECT_TRUE(m_library.ImportFile(outside));
    // An import keeps the file's bytes as they are, and its name is taken over without looking for
    // a free one. A second import of that name is therefore refused below.
    EXPECT_EQ(ReadText(m_home.Disk("narration/Intro.vxn")), MemoryBytes(bytes));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Intro.vxn"), 2);
    EXPECT_EQ(m_library.GetFiles().back().string(), "narration/Intro.vxn");
    // Twice: the narration already there is not replaced nor listed twice.
    LumivoxTest::LogCapture log;
    // The content now differs from the imported file, so a replacement would show in the
    // comparison.
    WriteText(outside, "another file of that name");
    EXPECT_FALSE(m_library.ImportFile(outside));
    EXPECT_EQ(ReadText(m_home.Disk("narration/Intro.vxn")), MemoryBytes(bytes));
    EXPECT_EQ(m_library.GetFiles().size(), 3u);
    EXPECT_FALSE(m_library.ImportFile(m_home.Path() / "outside" / "missing.vxn"));

    // CreateFolder takes the full path on disk, while most other calls take paths relative to the
    // library.
    EXPECT_TRUE(m_library.CreateFolder(m_home.Disk("narration/Trips")));
    EXPECT_TRUE(fs::is_directory(m_home.Disk("narration/Trips")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips"), 3);
    EXPECT_EQ(Texts(m_library.GetFolders()), Strings{"narration/Trips"});
    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("narration/Trips")));
    // The parent folder does not exist, and missing parents are not created on the way.
    EXPECT_FALSE(m_library.CreateFolder(m_home.Disk("narration/none/deeper")));
    EXPECT_EQ(m_home.IndexEntries().count("narration/none/deeper"), 0u);
    // The closing slash must not end up in the index entry. The folder is the first one inside
    // Trips, so it gets position 0.
    EXPECT_TRUE(m_library.CreateFolder(m_home.Disk("narration/Trips/Day 1/")));
    EXPECT_EQ(m_home.IndexEntries().at("narration/Trips/Day 1"), 0);

    const fs::path exported = m_home.Path() / "exported" / "a.vxn";
    // The target folder is made by the test, so the export is only asked to write the file.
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
    // Some of these begin with the narration folder and leave it again through "..", so comparing
    // the beginning of the text is not enough. The folder itself and an empty path are refused
    // too, as they name no entry inside it.
    const char* refused[] = {"../far.vxn", "outside.vxn", "narration/../outside.vxn", "narration/../../far.vxn",
                             "narration", "/etc/passwd", ""};
    LumivoxTest::ThreadSafeAssertCapture asserts;
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        // Zero is also a valid position, so this result alone does not show a refusal. The
        // comparison with the whole index at the end shows that nothing was added.
        EXPECT_EQ(m_library.GetIndexByPath(path), 0);
        EXPECT_FALSE(m_library.RemoveFile(path));
        // A path is tried both as the target and as the source of a rename, since either end could
        // reach a file outside.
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
    // A relative path is refused even though it names a place inside the narration folder.
    EXPECT_FALSE(m_library.CreateFolder("narration/relative"));
    EXPECT_FALSE(fs::exists(m_home.Disk("elsewhere")));
    EXPECT_FALSE(fs::exists(m_home.Path() / "far"));
    // A narration's name becomes a file name, so one with a separator is refused, even where it
    // would stay inside the library, and so is an empty one. Creating reports this with an empty
    // path, updating with false.
    for (const char* name : {"../Talk", "Trips/Talk", ""}) {
        EXPECT_TRUE(m_library.CreateNarrationFile(1, name, MemoryFileWith("v"), 1, {}, {}, MemoryFileWith("")).empty())
            << name;
        EXPECT_FALSE(m_library.UpdateNarrationFile(NarrationFile(), name)) << name;
    }
    EXPECT_FALSE(fs::exists(m_home.Disk("Talk.vxn")));
    // Refusing a path is an ordinary result for the caller and must not raise an assertion.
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
    // Writing the picture leaves the stream at its end, and it is handed over like that. The
    // library has to store it from the beginning.
    SB::WriteToFile(preview, picture);
    const SB::Path path =
        m_library.CreateNarrationFile(3, "Tour", MemoryFileWith("tour voice"), 60, {"Brain"}, {}, preview);
    ASSERT_EQ(path.string(), "narration/Tour.vxn");

    // A second library has nothing in memory from the first, so the picture it returns must come
    // from the file.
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
    // Changing the picture rewrites the narration file, and no temporary file may stay behind.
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
    // Asking for the picture of a missing narration must not create its file.
    EXPECT_FALSE(fs::exists(m_home.Disk("narration/none.vxn")));

    // A preview that claims more voxels than it holds, and a damaged file.
    NarrationFile record;
    // The header claims an RGBA8 picture of 1000 x 1000 x 1, which is 4,000,000 bytes, and nothing
    // follows it. The narration around it is intact, so the fault only appears when the raster
    // itself is read.
    const int32_t header[4] = {Raster::RGBA8, 1000, 1000, 1};
    record.preview.Write(reinterpret_cast<const char*>(header), sizeof(header));
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(bytes, record);
    WriteText(m_home.Disk("narration/claims.vxn"), MemoryBytes(bytes));
    // Six bytes of version and build number, then a project count of -1. The length of 10 is given
    // explicitly because the text contains zero bytes.
    WriteText(m_home.Disk("narration/damaged.vxn"), std::string("\x01\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 10));
    LumivoxTest::ThreadSafeAssertCapture asserts;
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/claims.vxn").Valid());
    EXPECT_FALSE(m_library.GetThumbnailImage("narration/damaged.vxn").Valid());
    // A damaged narration is not rewritten around a new picture.
    const std::string damaged = ReadText(m_home.Disk("narration/damaged.vxn"));
    EXPECT_FALSE(m_library.SetThumbnailImage("narration/damaged.vxn", Picture(2, 2, 0)));
    // Writing back the default record that a failed read leaves would have destroyed what is still
    // in the damaged file, so its bytes must be unchanged.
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
    // The same object is registered for both kinds of saved callback. The single path expected
    // below shows that creating a narration calls only the one that takes a string, or "void"
    // would be in the list as well.
    m_library.SetNarrationSavedCallback(&saved);
    m_library.CreateNarrationFile(1, "One", MemoryFileWith("v"), 1, {}, {}, MemoryFileWith(""));
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(saved.calls, Strings{"narration/One.vxn"});
    EXPECT_EQ(deleted.calls, Strings{"void"});

    int functionCalls = 0;
    // A function takes the place of the object registered before it. The object's count stays at
    // one below, so the two are not called side by side.
    m_library.SetNarrationVRDeleteCallback([&functionCalls] { ++functionCalls; });
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(functionCalls, 1);
    EXPECT_EQ(deleted.calls.size(), 1u);

    // Null clears the callback whichever form was set: here the first was an object and the second
    // a function. Saving and deleting then go on without telling anyone, and the counts below stay
    // as they were.
    m_library.SetNarrationStrSavedCallback(nullptr);
    m_library.SetNarrationVRDeleteCallback(nullptr);
    m_library.CreateNarrationFile(1, "Two", MemoryFileWith("v"), 1, {}, {}, MemoryFileWith(""));
    m_library.NarrationDeletedFromVR();
    EXPECT_EQ(saved.calls.size(), 1u);
    EXPECT_EQ(functionCalls, 1);
}

} // namespace NarrationLibraryTests
