// The check of every test executable's main (support/ProcessStateCheck.h):
// a test that leaves the task pool stopped, the settings home moved or the GL
// caches holding objects of a dead context fails, and the test after it finds
// the process as before. The tests named DISABLED_ leave the process changed
// on purpose; they run only in a child process of this executable, which the
// enabled test starts and reads.
#include "support/ScopedTaskPool.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include "render/HeadlessContext.h"
#include "render/ShaderManager.h"
#include "foundation/KnownFolders.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kMovedHome = "/nonexistent/moved-home";

TEST(ProcessStateCheckTest, DISABLED_StopsThePool)
{
    TaskManager::GetInstance().Stop();
}

TEST(ProcessStateCheckTest, DISABLED_StopsThePoolAndStartsItAgain)
{
    const LumivoxTest::ScopedTaskPool pool;
    TaskManager::GetInstance().Stop();
}

TEST(ProcessStateCheckTest, DISABLED_MovesTheSettingsHome)
{
    setenv(SB::KnownFolders::HomeRootVariable, kMovedHome, 1);
}

TEST(ProcessStateCheckTest, DISABLED_EndsAContextWithoutEmptyingTheCaches)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    SB::HeadlessContext context;
    ASSERT_TRUE(context.Valid()) << context.Error();
    // A program whose files are missing is kept like any other.
    ShaderManager::GetInstance().GetShader("missing.fs", "missing.vs", "");
    ASSERT_EQ(ShaderManager::GetInstance().GetProgramCount(), 1u);
}

// Run after each of the above in the same child process.
TEST(ProcessStateCheckTest, DISABLED_FindsTheProcessAsBefore)
{
    if (TaskManager* pool = TaskManager::FindInstance())
        EXPECT_EQ(static_cast<int>(pool->GetThreadIds().size()), TaskManager::DefaultWorkerCount());
    const char* home = std::getenv(SB::KnownFolders::HomeRootVariable);
    EXPECT_FALSE(home && std::strcmp(home, kMovedHome) == 0);
    EXPECT_EQ(ShaderManager::GetInstance().GetProgramCount(), 0u);
}

TEST(ProcessStateCheckTest, FailsTheTestThatLeavesTheProcessChangedAndPutsItBack)
{
    struct Case {
        const char* test;
        const char* change; // empty: the test passes
    };
    const Case cases[] = {
        {"StopsThePool", "the process-wide task pool (TaskManager::GetInstance) stopped"},
        {"StopsThePoolAndStartsItAgain", ""},
        {"MovesTheSettingsHome", "the settings home moved: LUMIVOX_HOME_ROOT was"},
        {"EndsAContextWithoutEmptyingTheCaches", "the process-wide GL caches hold 1 program(s)"},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    LumivoxTest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        const std::string name = std::string("ProcessStateCheckTest.DISABLED_") + c.test;
        const std::filesystem::path output = dir / (std::string(c.test) + ".out");
        const std::string command = LumivoxTest::ShellQuote(self) + " " +
                                    LumivoxTest::ShellQuote("--gtest_filter=" + name +
                                                            ":ProcessStateCheckTest.DISABLED_FindsTheProcessAsBefore") +
                                    " --gtest_also_run_disabled_tests > " + LumivoxTest::ShellQuote(output.string()) +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        const std::string text = LumivoxTest::ReadText(output);
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), *c.change ? 1 : 0) << text;
        if (*c.change) {
            EXPECT_NE(text.find("[  FAILED  ] " + name), std::string::npos) << text;
            EXPECT_NE(text.find("The test " + name + " left the process changed:"), std::string::npos) << text;
            EXPECT_NE(text.find(c.change), std::string::npos) << text;
        }
        EXPECT_NE(text.find("[       OK ] ProcessStateCheckTest.DISABLED_FindsTheProcessAsBefore"), std::string::npos)
            << text;
    }
}

} // namespace
