// Working database folders and their owners: a database that does not reach
// its archive, a process killed while packing it, and folders left by ended
// processes or held by running ones.
#include "ProjectTestSupport.h"

#include "projectstore/DatabaseArchive.h"
#include "projectstore/DatabaseFolderOwner.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplInterface.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using LumivoxTest::ProjectFixture;
using ProjectIO::DatabaseFolderOwner;

namespace {

// Runs `body` in a child process and returns how it ended (waitpid status).
int RunInChild(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Removes the archive write hook however the test ends.
struct HookReset {
    ~HookReset() { ProjectIO::SetArchiveWriteHook({}); }
};

class DatabaseFolderOwnerTest : public ProjectFixture {
protected:
    // The folder that holds the project "brain": the test's folder, or
    // `parent` in it.
    SB::Path Parent(const std::string& parent) const { return parent.empty() ? m_dir.Path() : m_dir / parent; }
    SB::Path Archive(const std::string& parent = "") const { return Parent(parent) / "brain" / "brain.vxm"; }
    SB::Path WorkingFolder() const { return AppData() / ".brain_meta"; }

    // A project whose archive holds note = `archived` and whose working
    // folder, left unpacked, holds note = `working`; the folder is marked by
    // this process.
    void WriteProjectWithWorkingCopy(const std::string& archived, const std::string& working,
                                     const std::string& parent = "")
    {
        fs::create_directories(Parent(parent));
        {
            ProjectIO::Project project = LumivoxTest::WriteSmallProject(Parent(parent), "brain");
            project.GetDBAccessor().PutSerializedString("note", archived);
        }
        HookReset reset;
        ProjectIO::SetArchiveWriteHook([](const SB::Path&) { return false; });
        ProjectIO::Project project = ProjectIO::OpenProject(Parent(parent) / "brain");
        project.GetDBAccessor().PutSerializedString("note", working);
    }

    // Marks the working folder as left by a process that has ended, holding
    // the database of `archive`.
    void MarkLeftByEndedProcess(const SB::Path& archive)
    {
        const int status = RunInChild([&] { DatabaseFolderOwner::Mark(WorkingFolder(), archive); });
        ASSERT_TRUE(WIFEXITED(status));
    }
};

TEST_F(DatabaseFolderOwnerTest, AProcessStampTellsARunningProcessFromAnEndedOrRecycledOne)
{
    const ProjectIO::ProcessStamp self = ProjectIO::ProcessStamp::OfThisProcess();
    EXPECT_TRUE(self.IsThisProcess());
    EXPECT_TRUE(self.IsRunning());
    EXPECT_GT(self.startTicks, 0u);
    // The same id started at another time is another process.
    EXPECT_FALSE((ProjectIO::ProcessStamp{self.pid, self.startTicks + 1}).IsRunning());

    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    EXPECT_FALSE(ProjectIO::ProcessStamp::OfProcess(ended).IsRunning());
    EXPECT_TRUE(ProjectIO::ProcessStamp::OfProcess(getppid()).IsRunning());
}

// Closing tells whether the database reached its archive; one that did not
// stays in the working folder, which the next opening of the project takes up.
TEST_F(DatabaseFolderOwnerTest, AnArchiveThatCannotBeWrittenIsReportedAndItsDatabaseKept)
{
    HookReset reset;
    std::shared_ptr<ProjectIO::ProjectImplInterface> impl;
    {
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        project.GetDBAccessor().PutSerializedString("note", "kept");
        impl = project.GetImplementation();
        project.Close();
    }
    SB::Path handed;
    ProjectIO::SetArchiveWriteHook([&](const SB::Path& written) {
        handed = written;
        return false;
    });
    LumivoxTest::LogCapture log;
    impl->FinishFiles();
    EXPECT_FALSE(impl->IsDatabaseArchived());
    EXPECT_EQ(handed, SB::Path(Archive().string() + ".partial"));
    EXPECT_TRUE(log.Contains("the project's database could not be written into " + Archive().string()))
        << log.Text();
    impl.reset();
    EXPECT_FALSE(fs::exists(Archive()));
    ASSERT_TRUE(fs::is_directory(WorkingFolder()));

    ProjectIO::SetArchiveWriteHook({});
    {
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "kept");
        EXPECT_EQ(project.GetImplementation()->GetDatabaseWarning(), "");
        impl = project.GetImplementation();
    }
    impl->FinishFiles();
    EXPECT_TRUE(impl->IsDatabaseArchived());
    EXPECT_TRUE(fs::exists(Archive()));
    EXPECT_FALSE(fs::exists(WorkingFolder()));
}

// A process killed while it packs the database: no archive, the working
// folder marked by a process that has ended. Reading the project reads that
// folder and says the archive is missing; opening it for writing takes the
// folder up and packs it. Without either, the project says what it lost.
TEST_F(DatabaseFolderOwnerTest, AKillAtTheArchiveStepLosesNoAnnotations)
{
    const int status = RunInChild([&] {
        ProjectIO::SetArchiveWriteHook([](const SB::Path&) {
            raise(SIGKILL);
            return true;
        });
        ProjectIO::Project project = LumivoxTest::WriteSmallProject(m_dir.Path(), "brain");
        project.GetDBAccessor().PutSerializedString("note", "kept");
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fs::exists(m_dir / "brain" / "brain.vxg"));
    ASSERT_FALSE(fs::exists(Archive()));
    ASSERT_TRUE(fs::is_directory(WorkingFolder()));

    const auto readOnly = [&] { return ProjectIO::OpenProject(m_dir / "brain", ProjectIO::OpenMode::ReadOnly); };
    {
        // Read from the copy left behind, saying so.
        LumivoxTest::LogCapture log;
        ProjectIO::Project read = readOnly();
        ASSERT_EQ(read.GetStatus(), ProjectIO::PS_VALID);
        EXPECT_EQ(read.GetDBAccessor().GetString("note"), "kept");
        const std::string warning = read.GetImplementation()->GetDatabaseWarning();
        EXPECT_NE(warning.find("its database archive " + Archive().string() +
                               " is missing; the database is read from the working copy " + WorkingFolder().string()),
                  std::string::npos)
            << warning;
        EXPECT_TRUE(log.Contains("W: " + warning)) << log.Text();
    }
    {
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "kept");
        EXPECT_EQ(project.GetImplementation()->GetDatabaseWarning(), "");
        EXPECT_TRUE(log.Contains("taking up its working database " + WorkingFolder().string())) << log.Text();
    }
    EXPECT_EQ(readOnly().GetImplementation()->GetDatabaseWarning(), "");
    EXPECT_EQ(readOnly().GetDBAccessor().GetString("note"), "kept");

    // With the archive gone and nothing left behind, the loss is named.
    fs::remove(Archive());
    for (ProjectIO::OpenMode mode : {ProjectIO::OpenMode::ReadOnly, ProjectIO::OpenMode::ReadWrite}) {
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain", mode);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        const std::string warning = project.GetImplementation()->GetDatabaseWarning();
        EXPECT_NE(warning.find("its database archive " + Archive().string() + " and the backup brain.bak are missing"),
                  std::string::npos)
            << warning;
        EXPECT_NE(warning.find("annotations they held are lost"), std::string::npos) << warning;
        EXPECT_TRUE(log.Contains("W: " + warning)) << log.Text();
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "");
    }

    // A damaged archive and a damaged backup are named as damaged, not as
    // missing, and the loss is named all the same.
    struct Damage {
        const char* name;
        const char* archive; // nullptr: no file
        const char* backup;
        const char* words;
    };
    const Damage damages[] = {
        {"a damaged archive, no backup", "not a zip archive", nullptr,
         " is damaged (not a valid archive) and the backup brain.bak is missing"},
        {"both damaged", "not a zip archive", "nor this",
         " is damaged (not a valid archive) and the backup brain.bak is damaged (not a valid archive)"},
        {"no archive, a damaged backup", nullptr, "not a zip archive",
         " is missing and the backup brain.bak is damaged (not a valid archive)"},
    };
    const fs::path backup = Archive().parent_path() / "brain.bak";
    for (const Damage& d : damages)
        for (ProjectIO::OpenMode mode : {ProjectIO::OpenMode::ReadOnly, ProjectIO::OpenMode::ReadWrite}) {
            SCOPED_TRACE(std::string(d.name) + (mode == ProjectIO::OpenMode::ReadOnly ? ", read-only" : ""));
            fs::remove(Archive());
            fs::remove(backup);
            fs::remove_all(WorkingFolder());
            if (d.archive)
                LumivoxTest::WriteText(Archive(), d.archive);
            if (d.backup)
                LumivoxTest::WriteText(backup, d.backup);
            LumivoxTest::LogCapture log;
            ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain", mode);
            ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
            const std::string warning = project.GetImplementation()->GetDatabaseWarning();
            EXPECT_NE(warning.find("its database archive " + Archive().string() + d.words), std::string::npos)
                << warning;
            EXPECT_NE(warning.find("annotations they held are lost"), std::string::npos) << warning;
        }
}

// A working folder found at opening, by who left it.
TEST_F(DatabaseFolderOwnerTest, AFolderLeftBehindIsTakenUpOnlyByItsOwnProject)
{
    // Left by this project's process, which ended: its annotations are the
    // newest.
    {
        WriteProjectWithWorkingCopy("archived", "working");
        MarkLeftByEndedProcess(Archive());
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "working");
    }
    // Left by another project of the same name: they go back into that
    // project's archive, and this project gets its own.
    {
        WriteProjectWithWorkingCopy("other archived", "other working", "other");
        MarkLeftByEndedProcess(Archive("other"));
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "working");
        EXPECT_TRUE(log.Contains("its annotations go back into " + Archive("other").string())) << log.Text();
    }
    {
        ProjectIO::Project other = ProjectIO::OpenProject(m_dir / "other" / "brain");
        EXPECT_EQ(other.GetDBAccessor().GetString("note"), "other working");
    }
    // Of no known owner: moved aside with what it holds, never deleted.
    {
        WriteProjectWithWorkingCopy("other archived", "nobody's", "other");
        fs::remove(WorkingFolder() / DatabaseFolderOwner::kFileName);
        LumivoxTest::LogCapture log;
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
        EXPECT_EQ(project.GetDBAccessor().GetString("note"), "working");
        EXPECT_TRUE(log.Contains("(it names no owner); it is kept as")) << log.Text();
        std::vector<fs::path> aside;
        for (const fs::directory_entry& entry : fs::directory_iterator(WorkingFolder().parent_path()))
            if (entry.path().filename().string().rfind(WorkingFolder().filename().string() + ".unclaimed-", 0) == 0)
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        ProjectIO::DBAccessor kept;
        kept.SetPath(aside.front());
        ASSERT_TRUE(kept.InitDB(ProjectIO::DBAccessor::OpenOptions::ForOpen()));
        EXPECT_EQ(kept.GetString("note"), "nobody's");
    }
    // Held by a process that runs: never touched, and the project opens
    // without a database.
    WriteProjectWithWorkingCopy("other archived", "held", "other");
    {
        std::ofstream mark(WorkingFolder() / DatabaseFolderOwner::kFileName, std::ios::trunc);
        mark << "pid " << getppid() << "\narchive " << Archive("other").string() << "\n";
    }
    ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "brain");
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_FALSE(project.GetDBAccessor().IsOpen());
    ProjectIO::DBAccessor held;
    held.SetPath(WorkingFolder());
    ASSERT_TRUE(held.InitDB(ProjectIO::DBAccessor::OpenOptions::ForOpen()));
    EXPECT_EQ(held.GetString("note"), "held");
}

} // namespace
