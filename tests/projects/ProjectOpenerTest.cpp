// The project opener's checks of the paths a user gives, and the outcome of
// an opening that finishes later. Opening files into projects is tested
// with the opening itself (VoxelProjectOpenTest).
#include "projects/ProjectOpener.h"

#include "projectstore/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

using Code = SB::Status::Code;

// An empty part is found in every text, so a check with one would prove nothing. The failing rows
// below therefore each carry a real fragment.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class ProjectOpenerCheckTest : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        // The project lands in a folder of its own name, with a block file of that name inside:
        // cell/cell.vxg.
        WriteSmallProject(m_dir.Path(), "cell");
        m_cell = (m_dir / "cell" / "cell.vxg").string();
        // The unnamed stream is closed at the end of its statement, so the text is on disk before
        // a test reads it.
        std::ofstream(m_dir / "notes.txt") << "not a project";
        // The right extension over the wrong content: this file is refused for its first bytes,
        // not for its name.
        std::ofstream(m_dir / "text.vxg") << "not a block file";
        std::filesystem::create_directory(m_dir / "empty");
        // The block file's magic is all the check reads; whether the rest
        // opens is the opening's business.
        std::filesystem::create_directory(m_dir / "magic");
        // A variable is needed because the write below takes the address of the value. Its bytes
        // go out in the machine's own order and are the whole file.
        const uint32_t magic = IO_MAGIC_INT;
        std::ofstream(m_dir / "magic" / "magic.vxg", std::ios::binary)
            .write(reinterpret_cast<const char*>(&magic), sizeof(magic));
    }

    std::string m_cell;
};

TEST_F(ProjectOpenerCheckTest, NamesTheGivenPathAndWhatIsWrongWithIt)
{
    struct Row {
        std::string given;
        Code code;
        std::string file;    // the project file found, when ok
        std::string message; // a part of the line, which also names `given`
    };
    const std::string missing = (m_dir / "missing.vxg").string();
    const std::vector<Row> rows = {
        {m_cell, Code::Ok, m_cell, ""},
        // A folder stands for the project file in it.
        {(m_dir / "cell").string(), Code::Ok, m_cell, ""},
        {(m_dir / "magic").string(), Code::Ok, (m_dir / "magic" / "magic.vxg").string(), ""},
        {missing, Code::NotFound, "", "project not found: "},
        {(m_dir / "missing").string(), Code::NotFound, "", "project not found: "},
        {(m_dir / "notes.txt").string(), Code::Invalid, "", " is not a Lumivox project"},
        {(m_dir / "text.vxg").string(), Code::Invalid, "", " is not a Lumivox project"},
        {(m_dir / "empty").string(), Code::Invalid, "", " is not a Lumivox project"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        // Filled beforehand so that a failing row, which expects an empty file, proves that
        // CheckFile clears its output and does not just leave it alone.
        std::string file = "left over";
        const SB::Status status = ProjectOpener::CheckFile(row.given, file);
        EXPECT_EQ(status.GetCode(), row.code) << status.GetMessage();
        EXPECT_EQ(file, row.file);
        if (row.code != Code::Ok) {
            EXPECT_TRUE(Contains(status.GetMessage(), row.given)) << status.GetMessage();
            EXPECT_TRUE(Contains(status.GetMessage(), row.message)) << status.GetMessage();
            // The message has to stay a single line.
            EXPECT_FALSE(Contains(status.GetMessage(), "\n"));
        }
    }
    std::string file;
    // An empty path leaves no name to look for in the message, so it stands outside the table and
    // only its code is checked.
    EXPECT_EQ(ProjectOpener::CheckFile("", file).GetCode(), Code::NotFound);
}

TEST_F(ProjectOpenerCheckTest, AFileThatCannotBeReadIsUnreadable)
{
    // A project file without read rights is there but cannot be read. Root
    // reads it all the same, so the check runs as "nobody" in a child
    // process.
    const std::filesystem::path locked = m_dir / "locked";
    std::filesystem::create_directory(locked);
    WriteSmallProject(locked, "inner");
    const std::string file = (locked / "inner" / "inner.vxg").string();
    // Mode 0 takes the read right from the owner as well, so the test also works when it is not
    // run as root.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // The folders on the way need the search right for other users. Without it the child would be
    // stopped at a folder and never reach the file the test is about.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((locked / "inner").c_str(), 0755), 0);

    // Root cannot take its user id back after setuid, so only a child gives it up. An expectation
    // that failed in the child would be recorded in its own copy of memory, so the verdict travels
    // as the exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only root has to change its user; any other user is already shut out by mode 0. The
        // child leaves through _exit, which skips destructors and exit handlers, so the parent's
        // fixture and its folder stay untouched.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        std::string found;
        const SB::Status status = ProjectOpener::CheckFile(file, found);
        const bool named = Contains(status.GetMessage(), file) && Contains(status.GetMessage(), "cannot be read");
        // The conditional binds looser than &&, so 0 needs all three: the code, both parts of the
        // message and an empty path.
        _exit(status.GetCode() == Code::Unreadable && named && found.empty() ? 0 : 1);
    }
    int result = -1;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    // The exit status means something only after a normal exit; a child ended by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "2: could not become nobody; 1: not reported as unreadable";
    ::chmod(file.c_str(), 0644);
}

TEST_F(ProjectOpenerCheckTest, AnAttachedFileThatFailsFailsTheWholeCheck)
{
    // One object serves all three checks, so the failing second one has to undo what the first has
    // filled in.
    ProjectFiles files;
    const SB::Status both =
        ProjectOpener::Check(ProjectFiles{(m_dir / "cell").string(), (m_dir / "magic").string()}, files);
    ASSERT_TRUE(both) << both.GetMessage();
    EXPECT_TRUE(files.checked);
    EXPECT_EQ(files.main, m_cell);
    EXPECT_EQ(files.attached, (m_dir / "magic" / "magic.vxg").string());

    const std::string missing = (m_dir / "missing").string();
    const SB::Status attached = ProjectOpener::Check(ProjectFiles{m_cell, missing}, files);
    EXPECT_EQ(attached.GetCode(), Code::NotFound);
    EXPECT_TRUE(Contains(attached.GetMessage(), missing)) << attached.GetMessage();
    EXPECT_FALSE(files.checked);
    // The main path was good, yet it is not handed out: a caller gets both files or none.
    EXPECT_TRUE(files.main.empty());

    // The main file is checked first and names itself.
    const SB::Status main = ProjectOpener::Check(ProjectFiles{(m_dir / "notes.txt").string(), missing}, files);
    // The attached path is missing here too and gave NotFound above, so Invalid can only come from
    // the main file.
    EXPECT_EQ(main.GetCode(), Code::Invalid);
    EXPECT_TRUE(Contains(main.GetMessage(), "notes.txt")) << main.GetMessage();
}

TEST(ProjectOpeningTest, TheFirstFinishDecidesAndEveryCallbackHearsItOnce)
{
    ProjectOpening opening;
    EXPECT_FALSE(opening.IsFinished());
    EXPECT_FALSE(opening.HasFailed());
    // A pending opening reports an ok status, just as a successful one does; only IsFinished tells
    // them apart.
    EXPECT_TRUE(opening.GetStatus());

    std::vector<std::string> heard;
    opening.OnFinished([&heard](const SB::Status& status) { heard.push_back("early " + status.GetMessage()); });
    opening.Finish(SB::Status::NotFound("project not found: a.vxg"));
    // This second outcome is dropped: the status stays NotFound and the early callback does not
    // run again.
    opening.Finish(SB::Status::Ok());
    // Registered after the end, so it is called at once with the kept status.
    opening.OnFinished([&heard](const SB::Status& status) { heard.push_back("late " + status.GetMessage()); });

    EXPECT_TRUE(opening.IsFinished());
    EXPECT_TRUE(opening.HasFailed());
    EXPECT_EQ(opening.GetStatus().GetCode(), Code::NotFound);
    // Comparing the whole list holds the number of calls and their order as well as the texts.
    EXPECT_EQ(heard, (std::vector<std::string>{"early project not found: a.vxg", "late project not found: a.vxg"}));

    // Finished at once (a check that failed) and finished ok.
    EXPECT_TRUE(ProjectOpening(SB::Status::Invalid("x is not a Lumivox project")).HasFailed());
    ProjectOpening done;
    done.Finish(SB::Status::Ok());
    EXPECT_TRUE(done.IsFinished());
    EXPECT_FALSE(done.HasFailed());
}

} // namespace
