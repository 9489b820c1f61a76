/*
 * Checks the crash reporter in two ways: by calling it directly inside the test process, and by
 * letting a child process really crash and then reading what it left on disk. The direct tests
 * cover file names, the default folder, the scrambled log and the handing back of signal handlers.
 * In the death tests the parent waits for the child to die, then searches the crash folder and
 * compares the dump, the log and side files with what it expects. Folder and build number are set
 * through static functions and outlive a test, so a test that depends on them sets them first.
 */
#include "foundation/CrashDump.h"
#include "foundation/KnownFolders.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/ProfilerLog.h"
#include "foundation/ProfilerLogKey.h"
#include "foundation/Scrambler.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// %BASE% stands for the full path of the crash files without extension; the segmentation fault
// test fills it in before comparing.
const std::string kExpectedMessage =
    "Lumivox encountered an error and is about to close.\n\nWe have saved debugging information for this crash "
    "into a file:\n\n%BASE%\n\nPlease send us that file, along with a detailed description of what you did "
    "before the crash occurred.\n\nHaving this information will help us make Lumivox better. Thanks!";

using EnvironmentOverride = LumivoxTest::ScopedEnv;

// The home root of a death test. The child process runs the test body again
// and must find the parent's folder, so the parent passes it down in the
// environment; only the parent removes it.
class CrashTestRoot {
public:
    CrashTestRoot()
    {
        // In the child the variable is already set, so it adopts the folder and leaves m_owner
        // false and both overrides empty. The home root variable reaches it through the inherited
        // environment too.
        if (const char* inherited = std::getenv(kVariable)) {
            m_path = inherited;
            return;
        }
        std::random_device random;
        do {
            m_path = fs::temp_directory_path() / ("lumivox-crash-test-" + std::to_string(random()));
        } while (fs::exists(m_path));
        fs::create_directories(m_path);
        m_owner = true;
        m_passDown.emplace(kVariable, m_path.c_str());
        m_homeRoot.emplace(SB::KnownFolders::HomeRootVariable, m_path.c_str());
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    ~CrashTestRoot()
    {
        if (!m_owner)
            return;
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }

    const fs::path& Path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    static constexpr const char* kVariable = "LUMIVOX_CRASH_TEST_ROOT";
    fs::path m_path;
    bool m_owner = false;
    std::optional<EnvironmentOverride> m_passDown;
    std::optional<EnvironmentOverride> m_homeRoot;
};

// Formats the minute the way crash file names carry it, in local time: five past two in the
// afternoon ends in "-(14-05)". tm_year counts from 1900 and tm_mon from 0, hence the additions.
std::string LocalStamp(time_t time)
{
    struct tm local {};
    localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d-(%02d-%02d)", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// The stamps of every minute from `before` to `after`.
std::set<std::string> StampsBetween(time_t before, time_t after)
{
    std::set<std::string> stamps;
    // Clamping to `after` catches a minute that a plain 60-second step would miss, without adding
    // a later one. With before = 59 and after = 61, t = 59 gives minute 0 and t = 119 is clamped
    // to 61, which gives minute 1.
    for (time_t t = before; t < after + 60; t += 60)
        stamps.insert(LocalStamp(std::min(t, after)));
    return stamps;
}

void AppendLine(const fs::path& path, const std::string& line)
{
    std::ofstream(path, std::ios::app) << line << "\n";
}

std::string UnscrambleProfilerLog(std::string bytes)
{
    // XOR with the same key undoes itself, so the scrambling function also serves to unscramble.
    // It works in place on the by-value copy.
    const std::string key = SB::GetProfilerLogKey();
    XorScrambleWithString(bytes.data(), bytes.size(), key.c_str());
    return bytes;
}

// The crash files of one report, found in `folder`.
struct CrashFiles {
    fs::path dump;
    fs::path log;
    std::vector<std::string> all;
};

// A folder that does not exist gives an empty result instead of an exception, so the caller's own
// checks report it. With several files of one extension, the last one listed wins; `all` keeps
// every name so that a test can check the count.
CrashFiles FindCrashFiles(const fs::path& folder)
{
    CrashFiles files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        files.all.push_back(entry.path().filename().string());
        if (entry.path().extension() == ".dmp")
            files.dump = entry.path();
        else if (entry.path().extension() == ".txt")
            files.log = entry.path();
    }
    return files;
}

// Shows every box as three lines in a file: caption, style, then the text.
void RecordMessagesIn(const fs::path& path)
{
    // The path is captured by value because the handler outlives this call. Text is appended
    // without a final newline, so a second box would run on and break an exact comparison.
    SB::SetMessageBoxHandler([path](const SB::MessageBoxRequest& request) {
        std::ofstream(path, std::ios::app) << request.caption << "\n" << request.style << "\n" << request.text;
        return int(SB::MB_RESULT_OK);
    });
}

void TouchInvalidMemory()
{
    // Read at run time so that the optimiser cannot see the null pointer.
    static volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void PreviousSignalHandler(int) {}
// A terminate handler must not return, so it aborts; the test only compares its address.
void PreviousTerminateHandler() { std::abort(); }

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Passing a null new action makes sigaction report the current handler without changing it.
void (*CurrentSignalHandler(int signal))(int)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

} // namespace

TEST(CrashDump, BaseNameIsFolderLocalMinuteBuildAndVersion)
{
    struct Case {
        const char* timeZone;
        const char* build;
        const char* version;
        const char* suffix;
    };
    // In POSIX zone strings a minus sign means east of Greenwich, so XYZ is 5:45 ahead of UTC and
    // ABC 9:30 behind. Offsets that are not whole hours expose a stamp taken in UTC or rounded to
    // the hour.
    const Case cases[] = {
        {"UTC0", "1234", "2.1.0", "-1234-2.1.0"},
        {"XYZ-05:45", "1234", "", "-1234-"}, // an empty version still leaves the hyphen
        {"ABC+09:30", "", "", "--"},
    };
    for (const Case& c : cases) {
        EnvironmentOverride zone("TZ", c.timeZone);
        // localtime_r need not look at TZ again by itself, so the new zone has to be loaded
        // explicitly.
        tzset();
        CrashDump::SetPathForSavingCrashDumps("F");
        CrashDump::SetBuildNumber(c.build, c.version);
        const time_t before = std::time(nullptr);
        const std::string base = CrashDump::CrashFileBaseName();
        const time_t after = std::time(nullptr);

        // The minute may change between the two clock readings, so any stamp in that span is
        // accepted.
        std::set<std::string> expected;
        for (const std::string& stamp : StampsBetween(before, after))
            expected.insert("F/" + stamp + c.suffix);
        EXPECT_EQ(expected.count(base), 1u) << c.timeZone << ": " << base << " expected " << *expected.begin();
    }
    // The last override has gone out of scope, so this loads the zone for the tests that follow.
    tzset();

    // 519 characters and the terminating null fill 520 bytes, so the folder alone uses up the room
    // and no slash, stamp or suffix follows.
    CrashDump::SetPathForSavingCrashDumps(std::string(600, 'f'));
    EXPECT_EQ(CrashDump::CrashFileBaseName(), std::string(519, 'f')) << "cut like the fixed 520-byte buffer";
}

TEST(CrashDump, DefaultCrashFolderIsInTheDocumentsApplicationFolder)
{
    LumivoxTest::TempDir root;
    EnvironmentOverride home(SB::KnownFolders::HomeRootVariable, root.Path().c_str());
    const fs::path folder = root / "Documents" / "Lumivox" / "CrashDumps";
    EXPECT_EQ(fs::path(CrashDump::GetDefaultCrashFolder()), folder);

    CrashDump::SetPathForSavingCrashDumps("");
    // rfind with position 0 can only match at the very start, which makes this a prefix test that
    // ignores the stamp and build number.
    EXPECT_EQ(CrashDump::CrashFileBaseName().rfind(folder.string() + "/", 0), 0u)
        << "an empty folder would mean the root of the file system";
}

TEST(CrashDump, DumpLogWritesTheScrambledLogAndCreatesMissingFolders)
{
    LumivoxTest::TempDir root;
    const fs::path folder = root / "not" / "yet" / "there";
    CrashDump::SetPathForSavingCrashDumps(folder.string());
    CrashDump::SetBuildNumber("77", "dev");
    ProfilerLog::GetInstance().AppendText("I: written with the crash files\n");

    const time_t before = std::time(nullptr);
    CrashDump::DumpLog();
    const time_t after = std::time(nullptr);

    const CrashFiles files = FindCrashFiles(folder);
    // DumpLog on its own writes just the log; a .dmp file here would make the count 2.
    ASSERT_EQ(files.all.size(), 1u);
    ASSERT_FALSE(files.log.empty());
    std::set<std::string> expected;
    for (const std::string& stamp : StampsBetween(before, after))
        expected.insert(stamp + "-77-dev.txt");
    EXPECT_EQ(expected.count(files.log.filename().string()), 1u) << files.log;
    // The live log is read after the dump, so nothing may be appended to it between DumpLog and
    // this line.
    EXPECT_EQ(UnscrambleProfilerLog(LumivoxTest::ReadText(files.log)), ProfilerLog::GetInstance().GetText());
}

TEST(CrashDump, LastCopyGoneRestoresThePreviousHandlers)
{
    // Known handlers are installed first so that the test can recognise them when they come back;
    // the ones found are kept in `original`.
    struct sigaction mine {};
    mine.sa_handler = &PreviousSignalHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction original[std::size(kFatalSignals)] {};
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &mine, &original[i]);
    const std::terminate_handler originalTerminate = std::set_terminate(&PreviousTerminateHandler);

    // The second round shows that the handlers can be installed again after a complete release.
    for (int round = 0; round < 2; ++round) {
        std::optional<CrashDump> first;
        first.emplace();
        std::optional<CrashDump> copy = first;
        std::optional<CrashDump> another;
        another.emplace(); // shares the live installation
        for (int signal : kFatalSignals) {
            struct sigaction installed {};
            sigaction(signal, nullptr, &installed);
            EXPECT_NE(installed.sa_handler, &PreviousSignalHandler) << signal;
            EXPECT_TRUE(installed.sa_flags & SA_SIGINFO) << signal;
            // SA_ONSTACK runs the handler on the alternate stack, where one is set up, which is
            // what lets it work after a stack overflow.
            EXPECT_TRUE(installed.sa_flags & SA_ONSTACK) << signal;
        }
        EXPECT_NE(std::get_terminate(), &PreviousTerminateHandler);

        // Releasing the first object and the separately built one leaves only `copy`, which must
        // be enough to keep the handlers in place.
        first.reset();
        another.reset();
        EXPECT_NE(CurrentSignalHandler(SIGSEGV), &PreviousSignalHandler) << "a copy still holds the handlers";
        copy.reset();
        for (int signal : kFatalSignals)
            EXPECT_EQ(CurrentSignalHandler(signal), &PreviousSignalHandler) << "round " << round << ": " << signal;
        EXPECT_EQ(std::get_terminate(), &PreviousTerminateHandler) << "round " << round;
    }

    // The checks above are all EXPECT, not ASSERT, so a failure still reaches this restoration.
    std::set_terminate(originalTerminate);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &original[i], nullptr);
}

TEST(CrashDumpDeathTest, SegmentationFaultWritesDumpAndLogShowsTheMessageAndCallsThePostMortemOnce)
{
    // In this style the child starts the test program afresh and runs this test from the top to
    // the death statement, which is why the folder must come from CrashTestRoot.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashTestRoot root;
    const fs::path folder = CrashDump::GetDefaultCrashFolder();
    ASSERT_EQ(folder, root / "Documents" / "Lumivox" / "CrashDumps");
    const time_t before = std::time(nullptr);
    // Only the child runs the block. Death by SIGSEGV itself, not a normal exit, shows that the
    // original signal still ends the process after reporting; the empty pattern accepts any error
    // output.
    EXPECT_EXIT(
        {
            CrashDump crashDump;
            crashDump.SetPathForSavingCrashDumps(folder.string());
            crashDump.SetBuildNumber("1234", "2.1.0");
            crashDump.AddPostMortem([&root] { AppendLine(root / "postmortem.txt", "replaced"); });
            crashDump.AddPostMortem([&root] { AppendLine(root / "postmortem.txt", "called"); });
            RecordMessagesIn(root / "message.txt");
            Print(LOG_INFO, "last words before the fault");
            TouchInvalidMemory();
        },
        testing::KilledBySignal(SIGSEGV), "");
    const time_t after = std::time(nullptr);

    EXPECT_EQ(LumivoxTest::ReadText(root / "postmortem.txt"), "called\n") << "only the last callback, exactly once";

    const CrashFiles files = FindCrashFiles(folder);
    ASSERT_EQ(files.all.size(), 2u);
    ASSERT_FALSE(files.dump.empty());
    ASSERT_FALSE(files.log.empty());
    const std::set<std::string> stamps = StampsBetween(before, after);
    // Dump and log are named separately and may fall into different minutes, so each stamp is
    // checked by itself.
    for (const fs::path& file : {files.dump, files.log}) {
        const std::string stem = file.stem().string();
        const std::string suffix = "-1234-2.1.0";
        // Without this check a short stem would make the unsigned subtraction wrap and substr
        // throw.
        ASSERT_GT(stem.size(), suffix.size()) << stem;
        EXPECT_EQ(stem.substr(stem.size() - suffix.size()), suffix);
        EXPECT_EQ(stamps.count(stem.substr(0, stem.size() - suffix.size())), 1u) << stem;
    }

    const std::string dump = LumivoxTest::ReadText(files.dump);
    EXPECT_NE(dump.find("SIGSEGV"), std::string::npos) << dump;
    // This is the null address that TouchInvalidMemory writes to.
    EXPECT_NE(dump.find("address 0x0000000000000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Backtrace:\n"), std::string::npos) << dump;

    EXPECT_NE(UnscrambleProfilerLog(LumivoxTest::ReadText(files.log)).find("I: last words before the fault\n"), std::string::npos);

    // The message names the base name built last, the log's.
    std::string message = kExpectedMessage;
    // stem() drops only the last extension, so the dots in 2.1.0 survive.
    const fs::path base = folder / files.log.stem();
    message.replace(message.find("%BASE%"), 6, base.string());
    // Caption, style and text must match the whole file, which also proves that exactly one box
    // was shown.
    EXPECT_EQ(LumivoxTest::ReadText(root / "message.txt"), "Something went wrong...\n4112\n" + message);
}

TEST(CrashDumpDeathTest, UncaughtExceptionIsReportedWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashTestRoot root;
    const fs::path folder = root / "crashes";
    // The exception is thrown in a second thread because one leaving a thread function goes
    // straight to std::terminate, whereas GoogleTest would catch it in the statement itself.
    EXPECT_EXIT(
        {
            CrashDump crashDump;
            CrashDump::SetPathForSavingCrashDumps(folder.string());
            CrashDump::AddPostMortem([&root] { AppendLine(root / "postmortem.txt", "called"); });
            std::thread([] { throw std::runtime_error("volume index out of range"); }).join();
        },
        testing::KilledBySignal(SIGABRT), "");

    // A single line shows that terminating and the SIGABRT that follows count as one crash.
    EXPECT_EQ(LumivoxTest::ReadText(root / "postmortem.txt"), "called\n");
    const CrashFiles files = FindCrashFiles(folder);
    ASSERT_FALSE(files.dump.empty());
    EXPECT_FALSE(files.log.empty());
    const std::string dump = LumivoxTest::ReadText(files.dump);
    EXPECT_NE(dump.find("SIGABRT"), std::string::npos) << dump;
    EXPECT_NE(dump.find("std::terminate, uncaught exception: volume index out of range"), std::string::npos)
        << dump;
}

TEST(CrashDumpDeathTest, PostMortemThatFailsItselfEndsTheProcessInsteadOfHanging)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CrashTestRoot root;
    const fs::path folder = root / "crashes";
    // The callback faults while SIGFPE is being handled, so the process must die of the second
    // signal, SIGSEGV.
    EXPECT_EXIT(
        {
            CrashDump crashDump;
            CrashDump::SetPathForSavingCrashDumps(folder.string());
            CrashDump::AddPostMortem([] { TouchInvalidMemory(); });
            raise(SIGFPE);
        },
        testing::KilledBySignal(SIGSEGV), "");

    const CrashFiles files = FindCrashFiles(folder);
    ASSERT_FALSE(files.dump.empty());
    // The dump still has to name the first signal, so the failing callback must not cost the
    // original report.
    EXPECT_NE(LumivoxTest::ReadText(files.dump).find("SIGFPE"), std::string::npos);
}
