// Slide-show archives of the supplemental library: folders exported from a
// library in a home folder of the test's own and read back with the
// engine's zip reader, and archives imported into it, among them hostile
// ones written with the engine's zip writer.
#include "LibraryHome.h"

#include "libraries/SupplementalLibrary.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/MemoryFile.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SupplementalSlideShowTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Positions = std::vector<std::pair<std::string, int>>;
using Entries = std::vector<std::pair<std::string, std::string>>; // name, bytes
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;

// Exports folders of the supplemental library as zip archives, imports archives back, and checks
// the bytes, the stored positions and the library's index on both ways. Prepare writes files and
// an index into a temporary home and reloads the library. Exports are then opened with the zip
// reader, while imports take either such an export or an archive that WriteArchive builds entry by
// entry. An archive carries its positions in an "indices.json" entry, which the import reads but
// does not leave in the new folder. The later cases cover refused imports, links and exports that
// fail.
Strings Texts(const std::vector<SB::Path>& paths)
{
    Strings texts;
    for (const SB::Path& path : paths)
        texts.push_back(path.string());
    return texts;
}

// An archive of our own format with the entries as given, stored.
void WriteArchive(const fs::path& path, const Entries& entries)
{
    // ASSERT_TRUE leaves only this helper when the file cannot be opened, which happens if the
    // target's folder is missing. Callers create it first.
    SB::FileHandle file = SB::FileSystem::OpenFile(SB::Path(path), SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    ASSERT_TRUE(file.Valid()) << path;
    SB::ZipWriter zip(file, "");
    // Names go in unaltered, so a test can store "../evil.png" or an absolute path. The writer has
    // no closing call here, so the archive is for reading only once this function has returned and
    // the writer is gone.
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/')
            zip.AddDirectory(name.c_str());
        else
            zip.AddFile(name, SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), SB::Path(name)), 0);
    }
}

std::string IndicesText(const Positions& positions)
{
    return LumivoxTest::IndexText(positions);
}

// The positions of an "indices.json" text, in its order.
Positions PositionsOfText(const std::string& text)
{
    Json::Value root;
    // A marker entry is returned and not an empty list, so text that fails to parse cannot pass
    // for an index without entries.
    if (!SB::ParseJson(text, root))
        return {{"<does not parse>", -1}};
    Positions positions;
    for (const Json::Value& entry : root)
        positions.emplace_back(entry["path"].asString(), entry["index"].asInt());
    return positions;
}

// The members are constructed in the order declared: home folder, variable pointing at it, then
// the library. Putting the library earlier would construct it while the variable still had its
// former value.
class SupplementalSlideShowTest : public ::testing::Test {
protected:
    // The setting is static and may still hold a folder chosen by an earlier test in the same
    // program.
    void SetUp() override { ConfigManager::SetStringVariable("activeSupplementalDirectory", ""); }

    fs::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    fs::path Disk(const std::string& relative) const { return Folder() / relative; }
    fs::path Outside(const std::string& name) const { return m_home.Path() / "outside" / name; }

    // Files (by extension) and folders on disk, indexed at these positions,
    // and the library reloaded.
    void Prepare(const Positions& positions)
    {
        // Each file's text names its own path, "bytes of supplemental/a.png" for instance, so
        // after an export or import the content tells which source it came from.
        for (const auto& [path, index] : positions) {
            if (fs::path(path).has_extension())
                WriteText(Disk(path), "bytes of " + path);
            else
                fs::create_directories(Disk(path));
        }
        // Written after the files and before the reload, so the library takes these positions and
        // does not number the files itself.
        WriteText(Disk("supplementalLibrary.json"), IndicesText(positions));
        m_library.ReloadLibrary();
    }

    // The names of a library folder in the order the file system lists them.
    Strings Listing(const std::string& relative) const
    {
        // Left unsorted on purpose: an export packs files in the order the file system lists them,
        // and the expected order is built from this.
        Strings names;
        for (const fs::directory_entry& entry : fs::directory_iterator(Disk(relative)))
            names.push_back(entry.path().filename().string());
        return names;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    SupplementalLibrary m_library;
};

TEST_F(SupplementalSlideShowTest, AFolderIsPackedWithItsStructureAndPositions)
{
    // The positions 7, 2, 4 and 1 have gaps and do not follow the names, so an export that
    // renumbered entries would be noticed.
    Prepare({{"supplemental/Slides", 0},
             {"supplemental/Slides/a.png", 7},
             {"supplemental/Slides/Sub", 2},
             {"supplemental/Slides/Sub/b.vxc", 4},
             {"supplemental/Slides/c.png", 1}});
    fs::create_directories(Outside(""));
    WriteText(Outside("Show.vxSlides"), "an older export");
    // The target is given without an extension; for a folder the export adds ".vxSlides" and here
    // replaces the older file of that name.
    m_library.ExportSlideShow("supplemental/Slides", Outside("Show"));

    // Collection order: the folder's listing, a sub-folder's files after it.
    Strings files;
    for (const std::string& name : Listing("supplemental/Slides"))
        files.push_back(name == "Sub" ? "Sub/b.vxc" : name);
    const std::map<std::string, int> stored = {{"a.png", 7}, {"Sub/b.vxc", 4}, {"c.png", 1}};
    Positions expected;
    // Using at() makes an unexpected name in the listing throw, where operator[] would quietly add
    // it with position 0.
    for (const std::string& file : files)
        expected.emplace_back(file, stored.at(file));
    // Folders come after all the files in the index, although the archive itself holds the
    // directory entry first.
    expected.emplace_back("Sub", 2);

    const std::string bytes = ReadText(Outside("Show.vxSlides"));
    // Local headers in the order written: the directory, the files, the index.
    Strings order = {"Sub/"};
    order.insert(order.end(), files.begin(), files.end());
    order.push_back("indices.json");
    std::vector<size_t> offsets;
    // The first place a name occurs is its local header: the file's bytes follow the header, and
    // the zip's central directory, which repeats the names, stands at the end.
    for (const std::string& name : order)
        offsets.push_back(bytes.find(name));
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << testing::PrintToString(offsets);
    // A missing name gives npos, the largest value, which at the end of the list would still count
    // as sorted. So absence is checked separately.
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), std::string::npos), 0);
    // Stored: the files' bytes stand in the archive as they are.
    EXPECT_NE(bytes.find("bytes of supplemental/Slides/Sub/b.vxc"), std::string::npos);

    SB::ZipReader reader(SB::FileSystem::OpenFile(SB::Path(Outside("Show.vxSlides")), SB::IFile::FILE_READ,
                                                  SB::Location::WorkingDir));
    ASSERT_TRUE(reader.IsValid());
    // Three files and the index make four. The directory "Sub/" is not in this count and is looked
    // up with DirExists.
    EXPECT_EQ(reader.GetEntryCount(), 4);
    EXPECT_TRUE(reader.DirExists("Sub"));
    const SB::FileHandle index = reader.OpenFile("indices.json");
    ASSERT_TRUE(index.GetFile());
    EXPECT_EQ(PositionsOfText(std::string(index.GetPointerConst(), index.GetSize())), expected);
    // The index is generated for the archive and must not be left behind in the folder being
    // exported.
    EXPECT_FALSE(fs::exists(Disk("supplemental/Slides/indices.json")));
}

TEST_F(SupplementalSlideShowTest, AnEmptyFolderGivesANullIndexAndImportsAsTheFolderAlone)
{
    Prepare({{"supplemental/Empty", 0}, {"supplemental/Other", 1}});
    fs::create_directories(Outside(""));
    m_library.ExportSlideShow("supplemental/Empty", Outside("Trip"));

    SB::ZipReader reader(SB::FileSystem::OpenFile(SB::Path(Outside("Trip.vxSlides")), SB::IFile::FILE_READ,
                                                  SB::Location::WorkingDir));
    ASSERT_TRUE(reader.IsValid());
    // With nothing to pack, the index is the archive's only entry, so it can be opened by number
    // 0.
    ASSERT_EQ(reader.GetEntryCount(), 1);
    const SB::FileHandle index = reader.OpenFile(0);
    EXPECT_EQ(index.GetPath(), "indices.json");
    // Starts as an object so that isNull below can only be true if the parser really read a null.
    Json::Value root(Json::objectValue);
    EXPECT_TRUE(SB::ParseJson(std::string(index.GetPointerConst(), index.GetSize()), root));
    EXPECT_TRUE(root.isNull());

    // The new folder takes its name from the archive's file name without ".vxSlides". "Empty" and
    // "Other" hold 0 and 1, so it gets position 2.
    EXPECT_EQ(Texts(m_library.ImportSlideShow(Outside("Trip.vxSlides"))), Strings{"supplemental/Trip"});
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/Trip"), 2);
    EXPECT_TRUE(Listing("supplemental/Trip").empty());
}

TEST_F(SupplementalSlideShowTest, ASingleFileIsCopiedAsItIs)
{
    Prepare({{"supplemental/a.png", 0}});
    // The length is passed because the bytes contain a zero, at which a plain C string would end.
    // A copy that treated the file as text would be noticed.
    WriteText(Disk("supplemental/a.png"), std::string("\x89PNG\0\x01\xff", 7));
    fs::create_directories(Outside(""));
    m_library.ExportSlideShow("supplemental/a.png", Outside("copy.png"));
    EXPECT_EQ(ReadText(Outside("copy.png")), std::string("\x89PNG\0\x01\xff", 7));
    // A single file goes out under exactly the name given, with no archive and no added extension.
    EXPECT_FALSE(fs::exists(Outside("copy.png.vxSlides")));
}

TEST_F(SupplementalSlideShowTest, AnImportedShowKeepsItsPositionsAndComesLast)
{
    Prepare({{"supplemental/Slides", 0},
             {"supplemental/Slides/a.png", 7},
             {"supplemental/Slides/Sub", 2},
             {"supplemental/Slides/Sub/b.vxc", 4},
             {"supplemental/Other", 1}});
    fs::create_directories(Outside(""));
    m_library.ExportSlideShow("supplemental/Slides", Outside("Trip"));

    // A second instance reads the same home from disk, so the import works on the saved index and
    // not on what the exporting library holds in memory.
    SupplementalLibrary library;
    library.ReloadLibrary();
    const Strings result = Texts(library.ImportSlideShow(Outside("Trip.vxSlides")));
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.front(), "supplemental/Trip");
    // The result starts with the new folder, and the rest follows the archive's index. The order
    // of the files there depends on the directory listing, so the items are sorted before
    // comparing.
    Strings items(result.begin() + 1, result.end());
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (Strings{"supplemental/Trip/Sub", "supplemental/Trip/Sub/b.vxc", "supplemental/Trip/a.png"}));
    EXPECT_EQ(result.back(), "supplemental/Trip/Sub") << "files first, then folders, as the index gives them";

    EXPECT_EQ(ReadText(Disk("supplemental/Trip/Sub/b.vxc")), "bytes of supplemental/Slides/Sub/b.vxc");
    EXPECT_FALSE(fs::exists(Disk("supplemental/Trip/indices.json")));
    // Three folders in "supplemental": the new one is the last.
    EXPECT_EQ(library.GetIndexByPath("supplemental/Trip"), 2);
    // Inside the folder the positions come from the archive, 7 and 4 as exported. Only the folder
    // itself gets a new one.
    EXPECT_EQ(library.GetIndexByPath("supplemental/Trip/a.png"), 7);
    EXPECT_EQ(library.GetIndexByPath("supplemental/Trip/Sub/b.vxc"), 4);
    const SupplementalLibrary::PathList folders = library.GetFolders();
    // The folder is both created and registered by the import, and must still be listed only once.
    EXPECT_EQ(std::count(folders.begin(), folders.end(), SB::Path("supplemental/Trip")), 1);

    // Saved: another instance reads the same.
    SupplementalLibrary other;
    other.ReloadLibrary();
    EXPECT_EQ(other.GetIndexByPath("supplemental/Trip/a.png"), 7);
    EXPECT_EQ(other.GetIndexByPath("supplemental/Trip"), 2);
    const auto files = other.GetFiles();
    EXPECT_EQ(Texts(files.at(SupplementalLibrary::SupplementalFileFormat::Card)),
              (Strings{"supplemental/Slides/Sub/b.vxc", "supplemental/Trip/Sub/b.vxc"}));
}

TEST_F(SupplementalSlideShowTest, BackslashesOfTheOtherPlatformNameFolders)
{
    Prepare({{"supplemental/Other", 0}});
    fs::create_directories(Outside(""));
    // On Linux a backslash is an ordinary character in a file name. Unless the import turns it
    // into a separator, this would create one file called "Sub\b.vxc" in place of b.vxc inside
    // "Sub". The index uses the same spelling, so its paths need the same treatment to match.
    WriteArchive(Outside("Trip.vxSlides"),
                 {{"Sub/", ""}, {"Sub\\b.vxc", "card"}, {"indices.json", IndicesText({{"Sub\\b.vxc", 3}, {"Sub", 0}})}});
    LumivoxTest::LogCapture log;
    EXPECT_EQ(Texts(m_library.ImportSlideShow(Outside("Trip.vxSlides"))),
              (Strings{"supplemental/Trip", "supplemental/Trip/Sub/b.vxc", "supplemental/Trip/Sub"}));
    EXPECT_EQ(ReadText(Disk("supplemental/Trip/Sub/b.vxc")), "card") << log.Text();
    EXPECT_EQ(m_library.GetIndexByPath("supplemental/Trip/Sub/b.vxc"), 3);
}

// Archives that would put or register anything outside their new folder,
// or into a folder the library has, are refused whole.
TEST_F(SupplementalSlideShowTest, HostileOrClashingArchivesAreRefusedWhole)
{
    struct Case {
        const char* what;
        const char* file;
        Entries entries; // empty: the file holds "not an archive"
        // Each refusal logs this text, so it is the default. A case that sets its own cause also
        // requires the more exact message.
        const char* cause = "nothing was imported";
    };
    // Refusal covers entry names, index paths and the folder name. "../../narrationLibrary.json"
    // would, from "supplemental/Trip", reach the file next to "supplemental". "...vxSlides"
    // without its extension is "..", the parent folder. "Trip.v2" would carry an extension, and
    // the library takes only names without one for folders.
    const std::vector<Case> cases = {
        {"an entry climbing out", "Trip.vxSlides",
         {{"a.png", "a"}, {"../evil.png", "evil"}, {"indices.json", IndicesText({{"a.png", 0}})}}},
        {"an absolute entry", "Trip.vxSlides", {{"a.png", "a"}, {"/tmp/evil.png", "evil"}}},
        {"an index path climbing out", "Trip.vxSlides",
         {{"a.png", "a"}, {"indices.json", IndicesText({{"a.png", 0}, {"../../narrationLibrary.json", 1}})}}},
        {"an index path to the folder's parent", "Trip.vxSlides",
         {{"a.png", "a"}, {"indices.json", IndicesText({{"..", 1}})}}},
        {"an absolute index path", "Trip.vxSlides",
         {{"a.png", "a"}, {"indices.json", IndicesText({{"/etc/passwd", 1}})}}},
        {"the name of a folder the library has", "Slides.vxSlides",
         {{"a.png", "replaced"}, {"indices.json", IndicesText({{"a.png", 0}})}}},
        {"no archive", "Trip.vxSlides", {}},
        {"a name that is no folder", "...vxSlides", {{"a.png", "a"}}},
        {"a folder name with an extension", "Trip.v2.vxSlides", {{"a.png", "a"}}},
        {"an index cut short", "Trip.vxSlides", {{"a.png", "a"}, {"indices.json", "[{\"index\": 0, \"path\": "}},
         "has an index \"indices.json\" that does not read ("},
        {"an index nested 5,000 deep", "Trip.vxSlides", {{"a.png", "a"}, {"indices.json", std::string(5000, '[')}},
         "has an index \"indices.json\" that does not read ("},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own home and library and leaves those of the fixture alone, so
        // nothing one archive leaves behind can affect the next.
        LumivoxTest::TempDir home;
        LumivoxTest::ScopedEnv root("LUMIVOX_HOME_ROOT", home.Path().string());
        const fs::path folder = home.Path() / "var" / "lib" / "Lumivox";
        // This file and the a.png below it are what a wrongly accepted archive could overwrite.
        // Their texts are compared after the import.
        WriteText(folder / "narrationLibrary.json", "narrations");
        WriteText(folder / "supplemental" / "Slides" / "a.png", "kept");
        WriteText(folder / "supplementalLibrary.json",
                  IndicesText({{"supplemental/Slides", 0}, {"supplemental/Slides/a.png", 0}}));
        SupplementalLibrary library;
        library.ReloadLibrary();
        // Read after the reload, so the comparison below covers only what the import might write.
        const std::string index = ReadText(folder / "supplementalLibrary.json");

        const fs::path archive = home.Path() / "outside" / test.file;
        fs::create_directories(archive.parent_path());
        // Covers the case without entries: the file exists but is no zip, which must be refused
        // like a bad entry.
        if (test.entries.empty())
            WriteText(archive, "not an archive");
        else
            WriteArchive(archive, test.entries);
        LumivoxTest::LogCapture log;
        EXPECT_TRUE(library.ImportSlideShow(archive).empty());
        EXPECT_TRUE(log.Contains("nothing was imported")) << log.Text();
        EXPECT_TRUE(log.Contains(test.cause)) << log.Text();
        // Refused whole means that the good entry a.png is not unpacked either, so the new folder
        // must not exist at all.
        EXPECT_FALSE(fs::exists(folder / "supplemental" / "Trip"));
        EXPECT_FALSE(fs::exists(folder / "supplemental" / "Trip.v2"));
        EXPECT_FALSE(fs::exists(folder / "evil.png"));
        EXPECT_EQ(ReadText(folder / "supplemental" / "Slides" / "a.png"), "kept");
        EXPECT_EQ(ReadText(folder / "narrationLibrary.json"), "narrations");
        EXPECT_EQ(ReadText(folder / "supplementalLibrary.json"), index);
        // The two are "Slides" and its a.png. The index in memory must be as untouched as the one
        // on disk.
        EXPECT_EQ(library.GetIndexMap().size(), 2u);
    }
}

// A file of the folder that is a link to one outside the library is not
// read: it is left out (named in the log) and the rest is packed; a single
// such file is not copied.
TEST_F(SupplementalSlideShowTest, LinksToFilesOutsideTheLibraryAreNotPacked)
{
    Prepare({{"supplemental/Slides", 0}, {"supplemental/Slides/a.png", 0}, {"supplemental/b.png", 1}});
    WriteText(Outside("secret/key.pem"), "private key");
    // One link names a file and the next a whole folder. In the second case key.pem is an ordinary
    // file reached through a linked parent, so checking only whether the file itself is a link
    // would miss it.
    fs::create_symlink(Outside("secret/key.pem"), Disk("supplemental/Slides/key.png"));
    fs::create_symlink(Outside("secret"), Disk("supplemental/Slides/Linked"));
    // A link that stays in the library is packed as the file it names.
    fs::create_symlink(Disk("supplemental/b.png"), Disk("supplemental/Slides/b.png"));
    LumivoxTest::LogCapture log;
    m_library.ExportSlideShow("supplemental/Slides", Outside("Show"));
    EXPECT_TRUE(log.Contains("supplemental/Slides/key.png is a link to a file outside")) << log.Text();
    EXPECT_TRUE(log.Contains("supplemental/Slides/Linked/key.pem is a link to a file outside")) << log.Text();

    const std::string bytes = ReadText(Outside("Show.vxSlides"));
    // Files are stored uncompressed, so searching the raw archive would find the text if it had
    // been packed.
    EXPECT_EQ(bytes.find("private key"), std::string::npos);
    SB::ZipReader reader(SB::FileSystem::OpenFile(SB::Path(Outside("Show.vxSlides")), SB::IFile::FILE_READ,
                                                  SB::Location::WorkingDir));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_FALSE(reader.OpenFile("key.png").GetFile());
    EXPECT_FALSE(reader.OpenFile("Linked/key.pem").GetFile());
    const SB::FileHandle packed = reader.OpenFile("b.png");
    ASSERT_TRUE(packed.GetFile());
    // The archive holds the target's content under the link's name: b.png in "Slides" carries the
    // bytes of "supplemental/b.png".
    EXPECT_EQ(std::string(packed.GetPointerConst(), packed.GetSize()), "bytes of supplemental/b.png");
    const SB::FileHandle index = reader.OpenFile("indices.json");
    ASSERT_TRUE(index.GetFile());
    // "key." matches both key.png and Linked/key.pem, so neither may be named in the index, where
    // an import would look for its file.
    EXPECT_EQ(std::string(index.GetPointerConst(), index.GetSize()).find("key."), std::string::npos);

    // The export of a single file takes another path than that of a folder, so the same rule is
    // checked there as well.
    m_library.ExportSlideShow("supplemental/Slides/key.png", Outside("copy.png"));
    EXPECT_FALSE(fs::exists(Outside("copy.png")));
}

TEST_F(SupplementalSlideShowTest, AFailedExportLeavesNoArchiveAndNoIndexFile)
{
    Prepare({{"supplemental/Slides", 0}, {"supplemental/Slides/a.png", 0}});
    fs::create_directories(Outside(""));
    {
        // The target's folder does not exist.
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        // The export does not create the missing folder for its target; it reports the failure and
        // leaves nothing behind.
        m_library.ExportSlideShow("supplemental/Slides", Outside("missing/Show"));
        EXPECT_TRUE(asserts.Contains("Can not create zip file!")) << asserts.All();
        EXPECT_FALSE(fs::exists(Outside("missing")));
    }
    {
        // A file that cannot be read: the older archive stays as it was.
        fs::create_symlink(Disk("supplemental/nowhere.png"), Disk("supplemental/Slides/b.png"));
        WriteText(Outside("Show.vxSlides"), "an older export");
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        m_library.ExportSlideShow("supplemental/Slides", Outside("Show"));
        EXPECT_TRUE(asserts.Contains("Can not create zip file!.")) << asserts.All();
        EXPECT_EQ(ReadText(Outside("Show.vxSlides")), "an older export");
    }
    // Holds after both failures above: neither leaves an index file in the source folder.
    EXPECT_FALSE(fs::exists(Disk("supplemental/Slides/indices.json")));

    // A path outside the library exports nothing.
    LumivoxTest::LogCapture log;
    // The path begins with "supplemental" but leads out of it once ".." is resolved, so comparing
    // only the beginning of the text would let it through. Neither a plain copy nor an archive may
    // appear.
    m_library.ExportSlideShow("supplemental/../narration", Outside("Narrations"));
    EXPECT_FALSE(fs::exists(Outside("Narrations")));
    EXPECT_FALSE(fs::exists(Outside("Narrations.vxSlides")));
}

} // namespace SupplementalSlideShowTests
