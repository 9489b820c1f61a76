// The projects library on its own file: every test works in a home folder
// of its own, where the library lives in var/lib/Lumivox.
#include "libraries/VolumeLibrary.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/JsonParse.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Entry = VolumeLibrary::LibraryEntry;
using Strings = std::vector<std::string>;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

// The exact bytes the first reload of a fresh home folder writes, compared as one string with the
// closing line break included. "Projects" is null while no entry exists, whereas both folder lists
// are written as empty arrays. "Hashes" is absent until a hash is stored.
constexpr const char* kEmptyLibrary = "{\n"
                                      "   \"Folders\" : [],\n"
                                      "   \"Projects\" : null,\n"
                                      "   \"SyncedFolders\" : [],\n"
                                      "   \"Version\" : \"1.2\"\n"
                                      "}\n";

// Points the library at a temporary home before a test body runs, so a test must construct its
// VolumeLibrary inside the body. The helpers then look at the result from two sides: Names reads
// the library's memory and Document reads the saved file, which lets a test tell a change in
// memory from one that reached the disk.
class VolumeLibraryTest : public ::testing::Test {
protected:
    fs::path Folder() const { return m_home / "var" / "lib" / "Lumivox"; }
    fs::path File() const { return Folder() / "LumivoxProjectsLibrary.json"; }

    // The library file as JSON; null when it does not parse.
    Json::Value Document() const
    {
        // Each call reads and parses the file again, so the result reflects the latest save. A
        // null Json::Value gives empty strings for missing members, so a file that does not parse
        // shows up as a failed comparison with the expected text.
        Json::Value root;
        if (!SB::ParseJson(ReadText(File()), root))
            return Json::Value();
        return root;
    }

    // The remaining members keep the defaults of LibraryEntry, which are type 0, grade 0, local
    // true and mandatory false. Tests that need other values set them on the returned copy before
    // PutEntry.
    static Entry MakeEntry(const std::string& name, const std::string& path, const std::string& displayPath = "")
    {
        Entry entry;
        entry.name = name;
        entry.path = path;
        entry.displayPath = displayPath;
        return entry;
    }

    // Keeps the order GetLibraryEntries gives. The tests rely on that being name order, so
    // expected lists are written sorted whatever the order of insertion.
    static Strings Names(const VolumeLibrary& library)
    {
        Strings names;
        for (const Entry& entry : library.GetLibraryEntries())
            names.push_back(entry.name);
        return names;
    }

    // A tiny 16-bit project folder / name / name.vxg with a creation time;
    // returns the block file's path.
    std::string WriteProject(const fs::path& folder, const std::string& name) const
    {
        {
            // The writing project has a scope of its own, so it is destroyed before the same file
            // is opened again below. The voxel type given to Init and the raster format both say
            // 16 bits, and the block is as large as the volume, 8 voxels along each side.
            ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
            project.Init(ProjectIO::UINT16, ProjectIO::Channels(1), glm::ivec3(8), 1, 0);
            Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
            EXPECT_TRUE(project.AddBlock(block, 0, 0, MemoryReservation(), false));
            project.Wait();
            project.FinilizeConversion();
        }
        // The name appears twice: for the folder "projects" and the name "cited" the path is
        // projects/cited/cited.vxg. The checks here are EXPECT and not ASSERT because the fatal
        // form cannot be used in a function that returns a value.
        const std::string path = (folder / name / (name + ".vxg")).string();
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << path;
        project.SetProjectCreationTime();
        return path;
    }

    // The order of these two members matters: m_homeRoot is initialised from m_home.Path(), so the
    // folder has to be declared first. Destruction runs the other way round, and the folder
    // outlasts the variable that names it.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

// --- The file and its older names ----------------------------------------------------

TEST_F(VolumeLibraryTest, ANewLibraryIsWrittenInTheCurrentLayoutAndNothingIsLeftBeside)
{
    // Constructing the library is not enough; ReloadLibrary is the step that writes the empty file
    // when there is none.
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(ReadText(File()), kEmptyLibrary);
    EXPECT_EQ(library.GetFilePath(), File().string());
    EXPECT_TRUE(library.GetLibraryEntries().empty());
    for (const char* left : {".tmp", ".bak"})
        EXPECT_FALSE(fs::exists(File().string() + left)) << left;

    // Entries, hashes and folders are written in the styled layout: keys
    // ascending, three spaces, one line per member.
    Entry entry = MakeEntry("Brain", "/p/Brain.vxg", "A");
    // The number 1 is stored in the file as the word "sparse", and 0 would be stored as "dense".
    entry.type = 1;
    entry.grade = 3;
    // No SaveLibrary call follows: PutEntry and AddFolder save by themselves unless their last
    // argument says otherwise. The second AddFolder passes true for synced, which sends "S" to
    // "SyncedFolders" and not to "Folders".
    library.PutEntry(entry, "h1");
    library.AddFolder("A");
    library.AddFolder("S", true);
    EXPECT_EQ(ReadText(File()), "{\n"
                                "   \"Folders\" : [ \"A\" ],\n"
                                "   \"Hashes\" : {\n"
                                "      \"h1\" : \"Brain\"\n"
                                "   },\n"
                                "   \"Projects\" : {\n"
                                "      \"Brain\" : {\n"
                                "         \"creationDate\" : \"\",\n"
                                "         \"dataType\" : \"\",\n"
                                "         \"displayPath\" : \"A\",\n"
                                "         \"grade\" : 3,\n"
                                "         \"local\" : true,\n"
                                "         \"mandatory\" : false,\n"
                                "         \"name\" : \"Brain\",\n"
                                "         \"notes\" : \"\",\n"
                                "         \"path\" : \"/p/Brain.vxg\",\n"
                                "         \"thumbnail\" : \"\",\n"
                                "         \"type\" : \"sparse\",\n"
                                "         \"voxelSize\" : \"\"\n"
                                "      }\n"
                                "   },\n"
                                "   \"SyncedFolders\" : [ \"S\" ],\n"
                                "   \"Version\" : \"1.2\"\n"
                                "}\n");
}

// The newest older file is taken over (copied) once; the older files are
// never changed, and a second reload keeps to the current file.
TEST_F(VolumeLibraryTest, AnOlderFileIsTakenOverOnceAndLeftAsItWas)
{
    // The oldest layout has the entries directly at the top level, with no "Projects" or "Version"
    // around them. The four backslashes become two in the JSON text and one in the value, so the
    // stored path is Library\Mice.
    const std::string oldest = "{\"Brain\": {\"name\": \"Brain\", \"path\": \"/p/Brain.vxg\", "
                               "\"displayPath\": \"Library\\\\Mice\"}}";
    const std::string older = "{\"Version\": \"1.2\", \"Folders\": [\"Library\\\\A\"], \"Projects\": {\"Cell\": "
                              "{\"name\": \"Cell\", \"displayPath\": \"Library\\\\A\"}}}";
    const std::string current = "{\"Projects\": {\"Now\": {\"name\": \"Now\"}}}";
    // An empty text means that the file is not written for that row. The oldest layout loses its
    // leading "Library\", giving "Mice", while the 1.2 file keeps "Library\A" in both the entry
    // and the folder list. When several files exist, only the newest one supplies entries; they
    // are not merged.
    const struct {
        const char* label;
        std::string oldestText, olderText, currentText;
        Strings names;
        std::string displayPath;
        Strings folders;
    } rows[] = {
        {"oldest only", oldest, "", "", {"Brain"}, "Mice", {}},
        {"older only", "", older, "", {"Cell"}, "Library\\A", {"Library\\A"}},
        {"the newer of the two", oldest, older, "", {"Cell"}, "Library\\A", {"Library\\A"}},
        {"the current file", oldest, older, current, {"Now"}, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Clears what the previous row left, above all the current file, which would otherwise win
        // over the older ones.
        fs::remove_all(Folder());
        if (!row.oldestText.empty())
            WriteText(Folder() / "ProjectLibrary.json", row.oldestText);
        if (!row.olderText.empty())
            WriteText(Folder() / "LumivoxLibrary.json", row.olderText);
        if (!row.currentText.empty())
            WriteText(File(), row.currentText);
        // The first pass takes the older file over. The second uses a new library object that
        // finds the current file already there, and must read the same names, paths and folders
        // from it without converting anything twice.
        for (int reload = 0; reload < 2; ++reload) {
            VolumeLibrary library;
            LumivoxTest::LogCapture log;
            library.ReloadLibrary();
            EXPECT_EQ(log.Text(), "") << "nothing is left out or repaired by hand";
            EXPECT_EQ(Names(library), row.names);
            EXPECT_EQ(library.GetEntry(row.names[0]).displayPath, row.displayPath);
            EXPECT_EQ(library.GetFolders(), row.folders);
            EXPECT_EQ(Document()["Version"].asString(), "1.2");
            EXPECT_TRUE(Document()["Folders"].isArray());
            // Comparing the whole text shows that taking over did not rewrite the source. Rows
            // that did not write the file have nothing to compare.
            if (!row.oldestText.empty()) {
                EXPECT_EQ(ReadText(Folder() / "ProjectLibrary.json"), row.oldestText);
            }
            if (!row.olderText.empty()) {
                EXPECT_EQ(ReadText(Folder() / "LumivoxLibrary.json"), row.olderText);
            }
        }
    }
}

// For version 1.1 the folder "Library" itself disappears, "Library\A" becomes "A" and "B" stays as
// it is; the entry's path Library\Mice becomes "Mice". Here a missing version does not count as
// 1.1, although the oldest file in the test above has no version either and does lose the prefix.
TEST_F(VolumeLibraryTest, OnlyVersion11FilesLoseTheirLibraryFolder)
{
    const struct {
        const char* version; // null: no "Version" member
        Strings folders;
        std::string displayPath;
    } rows[] = {
        {"1.1", {"A", "B"}, "Mice"},
        {"1.0", {"Library", "Library\\A", "B"}, "Library\\Mice"},
        {"1.2", {"Library", "Library\\A", "B"}, "Library\\Mice"},
        {nullptr, {"Library", "Library\\A", "B"}, "Library\\Mice"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version ? row.version : "no version");
        // The entry's key is "x" but its name is "Brain", and the look-up below goes by the name.
        WriteText(File(), std::string("{") + (row.version ? "\"Version\": \"" + std::string(row.version) + "\", " : "") +
                              "\"Folders\": [\"Library\", \"Library\\\\A\", \"B\"], \"Projects\": {\"x\": {\"name\": "
                              "\"Brain\", \"displayPath\": \"Library\\\\Mice\"}}}");
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetFolders(), row.folders);
        EXPECT_EQ(library.GetEntry("Brain").displayPath, row.displayPath);
        // The reload writes the file back as 1.2 for every row. As 1.2 files keep their folders, a
        // converted file is not stripped a second time on the next load.
        EXPECT_EQ(Document()["Version"].asString(), "1.2");
    }
}

// What each member of an entry object reads as, and that a save writes it
// back; the member's key plays no part, so of two entries of one name the
// later key wins.
TEST_F(VolumeLibraryTest, EntryMembersReadWithTheirDefaults)
{
    // The entries cover a complete object, a bare one, a type in the wrong case, a repeated name,
    // members of the wrong JSON type and a member that is no object at all. The hash "g" names a
    // project with no entry, and "Other" is a member the library does not know.
    WriteText(File(), R"({"Version": "1.2", "Hashes": {"h": "full", "g": "nobody"}, "SyncedFolders": ["Library"],
        "Other": 1, "Projects": {
        "a": {"name": "full", "path": "/p/full.vxg", "displayPath": "D", "type": "sparse", "voxelSize": "1 1 2",
              "grade": 4, "thumbnail": "T", "notes": "N", "mandatory": true, "local": false,
              "creationDate": "C", "dataType": "8-Bit"},
        "b": {"name": "bare"},
        "c": {"name": "capital", "type": "Sparse"},
        "d": {"name": "twice", "notes": "first"},
        "e": {"name": "twice", "notes": "second"},
        "f": {"name": "odd", "type": 3, "grade": "x", "local": "x", "path": [1]},
        "g": "not an entry"}})");
    VolumeLibrary library;
    library.ReloadLibrary();
    // Sorted by name and not by key. The seven members give five entries, because "d" and "e"
    // share the name "twice" and the string under "g" is skipped.
    EXPECT_EQ(Names(library), (Strings{"bare", "capital", "full", "odd", "twice"}));
    const Entry full = library.GetEntry("full");
    EXPECT_EQ(full.path, "/p/full.vxg");
    EXPECT_EQ(full.displayPath, "D");
    EXPECT_EQ(full.type, 1);
    EXPECT_EQ(full.voxelSize, "1 1 2");
    EXPECT_EQ(full.grade, 4);
    EXPECT_EQ(full.thumbnail, "T");
    EXPECT_EQ(full.notes, "N");
    EXPECT_TRUE(full.mandatory);
    EXPECT_FALSE(full.local);
    EXPECT_EQ(full.creationDate, "C");
    EXPECT_EQ(full.dataType, "8-Bit");
    // Three ways to reach the defaults: the members are missing, the type is "Sparse" where only
    // the lower-case word counts, or the values have the wrong type, such as the array given for
    // "path". A bad member falls back alone and does not cost the entry its place in the library.
    for (const char* name : {"bare", "capital", "odd"}) {
        SCOPED_TRACE(name);
        const Entry entry = library.GetEntry(name);
        EXPECT_EQ(entry.type, 0);
        EXPECT_EQ(entry.grade, 0);
        EXPECT_TRUE(entry.local);
        EXPECT_FALSE(entry.mandatory);
        EXPECT_EQ(entry.path, "");
    }
    EXPECT_EQ(library.GetEntry("twice").notes, "second");
    // The synced folder "Library" stays, since the file is version 1.2.
    EXPECT_EQ(library.GetFolders(true), Strings{"Library"});

    // A look-up that finds nothing gives a default entry.
    const Entry none = library.GetEntry("none");
    // Nothing in the returned entry marks a failed look-up except its empty name. Callers can rely
    // on that, because PutEntry does not store an entry without a name.
    EXPECT_EQ(none.name, "");
    EXPECT_EQ(none.type, 0);
    EXPECT_EQ(none.grade, 0);
    EXPECT_TRUE(none.local);
    EXPECT_FALSE(none.mandatory);
    EXPECT_EQ(library.GetProjectByHash("g").name, "") << "a hash whose name has no entry";
    EXPECT_EQ(library.GetProjectByHash("h").name, "full");

    // The file now holds what was read, in the current layout.
    VolumeLibrary again;
    // There is no save in between, so this reads what the first reload wrote back by itself.
    again.ReloadLibrary();
    EXPECT_EQ(again.GetEntry("full").voxelSize, "1 1 2");
    EXPECT_FALSE(again.GetEntry("full").local);
    EXPECT_EQ(Document()["Projects"]["full"]["type"].asString(), "sparse");
    // The entry had no type in the source, but the save writes the default out as a word.
    EXPECT_EQ(Document()["Projects"]["bare"]["type"].asString(), "dense");
    EXPECT_FALSE(Document().isMember("Other"));
    EXPECT_EQ(again.GetHashByProject("full"), "h");
    // The two directions differ for a hash whose project has no entry: GetProjectByHash needs the
    // entry and gives an empty one, while GetHashByProject looks only at the hashes and still
    // finds "g". Loading and saving keep such a hash.
    EXPECT_EQ(again.GetHashByProject("nobody"), "g");

    // Numbers other than 0 and 1 give an empty string and not a fallback to "dense".
    EXPECT_EQ(Entry::GetTypeString(0), "dense");
    EXPECT_EQ(Entry::GetTypeString(1), "sparse");
    EXPECT_EQ(Entry::GetTypeString(2), "");
    EXPECT_EQ(Entry::GetTypeString(-1), "");
}

// A citation the library file carried moves into its project's database
// and out of the file; one whose project does not open stays in the file.
TEST_F(VolumeLibraryTest, ACitationMovesIntoItsProject)
{
    // The first project really exists, at projects/cited/cited.vxg. The second path is only a
    // name, no file is written there, so opening it must fail.
    const std::string project = WriteProject(m_home / "projects", "cited");
    const std::string missing = (m_home / "projects" / "gone.vxg").string();
    Json::Value root;
    root["Projects"]["cited"]["name"] = "cited";
    root["Projects"]["cited"]["path"] = project;
    root["Projects"]["cited"]["citation"] = "Doe et al. 2020";
    root["Projects"]["gone"]["name"] = "gone";
    root["Projects"]["gone"]["path"] = missing;
    root["Projects"]["gone"]["citation"] = "Roe 1999";
    WriteText(File(), root.toStyledString());

    VolumeLibrary library;
    library.ReloadLibrary();
    {
        // The project is opened anew in its own scope, so the citation is read from what was
        // stored on disk, and the project is closed again before the library goes on.
        ProjectIO::Project opened = ProjectIO::OpenProject(project);
        ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
        EXPECT_EQ(opened.GetDBAccessor().GetString("citation"), "Doe et al. 2020");
    }
    EXPECT_FALSE(Document()["Projects"]["cited"].isMember("citation"));
    EXPECT_EQ(Document()["Projects"]["gone"]["citation"].asString(), "Roe 1999");
    // It survives further changes and reloads until its project opens.
    library.PutEntry(MakeEntry("other", "/p/other.vxg"));
    // PutEntry rewrites the whole file from memory. The citation of "gone" is still there only
    // because the library carries it along for a project it could not open.
    EXPECT_EQ(Document()["Projects"]["gone"]["citation"].asString(), "Roe 1999");
}

// The installation's mandatory projects join the library once, with what
// their projects say; a name already in the library is left alone.
TEST_F(VolumeLibraryTest, MandatoryProjectsAreAddedOnceWithTheirFacts)
{
    // CreateProject makes folder/name/name.vxg: the folder "mandatory" holds
    // the project "mandatory".
    const std::string path = WriteProject(Folder(), "mandatory");
    // Not a project at all: a name the library has is never opened.
    WriteText(Folder() / "mandatory" / "taken.vxg", "not a project");
    // The entry "taken" has the same name as the file in the mandatory folder but another path. If
    // the scan replaced it, the path would change and the mandatory flag would be set, which the
    // checks below would show.
    WriteText(File(), R"({"Projects": {"taken": {"name": "taken", "path": "/elsewhere/taken.vxg"}}})");

    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (Strings{"mandatory", "taken"}));
    const Entry entry = library.GetEntry("mandatory");
    EXPECT_EQ(entry.path, path);
    EXPECT_TRUE(entry.mandatory);
    EXPECT_TRUE(entry.local);
    // Taken from the project itself, which WriteProject made with UINT16 voxels.
    EXPECT_EQ(entry.dataType, "16-Bit");
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        EXPECT_EQ(entry.creationDate, project.GetProjectCreationTime());
        EXPECT_FALSE(entry.creationDate.empty());
        // A hash is text: a project that has none gives zero bytes, which
        // name no project.
        const std::string hash = project.GetProjectHash().c_str();
        // Both outcomes are covered: with a hash, the library finds it by name and the file has a
        // "Hashes" member; without one, the look-up gives an empty string, which equals the empty
        // hash, and the member is left out.
        EXPECT_EQ(library.GetHashByProject("mandatory"), hash);
        EXPECT_EQ(Document().isMember("Hashes"), !hash.empty());
    }
    EXPECT_EQ(library.GetEntry("taken").path, "/elsewhere/taken.vxg");
    EXPECT_FALSE(library.GetEntry("taken").mandatory);
    EXPECT_TRUE(Document()["Projects"]["mandatory"]["mandatory"].asBool());

    // The second reload finds "mandatory" already in the library, so it is treated like any other
    // known name and not added again.
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (Strings{"mandatory", "taken"}));
}

// --- Entries ---------------------------------------------------------------------------

TEST_F(VolumeLibraryTest, EntriesAreStoredFoundAndDeletedWithTheirHashes)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    const std::string empty = ReadText(File());

    library.PutEntry(MakeEntry("", "/p/nameless.vxg"), "h0");
    EXPECT_TRUE(library.GetLibraryEntries().empty());
    EXPECT_EQ(ReadText(File()), empty) << "a nameless entry writes nothing";

    // The false keeps this change in memory only. The next PutEntry that saves writes the entire
    // library, so "b" reaches the file together with "a".
    library.PutEntry(MakeEntry("b", "/p/same.vxg"), "h2", false);
    EXPECT_EQ(ReadText(File()), empty) << "not asked to save";
    // Entries "a" and "b" share a path on purpose. "b" went in first, so the look-up by path below
    // must go by name order and not by insertion. "c" is stored twice with different hashes, which
    // leaves one entry and two hashes, "h3" and "h4", that name it.
    library.PutEntry(MakeEntry("a", "/p/same.vxg"), "h1");
    library.PutEntry(MakeEntry("c", "/p/c.vxg"), "h3");
    library.PutEntry(MakeEntry("c", "/p/c.vxg"), "h4");
    EXPECT_EQ(Names(library), (Strings{"a", "b", "c"}));
    EXPECT_EQ(library.GetEntryFromPath("/p/same.vxg").name, "a") << "the first in name order";
    // Paths are compared as exact text: a change of case does not match, and neither does the path
    // without its extension.
    EXPECT_EQ(library.GetEntryFromPath("/p/SAME.vxg").name, "");
    EXPECT_TRUE(library.HasProjectFile("/p/c.vxg"));
    EXPECT_FALSE(library.HasProjectFile("/p/c"));
    EXPECT_EQ(library.GetProjectByHash("h2").name, "b");
    EXPECT_EQ(library.GetHashByProject("c"), "h3") << "the first in hash order";

    // The entry goes together with "h3", the first hash that names it. "h4" still says "c" in
    // memory and in the file, so a hash may outlive its entry and GetHashByProject still answers
    // for it.
    library.DeleteEntry("c");
    EXPECT_EQ(Names(library), (Strings{"a", "b"}));
    EXPECT_EQ(library.GetHashByProject("c"), "h4") << "only the first hash that named it goes";
    EXPECT_FALSE(Document()["Projects"].isMember("c"));
    EXPECT_EQ(Document()["Hashes"]["h4"].asString(), "c");

    // An unknown name is the caller's error: asserted, and nothing changes.
    const std::string before = ReadText(File());
    // The capture records the assertion so that the test can go on and check both the failed
    // condition and the message with the missing name.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    library.DeleteEntry("ghost");
    EXPECT_TRUE(asserts.Contains("HasEntry(name)")) << asserts.All();
    EXPECT_TRUE(asserts.Contains("No such entry in the volume library: ghost")) << asserts.All();
    EXPECT_EQ(Names(library), (Strings{"a", "b"}));
    EXPECT_EQ(library.GetHashByProject("c"), "h4");
    EXPECT_EQ(ReadText(File()), before);

    // Two instances share the file.
    VolumeLibrary other;
    other.ReloadLibrary();
    EXPECT_EQ(Names(other), (Strings{"a", "b"}));
}

// --- Folders ---------------------------------------------------------------------------

TEST_F(VolumeLibraryTest, FolderOperationsKeepTheListAndTheEntriesInStep)
{
    enum Operation { Add, Delete, Update };
    // Folders are matched by whole path parts: "A\B" lies inside "A", but "AB" only begins with
    // the same letter and must come through every operation on "A" untouched. An entry with an
    // empty display path is at the top level, so deleting "A" leaves it alone too.
    const struct {
        const char* label;
        Operation operation;
        std::string folder, newFolder;
        Strings folders, expectedFolders;
        // display path before, after ("-" when the entry is gone)
        std::vector<std::pair<std::string, std::string>> entries;
        bool mandatory = false;
    } rows[] = {
        {"add moves a listed folder last and drops its subfolders", Add, "A", "", {"A", "A\\B", "C"}, {"C", "A"}, {}},
        {"add a new folder", Add, "D", "", {"A"}, {"A", "D"}, {}},
        {"delete keeps a mandatory entry at the top level", Delete, "A", "", {"A", "A\\B", "AB"}, {"AB"},
         {{"A\\B", ""}, {"AB", "AB"}}, true},
        {"delete removes other entries inside", Delete, "A", "", {"A", "A\\B", "AB"}, {"AB"},
         {{"A\\B", "-"}, {"A", "-"}, {"AB", "AB"}, {"", ""}}},
        {"update renames the folder, its subfolders and display paths", Update, "A", "X", {"A", "A\\B", "AB"},
         {"X", "X\\B", "AB"}, {{"A", "X"}, {"A\\B", "X\\B"}, {"AB", "AB"}}},
        {"update to a listed folder changes nothing", Update, "A", "AB", {"A", "A\\B", "AB"}, {"A", "A\\B", "AB"},
         {{"A", "A"}}},
        {"update of an unlisted folder changes nothing", Update, "Q", "X", {"A", "Q\\B"}, {"A", "Q\\B"},
         {{"Q", "Q"}, {"Q\\B", "Q\\B"}}},
    };
    // Every row runs once on the ordinary list and once on the synced one. The list not under test
    // holds only "other", so an operation that reached the wrong list would show up at once.
    for (const bool synced : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.label) + (synced ? " (synced)" : ""));
            fs::remove_all(Folder());
            VolumeLibrary library;
            library.ReloadLibrary();
            // Parents come before their subfolders in the rows, because adding a folder drops the
            // subfolders already listed: "A\B" followed by "A" would leave only "A". The setup
            // passes false to hold back saving, and the single SaveLibrary below fixes the text to
            // compare with.
            for (const std::string& folder : row.folders)
                library.AddFolder(folder, synced, false);
            library.AddFolder("other", !synced, false);
            for (size_t i = 0; i < row.entries.size(); ++i) {
                // Entries are named by their position, e0, e1 and so on, so the loop after the
                // operation can pair each one with its expected display path.
                Entry entry = MakeEntry("e" + std::to_string(i), "/p/" + std::to_string(i), row.entries[i].first);
                entry.mandatory = row.mandatory;
                library.PutEntry(entry, "", false);
            }
            library.SaveLibrary();
            const std::string saved = ReadText(File());
            if (row.operation == Add)
                library.AddFolder(row.folder, synced);
            else if (row.operation == Delete)
                library.DeleteFolder(row.folder, true, synced);
            else
                library.UpdateFolder(row.folder, row.newFolder, synced);
            EXPECT_EQ(library.GetFolders(synced), row.expectedFolders);
            EXPECT_EQ(library.GetFolders(!synced), Strings{"other"});
            for (size_t i = 0; i < row.entries.size(); ++i) {
                const std::string name = "e" + std::to_string(i);
                const std::string& expected = row.entries[i].second;
                // A synced folder never keeps a mandatory entry.
                const bool gone = expected == "-" || (synced && row.operation == Delete && row.mandatory &&
                                                      row.entries[i].first != expected);
                // For the mandatory row on the synced list, e0 moves from "A\B" to "", the paths
                // differ, and it must be gone. e1 keeps "AB", so it lies outside the deleted
                // folder and must stay even though it is mandatory as well.
                EXPECT_EQ(library.HasEntry(name), !gone) << name;
                if (!gone) {
                    EXPECT_EQ(library.GetEntry(name).displayPath, expected) << name;
                }
            }
            // True for the two Update rows that are refused, and there the file must stay the same
            // byte for byte. For the others the list's content and order were checked in memory
            // above, so comparing its length in the file is enough to show that the change was
            // saved.
            const bool unchanged = row.folders == row.expectedFolders && row.operation == Update;
            if (unchanged)
                EXPECT_EQ(ReadText(File()), saved) << "nothing is saved";
            else
                EXPECT_EQ(Document()[synced ? "SyncedFolders" : "Folders"].size(), row.expectedFolders.size());
        }
    }
}

// CreateEntryFromPath has a side effect: it hands the entry back without storing it, but it does
// add the entry's folder to the list and save that. The folder argument is put under "Library", so
// "X" becomes "Library\X", and no folder gives "Library" itself.
TEST_F(VolumeLibraryTest, AnEntryMadeFromAPathListsItsFolderUnderLibrary)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    library.AddFolder("Library\\X\\Old");
    const Entry inner = library.CreateEntryFromPath("/p/a.vxg", "a", "X");
    EXPECT_EQ(inner.displayPath, "Library\\X");
    EXPECT_EQ(inner.path, "/p/a.vxg");
    EXPECT_EQ(inner.name, "a");
    EXPECT_FALSE(library.HasEntry("a")) << "made, not stored";
    EXPECT_EQ(library.GetFolders(), Strings{"Library\\X"}) << "its listed subfolders are dropped";
    const Entry top = library.CreateEntryFromPath("/p/b.vxg", "b");
    EXPECT_EQ(top.displayPath, "Library");
    // Adding the top folder drops "Library\X", by the same rule that dropped "Library\X\Old"
    // before.
    EXPECT_EQ(library.GetFolders(), Strings{"Library"});
    library.CreateEntryFromPath("/p/c.vxg", "c", "S", true);
    // The synced flag chooses the list, and the drop of subfolders stays within it: the ordinary
    // list still has "Library".
    EXPECT_EQ(library.GetFolders(true), Strings{"Library\\S"});
    EXPECT_EQ(library.GetFolders(), Strings{"Library"});
    VolumeLibrary reread;
    reread.ReloadLibrary();
    EXPECT_EQ(reread.GetFolders(), Strings{"Library"});
    EXPECT_EQ(reread.GetFolders(true), Strings{"Library\\S"});
}

// --- Renaming --------------------------------------------------------------------------

TEST_F(VolumeLibraryTest, RenameMovesTheProjectFilesEntryAndHashOrRefusesWholly)
{
    const fs::path p = m_home / "p";
    const std::string oldPath = (p / "Old.vxg").string();
    // Each refused row breaks one condition. A project is a pair of files, .vxg and .vxm, so
    // either one under the new name blocks the rename, even when the other is free. The entry
    // "Other" has no file on disk, so that row is refused because of the entry alone.
    const struct {
        const char* label;
        std::string newName;
        std::string path;         // the entry renamed
        std::string takenFile;    // a file already in the folder
        bool renamed;
    } rows[] = {
        {"a free name", "New", oldPath, "", true},
        {"a name another project's blocks have", "New", oldPath, "New.vxg", false},
        {"a name another project's database has", "New", oldPath, "New.vxm", false},
        {"a name another entry has", "Other", oldPath, "", false},
        {"an empty name", "", oldPath, "", false},
        {"dot", ".", oldPath, "", false},
        {"dot dot", "..", oldPath, "", false},
        {"a slash", "a/b", oldPath, "", false},
        {"a backslash", "a\\b", oldPath, "", false},
        {"a path no entry has", "New", (p / "Unknown.vxg").string(), "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(Folder());
        fs::remove_all(p);
        // The files hold plain words and not real projects, so the checks can tell by the text
        // which file ended up under which name.
        WriteText(p / "Old.vxg", "old blocks");
        WriteText(p / "Old.vxm", "old database");
        if (!row.takenFile.empty())
            WriteText(p / row.takenFile, "another project");
        VolumeLibrary library;
        library.ReloadLibrary();
        Entry old = MakeEntry("Old", oldPath, "D");
        // Set so that the rename can be seen to clear the flag, while the notes and the display
        // path move to the new name unchanged.
        old.mandatory = true;
        old.notes = "kept";
        library.PutEntry(old, "hashOld");
        library.PutEntry(MakeEntry("Other", (p / "Other.vxg").string()), "hashOther");

        // The return value is the path the entry has afterwards, or an empty string when the
        // rename was refused.
        const std::string result = library.RenameEntry(row.newName, row.path);
        if (row.renamed) {
            const std::string newPath = (p / "New.vxg").string();
            EXPECT_EQ(result, newPath);
            EXPECT_EQ(ReadText(p / "New.vxg"), "old blocks");
            EXPECT_EQ(ReadText(p / "New.vxm"), "old database");
            EXPECT_FALSE(fs::exists(p / "Old.vxg"));
            EXPECT_FALSE(library.HasEntry("Old"));
            const Entry renamed = library.GetEntry("New");
            EXPECT_EQ(renamed.path, newPath);
            EXPECT_FALSE(renamed.mandatory);
            EXPECT_EQ(renamed.notes, "kept");
            EXPECT_EQ(renamed.displayPath, "D");
            // The hash itself stays the same; only the name it points to changes.
            EXPECT_EQ(library.GetProjectByHash("hashOld").name, "New");
            EXPECT_EQ(Document()["Projects"]["New"]["path"].asString(), newPath);
        } else {
            EXPECT_EQ(result, "");
            // Both old files are checked after a refusal, because moving only one would split the
            // project. With New.vxm taken, for example, Old.vxg could be moved and Old.vxm could
            // not.
            EXPECT_EQ(ReadText(p / "Old.vxg"), "old blocks");
            EXPECT_EQ(ReadText(p / "Old.vxm"), "old database");
            if (!row.takenFile.empty()) {
                EXPECT_EQ(ReadText(p / row.takenFile), "another project");
            }
            EXPECT_EQ(library.GetEntry("Old").path, oldPath);
            EXPECT_TRUE(library.GetEntry("Old").mandatory);
            EXPECT_EQ(library.GetEntry("Other").path, (p / "Other.vxg").string());
            EXPECT_EQ(library.GetProjectByHash("hashOld").name, "Old");
            EXPECT_EQ(Names(library), (Strings{"Old", "Other"}));
        }
    }
}

// For an .ims file the entry takes the new name, but the file keeps its own, so the returned path
// is the one passed in. This means that an entry's name and its file name need not agree.
TEST_F(VolumeLibraryTest, RenameOfAnImarisFileOrAMissingFile)
{
    const fs::path p = m_home / "p";
    WriteText(p / "scan.ims", "imaris");
    VolumeLibrary library;
    library.ReloadLibrary();
    library.PutEntry(MakeEntry("scan", (p / "scan.ims").string()));
    EXPECT_EQ(library.RenameEntry("Brain", (p / "scan.ims").string()), (p / "scan.ims").string());
    EXPECT_EQ(ReadText(p / "scan.ims"), "imaris");
    EXPECT_EQ(library.GetEntry("Brain").path, (p / "scan.ims").string());
    EXPECT_FALSE(library.HasEntry("scan"));

    // The file went away: the entry stays where it was.
    library.PutEntry(MakeEntry("lost", (p / "lost.vxg").string()));
    LumivoxTest::LogCapture log;
    // No file lost.vxg was ever written, so the move fails. The entry may only be renamed once its
    // file has moved, or it would point to a path where nothing lies.
    EXPECT_EQ(library.RenameEntry("found", (p / "lost.vxg").string()), "");
    EXPECT_TRUE(library.HasEntry("lost"));
    EXPECT_FALSE(library.HasEntry("found"));
    EXPECT_TRUE(log.Contains("cannot be renamed")) << log.Text();
}

// --- A file that cannot be read or written ---------------------------------------------------

TEST_F(VolumeLibraryTest, AFileThatDoesNotParseIsKeptAsideBeforeItIsReplaced)
{
    // Cut short, no object, and nested deeper than the parser goes.
    for (const std::string& text :
         {std::string("{\"Projects\": {\"a\": "), std::string("[1, 2]"), std::string(5000, '[')}) {
        // Only the start of the text goes into the trace, since the last case is 5000 brackets
        // long.
        SCOPED_TRACE(text.substr(0, 40));
        fs::remove_all(Folder());
        WriteText(File(), text);
        VolumeLibrary library;
        LumivoxTest::LogCapture log;
        // A file that cannot be read leaves the library empty but usable, and the reload does not
        // write an empty layout over it.
        library.ReloadLibrary();
        EXPECT_TRUE(log.Contains("Failed to parse volume library: ")) << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << log.Text();
        EXPECT_TRUE(library.GetLibraryEntries().empty());
        EXPECT_EQ(ReadText(File()), text) << "left untouched";

        library.PutEntry(MakeEntry("new", "/p/new.vxg"));
        // The save replaces the library file, so by now the old bytes must exist under the new
        // name, and the log must say where they are.
        EXPECT_EQ(ReadText(File().string() + ".unreadable"), text);
        EXPECT_TRUE(log.Contains(File().string() + ".unreadable")) << log.Text();
        EXPECT_TRUE(Document()["Projects"].isMember("new"));

        // The same unreadable file is kept once; another one gets a copy of
        // its own.
        WriteText(File(), text);
        // The file holds the same text as the copy already kept, so this reload adds none. If it
        // did, that text would be in ".unreadable.2" and "not json" would end up in
        // ".unreadable.3", which the last checks rule out. No PutEntry follows, so the second copy
        // comes from the reload itself.
        library.ReloadLibrary();
        WriteText(File(), "not json");
        library.ReloadLibrary();
        EXPECT_EQ(ReadText(File().string() + ".unreadable"), text);
        EXPECT_EQ(ReadText(File().string() + ".unreadable.2"), "not json");
        EXPECT_FALSE(fs::exists(File().string() + ".unreadable.3"));
    }
}

// The temporary file cannot be written (a folder in its place, which no
// write gets through whoever runs the test): the old file and its entries
// stay, and the change stays in memory.
TEST_F(VolumeLibraryTest, ASaveThatCannotBeWrittenKeepsTheOldFile)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    library.PutEntry(MakeEntry("kept", "/p/kept.vxg"));
    const std::string before = ReadText(File());
    // The file "blocker" turns the .tmp path into a folder that is not empty. It can neither be
    // opened for writing as a file nor be taken away by a plain remove.
    WriteText(File().string() + ".tmp/blocker", "");

    LumivoxTest::LogCapture log;
    library.PutEntry(MakeEntry("new", "/p/new.vxg"));
    EXPECT_EQ(ReadText(File()), before);
    EXPECT_TRUE(log.Contains("Cannot write")) << log.Text();
    EXPECT_TRUE(library.HasEntry("new")) << "the change is not lost by reading the old file back";
    // Deleting "kept" works in memory, but its save fails as well. A second library reading the
    // file therefore still finds "kept", and does not find "new".
    library.DeleteEntry("kept");
    EXPECT_EQ(ReadText(File()), before);

    VolumeLibrary other;
    other.ReloadLibrary();
    EXPECT_EQ(Names(other), Strings{"kept"});
}

// --- The host ----------------------------------------------------------------------------

TEST_F(VolumeLibraryTest, TheRemoteProjectCallbackIsTheHostsObjectOrAFunction)
{
    // The recorder is declared before the library, so it is destroyed after it, and the pointer
    // handed over stays valid for as long as the library could use it.
    struct Recorder : CSharpCallback {
        void PerformVoidCallbackStringArg(const std::string& text) override { names.push_back(text); }
        Strings names;
    } recorder;
    Strings called;
    VolumeLibrary library;
    library.TriggerRemoteProjectOpenedCallback("nobody listens");
    library.SetRemoteProjectOpenedCallback(&recorder);
    library.TriggerRemoteProjectOpenedCallback("remote");
    // There is one callback at a time: setting the function replaces the object, so "second"
    // reaches only the function. Triggering with none set, as in the first call, does nothing.
    library.SetRemoteProjectOpenedCallback([&called](const std::string& name) { called.push_back(name); });
    library.TriggerRemoteProjectOpenedCallback("second");
    // The object is set again before it is cleared, so the null pointer has something to remove.
    // After that neither the object nor the earlier function is called, which the two lists show
    // by still holding one name each.
    library.SetRemoteProjectOpenedCallback(&recorder);
    library.SetRemoteProjectOpenedCallback(nullptr);
    library.TriggerRemoteProjectOpenedCallback("after clearing");
    EXPECT_EQ(recorder.names, Strings{"remote"});
    EXPECT_EQ(called, Strings{"second"});

    // The two escaped bytes are one letter in UTF-8. The path must hold the bytes exactly as
    // given, with no conversion to another encoding; the comparison works because native() is a
    // plain byte string on POSIX systems.
    const std::string utf8 = "Gehirn \xc3\xbc.vxg";
    EXPECT_EQ(VolumeLibrary::StringToPath(utf8).native(), utf8);
}

} // namespace
