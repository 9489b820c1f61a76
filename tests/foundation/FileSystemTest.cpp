/*
 * Checks path resolution, opening, listing, copying, deleting, timing and stream access in
 * FileSystem against real files in temporary folders and a small hand-made zip archive. The
 * resource registry is process-wide state, so one SearchedResources object fills it once and the
 * tests must leave its files as they found them. The FileSystemTest fixture then gives each test
 * its own home root and working directory, which is why many tests can use bare relative names.
 * Expected values are mostly built from those folders, so a test compares what FileSystem reports
 * with what lies on disk. The wildcard test and the exit test stand outside the fixture, and the
 * exit test runs its work in a child process.
 */
#include "foundation/FileSystem.h"
#include "foundation/KnownFolders.h"
#include "foundation/Log.h"
#include "foundation/ZipReader.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using SB::FileHandle;
using SB::FileSystem;
using SB::IFile;
using SB::Location;
using SB::Path;

namespace {

// Sizes the buffer from the handle and rewinds first, so the result does not depend on an earlier
// read position. The count returned by Read is ignored: after a short read the rest of the string
// stays zero bytes, and the caller's comparison fails.
std::string ReadAll(const FileHandle& handle)
{
    std::string bytes(handle.GetSize(), '\0');
    handle.Seek(0);
    handle.Read(bytes.data(), bytes.size());
    return bytes;
}

using LumivoxTest::ScopedEnv;

// A stored (uncompressed) zip archive; names ending in "/" are folders and
// must come before their contents.
std::string MakeStoredZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    // Zip fields are little-endian, so the low byte goes first: 0x4b50 becomes the bytes 50 4B,
    // the letters "PK".
    auto u16 = [](std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
    // Low half before high half keeps the same byte order over four bytes: 0x04034b50 is written
    // as 50 4B 03 04.
    auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    // The central directory grows beside the entries but is appended after the last of them, since
    // it has to name the offset of each local header.
    std::string central;
    for (const auto& [name, data] : entries) {
        // Must be taken before the header is appended. With a 30-byte header, the 8-byte name
        // "both.txt" and 12 bytes of data, the second entry starts at 50.
        uint32_t offset = static_cast<uint32_t>(out.size());
        u32(out, 0x04034b50);
        // Version 2.0 needed, then flags, method, time and date. Method 0 means stored, so the
        // data can follow the name unchanged.
        u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
        // The checksum is left at zero for every entry, so such an archive suits only a reader
        // that does not verify it. Compressed and full size are equal because nothing is
        // compressed.
        u32(out, 0), u32(out, uint32_t(data.size())), u32(out, uint32_t(data.size()));
        u16(out, uint16_t(name.size())), u16(out, 0);
        out += name + data;
        u32(central, 0x02014b50);
        u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        u32(central, 0), u32(central, uint32_t(data.size())), u32(central, uint32_t(data.size()));
        u16(central, uint16_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        // The offset leads a reader from this directory record back to the local header; the name
        // follows the fixed fields directly.
        u32(central, 0), u32(central, offset);
        central += name;
    }
    // Read before the directory is appended, because the end record has to point at the
    // directory's first byte.
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    // Both disk numbers are zero for a single-part archive. The entry count appears twice, for
    // this disk and in total, and has 16 bits, so at most 65535 entries fit.
    u16(out, 0), u16(out, 0), u16(out, uint16_t(entries.size())), u16(out, uint16_t(entries.size()));
    u32(out, uint32_t(central.size())), u32(out, centralOffset), u16(out, 0);
    return out;
}

// The resource registry can only grow, so one set of resources serves every
// test of the process: an archive and two resource folders.
struct SearchedResources {
    // Declaration order matters: folder is initialised from dir, and first and second from folder.
    LumivoxTest::TempDir dir;
    Path folder = dir.Path();
    Path first = folder / "first";
    Path second = folder / "second";

    // Writes the files and registers them in one go, so constructing a second object would add
    // another archive and two more folders to the registry for the rest of the process.
    SearchedResources()
    {
        // both.txt also lies in the first folder with other content, so reading it tells which
        // source won. The other names here exist in the archive alone.
        LumivoxTest::WriteText(folder / "data.zip", MakeStoredZip({{"both.txt", "from archive"},
                                                      {"zipOnly.txt", "zip"},
                                                      {"zdir/", ""},
                                                      {"zdir/a.png", "A"},
                                                      {"zdir/b.png", "B"},
                                                      {"zdir/c.txt", "C"},
                                                      {"zdir/sub/", ""},
                                                      {"zdir/sub/d.png", "D"}}));
        auto archive = std::make_shared<SB::ZipReader>(
            FileSystem::OpenFile(folder / "data.zip", IFile::FILE_READ, Location::WorkingDir));
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(archive->IsValid());
        FileSystem::AddArchive(archive);

        LumivoxTest::WriteText(first / "both.txt", "from folder");
        LumivoxTest::WriteText(first / "shared.txt", "first folder");
        LumivoxTest::WriteText(first / "pics" / "x.png", "X");
        LumivoxTest::WriteText(first / "pics" / "y.jpg", "Y");
        LumivoxTest::WriteText(first / "tree" / "top.txt", "top");
        LumivoxTest::WriteText(first / "tree" / "inner" / "deep.txt", "deep");
        // shared.txt is in both folders with different text, which makes the search order between
        // them visible.
        LumivoxTest::WriteText(second / "shared.txt", "second folder");
        LumivoxTest::WriteText(second / "secondOnly.txt", "second");
        // Registration order is search order: the tests expect shared.txt to come from first, so
        // swapping these two calls breaks them.
        FileSystem::AddResourcesSearchPath(first);
        FileSystem::AddResourcesSearchPath(second);
    }
};

SearchedResources& SharedResources()
{
    // Built on the first call and kept until the process exits, so the registration runs once
    // however many tests ask for it.
    static SearchedResources resources;
    return resources;
}

// Every test runs with the locations moved under a fresh temporary root and
// with a fresh working directory, so nothing touches the real home folder.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first so that the resources are registered before the test body runs, whichever
        // test happens to be first.
        SharedResources();
        m_temp = m_tempDir.Path();
        m_home = m_temp / "home";
        m_work = m_temp / "work";
        // Only the work folder is made. The home folder is left missing, so tests see whether
        // FileSystem creates what it needs below it.
        fs::create_directories(m_work);
        m_homeRoot.emplace(SB::KnownFolders::HomeRootVariable, m_home.c_str());
        // Saved before the change below, as TearDown has to return there.
        m_oldWorkingDir = fs::current_path();
        fs::current_path(m_work);
    }
    void TearDown() override
    {
        // Leaves the temporary tree before m_tempDir is destroyed, which happens after TearDown;
        // otherwise the process would sit in a folder that is about to go.
        fs::current_path(m_oldWorkingDir);
        m_homeRoot.reset();
        // Clears the global log hook so that nothing set during one test receives messages from
        // the next.
        LoggingFunc = nullptr;
    }

    // For the root ".local/share" this is .local/share/Lumivox below the test's home. The root
    // must be relative, since joining an absolute path would discard m_home.
    Path AppFolder(const Path& root) const { return m_home / root / "Lumivox"; }

    LumivoxTest::TempDir m_tempDir;
    Path m_temp, m_home, m_work, m_oldWorkingDir;
    // Optional so that the override can begin in SetUp, once m_home is known, and end in TearDown.
    std::optional<ScopedEnv> m_homeRoot;
};

TEST_F(FileSystemTest, RedirectedRootHoldsEveryKnownFolder)
{
    struct Row {
        Location::Type type;
        const char* root;
    };
    const Row rows[] = {
        {Location::RoamingAppData, ".config"}, {Location::LocalAppData, ".local/share"},
        {Location::UserPictures, "Pictures"},  {Location::UserVideos, "Videos"},
        {Location::ProgramData, "var/lib"},    {Location::ProgramFiles, "opt"},
        {Location::Documents, "Documents"},    {Location::Temp, "tmp"},
        {Location::UserMusic, "Music"},
    };
    // These two variables would normally move the temporary and data folders. Pointing them
    // elsewhere shows that the redirected root takes precedence.
    ScopedEnv tmpdir("TMPDIR", "/somewhere/else");
    ScopedEnv dataHome("XDG_DATA_HOME", "/somewhere/else");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        // The location folder is the bare root; the application's own folder is added only when a
        // name is resolved, as the next check shows.
        EXPECT_EQ(FileSystem::GetLocationFolder(row.type), m_home / row.root);
        EXPECT_EQ(FileSystem::GetAbsolutePath("f.txt", row.type), AppFolder(row.root) / "f.txt");
    }
    EXPECT_EQ(FileSystem::GetInstallationPath(), m_home / "opt" / "Lumivox");
    Path unused;
    // Resources and the working directory have no known folder behind them, so GetRoot reports
    // false for both.
    EXPECT_FALSE(SB::KnownFolders::GetRoot(Location::Resources, unused));
    EXPECT_FALSE(SB::KnownFolders::GetRoot(Location::WorkingDir, unused));
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::WorkingDir), Path("."));
}

TEST_F(FileSystemTest, WithoutRedirectTheXdgFoldersAreUsed)
{
    // Covers the fixture's override for this test only. It is destroyed when the body ends, before
    // TearDown resets the outer one, so the two unwind in reverse order.
    ScopedEnv noRedirect(SB::KnownFolders::HomeRootVariable, nullptr);
    Path fakeHome = m_temp / "fakehome";
    ScopedEnv home("HOME", fakeHome.c_str());
    ScopedEnv configHome("XDG_CONFIG_HOME", nullptr);
    ScopedEnv dataHome("XDG_DATA_HOME", (m_temp / "data").c_str());
    ScopedEnv tmpdir("TMPDIR", (m_temp / "t").c_str());
    // Two of the folders are named here: one relative to $HOME, which must expand to fakeHome, and
    // one absolute, which must be taken as it is. Videos and Documents are left out, so the checks
    // below expect their default names.
    LumivoxTest::WriteText(fakeHome / ".config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
              "XDG_MUSIC_DIR=\"/srv/music\"\n");

    EXPECT_EQ(FileSystem::GetLocationFolder(Location::RoamingAppData), fakeHome / ".config");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::LocalAppData), m_temp / "data");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::UserPictures), fakeHome / "Bilder");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::UserMusic), Path("/srv/music"));
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::UserVideos), fakeHome / "Videos");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::Documents), fakeHome / "Documents");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::Temp), m_temp / "t");
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::ProgramData), Path("/var/lib"));
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::ProgramFiles), Path("/opt"));
    // The same call gave another answer a few lines above, so the variable has to be read on each
    // call and not cached.
    ScopedEnv noTmpdir("TMPDIR", nullptr);
    EXPECT_EQ(FileSystem::GetLocationFolder(Location::Temp), Path("/tmp"));
}

TEST_F(FileSystemTest, WritingAtAKnownFolderCreatesTheApplicationFolder)
{
    // Nothing exists below the home folder yet, so a valid handle means that the whole chain of
    // folders was created on the way.
    FileHandle config = FileSystem::OpenFile("config.xml", IFile::FILE_WRITE, Location::LocalAppData);
    ASSERT_TRUE(config.Valid());
    Path expected = AppFolder(".local/share") / "config.xml";
    EXPECT_EQ(config.GetPath(), expected);
    EXPECT_TRUE(config.WriteString("<config/>"));
    // Lets go of the write handle before the file is opened for reading, so the check does not
    // depend on what the writer may still buffer.
    config = FileHandle();
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_TRUE(FileSystem::IsFile("config.xml", Location::LocalAppData));
    EXPECT_EQ(ReadAll(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData)), "<config/>");

    FileHandle nested = FileSystem::OpenFile(Path("one") / "two" / "notes.txt", IFile::FILE_WRITE, Location::Documents);
    EXPECT_TRUE(nested.Valid());
    EXPECT_TRUE(fs::is_regular_file(AppFolder("Documents") / "one" / "two" / "notes.txt"));
    EXPECT_TRUE(FileSystem::IsDirectory("one/two", Location::Documents));
}

TEST_F(FileSystemTest, NameWithoutExtensionBecomesAFolderOnlyWhenNothingIsThere)
{
    // Opening for reading has a side effect here: the name has no extension and nothing is there,
    // so a folder is left behind and the handle is invalid.
    FileHandle missing = FileSystem::OpenFile("album", IFile::FILE_READ, Location::UserPictures);
    EXPECT_FALSE(missing.Valid());
    EXPECT_TRUE(fs::is_directory(AppFolder("Pictures") / "album"));

    // With write access the same kind of name becomes a regular file, so the missing extension
    // alone does not decide.
    FileHandle written = FileSystem::OpenFile("README", IFile::FILE_WRITE, Location::UserPictures);
    EXPECT_TRUE(written.Valid());
    EXPECT_TRUE(fs::is_regular_file(AppFolder("Pictures") / "README"));

    // A folder opened as a file is not a readable stream.
    EXPECT_FALSE(FileSystem::OpenFile("album", IFile::FILE_READ, Location::UserPictures).Valid());
}

TEST_F(FileSystemTest, ResourcesSearchArchivesFirstThenFoldersInOrder)
{
    const SearchedResources& res = SharedResources();
    struct Row {
        const char* name;
        const char* content;
        // An archive hit keeps its relative name, while a hit in a folder gives the full path on
        // disk.
        Path path;
    };
    const Row rows[] = {
        {"both.txt", "from archive", Path("both.txt")},
        {"zipOnly.txt", "zip", Path("zipOnly.txt")},
        {"zdir/sub/d.png", "D", Path("zdir/sub/d.png")},
        {"shared.txt", "first folder", res.first / "shared.txt"},
        {"secondOnly.txt", "second", res.second / "secondOnly.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without further arguments the file is opened for reading among the resources.
        FileHandle handle = FileSystem::OpenFile(row.name);
        ASSERT_TRUE(handle.Valid());
        EXPECT_EQ(ReadAll(handle), row.content);
        EXPECT_EQ(handle.GetPath(), row.path);
        EXPECT_TRUE(FileSystem::IsFile(row.name));
    }

    FileHandle nothing = FileSystem::OpenFile("nowhere.txt");
    EXPECT_FALSE(nothing.Valid());
    EXPECT_EQ(nothing.GetFile(), nullptr);
    EXPECT_TRUE(nothing.GetPath().empty());
    EXPECT_FALSE(FileSystem::IsFile("nowhere.txt"));
    // Resources are found, never created.
    EXPECT_FALSE(FileSystem::OpenFile("nowhere.txt", IFile::FILE_WRITE).Valid());
    EXPECT_FALSE(fs::exists(res.first / "nowhere.txt"));

    // zdir exists only in the archive and pics only in a folder, so IsDirectory has to ask both
    // kinds of source.
    EXPECT_TRUE(FileSystem::IsDirectory("zdir"));
    EXPECT_TRUE(FileSystem::IsDirectory("pics"));
    EXPECT_FALSE(FileSystem::IsDirectory("both.txt"));
    EXPECT_FALSE(FileSystem::IsFile("zdir"));
}

TEST_F(FileSystemTest, OpenFileAutoFallsBackToWorkingDirThenLocalAppData)
{
    // The resources come before the two fallbacks, and within them the archive still wins over the
    // folder.
    EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto("both.txt")), "from archive");
    LumivoxTest::WriteText(m_work / "here.txt", "working dir");
    EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto("here.txt")), "working dir");
    LumivoxTest::WriteText(AppFolder(".local/share") / "local.txt", "local");
    EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto("local.txt")), "local");
    // A miss still carries the path of the last place tried, unlike a plain resource miss, whose
    // path is empty. Test Valid, not the path, to learn whether the file was found.
    FileHandle none = FileSystem::OpenFileAuto("absent.txt");
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.GetPath(), AppFolder(".local/share") / "absent.txt");
}

TEST_F(FileSystemTest, AbsolutePathResolution)
{
    const SearchedResources& res = SharedResources();
    // Never created, so the loop also shows that an absolute path is returned without a check that
    // it exists.
    Path absolute = m_temp / "anything.txt";
    // Walks the enumeration by number, so it relies on the values being contiguous. A location
    // added after UserMusic is not covered until the upper bound moves.
    for (int type = Location::Resources; type <= Location::UserMusic; ++type)
        EXPECT_EQ(FileSystem::GetAbsolutePath(absolute, static_cast<Location::Type>(type)), absolute) << type;

    // Names found in the archive stay relative, as they have no place of their own on disk; names
    // found in a folder become full paths.
    EXPECT_EQ(FileSystem::GetAbsolutePath("both.txt", Location::Resources), Path("both.txt"));
    EXPECT_EQ(FileSystem::GetAbsolutePath("zdir", Location::Resources), Path("zdir"));
    EXPECT_EQ(FileSystem::GetAbsolutePath("pics", Location::Resources), res.first / "pics");
    EXPECT_EQ(FileSystem::GetAbsolutePath("secondOnly.txt", Location::Resources), res.second / "secondOnly.txt");
    EXPECT_TRUE(FileSystem::GetAbsolutePath("nowhere.txt", Location::Resources).empty());

    LumivoxTest::WriteText(m_work / "w.txt", "w");
    EXPECT_EQ(FileSystem::GetAbsolutePath("w.txt", Location::WorkingDir), m_work / "w.txt");
    // A missing name gives an empty path here, whereas the known folders return the path a file
    // would have even if it does not exist.
    EXPECT_TRUE(FileSystem::GetAbsolutePath("missing.txt", Location::WorkingDir).empty());

    EXPECT_TRUE(FileSystem::IsLocal("w.txt", Location::WorkingDir));
    EXPECT_TRUE(FileSystem::IsLocal("shared.txt"));
    EXPECT_FALSE(FileSystem::IsLocal("missing.txt", Location::WorkingDir));
}

TEST(WildCmp, MatchesWholeNamesCaseSensitively)
{
    struct Row {
        const char* name;
        const char* mask;
        bool match;
    };
    // A question mark takes exactly one character and a star takes none or more. For "abcabd"
    // against "*abd" the first try fails at "c", so the matcher has to go back and let the star
    // take "abc" before the rest fits.
    const Row rows[] = {
        {"image_01.tif", "image_??.tif", true},
        {"image_1.tif", "image_??.tif", false},
        {"a.png", "*.png", true},
        {"abc", "abc*", true},
        {"A.png", "a*", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abcd", false},
        {"", "*", true},
        {"", "", true},
        {"", "?", false},
        {"x", "", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"aXbXc.tif", "a*b*c.tif", true},
        {"abcabd", "*abd", true},
        {"abcab", "*abd", false},
        {"stack.tif.bak", "*.tif", false},
        {"a*b", "a*b", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FileSystem::WildCmp(row.name, row.mask), row.match) << row.name << " ~ " << row.mask;

    // Many stars against a long near-miss must not take exponential time.
    std::string name(200, 'a');
    auto start = std::chrono::steady_clock::now();
    // The name holds no "b", so the mask can only fail at its very end. A matcher that goes back
    // to every earlier star would try each way of sharing out the 200 letters.
    EXPECT_FALSE(FileSystem::WildCmp(name.c_str(), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(FileSystemTest, FileListFromWorkingDirArchiveAndSearchPath)
{
    LumivoxTest::WriteText(m_work / "stack" / "s_01.tif", "");
    LumivoxTest::WriteText(m_work / "stack" / "s_02.tif", "");
    LumivoxTest::WriteText(m_work / "stack" / "notes.txt", "");
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::GetFileList("stack/s_??.tif", names));
    // The order of a folder listing on disk is not fixed, so the names are sorted before
    // comparing. They come back without the "stack/" part of the mask.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"s_01.tif", "s_02.tif"}));

    // Not on disk: the archive's folder, files only, in name order; a second
    // call appends again.
    names.clear();
    ASSERT_TRUE(FileSystem::GetFileList("zdir/*.png", names));
    ASSERT_TRUE(FileSystem::GetFileList("zdir/*.png", names));
    // zdir/sub/d.png is absent although its name fits the mask, so the listing does not descend
    // into subfolders.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "a.png", "b.png"}));

    names.clear();
    // pics is neither in the working directory nor in the archive, so this one is answered by the
    // first resource folder.
    ASSERT_TRUE(FileSystem::GetFileList("pics/*.png", names));
    EXPECT_EQ(names, (std::vector<std::string>{"x.png"}));

    names.clear();
    EXPECT_FALSE(FileSystem::GetFileList("noSuchFolder/*", names));
    EXPECT_TRUE(names.empty());
}

TEST_F(FileSystemTest, FileListSortedByDate)
{
    // Created in the order c, a, b, with matching modification times for
    // file systems that keep no creation time.
    const char* order[] = {"c.dat", "a.dat", "b.dat"};
    // The three times lie three, two and one hours back, so they rise in creation order and none
    // is in the future.
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(3);
    int step = 0;
    for (const char* name : order) {
        LumivoxTest::WriteText(m_work / "dated" / name, name);
        fs::last_write_time(m_work / "dated" / name, base + std::chrono::hours(step++));
        // Keeps the creation times apart on file systems that do record them; files made in the
        // same instant could sort either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::GetFileList((m_work / "dated" / "*.dat").string(), names, true));
    // Oldest first. Sorting by name would give a, b, c, so the expected order cannot come about by
    // alphabet.
    EXPECT_EQ(names, (std::vector<std::string>{"c.dat", "a.dat", "b.dat"}));
}

TEST_F(FileSystemTest, CopyFilesAndFolders)
{
    // An archive entry is copied out.
    FileSystem::Copy("both.txt", Location::Resources, "copied.txt");
    EXPECT_EQ(ReadAll(FileSystem::OpenFile("copied.txt", IFile::FILE_READ, Location::WorkingDir)), "from archive");

    // A folder tree from a resource folder, into the working directory.
    FileSystem::Copy("tree", Location::Resources, "treeCopy");
    EXPECT_EQ(ReadAll(FileSystem::OpenFile("treeCopy/top.txt", IFile::FILE_READ, Location::WorkingDir)), "top");
    // The file one level further down proves that the copy is recursive. No target location was
    // given, so the tree lands in the working directory.
    EXPECT_EQ(ReadAll(FileSystem::OpenFile("treeCopy/inner/deep.txt", IFile::FILE_READ, Location::WorkingDir)), "deep");

    // Into a known folder: the tree lands in the application folder and no
    // stray folder appears in the working directory.
    FileSystem::Copy("treeCopy", Location::WorkingDir, "backup", Location::LocalAppData);
    EXPECT_TRUE(fs::is_regular_file(AppFolder(".local/share") / "backup" / "inner" / "deep.txt"));
    EXPECT_FALSE(fs::exists(m_work / "backup"));

    // Nothing to copy: nothing happens.
    FileSystem::Copy("nowhere.txt", Location::Resources, "never.txt");
    EXPECT_FALSE(fs::exists(m_work / "never.txt"));
    // A missing parent of a folder copy's target is the caller's error.
    EXPECT_THROW(FileSystem::Copy("tree", Location::Resources, "no/such/parent"), fs::filesystem_error);
}

TEST_F(FileSystemTest, DeleteRenameAndMkDir)
{
    const SearchedResources& res = SharedResources();
    // Deleting a resource does nothing and reports nothing, while Rename answers false. The file
    // has to survive anyway, because other tests read it from the shared set.
    FileSystem::Delete("shared.txt", Location::Resources);
    EXPECT_TRUE(fs::exists(res.first / "shared.txt"));
    EXPECT_FALSE(FileSystem::Rename("shared.txt", "moved.txt", Location::Resources));

    LumivoxTest::WriteText(m_work / "gone.txt", "x");
    LumivoxTest::WriteText(m_work / "tree" / "a" / "b.txt", "x");
    FileSystem::Delete("gone.txt", Location::WorkingDir);
    // A folder goes together with its contents. The resources hold a "tree" as well, but the
    // location argument confines the call to the working directory.
    FileSystem::Delete("tree", Location::WorkingDir);
    EXPECT_FALSE(fs::exists(m_work / "gone.txt"));
    EXPECT_FALSE(fs::exists(m_work / "tree"));
    // Deleting a name that does not exist must pass quietly, without an exception.
    FileSystem::Delete("neverThere.txt", Location::WorkingDir);

    // The handle is a temporary that dies at the end of this statement, so it is gone before the
    // file is renamed.
    FileSystem::OpenFile("old.txt", IFile::FILE_WRITE, Location::RoamingAppData).WriteString("v");
    EXPECT_TRUE(FileSystem::Rename("old.txt", "new.txt", Location::RoamingAppData));
    EXPECT_TRUE(FileSystem::IsFile("new.txt", Location::RoamingAppData));
    EXPECT_FALSE(FileSystem::IsFile("old.txt", Location::RoamingAppData));
    // The source was moved away above, so renaming it again reports false instead of throwing.
    EXPECT_FALSE(FileSystem::Rename("old.txt", "other.txt", Location::RoamingAppData));
    FileSystem::Delete("new.txt", Location::RoamingAppData);
    EXPECT_FALSE(FileSystem::IsFile("new.txt", Location::RoamingAppData));

    LumivoxTest::WriteText(m_work / "w1.txt", "w");
    EXPECT_TRUE(FileSystem::Rename("w1.txt", "w2.txt", Location::WorkingDir));
    EXPECT_TRUE(fs::is_regular_file(m_work / "w2.txt"));

    EXPECT_TRUE(FileSystem::MkDir("made"));
    // False means that the folder is already there. A missing parent throws instead, since MkDir
    // makes one level only, unlike opening a file for writing in a known folder.
    EXPECT_FALSE(FileSystem::MkDir("made"));
    EXPECT_TRUE(fs::is_directory(m_work / "made"));
    EXPECT_THROW(FileSystem::MkDir("missing/parent/child"), fs::filesystem_error);
}

TEST_F(FileSystemTest, TimesComeFromTheArchiveOrTheFile)
{
    const SearchedResources& res = SharedResources();
    struct stat archiveStatus {};
    ASSERT_EQ(stat((res.folder / "data.zip").c_str(), &archiveStatus), 0);
    // Three different start values, so an output that was never written cannot pass the equality
    // checks below.
    time_t a = 1, b = 2, c = 3;
    // For an archive entry all three times are the modification time of the zip file itself, not
    // something read from the entry.
    FileSystem::GetTimes("zipOnly.txt", a, b, c);
    EXPECT_EQ(a, archiveStatus.st_mtime);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);

    LumivoxTest::WriteText(m_work / "t.txt", "t");
    // Two days back, so the expected time cannot be confused with the moment the file was written.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(m_work / "t.txt", when);
    struct stat fileStatus {};
    ASSERT_EQ(stat("t.txt", &fileStatus), 0);
    FileSystem::GetTimes("t.txt", a, b, c);
    EXPECT_EQ(a, fileStatus.st_mtime);

    // A name found nowhere leaves the outputs untouched, so callers must set them beforehand if
    // they want a default.
    a = 7, b = 8, c = 9;
    FileSystem::GetTimes("nowhere.txt", a, b, c);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, 9);
}

TEST_F(FileSystemTest, StreamAdapterReadsThroughTheFileSystem)
{
    std::FILE* stream = FileSystem::HandleStreamOpen("both.txt", "rb");
    ASSERT_NE(stream, nullptr);
    char buffer[32] = {};
    // The return value counts bytes, not items: two items of two bytes give 4, where fread would
    // give 2.
    EXPECT_EQ(FileSystem::HandleStreamRead(buffer, 2, 2, stream), 4u);
    EXPECT_EQ(std::string(buffer, 4), "from");
    // The text "from archive" has 12 bytes, so seven back from the end is offset 5, the start of
    // "archive".
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, -7, SEEK_END), 0);
    EXPECT_EQ(FileSystem::HandleStreamRead(buffer, 1, 7, stream), 7u);
    EXPECT_EQ(std::string(buffer, 7), "archive");
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, 5, SEEK_SET), 0);
    // Moves from 5 back to 2, so the next three bytes are "om ".
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, -3, SEEK_CUR), 0);
    EXPECT_EQ(FileSystem::HandleStreamRead(buffer, 1, 3, stream), 3u);
    EXPECT_EQ(std::string(buffer, 3), "om ");
    // 7 is none of the SEEK constants, and an unknown origin is refused with 1.
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, 0, 7), 1);
    // The position is 5 here, so going back 100 would land before the start; that is refused as
    // well.
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, -100, SEEK_CUR), 1);
    // Reading past the end gives the bytes that are there.
    EXPECT_EQ(FileSystem::HandleStreamSeek(stream, -2, SEEK_END), 0);
    // One item of four bytes is asked for with two left. The result is 2, the bytes delivered,
    // where fread would report no complete item.
    EXPECT_EQ(FileSystem::HandleStreamRead(buffer, 4, 1, stream), 2u);
    EXPECT_EQ(FileSystem::HandleStreamClose(stream), 0);

    EXPECT_EQ(FileSystem::HandleStreamOpen("nowhere.txt", "rb"), nullptr);

    // "w" writes in the working directory.
    std::FILE* created = FileSystem::HandleStreamOpen("made.bin", "w");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(FileSystem::HandleStreamClose(created), 0);
    EXPECT_TRUE(fs::is_regular_file(m_work / "made.bin"));

    // A stream of the C library itself goes to fclose.
    std::FILE* plain = std::fopen("plain.txt", "w");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(FileSystem::HandleStreamClose(plain), 0);
}

// Objects of static lifetime (the text engine's font faces) close their
// streams from their destructors at exit, after every function-local static
// created later than them is gone.
TEST(StreamAdapterAtExit, AStaticObjectClosesItsStreamAfterMain)
{
    // This style starts the test program afresh for the child. A plain fork would inherit statics
    // that earlier tests had already constructed, and closer would no longer be older than them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct LateCloser {
                std::FILE* stream = nullptr;
                ~LateCloser()
                {
                    // The exit status is already chosen when this destructor runs, so _Exit is
                    // used to replace it. The child ends with 0 when all went well, 3 when closing
                    // failed and 4 when opening failed.
                    if (FileSystem::HandleStreamClose(stream) != 0)
                        std::_Exit(3);
                }
            };
            static LateCloser closer; // constructed before the first stream opens
            const fs::path file = fs::temp_directory_path() / ("lumivox-late-close-" + std::to_string(getpid()));
            std::ofstream(file) << "x";
            closer.stream = FileSystem::HandleStreamOpen(file.string().c_str(), "rb");
            fs::remove(file);
            std::exit(closer.stream ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSystemTest, SmallHelpers)
{
    EXPECT_EQ(FileSystem::GetNativePathString(Path("/a/b/c.obj")), "/a/b/c.obj");
    EXPECT_EQ(FileSystem::GetNativeParentPathString(Path("/a/b/c.obj")), "/a/b/");
    // A name without a folder gives "./" and not an empty string, so a file name can be appended
    // to the result in either case.
    EXPECT_EQ(FileSystem::GetNativeParentPathString(Path("c.obj")), "./");
    // The bytes C3 A9 are one accented letter in UTF-8; they have to come through unchanged, and
    // the final zero ends the text.
    const uint8_t utf8[] = {'d', 0xC3, 0xA9, '.', 't', 'x', 't', 0};
    EXPECT_EQ(FileSystem::GetPathFromBytes(utf8).string(), "d\xC3\xA9.txt");
    EXPECT_TRUE(FileSystem::GetPathFromBytes(nullptr).empty());
    EXPECT_TRUE(std::regex_match(FileSystem::GenDateTimeSecStr(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")));
}

TEST_F(FileSystemTest, DumpSystemPathsLogsTheRoots)
{
    // Has to exist before the call below, as it collects only what is logged during its lifetime.
    LumivoxTest::LogCapture logged;
    FileSystem::DumpSystemPaths();
    const std::string rule(74, '-');
    // The whole text is compared, so the order of the lines counts and a root added to the dump
    // needs a line here. Documents and UserMusic are not part of it.
    std::string expected = "I: " + rule + "\n";
    expected += "I: RoamingAppData: " + (m_home / ".config").string() + "\n";
    expected += "I: LocalAppData: " + (m_home / ".local/share").string() + "\n";
    expected += "I: UserPictures: " + (m_home / "Pictures").string() + "\n";
    expected += "I: UserVideos: " + (m_home / "Videos").string() + "\n";
    expected += "I: ProgramData: " + (m_home / "var/lib").string() + "\n";
    expected += "I: ProgramFiles: " + (m_home / "opt").string() + "\n";
    expected += "I: Temp: " + (m_home / "tmp").string() + "\n";
    expected += "I: " + rule + "\n";
    EXPECT_EQ(logged.Text(), expected);
}

TEST_F(FileSystemTest, GrantAllUsersKeepsTheFilePermissions)
{
    LumivoxTest::WriteText(m_work / "private.txt", "secret");
    // Owner-only access is the start value, so any permission given to group or others would show
    // up below.
    ASSERT_EQ(chmod("private.txt", 0600), 0);
    LumivoxTest::LogCapture logged;
    FileSystem::GrantAllUsersFilePermission(m_work / "private.txt");
    struct stat status {};
    ASSERT_EQ(stat("private.txt", &status), 0);
    // st_mode also holds the file type; the mask keeps just the permission bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged.Text().empty());
}

} // namespace
