#include "foundation/HelperProgram.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using HelperProgram::Outcome;

// Each way a helper can end, through a shell standing in for it.
struct EndCase {
    const char* name;
    const char* script;
    int timeLimitSeconds;
    Outcome::Kind kind;
    int status;
    const char* described;
};

constexpr EndCase kEnds[] = {
    {"success", "exit 0", 10, Outcome::Kind::Exited, 0, "exited with status 0"},
    {"failure", "exit 3", 10, Outcome::Kind::Exited, 3, "exited with status 3"},
    {"crash", "kill -SEGV $$", 10, Outcome::Kind::Crashed, 11, "crashed (signal 11)"},
    {"abort", "kill -ABRT $$", 0, Outcome::Kind::Crashed, 6, "crashed (signal 6)"},
    {"stall", "sleep 30", 1, Outcome::Kind::TimedOut, 0, "did not finish within 1 s"},
    // The end counts, not the output, which a leftover of the helper can
    // hold open.
    {"leftover keeps the output", "sleep 30 & exit 0", 20, Outcome::Kind::Exited, 0, "exited with status 0"},
};

TEST(HelperProgram, TellsHowTheProgramEnded)
{
    for (const EndCase& row : kEnds) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = HelperProgram::Run("/bin/sh", {"-c", row.script}, row.timeLimitSeconds, "helper: ");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.Describe(row.timeLimitSeconds), row.described);
        EXPECT_EQ(outcome.Succeeded(), row.kind == Outcome::Kind::Exited && row.status == 0);
        EXPECT_LT(seconds, 10.0) << "the time limit did not hold";
    }
}

TEST(HelperProgram, LogsWhatTheProgramWritesLineByLine)
{
    LumivoxTest::LogCapture log;
    const Outcome outcome =
        HelperProgram::Run("/bin/sh", {"-c", "echo one; echo two >&2; printf 'no end of line'; read x; exit 0"}, 10,
                           "helper: ");
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe(10);
    EXPECT_TRUE(log.Contains("helper: one\n")) << log.Text();
    EXPECT_TRUE(log.Contains("helper: two\n")) << log.Text();
    EXPECT_TRUE(log.Contains("helper: no end of line\n")) << log.Text();
}

// The arguments arrive as separate words, whatever characters they hold.
TEST(HelperProgram, PassesEachArgumentAsOneWord)
{
    LumivoxTest::TempDir dir;
    const std::string path = (dir / "a file; $(touch gotcha) 'x'").string();
    const Outcome outcome = HelperProgram::Run(
        "/bin/sh", {"-c", "test \"$#\" = 1 && printf done > \"$1\"", "sh", path}, 10, "helper: ");
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe(10);
    std::string text;
    std::ifstream(path) >> text;
    EXPECT_EQ(text, "done");
    EXPECT_FALSE(std::ifstream(dir / "gotcha").good());
}

// A host that ignores SIGCHLD has its children reaped unasked: the end is
// seen, the status is not, and the helper's last line is what is left.
TEST(HelperProgram, WithoutTheExitStatusTheLastLineRemains)
{
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    const Outcome outcome = HelperProgram::Run("/bin/sh", {"-c", "echo first; echo last words; exit 0"}, 10, "helper: ");
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_TRUE(outcome.statusLost);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_EQ(outcome.lastLine, "last words");
}

TEST(HelperProgram, AProgramThatCannotStartIsNamed)
{
    const Outcome outcome = HelperProgram::Run("/nonexistent/helper", {}, 10, "helper: ");
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_NE(outcome.Describe(10).find("/nonexistent/helper cannot be started"), std::string::npos)
        << outcome.Describe(10);
}

// Beside the object holding the anchor first, then the build's path; only
// executable files count.
TEST(HelperProgram, LocatesTheProgramBesideTheCallerOrWhereItWasBuilt)
{
    LumivoxTest::TempDir dir;
    const std::string built = (dir / "built-helper").string();
    std::ofstream(built) << "#!/bin/sh\n";
    const void* anchor = reinterpret_cast<const void*>(&HelperProgram::Locate);

    EXPECT_EQ(HelperProgram::Locate("no-such-helper", anchor, built.c_str()), "") << "not executable yet";
    ASSERT_EQ(chmod(built.c_str(), 0755), 0);
    EXPECT_EQ(HelperProgram::Locate("no-such-helper", anchor, built.c_str()), built);
    EXPECT_EQ(HelperProgram::Locate("no-such-helper", anchor, nullptr), "");

    // The test program itself lies beside the anchor, which it holds.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string selfPath = self;
    const std::string selfName = selfPath.substr(selfPath.rfind('/') + 1);
    EXPECT_EQ(HelperProgram::Locate(selfName.c_str(), anchor, built.c_str()), selfPath);
}

} // namespace
