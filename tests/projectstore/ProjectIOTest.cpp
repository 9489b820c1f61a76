/*
 * Checks the ProjectIO functions that resolve paths, recognise project files, convert types, probe
 * locks, and open and create projects, using real files in temporary folders. Many tests write a
 * small project, let its handle go so that the working database is packed into the .vxm archive,
 * and then reopen it to see what was restored. The lifetime of a handle is therefore part of the
 * steps, and inner blocks often exist just to close one. A ForeignLock on a database's LOCK file
 * plays the part of another process. Log and assert captures have to exist before the call whose
 * output they check.
 */
#include "ProjectTestSupport.h"

#include "projectstore/BlockFileTestSupport.h"
#include "projectstore/ProjectIO.h"

#include "support/LogCapture.h"
#include "support/ScopedCurrentDirectory.h"
#include "support/TempDir.h"

#include "foundation/DiskFile.h"
#include "foundation/MemoryFile.h"
#include "foundation/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using LumivoxTest::ForeignLock;
using LumivoxTest::ProjectFixture;

namespace {

// Creates the missing parent folders first, so a case can name a nested file such as
// d/sub.vxg/keep and get the folder d/sub.vxg with it.
void Touch(const SB::Path& path, const std::string& bytes = "")
{
    fs::create_directories(path.parent_path());
    LumivoxTest::WriteAll(path, bytes);
}

// --- Recognising paths ---------------------------------------------------------

struct ResolveCase {
    // Shown in listings by PrintTo and also turned into the name of the test, so labels must still
    // differ once their punctuation has become underscores.
    const char* label;
    std::vector<const char*> files; // created inside the temporary folder
    const char* asked;              // the path given, relative to the temporary folder
    // When false, the test stops after checking the return value, and the three expected fields
    // below are not compared.
    bool resolved;
    const char* folder; // expected folder, relative to the temporary folder
    const char* name;
    bool isImaris;
};

// Together the rows fix the order of choice inside a folder. A file named after the folder wins,
// even an Imaris file over a block file of another name. Otherwise a single block file is taken,
// also when an Imaris file lies beside it, and then a single Imaris file. Two block files with
// neither named after the folder are ambiguous and refused. A path that itself ends in a known
// extension is accepted without the file existing. The row with the trailing separator expects it
// to be kept in the folder, because paths compare by their parts and "brain/" differs from
// "brain".
const ResolveCase kResolveCases[] = {
    {"block file that does not exist", {}, "brain/brain.vxg", true, "brain", "brain", false},
    {"Imaris file by extension", {}, "data/x.ims", true, "data", "x", true},
    {"folder with a block file named after it", {"brain/brain.vxg", "brain/other.vxg"}, "brain", true, "brain",
     "brain", false},
    {"folder with a trailing separator", {"brain/brain.vxg"}, "brain/", true, "brain/", "brain", false},
    {"folder with an Imaris file named after it", {"brain/brain.ims", "brain/z.vxg"}, "brain", true, "brain",
     "brain", true},
    {"two block files, none named after the folder", {"d/a.vxg", "d/b.vxg"}, "d", false, "", "", false},
    {"one block file and one Imaris file", {"d/x.vxg", "d/y.ims"}, "d", true, "d", "x", false},
    {"only one Imaris file", {"d/c.ims", "d/notes.txt"}, "d", true, "d", "c", true},
    {"empty folder", {"d/readme.txt"}, "d", false, "", "", false},
    {"capital extension is not recognised", {"d/A.VXG"}, "d/A.VXG", false, "", "", false},
    {"a folder named like a block file does not count as a file", {"d/sub.vxg/keep"}, "d", false, "", "", false},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << c.label;
}

class ResolveProjectPathTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveProjectPathTest, DecidesFolderNameAndKind)
{
    const ResolveCase& c = GetParam();
    LumivoxTest::TempDir dir;
    for (const char* file : c.files)
        Touch(dir / file);

    SB::Path folder;
    std::string name;
    // Starts as true so that the cases expecting false prove that the function writes the value.
    bool isImaris = true;
    ASSERT_EQ(ProjectIO::ResolveProjectPath(dir / c.asked, folder, name, isImaris), c.resolved);
    if (!c.resolved)
        return;
    EXPECT_EQ(folder, dir / c.folder);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(isImaris, c.isImaris);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so other characters
// are replaced: "empty folder" becomes "empty_folder". The cast to unsigned char is needed because
// isalnum is undefined for negative values.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveProjectPathTest, ::testing::ValuesIn(kResolveCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& info) {
                             std::string name = info.param.label;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// An absolute path to a missing block file is accepted, as the first row of the table shows, but a
// relative one has to exist. The current directory is changed for this test, and restoring it is
// left to the scoped object.
TEST(ResolveProjectPath, RelativePathsMustExist)
{
    LumivoxTest::TempDir dir;
    Touch(dir / "p" / "p.vxg");
    LumivoxTest::ScopedCurrentDirectory inDir(dir.Path());

    SB::Path folder;
    std::string name;
    bool isImaris = false;
    EXPECT_FALSE(ProjectIO::ResolveProjectPath("missing/missing.vxg", folder, name, isImaris));
    EXPECT_TRUE(ProjectIO::ResolveProjectPath("p", folder, name, isImaris));
    // The relative "p" comes back as a full path under the current directory, so the result stays
    // usable after the directory changes.
    EXPECT_EQ(folder, dir.Path() / "p");
    EXPECT_EQ(name, "p");
}

TEST(IsAProjectFile, AcceptsMagicOrAnyImarisFile)
{
    LumivoxTest::TempDir dir;
    // The length is passed explicitly because the header contains zero bytes; without it the
    // string would end after the fifth byte.
    Touch(dir / "good" / "good.vxg", std::string("vxpj\x02\0\0\0", 8));
    Touch(dir / "bad" / "bad.vxg", "nope");
    Touch(dir / "rescued" / "rescued.vxg", "nope");
    Touch(dir / "rescued" / "rescued.ims", "anything");
    // An empty .ims file is enough, since an Imaris file is accepted without looking at its
    // content.
    Touch(dir / "imaris" / "scan.ims", "");

    bool isImaris = true;
    EXPECT_TRUE(ProjectIO::IsAProjectFile(dir / "good", &isImaris));
    EXPECT_FALSE(isImaris);
    // The second argument may be left out when the caller does not need the kind.
    EXPECT_TRUE(ProjectIO::IsAProjectFile(dir / "good" / "good.vxg"));
    EXPECT_FALSE(ProjectIO::IsAProjectFile(dir / "bad" / "bad.vxg"));
    // Resolved as native, accepted through the Imaris file beside it.
    isImaris = true;
    EXPECT_TRUE(ProjectIO::IsAProjectFile(dir / "rescued" / "rescued.vxg", &isImaris));
    EXPECT_FALSE(isImaris);
    EXPECT_TRUE(ProjectIO::IsAProjectFile(dir / "imaris" / "scan.ims", &isImaris));
    EXPECT_TRUE(isImaris);
    EXPECT_FALSE(ProjectIO::IsAProjectFile(dir / "missing" / "missing.vxg"));
}

// --- Types -----------------------------------------------------------------------

TEST(ProjectTypes, ConvertBothWaysForEveryType)
{
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::HALF_FLOAT, ProjectIO::TwoChannels), Raster::RGHF);
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::FLOAT, ProjectIO::TwoChannels), Raster::RGF);
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT16, ProjectIO::ThreeChannels), Raster::RGB16);
    // Values outside the enumerations must give INVALID_TYPE. Both sides are tried: an unknown
    // channel count with a good data type, then an unknown data type with a good channel count.
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, static_cast<ProjectIO::Channels>(5)),
              Raster::INVALID_TYPE);
    EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(static_cast<ProjectIO::DataType>(5), ProjectIO::SingleChannel),
              Raster::INVALID_TYPE);

    // Goes through the raster types 0 to 19 by number, splits each into data type and channels and
    // joins them again. The joined value must equal the starting number, so no two raster types
    // may share a pair. A new raster type needs this bound and the value 20 below moved.
    for (int raw = 0; raw < 20; ++raw) {
        ProjectIO::DataType type{};
        ProjectIO::Channels channels{};
        ProjectIO::RasterTypeToDataTypeAndChannel(static_cast<Raster::DataType>(raw), type, channels);
        EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(type, channels), raw) << raw;
        EXPECT_EQ(static_cast<uint32_t>(channels), Raster::GetChannelCount(static_cast<Raster::DataType>(raw)));
    }
    ProjectIO::DataType type{};
    ProjectIO::Channels channels{};
    ProjectIO::RasterTypeToDataTypeAndChannel(static_cast<Raster::DataType>(20), type, channels);
    // For a raster type that is not known, both outputs are set to -1 rather than left at their
    // initial values.
    EXPECT_EQ(static_cast<int>(type), -1);
    EXPECT_EQ(static_cast<int>(channels), -1);

    EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::UINT8), "8-Bit");
    EXPECT_EQ(ProjectIO::GetDataTypeAsString(ProjectIO::HALF_FLOAT), "Half-Float");
    EXPECT_EQ(ProjectIO::GetDataTypeAsString(static_cast<ProjectIO::DataType>(9)), "");
}

// --- Lock probe --------------------------------------------------------------------

class WasProjectFileOpenedTest : public ProjectFixture {};

// The probe has to tell a held lock from a mere LOCK file. The steps go from no database folder,
// to a lock file that nobody holds, to one held from outside, and back to free; only the held
// state may report true.
TEST_F(WasProjectFileOpenedTest, SeesAnotherProcessHoldingTheDatabaseBesideTheFiles)
{
    const SB::Path project = m_dir / "brain" / "brain.vxg";
    Touch(project, "vxpj");
    const SB::Path lockFile = m_dir / "brain" / ".brain_meta" / "LOCK";
    EXPECT_FALSE(ProjectIO::WasProjectFileOpened(project)); // no database folder at all
    Touch(lockFile);
    EXPECT_FALSE(ProjectIO::WasProjectFileOpened(project)); // nobody holds it

    ForeignLock foreign(lockFile);
    // Without a lock really taken the checks below would say nothing about the probe, so the test
    // stops here if it failed.
    ASSERT_TRUE(foreign.Locked());
    EXPECT_TRUE(ProjectIO::WasProjectFileOpened(project));
    // The folder must give the same answer as the block file, as both resolve to the same project
    // name and database folder.
    EXPECT_TRUE(ProjectIO::WasProjectFileOpened(m_dir / "brain"));
    foreign.Release();
    EXPECT_FALSE(ProjectIO::WasProjectFileOpened(project));
}

// The small project keeps its working database open under the local application data, not beside
// its files. The probe looks beside the files, so it must report false although a database called
// brain is in use.
TEST_F(WasProjectFileOpenedTest, IgnoresTheWorkingDatabaseInTheLocalApplicationData)
{
    ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    ASSERT_TRUE(project.GetDBAccessor().IsOpen());
    EXPECT_FALSE(ProjectIO::WasProjectFileOpened(m_dir / "brain"));
}

// On POSIX systems, closing any descriptor of a file drops the record locks the process holds on
// it. A probe that opened and closed the LOCK file of its own process's database would thus
// silently release it, so the lock is checked from a child process before and after the probe.
TEST_F(WasProjectFileOpenedTest, ProbingThisProcessesOwnDatabaseKeepsItsLock)
{
    // A project whose folder is the application folder itself has its
    // database folder beside its files.
    const std::string name = SB::FileSystem::ApplicationFolder;
    // The project goes into the parent of the application folder under that folder's own name, so
    // its files land in AppData() itself. Its working folder, which is also made there, is then
    // the folder the probe looks at.
    ProjectIO::Project project = LumivoxTest::WriteSmallProject(AppData().parent_path(), name);
    const SB::Path databaseFolder = project.GetImplementation()->GetDatabaseFolder();
    ASSERT_EQ(databaseFolder, AppData() / ("." + name + "_meta"));
    ASSERT_TRUE(project.GetDBAccessor().IsOpen());
    project = ProjectIO::Project(); // closed: the database is packed and the folder gone
    ASSERT_FALSE(fs::exists(databaseFolder));

    ProjectIO::Project opened = ProjectIO::OpenProject(AppData());
    ASSERT_TRUE(opened.GetDBAccessor().IsOpen());
    ASSERT_TRUE(LumivoxTest::LockVisibleFromChild(databaseFolder / "LOCK"));
    // A lock held by this process does not count as the project being opened elsewhere.
    EXPECT_FALSE(ProjectIO::WasProjectFileOpened(AppData()));
    EXPECT_TRUE(LumivoxTest::LockVisibleFromChild(databaseFolder / "LOCK"));
}

// --- Opening ---------------------------------------------------------------------------

class OpenProjectTest : public ProjectFixture {};

// Openings are matched by the path as given. The same block file path twice yields one
// implementation, so a unit set through one handle is seen through the other, while naming the
// folder instead yields a separate one.
TEST_F(OpenProjectTest, SamePathSharesOneImplementationOtherSpellingsDoNot)
{
    LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    const SB::Path path = m_dir / "brain" / "brain.vxg";

    // Started after the small project is written, so that the count below covers just the two
    // openings.
    LumivoxTest::LogCapture log;
    ProjectIO::Project first = ProjectIO::OpenProject(path);
    ProjectIO::Project second = ProjectIO::OpenProject(path);
    ASSERT_EQ(first.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(first.GetImplementation(), second.GetImplementation());
    first.SetVoxelUnit("nm");
    EXPECT_EQ(second.GetVoxelUnit(), "nm");
    auto pieces = log.Pieces();
    // Counts the log pieces that begin with the probe's name; a piece holding it further inside
    // does not count.
    EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(),
                            [](const std::string& p) { return p.find("WasProjectFileOpened: ") == 0; }),
              3); // two for the first opening, one for the second

    ProjectIO::Project other = ProjectIO::OpenProject(m_dir / "brain");
    EXPECT_NE(other.GetImplementation(), first.GetImplementation());
    // The first project is still open on its working database, so the second implementation must
    // be given another folder.
    EXPECT_NE(other.GetImplementation()->GetDatabaseFolder(), first.GetImplementation()->GetDatabaseFolder());
}

// The first handle is the last owner, so when the block ends the project is gone and the later
// opening cannot reuse it. The note must then come back through the archive written on closing.
TEST_F(OpenProjectTest, ExpiredRegistryEntryOpensAFreshProject)
{
    LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    const SB::Path path = m_dir / "brain";
    {
        ProjectIO::Project first = ProjectIO::OpenProject(path);
        first.GetDBAccessor().PutSerializedString("note", "kept");
    }
    ProjectIO::Project again = ProjectIO::OpenProject(path);
    EXPECT_EQ(again.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(again.GetDBAccessor().GetString("note"), "kept");
}

// Close empties the handle it is called on, but the second handle still owns the implementation.
// The path therefore still leads to that object, and a third opening joins it instead of making a
// new one.
TEST_F(OpenProjectTest, ClosedHandleLeavesTheSharedProjectTerminatedButAlive)
{
    LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    const SB::Path path = m_dir / "brain";
    ProjectIO::Project first = ProjectIO::OpenProject(path);
    ProjectIO::Project second = ProjectIO::OpenProject(path);
    first.Close();
    EXPECT_EQ(first.GetImplementation(), nullptr);
    ProjectIO::Project third = ProjectIO::OpenProject(path);
    EXPECT_EQ(third.GetImplementation(), second.GetImplementation());
}

TEST_F(OpenProjectTest, RestoresTheDatabaseFromTheArchiveAndKeepsABackup)
{
    {
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        project.GetDBAccessor().PutSerializedString("note", "from the archive");
    }
    const SB::Path archive = m_dir / "brain" / "brain.vxm";
    const SB::Path backup = m_dir / "brain" / "brain.bak";
    ASSERT_TRUE(fs::exists(archive));
    // Closing writes the archive alone; the backup is first made when an archive is restored on
    // opening.
    ASSERT_FALSE(fs::exists(backup));

    {
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "from the archive");
        // Compared while the project is still open, before closing it can write a new archive.
        EXPECT_EQ(LumivoxTest::ReadAll(backup), LumivoxTest::ReadAll(archive));
    }

    // A damaged archive is not copied over the good backup, which is used instead.
    const std::vector<uint8_t> goodBackup = LumivoxTest::ReadAll(backup);
    // Simulates damage to the archive while the backup from the previous opening is still good.
    // The next opening must fall back to the backup and leave its bytes as they are; copying first
    // and checking later would destroy the last good copy.
    LumivoxTest::WriteAll(archive, "this is not a zip archive");
    {
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "from the archive");
        EXPECT_EQ(LumivoxTest::ReadAll(backup), goodBackup);
    }
}

TEST_F(OpenProjectTest, AnArchiveEntryStatingMoreThanItsBytesIsRefusedBeforeAnythingIsUnpacked)
{
    {
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        project.GetDBAccessor().PutSerializedString("note", "from the archive");
    }
    const SB::Path archive = m_dir / "brain" / "brain.vxm";
    // The returned handle is a temporary that is gone at the end of the statement, so the project
    // is closed again before its files are read and replaced.
    ProjectIO::OpenProject(m_dir / "brain"); // restores, and keeps the archive as the backup
    const std::vector<uint8_t> goodBackup = LumivoxTest::ReadAll(m_dir / "brain" / "brain.bak");

    // A deflated entry of a few bytes stating 8 GiB in its zip64 block.
    {
        // The file and the writer sit in their own block so that both are finished before the
        // archive is read back and patched.
        SB::FileHandle file(new SB::DiskFile(archive, SB::IFile::FILE_WRITE), archive);
        SB::ZipWriter writer(file);
        writer.AddFile("CURRENT", SB::FileHandle(new SB::MemoryFile("MANIFEST-000001\n", 16), "CURRENT"), 8);
    }
    {
        std::vector<uint8_t> bytes = LumivoxTest::ReadAll(archive);
        const uint64_t stated = uint64_t(8) << 30;
        // Overwrites the uncompressed size in the entry's zip64 block. A local file header has 30
        // fixed bytes, then the 7 characters of "CURRENT", then 4 bytes for the id and length of
        // the extra block, so the size starts at byte 41. 8 << 30 is 8589934592, the number the
        // log message must quote. The copy uses the machine's byte order, which has to be
        // little-endian to match the format.
        std::memcpy(&bytes[30 + 7 + 4], &stated, 8);
        LumivoxTest::WriteAll(archive, std::string(bytes.begin(), bytes.end()));
    }
    LumivoxTest::LogCapture log;
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
    EXPECT_TRUE(log.Contains("Zip file " + archive.string() + ": CURRENT states 8589934592 bytes, more than its"))
        << log.Text();
    // The refusal must cover the whole archive, not just skip the bad entry, or a partly unpacked
    // database could be opened.
    EXPECT_TRUE(log.Contains("Zip file " + archive.string() + ": nothing is unpacked into"));
    // The backup stands in, untouched.
    ASSERT_TRUE(project.GetDBAccessor().IsOpen());
    EXPECT_EQ(project.GetDBAccessor().GetString("note"), "from the archive");
    EXPECT_EQ(LumivoxTest::ReadAll(m_dir / "brain" / "brain.bak"), goodBackup);
}

TEST_F(OpenProjectTest, WithoutArchiveOrBackupStartsAnEmptyDatabase)
{
    LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    // The project was written but never reopened, so there is no backup either, and removing the
    // archive leaves nothing to restore.
    fs::remove(m_dir / "brain" / "brain.vxm");
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
    ASSERT_TRUE(project.GetDBAccessor().IsOpen());
    // A fresh database is not quite bare: it has the experiment "default" as the current one,
    // along with its directory.
    EXPECT_EQ(project.GetCurrentExperiment(), "default");
    EXPECT_TRUE(project.GetDBAccessor().DirectoryExists("default"));
}

// The path ends in .vxg and therefore resolves even though nothing is there, so opening gets past
// the path check and has to fail later. A working folder left over from that attempt would take
// the name from a real project created afterwards.
TEST_F(OpenProjectTest, UnreadableProjectLeavesNoWorkingDatabaseBehind)
{
    LumivoxTest::AssertCapture asserts;
    {
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "ghost" / "ghost.vxg");
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
        EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    }
    // Checked after the block, once the handle of the failed opening is gone.
    EXPECT_FALSE(fs::exists(AppData() / ".ghost_meta"));

    // A later, real project of that name still finds its own annotations.
    {
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "ghost");
        project.GetDBAccessor().PutSerializedString("note", "mine");
    }
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "ghost");
    EXPECT_EQ(project.GetDBAccessor().GetString("note"), "mine");
}

TEST_F(OpenProjectTest, PathThatNamesNoProjectGivesAnInvalidHandle)
{
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "nothing-here");
    // Even a failed opening returns a handle with an implementation behind it, so callers can ask
    // for the status without testing for null first.
    ASSERT_NE(project.GetImplementation(), nullptr);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
}

// The project itself still opens as valid, since its blocks do not depend on the database, but its
// database stays closed. Callers therefore have to check IsOpen separately from the status.
TEST_F(OpenProjectTest, DatabaseHeldByAnotherProcessIsNotOverwritten)
{
    {
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        project.GetDBAccessor().PutSerializedString("note", "archived");
    }
    // Another process has a project of the same name open.
    const SB::Path foreignFolder = AppData() / ".brain_meta";
    fs::create_directories(foreignFolder);
    Touch(foreignFolder / "CURRENT", "the other process's database");
    ForeignLock foreign(foreignFolder / "LOCK");
    ASSERT_TRUE(foreign.Locked());

    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    const std::vector<uint8_t> current = LumivoxTest::ReadAll(foreignFolder / "CURRENT");
    EXPECT_EQ(std::string(current.begin(), current.end()), "the other process's database");
    // Just CURRENT and LOCK may be there; a third entry would mean that the archive had been
    // unpacked into the other process's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(foreignFolder), fs::directory_iterator()), 2);
}

// The status form says why a project did not open: nothing there, no
// project there, a block file written by a newer version, a damaged one, an
// unfinished one; the project and the log are those of the plain form.
TEST_F(OpenProjectTest, TheStatusSaysWhyAProjectDidNotOpen)
{
    using Code = SB::Status::Code;
    // Returns the path of the block file. The project handle is dropped within the first
    // statement, so the file is closed by the time it is patched.
    const auto writeProject = [&](const std::string& name) {
        LumivoxTest::WriteSmallProject(m_dir.Path(), name);
        return m_dir / name / (name + ".vxg");
    };
    // Replaces four bytes in place, in the machine's byte order. There is no bounds check, so the
    // file must be at least at + 4 bytes long.
    const auto patch = [](const SB::Path& file, size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = LumivoxTest::ReadAll(file);
        std::memcpy(bytes.data() + at, &value, sizeof(value));
        LumivoxTest::WriteAll(file, std::string(bytes.begin(), bytes.end()));
    };
    writeProject("fine");
    // The header is four bytes of magic followed by the version, so offset 4 turns version 2 into
    // 3, while offset 0 in the next line spoils the magic.
    patch(writeProject("newer"), 4, 3);
    patch(writeProject("other"), 0, 0x12345678);
    {
        const SB::Path file = writeProject("cut");
        std::vector<uint8_t> bytes = LumivoxTest::ReadAll(file);
        // Drops the last four bytes, the end marker that a finished block file carries. The file
        // still begins correctly, which is why the project status is an interrupted conversion and
        // not an invalid project.
        bytes.resize(bytes.size() - 4);
        LumivoxTest::WriteAll(file, std::string(bytes.begin(), bytes.end()));
    }
    fs::create_directories(m_dir / "empty");

    struct Row {
        SB::Path path;
        Code code;
        std::string message;
        ProjectIO::ProjectStatus projectStatus;
    };
    const std::string newer = (m_dir / "newer" / "newer.vxg").string();
    // Each message is the expected beginning of the status text, not all of it, so a row may stop
    // before details that follow. "nothing-here" and "ghost" reach NotFound in different ways: the
    // first path does not resolve to a project, the second resolves by its extension but has no
    // file.
    const Row rows[] = {
        {m_dir / "fine", Code::Ok, "", ProjectIO::PS_VALID},
        {m_dir / "nothing-here", Code::NotFound, "project not found: " + (m_dir / "nothing-here").string(),
         ProjectIO::PS_INVALID},
        {m_dir / "ghost" / "ghost.vxg", Code::NotFound,
         "project not found: " + (m_dir / "ghost" / "ghost.vxg").string(), ProjectIO::PS_INVALID},
        {m_dir / "empty", Code::Unsupported, (m_dir / "empty").string() + " is not a Lumivox project",
         ProjectIO::PS_INVALID},
        {m_dir / "newer", Code::Unsupported, newer + ": block file version 3 is newer than 2", ProjectIO::PS_INVALID},
        {m_dir / "other", Code::Invalid, (m_dir / "other" / "other.vxg").string() + ": not a project block file",
         ProjectIO::PS_INVALID},
        {m_dir / "cut", Code::Invalid, (m_dir / "cut" / "cut.vxg").string() + ": the block file does not end with",
         ProjectIO::PS_CONVERSION_WAS_INTERRUPTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        LumivoxTest::LogCapture log;
        LumivoxTest::AssertCapture asserts;
        // Starts as a failure so that the row expecting Ok proves that the call sets the status.
        SB::Status status = SB::Status::Failed("not set");
        ProjectIO::Project project = ProjectIO::OpenProject(row.path, ProjectIO::OpenMode::ReadOnly, status);
        EXPECT_EQ(status.GetCode(), row.code) << status.GetMessage();
        // rfind with position 0 can match at the very start only, so this is a test for a prefix.
        EXPECT_EQ(status.GetMessage().rfind(row.message, 0), 0u) << status.GetMessage();
        // The text must stay on one line.
        EXPECT_EQ(status.GetMessage().find('\n'), std::string::npos) << status.GetMessage();
        EXPECT_EQ(project.GetStatus(), row.projectStatus);
        if (row.code == Code::Unsupported && row.path == m_dir / "newer") {
            EXPECT_TRUE(log.Contains(status.GetMessage() + ".")) << log.Text();
        }
    }
}

// --- Creating ----------------------------------------------------------------------------

class CreateProjectTest : public ProjectFixture {};

// Both leftovers have to go: the old project folder, and a working database of the same name that
// nobody holds. If the stale database survived, the new project would start with foreign
// annotations.
TEST_F(CreateProjectTest, ReplacesAnOldProjectAndItsStaleWorkingDatabase)
{
    Touch(m_dir / "brain" / "old-file.txt", "old");
    const SB::Path stale = AppData() / ".brain_meta";
    Touch(stale / "stale.txt", "stale");

    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "brain");
    EXPECT_FALSE(fs::exists(m_dir / "brain" / "old-file.txt"));
    EXPECT_TRUE(fs::exists(m_dir / "brain" / "brain.vxg"));
    // Creating makes the block file but writes nothing to it; the status stays PS_INVALID because
    // Init has not been called yet.
    EXPECT_EQ(fs::file_size(m_dir / "brain" / "brain.vxg"), 0u);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_EQ(project.GetImplementation()->GetDatabaseFolder(), stale);
    // The same folder path is used again, so the missing file shows that it was emptied and not
    // merely avoided.
    EXPECT_FALSE(fs::exists(stale / "stale.txt"));
    EXPECT_TRUE(project.GetDBAccessor().IsOpen());
}

// Another process working in the database folder of that name: creating
// would delete its annotations, so nothing is touched and the failure is
// logged, never asserted.
TEST_F(CreateProjectTest, LeavesEverythingAloneWhenAnotherProcessHoldsTheDatabase)
{
    Touch(m_dir / "brain" / "old-file.txt", "old");
    const SB::Path foreignFolder = AppData() / ".brain_meta";
    Touch(foreignFolder / "CURRENT", "the other process's database");
    ForeignLock foreign(foreignFolder / "LOCK");
    ASSERT_TRUE(foreign.Locked());

    LumivoxTest::AssertCapture asserts;
    LumivoxTest::LogCapture log;
    ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), "brain");
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_TRUE(log.Contains("E: CreateProject: can not create " + (m_dir / "brain").string() +
                             ": the database folder " + foreignFolder.string() + " is in use by another process"))
        << log.Text();
    // The returned handle is not bound to a project: it has no block file path and no open
    // database.
    EXPECT_TRUE(project.GetPathToVxgFile().empty());
    EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    // The lock has to be checked before anything is removed; otherwise the old project would be
    // lost although the new one cannot be made.
    EXPECT_TRUE(fs::exists(m_dir / "brain" / "old-file.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "brain" / "brain.vxg"));
    const std::vector<uint8_t> current = LumivoxTest::ReadAll(foreignFolder / "CURRENT");
    EXPECT_EQ(std::string(current.begin(), current.end()), "the other process's database");
}

// Creating a project removes the folder that its name leads to, so a name that steps elsewhere
// could delete unrelated data. From inner, "../keep" leads to the first precious file's folder,
// and "keep/.." leads back to inner itself, which holds the second. An empty name and "." also
// mean inner, and ".." means its parent. The backslash is refused too, as it separates folders on
// Windows.
TEST_F(CreateProjectTest, RefusesNamesThatAreNotPlain)
{
    Touch(m_dir / "keep" / "precious.txt", "keep");
    Touch(m_dir / "inner" / "keep" / "precious.txt", "keep");
    const char* names[] = {"", ".", "..", "a/b", "../keep", "keep/..", "a\\b"};
    for (const char* name : names) {
        // Made anew for each name, so that an assert from an earlier name cannot satisfy the
        // check.
        LumivoxTest::AssertCapture asserts;
        ProjectIO::Project project = ProjectIO::CreateProject(m_dir / "inner", name);
        EXPECT_TRUE(asserts.Contains("is not a plain project name")) << name;
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_INVALID) << name;
        EXPECT_FALSE(project.GetDBAccessor().IsOpen()) << name;
    }
    EXPECT_TRUE(fs::exists(m_dir / "keep" / "precious.txt"));
    EXPECT_TRUE(fs::exists(m_dir / "inner" / "keep" / "precious.txt"));
}

TEST_F(CreateProjectTest, DoesNotRemoveAProjectThatIsOpen)
{
    ProjectIO::Project open = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
    LumivoxTest::AssertCapture asserts;
    LumivoxTest::LogCapture log;
    // The project is still open in this process, so creating must refuse: the failure is logged
    // without an assert, and the new handle shares nothing with the open one.
    ProjectIO::Project again = ProjectIO::CreateProject(m_dir.Path(), "brain");
    EXPECT_TRUE(log.Contains("couldn't overwrite project " + (m_dir / "brain").string())) << log.Text();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_NE(again.GetImplementation(), open.GetImplementation());
    EXPECT_FALSE(again.GetDBAccessor().IsOpen());
    EXPECT_TRUE(fs::exists(m_dir / "brain" / "brain.vxg"));
    // A size above zero shows that the old block file is still there, since a newly created one
    // would be empty.
    EXPECT_GT(fs::file_size(m_dir / "brain" / "brain.vxg"), 0u);

    // Nor a folder that holds one.
    log.Clear();
    // Asks for a project whose folder would be the temporary folder itself, one level above the
    // open project. Replacing it would delete the open project along with everything around it, so
    // the check has to cover folders further down as well.
    ProjectIO::CreateProject(m_dir.Path().parent_path(), m_dir.Path().filename().string());
    EXPECT_TRUE(log.Contains("couldn't overwrite project " + m_dir.Path().string())) << log.Text();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_TRUE(fs::exists(m_dir / "brain" / "brain.vxg"));
}

TEST_F(CreateProjectTest, ProjectsOfOneNameKeepTheirOwnAnnotations)
{
    fs::create_directories(m_dir / "a");
    fs::create_directories(m_dir / "b");
    fs::create_directories(m_dir / "c");
    {
        ProjectIO::Project a = LumivoxTest::WriteSmallProject(m_dir / "a", "brain");
        ProjectIO::Project b = LumivoxTest::WriteSmallProject(m_dir / "b", "brain");
        // Working folders are named after the project, so two open projects called brain would
        // meet in one folder if the second were not given a different one.
        EXPECT_NE(a.GetImplementation()->GetDatabaseFolder(), b.GetImplementation()->GetDatabaseFolder());
        a.GetDBAccessor().PutSerializedString("note", "a");
        b.GetDBAccessor().PutSerializedString("note", "b");
        // A new project under the open ones' name deletes neither database.
        ProjectIO::Project c = LumivoxTest::WriteSmallProject(m_dir / "c", "brain");
        c.GetDBAccessor().PutSerializedString("note", "c");
        EXPECT_EQ(a.GetDBAccessor().GetString("note"), "a");
        EXPECT_EQ(b.GetDBAccessor().GetString("note"), "b");
    }
    for (const char* which : {"a", "b", "c"}) {
        // All three are closed by now, and each archive must have been packed from its own working
        // folder; a mix-up would show as the wrong letter.
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / which / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), which);
    }
    // Both open at once.
    ProjectIO::Project a = ProjectIO::OpenProject(m_dir / "a" / "brain");
    // Opened while the first is still alive, so the restored databases must again be unpacked into
    // separate folders.
    ProjectIO::Project b = ProjectIO::OpenProject(m_dir / "b" / "brain");
    EXPECT_EQ(a.GetDBAccessor().GetString("note"), "a");
    EXPECT_EQ(b.GetDBAccessor().GetString("note"), "b");
}

} // namespace
