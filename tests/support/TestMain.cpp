// The main of every test executable: GoogleTest's, with the check that each
// test leaves the process as it found it (ProcessStateCheck.h), and a
// settings home for the whole run when none is given (ctest gives one in the
// build), so that settings saved by a test without a home of its own never
// land in the user's home folder, and OpenAL's null back end (as ctest's
// environment gives it). A test that crashes prints the failing thread's
// backtrace before the process ends, so that a rare crash on a build
// machine says where it happened.
#include "support/ProcessStateCheck.h"
#include "support/SanitizerBuild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "foundation/KnownFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <memory>
#include <unistd.h>

namespace {

// Async-signal-safe: a fixed line, the frames through backtrace_symbols_fd,
// then the signal's default action (the handler is reset on entry).
void PrintBacktraceAndDie(int signal)
{
    const char* name = strsignal(signal);
    const char head[] = "\n*** Fatal signal in the test process: ";
    (void)!write(STDERR_FILENO, head, sizeof(head) - 1);
    (void)!write(STDERR_FILENO, name, std::strlen(name));
    (void)!write(STDERR_FILENO, "; backtrace:\n", 13);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::raise(signal);
}

// The sanitizers report crashes themselves, with more than a backtrace.
void InstallCrashBacktrace()
{
    if (LumivoxTest::kAddressSanitizer)
        return;
    // backtrace() loads libgcc on its first call, which a signal handler
    // must not be the one to do.
    void* warmUp[1];
    backtrace(warmUp, 1);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = PrintBacktraceAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<LumivoxTest::TempDir> home;
    std::unique_ptr<LumivoxTest::ScopedEnv> homeRoot;
    if (!std::getenv(SB::KnownFolders::HomeRootVariable)) {
        home = std::make_unique<LumivoxTest::TempDir>();
        homeRoot = std::make_unique<LumivoxTest::ScopedEnv>(SB::KnownFolders::HomeRootVariable, home->Path().string());
    }
    // OpenAL plays to its null back end, which needs no sound card, unless
    // the run names another: the back ends are chosen once, when the first
    // test of the process opens a device, so no test could choose it later.
    if (!std::getenv("ALSOFT_DRIVERS"))
        setenv("ALSOFT_DRIVERS", "null", 1);
    LumivoxTest::ProcessStateCheck::Install();
    InstallCrashBacktrace();
    return RUN_ALL_TESTS();
}
