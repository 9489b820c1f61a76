// The usage log and the version check against the fake usage service: the
// log file unscrambled and parsed after each save, the report of an earlier
// log and what the service's answer does to the file, and the checker's
// states for each answer.
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"
#include "online/UsageReporter.h"
#include "online/VersionChecker.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"

#include "support/FakeSharingService.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::FakeSharingService;
using LumivoxTest::FakeWebService;
using Reply = FakeWebService::Reply;

// Waits (bounded) until `done` holds.
template <typename Condition> bool Eventually(Condition done, int timeoutMs = 5000)
{
    // The steady clock is not moved by changes to the system time. The condition is tested before
    // the deadline, so it runs at least once even with a timeout of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Points the usage address setting at a fake service and starts each test without a log file. A
// test has to prepare the service's replies and any earlier log before it constructs a
// UsageReporter or VersionChecker, because both start their work in the constructor. Saves run as
// tasks, so the file is read only after TaskManager is idle.
class UsageServiceTest : public ::testing::Test {
protected:
    // Runs once per test suite, and so again for VersionCheckerTest, which inherits it.
    static void SetUpTestSuite() { UrlRequestPool::StartForApplication(); }

    UsageServiceTest() : m_saved(ConfigManager::GetStringVariable(Online::kUsageServiceAddressSetting))
    {
        ConfigManager::SetStringVariable(Online::kUsageServiceAddressSetting, m_service.Base());
        m_logPath = SB::FileSystem::GetAbsolutePath(UsageReporter::kLogFileName, SB::Location::ProgramData);
        fs::remove(m_logPath);
    }
    ~UsageServiceTest() override
    {
        // A save still queued could write the file again after the removal below, so the tasks
        // finish first.
        TaskManager::GetInstance().WaitUntilIdle();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove(m_logPath, error);
        // A save cut short by a kill may leave its temporary file.
        fs::remove(m_logPath.string() + ".tmp", error);
        // The members are destroyed after this body, so the setting stops naming m_service while
        // that service still exists.
        ConfigManager::SetStringVariable(Online::kUsageServiceAddressSetting, m_saved);
    }

    // The log file's sessions; a null value when it is missing or does not
    // parse.
    Json::Value Sessions() const
    {
        // Scramble serves both directions: WriteLog applies it to plain text and this call undoes
        // it, so the tests depend on it being its own inverse.
        const std::string text = UsageReporter::Scramble(LumivoxTest::ReadText(m_logPath));
        Json::Value log;
        if (text.empty() || !SB::ParseJson(text, log) || !log.isObject())
            return Json::Value();
        return log["sessions"];
    }

    void WriteLog(const std::string& text) const
    {
        // Writes the file directly, without a reporter, so the text may be anything, including
        // text that is not JSON.
        LumivoxTest::WriteText(m_logPath, UsageReporter::Scramble(text));
    }

    // The address setting as it was before the test; it is read before m_service starts and put
    // back by the destructor.
    std::string m_saved;
    FakeSharingService m_service;
    fs::path m_logPath;
};

TEST_F(UsageServiceTest, BuildTextsGiveTheirNumbers)
{
    struct Row {
        const char* text;
        int32_t reporter;
        int32_t checker;
    };
    // Leading digits count and the rest is dropped, so "815-beta" gives 815 and "beta" gives 0. A
    // number too large for int32_t is held at INT32_MAX. "local" differs by class: -1 marks the
    // session in the log, while INT32_MAX makes the checker's build at least as high as any
    // version the service can name.
    const Row rows[] = {{"local", -1, INT32_MAX}, {"1234", 1234, 1234}, {"815-beta", 815, 815},
                        {"beta", 0, 0},          {"99999999999", INT32_MAX, INT32_MAX}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(UsageReporter::ParseBuildNumber(row.text), row.reporter);
        VersionChecker checker(row.text);
        EXPECT_EQ(checker.GetBuildNumber(), row.checker);
        EXPECT_EQ(checker.IsLocalBuild(), std::string(row.text) == "local");
    }
}

TEST_F(UsageServiceTest, SavesTheCurrentSessionOnceWithItsLatestFigures)
{
    UsageReporter reporter("local");
    TaskManager::GetInstance().WaitUntilIdle();
    Json::Value sessions = Sessions();
    ASSERT_EQ(sessions.size(), 1u) << "the constructor saves";
    EXPECT_EQ(sessions[0]["build"].asInt(), -1);
    EXPECT_TRUE(std::regex_match(sessions[0]["timestamp"].asString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << sessions[0]["timestamp"].asString();
    EXPECT_EQ(sessions[0]["runtime"].asFloat(), 0.0f);

    // The two events must add up to a count of 2, and the two times to 1.5 + 2.0 = 3.5 s under one
    // key.
    reporter.LogEvent("opened");
    reporter.LogEvent("opened");
    reporter.UpdateLogTime("cutTool", 1.5f);
    reporter.UpdateLogTime("cutTool", 2.0f);
    reporter.Update(20.0f);
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_EQ(Sessions()[0]["runtime"].asFloat(), 0.0f) << "20 s do not save";
    reporter.Update(10.5f); // 30.5 s since the last save
    TaskManager::GetInstance().WaitUntilIdle();
    sessions = Sessions();
    // Still one session: a later save replaces the current session's entry and does not append
    // another.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FLOAT_EQ(sessions[0]["runtime"].asFloat(), 30.5f);
    EXPECT_EQ(sessions[0]["events"]["opened"].asInt(), 2);
    EXPECT_FLOAT_EQ(sessions[0]["logtimes"]["cutTool"].asFloat(), 3.5f);
    // Saving leaves the counts in memory, so the next save can write the totals again.
    EXPECT_EQ(reporter.GetSession().events.at("opened"), 2);
    // Nobody reported: there was no earlier log.
    EXPECT_EQ(m_service.Web().RequestCount(), 0u);
}

TEST_F(UsageServiceTest, TheServicesAnswerDecidesWhetherTheEarlierLogStays)
{
    const std::string earlier = R"({"sessions": [{"build": 7, "timestamp": "2024-05-01T09:30:00Z", "runtime": 12.0,)"
                                R"( "logtimes": {}, "events": {}}]})";
    for (const int status : {500, 200}) {
        SCOPED_TRACE(status);
        m_service.Web().Stop();
        // Each status gets its own service, so Requests().front() is this round's report and not
        // one from the round before. The reporter is declared later and is therefore destroyed
        // first.
        FakeSharingService service;
        ConfigManager::SetStringVariable(Online::kUsageServiceAddressSetting, service.Base());
        service.SetReportStatus(status);
        // Also overwrites what the previous round left in the file, so both rounds start from the
        // same earlier log.
        WriteLog(earlier);
        UsageReporter reporter("1234");
        ASSERT_TRUE(service.Web().WaitForRequests(1, 5000));
        const auto request = service.Web().Requests().front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/serverApp/reportUsage/");
        EXPECT_EQ(request.body, earlier) << "the unscrambled text of the file";
        if (status == 200) {
            // The earlier session goes (the file is deleted, or a later save
            // already wrote the current session alone; until the answer
            // comes the file holds the earlier one, alone or with it).
            EXPECT_TRUE(Eventually([&] {
                const Json::Value sessions = Sessions();
                return !fs::exists(m_logPath) || (sessions.size() == 1u && sessions[0]["build"].asInt() == 1234);
            }));
            // The file may have been deleted by now, so an explicit save makes sure there is one
            // to read. It must not bring the reported session back.
            reporter.SaveLog();
            TaskManager::GetInstance().WaitUntilIdle();
            const Json::Value sessions = Sessions();
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0]["build"].asInt(), 1234);
        } else {
            // A refused report changes nothing that could be waited for. The pause gives the
            // answer time to arrive, so that the two sessions below are seen after the refusal and
            // not merely before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            reporter.SaveLog();
            TaskManager::GetInstance().WaitUntilIdle();
            const Json::Value sessions = Sessions();
            // The earlier session keeps its place at the front and the current one follows it.
            ASSERT_EQ(sessions.size(), 2u);
            EXPECT_EQ(sessions[0]["build"].asInt(), 7);
            EXPECT_EQ(sessions[1]["build"].asInt(), 1234);
        }
    }
}

TEST_F(UsageServiceTest, AnUnreadableLogIsReplacedByTheCurrentSession)
{
    // With a refusal, the answer gives no reason to delete the file, so the session checked at the
    // end stays there.
    m_service.SetReportStatus(500);
    WriteLog("not json at all {");
    // The capture must exist before the reporter, whose constructor reads the old log and writes
    // both messages.
    LumivoxTest::LogCapture log;
    UsageReporter reporter("12");
    EXPECT_TRUE(log.Contains("Failed to parse log file"));
    EXPECT_TRUE(log.Contains("Any existing log data has been lost"));
    ASSERT_TRUE(m_service.Web().WaitForRequests(1, 5000));
    // The report carries the file's text as it was, even though it could not be parsed.
    EXPECT_EQ(m_service.Web().Requests().front().body, "not json at all {");
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_EQ(Sessions().size(), 1u);
}

TEST_F(UsageServiceTest, AProcessKilledWhileSavingLeavesAReadableLog)
{
    // The "threadsafe" style starts the test program anew for the child instead of only forking,
    // which matters here because other threads are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The earlier log stays: the service refuses the report.
    m_service.SetReportStatus(500);
    const std::string earlier = R"({"sessions": [{"build": 7, "timestamp": "2024-05-01T09:30:00Z", "runtime": 1.0,)"
                                R"( "logtimes": {}, "events": {}}]})";
    // One kill per test: the statement's child runs the test body up to it.
    EXPECT_EXIT(
        {
            WriteLog(earlier);
            UsageReporter reporter("5");
            // About a megabyte of log, so that the kill lands in a save.
            for (int i = 0; i < 20000; ++i)
                reporter.UpdateLogTime("activity number " + std::to_string(i), 1.0f);
            std::thread killer([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                // SIGKILL cannot be handled, so no destructor runs in the child. The fixture's
                // cleanup is skipped there and the file stays for the parent to read.
                raise(SIGKILL);
            });
            for (;;) {
                // Saves one after another without a pause, so the file is being rewritten nearly
                // all the time until the kill ends the loop.
                reporter.SaveLog();
                TaskManager::GetInstance().WaitUntilIdle();
            }
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // The old log or a new one, whole.
    const Json::Value sessions = Sessions();
    ASSERT_TRUE(sessions.isArray());
    ASSERT_GE(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["build"].asInt(), 7);
    // The second session is there only if a save was completed before the kill; with one session
    // the file is still the earlier log.
    if (sessions.size() == 2)
        EXPECT_EQ(sessions[1]["build"].asInt(), 5);
}

class VersionCheckerTest : public UsageServiceTest {};

TEST_F(VersionCheckerTest, EachAnswerLeadsToItsState)
{
    struct Row {
        const char* what;
        const char* build;
        Reply latest;
        Reply installer;
        int32_t state;
        std::string installerName;
        size_t requests;
    };
    // The version may be a number or a string with a suffix: "1300b" counts as 1300, which is
    // above 1234, and only then is the installer name requested. The "not JSON" body would parse,
    // but it is sent with Reply::Text instead of Reply::Json and gives no version. The local build
    // still asks, yet 99999 is below its INT32_MAX.
    const std::vector<Row> rows = {
        {"same build", "1234", Reply::Json(R"({"version": "1234"})"), Reply::Json("{}"), VersionChecker::kUpToDate, "", 1},
        {"older", "1234", Reply::Json(R"({"version": 1200})"), Reply::Json("{}"), VersionChecker::kUpToDate, "", 1},
        {"newer", "1234", Reply::Json(R"({"version": "1300b"})"), Reply::Json(R"({"fileName": "Setup1300.exe"})"),
         VersionChecker::kUpdateAvailable, "Setup1300.exe", 2},
        {"not JSON", "1234", Reply::Text(R"({"version": "1300"})"), Reply::Json("{}"), VersionChecker::kNoVersion, "", 1},
        {"refused", "1234", Reply::Text("down", 500), Reply::Json("{}"), VersionChecker::kNoVersion, "", 1},
        {"local", "local", Reply::Json(R"({"version": "99999"})"), Reply::Json("{}"), VersionChecker::kUpToDate, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSharingService service;
        ConfigManager::SetStringVariable(Online::kUsageServiceAddressSetting, service.Base());
        service.SetLatestVersion(row.latest);
        service.SetInstallerName(row.installer);
        VersionChecker checker(row.build);
        // The state leaves kNoAnswer only when the whole exchange is done; for a newer version
        // that includes the installer's name, so the requests can be counted afterwards.
        EXPECT_TRUE(Eventually([&] { return checker.IsUpdateAvailable() != VersionChecker::kNoAnswer; }));
        EXPECT_EQ(checker.IsUpdateAvailable(), row.state);
        EXPECT_EQ(checker.GetUpdateInstallerName(), row.installerName);
        const auto requests = service.Web().Requests();
        // An exact count also shows that no installer name was requested when there was no update.
        // It has to hold before the entries are indexed.
        ASSERT_EQ(requests.size(), row.requests);
        EXPECT_EQ(requests[0].target,
                  "/serverApp/latestVersion/?version=" + std::to_string(checker.GetBuildNumber()));
        if (row.requests == 2)
            EXPECT_EQ(requests[1].target, "/serverApp/getInstallerName/");
    }
}

TEST_F(VersionCheckerTest, ANewerVersionWithoutAnInstallerStaysUnanswered)
{
    m_service.SetLatestVersion(Reply::Json(R"({"version": "2000"})"));
    // Valid JSON, but without the "fileName" member that the checker reads.
    m_service.SetInstallerName(Reply::Json(R"({"name": "x"})"));
    VersionChecker checker("1000");
    ASSERT_TRUE(m_service.Web().WaitForRequests(2, 5000));
    // The expected outcome is that nothing changes, so there is no state to wait for; the pause
    // lets the second answer be handled first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(checker.IsUpdateAvailable(), VersionChecker::kNoAnswer);
}

TEST_F(VersionCheckerTest, TheQuestionIsAskedUnlessSuppressed)
{
    // The service names the checker's own build, so no update is due. AskShouldUpdate asks all the
    // same: it does not look at the state.
    m_service.SetLatestVersion(Reply::Json(R"({"version": "1"})"));
    VersionChecker checker("1");
    EXPECT_EQ(checker.GetSuppressSettingName(), "LumivoxUpdate0");
    // No one to ask (no display): 1.
    EXPECT_EQ(checker.AskShouldUpdate(), 1);

    std::vector<SB::MessageBoxRequest> asked;
    int answer = SB::MB_RESULT_NO;
    // The handler holds references to `asked` and `answer`, so it has to be removed before the
    // test returns.
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        asked.push_back(request);
        return answer;
    });
    EXPECT_EQ(checker.AskShouldUpdate(), SB::MB_RESULT_NO);
    answer = SB::MB_RESULT_YES;
    EXPECT_EQ(checker.AskShouldUpdate(), SB::MB_RESULT_YES);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "A new version of Lumivox is available. Would you like to install it now?");
    EXPECT_EQ(asked[0].caption, "Update Available");
    // The mask leaves only the button bits, so other style bits may be set without failing the
    // check.
    EXPECT_EQ(asked[0].style & SB::MB_STYLE_BUTTONS_MASK, SB::MB_STYLE_YESNO);

    ConfigManager::SetBoolVariable("LumivoxUpdate0", true);
    EXPECT_EQ(checker.AskShouldUpdate(), 1);
    // Still two requests: the suppressed call returned 1 without reaching the handler.
    EXPECT_EQ(asked.size(), 2u);
    // The setting outlives this test, so it is switched off again for later ones.
    ConfigManager::SetBoolVariable("LumivoxUpdate0", false);
    SB::SetMessageBoxHandler(nullptr);
    // Lets the checker's own request finish before the checker and the service are destroyed; the
    // result is not checked.
    Eventually([&] { return checker.IsUpdateAvailable() != VersionChecker::kNoAnswer; });
}

} // namespace
