/*
 * Checks the text that logging, assertions and prompts hand to their outputs, and how a dialog's
 * answer steers what happens next. LogCapture collects the pieces passed to the log callback, and
 * ScriptedDialogs stands in for the message box, so nobody has to click. A failing assertion
 * touches both: it logs its condition and message, calls DumpLog, and asks the dialog whether to
 * debug, ignore or continue. The log callback, DumpLog and the box handler are shared by the whole
 * process, so the tests put them back when done.
 */
#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/ProfilerLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>

using LumivoxTest::LogCapture;
using Pieces = std::vector<std::string>;

namespace {

// Records every box the engine shows and answers with a scripted result.
struct ScriptedDialogs {
    // The handler captures this object's address, so the object has to stay in place for as long
    // as the handler is installed.
    explicit ScriptedDialogs(int answer) : answer(answer)
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& r) {
            requests.push_back(r);
            // The this-> is needed because the constructor parameter of the same name hides the
            // member and is not captured.
            return this->answer;
        });
    }
    // Clears the handler instead of restoring an earlier one: after the newest instance is gone,
    // no scripted dialog is active.
    ~ScriptedDialogs() { SB::SetMessageBoxHandler({}); }
    int answer;
    std::vector<SB::MessageBoxRequest> requests;
};

// DumpLog is given the address of a plain function, which cannot capture a test's local, so the
// count lives here and the test resets it.
int g_dumpCalls = 0;
void CountDump() { ++g_dumpCalls; }

// Two distinct assertion sites with the same condition.
void SiteA(int v) { VXASSERT(v == 0, "site A got %d", v); }
void SiteB(int v) { VXASSERT(v == 0, "site B got %d", v); }

} // namespace

// Levels 0 to 3 send a prefix, the text and the newline as separate calls; other levels, here 7
// and -1, send no prefix and so make only two calls.
TEST(Log, PrintIsThreeCallbackCallsWithLevelPrefix)
{
    struct Case { int level; Pieces expected; };
    const Case cases[] = {
        {0, {"I: ", "x 5", "\n"}},
        {1, {"W: ", "x 5", "\n"}},
        {2, {"E: ", "x 5", "\n"}},
        {3, {"GL: ", "x 5", "\n"}},
        {7, {"x 5", "\n"}},
        {-1, {"x 5", "\n"}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the compared pieces belong to this level alone.
        LogCapture log;
        Print(c.level, "x %d", 5);
        EXPECT_EQ(log.Pieces(), c.expected) << "level " << c.level;
    }
}

TEST(Log, PrintFuncPassesFormatWithoutPrefixOrNewline)
{
    LogCapture log;
    PrintFunc("a%sc", "b");
    PrintLocation("f.cpp", 12);
    EXPECT_EQ(log.Pieces(), (Pieces{"abc", "File:f.cpp\nline:12\n"}));
}

TEST(Log, NothingHappensWithoutCallback)
{
    const LoggingFuncType previous = LoggingFunc;
    LoggingFunc = nullptr;
    // Compared with the earlier text and not with an empty one, because the singleton may already
    // hold output from other tests.
    const std::string before = ProfilerLog::GetInstance().GetText();
    Print(0, "dropped %s", "quietly");
    PrintFunc("dropped");
    EXPECT_EQ(ProfilerLog::GetInstance().GetText(), before) << "not even the default log sees it";
    LoggingFunc = previous;
}

TEST(Assert, FailingSiteLogsEightPiecesDumpsAndAsks)
{
    LogCapture log;
    ScriptedDialogs dialogs(SB::MB_RESULT_CANCEL);
    g_dumpCalls = 0;
    DumpLog = &CountDump;

    // The VXASSERT must stay on the very next line; anything put between the two makes the
    // expected line number wrong.
    const int line = __LINE__ + 1;
    VXASSERT(1 + 1 == 3, "Failed to read block %lld", 42LL);
    // Reset before the checks, because the ASSERT_EQ below can leave the test early.
    DumpLog = nullptr;

    const std::string file = __FILE__;
    const std::string where = "File:" + file + "\nline:" + std::to_string(line) + "\n";
    // Two messages of four pieces each: prefix, text, newline and location, first for the
    // condition as written in the source, then for the formatted message.
    EXPECT_EQ(log.Pieces(), (Pieces{"W: ", file + "(" + std::to_string(line) + "): 1 + 1 == 3", "\n", where,
                                    "W: ", "Failed to read block 42", "\n", where}));
    EXPECT_EQ(g_dumpCalls, 1);

    ASSERT_EQ(dialogs.requests.size(), 1u);
    const SB::MessageBoxRequest& box = dialogs.requests[0];
    EXPECT_EQ(box.caption, "VXASSERT failed at: " + file + "(" + std::to_string(line) + ")");
    EXPECT_EQ(box.text, "Failed to read block 42\n1 + 1 == 3 - is false\n");
    EXPECT_EQ(box.style, 0x1033u);
    EXPECT_EQ(box.labels, (Pieces{"Debug", "Ignore", "Continue"}));
}

// The answer is remembered for each place the macro stands, not for each condition: SiteA(1) asks,
// SiteA(2) is silent, and SiteB still asks.
TEST(Assert, IgnoreSilencesOnlyThatSiteAndContinueKeepsReporting)
{
    ScriptedDialogs dialogs(SB::MB_RESULT_NO); // "Ignore"
    SiteA(1);
    SiteA(2);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    SiteB(1);
    EXPECT_EQ(dialogs.requests.size(), 2u) << "another site with the same condition still reports";

    // Replaces the first handler, so boxes from here on are counted in this instance.
    ScriptedDialogs again(SB::MB_RESULT_CANCEL); // "Continue"
    SiteB(0);
    EXPECT_TRUE(again.requests.empty()) << "a holding condition shows nothing";
    // The comma expression below counts each evaluation and then yields false, so all three rounds
    // fail and "Continue" lets each of them ask.
    int evaluated = 0;
    for (int i = 0; i < 3; ++i)
        VXASSERT((++evaluated, false), "continue %d", i);
    EXPECT_EQ(again.requests.size(), 3u);
    EXPECT_EQ(evaluated, 3);
}

// Ignoring drops the box, not the condition: three rounds raise work to 3 while only the first one
// asks. Side effects inside a condition therefore keep happening.
TEST(Assert, SilencedSiteStillEvaluatesItsCondition)
{
    ScriptedDialogs dialogs(SB::MB_RESULT_NO);
    int work = 0;
    for (int i = 0; i < 3; ++i)
        VXASSERT((++work, false), "does work");
    EXPECT_EQ(work, 3);
    EXPECT_EQ(dialogs.requests.size(), 1u);
}

// With no handler installed, the caption and text go to stdout and the answer is to continue. This
// relies on earlier tests having removed their handlers.
TEST(Assert, HeadlessDialogContinuesWithoutBlocking)
{
    testing::internal::CaptureStdout();
    int answer = AssertMessage("x.cpp", 7, "a < b", "value %d", 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, ASSERT_CONTINUE);
    EXPECT_EQ(out, "VXASSERT failed at: x.cpp(7)\nvalue 3\na < b - is false\n\n");
}

// A box that fails to show counts as "Continue", so a missing dialog does not stop the program.
TEST(Assert, DialogAnswersMapToAssertResults)
{
    const std::pair<int, int> cases[] = {{SB::MB_RESULT_YES, ASSERT_DEBUG},
                                         {SB::MB_RESULT_NO, ASSERT_IGNORE},
                                         {SB::MB_RESULT_CANCEL, ASSERT_CONTINUE},
                                         {SB::MB_RESULT_FAILED, ASSERT_CONTINUE}};
    for (auto [box, expected] : cases) {
        ScriptedDialogs dialogs(box);
        testing::internal::CaptureStdout();
        EXPECT_EQ(AssertMessage("f", 1, "e", "m"), expected) << box;
        testing::internal::GetCapturedStdout();
    }
}

TEST(Assert, LongMessageIsCutInTheDialog)
{
    ScriptedDialogs dialogs(SB::MB_RESULT_CANCEL);
    std::string longText(5000, 'z');
    testing::internal::CaptureStdout();
    AssertMessage("f", 1, "e", "%s", longText.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // Of the 5000 characters 2047 are kept; the condition is appended after the cut and so
    // survives a long message.
    EXPECT_EQ(dialogs.requests[0].text, std::string(2047, 'z') + "\ne - is false\n");
}

// The handler is set inside the statement, so it exists only in the child process. The exit(0) is
// reached only if no trap is raised, and then the signal check fails.
TEST(AssertDeathTest, DebugAnswerRaisesBreakpointTrap)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SB::SetMessageBoxHandler([](const SB::MessageBoxRequest&) { return int(SB::MB_RESULT_YES); });
            VXASSERT(false, "debug me");
            std::exit(0);
        },
        testing::KilledBySignal(SIGTRAP), "");
}

TEST(Prompts, AskMapsButtonsToOptionIndices)
{
    struct Case { Pieces options; int box; unsigned style; int expected; };
    const Case cases[] = {
        {{"Save", "Discard"}, SB::MB_RESULT_YES, 0x1024, 0},
        {{"Save", "Discard"}, SB::MB_RESULT_NO, 0x1024, 1},
        {{"A", "B", "C"}, SB::MB_RESULT_CANCEL, 0x1023, 2}, // Escape closes with Cancel
        {{"A", "B", "C"}, SB::MB_RESULT_FAILED, 0x1023, -1},
    };
    for (const Case& c : cases) {
        ScriptedDialogs dialogs(c.box);
        testing::internal::CaptureStdout();
        // The question is printed to stdout even when a handler answers the box, hence the
        // capture.
        EXPECT_EQ(Ask(c.options, "Keep %s?", "it"), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Question\nKeep it?\n\n");
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].style, c.style);
        EXPECT_EQ(dialogs.requests[0].labels, c.options);
        EXPECT_EQ(dialogs.requests[0].caption, "Question");
    }
}

// The failed count check shows its own box first; Ask then still shows the question, and OK picks
// no option, which gives -1.
TEST(Prompts, AskWithWrongOptionCountAssertsThenAsksWithOk)
{
    ScriptedDialogs dialogs(SB::MB_RESULT_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ask({"Only"}, "Really?"), -1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[0].text, "Should be 2 or 3\noptions.size() > 1 && options.size() < 4 - is false\n");
    EXPECT_EQ(dialogs.requests[1].style, 0x1020u);
}

TEST(Prompts, ErrorAndNotificationShowPlainBoxes)
{
    ScriptedDialogs dialogs(SB::MB_RESULT_OK);
    testing::internal::CaptureStdout();
    ErrorMessage("disk %s", "full");
    NotificationMessage("done");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\ndisk full\n\nNotification\ndone\n\n");
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[0].caption, "Error");
    EXPECT_EQ(dialogs.requests[1].caption, "Notification");
    for (const auto& r : dialogs.requests) {
        EXPECT_EQ(r.style, 0x1030u);
        EXPECT_TRUE(r.labels.empty());
    }
}
