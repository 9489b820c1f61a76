/*
 * Checks ProfilerLog, a capped text buffer that also keeps the offset of its line ends, from
 * appending and trimming to copying and the scrambled dump. Many tests use a log of their own with
 * a small capacity; those for the dump through Profiler and for the default logging hook need the
 * process-wide instance. The key for the dump comes from an environment variable or is built in,
 * so tests that depend on it set that variable through ScopedEnv first.
 */
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Profiler.h"
#include "foundation/ProfilerLog.h"
#include "foundation/ProfilerLogKey.h"
#include "foundation/Scrambler.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::ScopedEnv;

namespace {

using Offsets = std::vector<int32_t>;

// AppendFormatted takes a va_list, so this wrapper lets the tests pass plain printf arguments.
void AppendF(ProfilerLog& log, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    log.AppendFormatted(format, arguments);
    va_end(arguments);
}

// A memory stream that already holds `previous`, positioned at its end.
SB::FileHandle StreamHolding(const std::string& previous)
{
    auto file = std::make_shared<SB::MemoryFileAppenable>();
    file->Write(previous.data(), previous.size());
    return SB::FileHandle(file, "memory");
}

// Running the same XOR with the same key a second time gives the text back, so no separate decoder
// is needed. The length is passed along because scrambled bytes may include zeros.
std::string Unscramble(std::string bytes, const std::string& key)
{
    XorScrambleWithString(bytes.data(), bytes.size(), key.c_str());
    return bytes;
}


} // namespace

// Offsets count from the start of the text and point at the newline itself: "I: first 1" has 10
// characters, so its newline is at 10. The unfinished "partial" adds no offset until " end\n"
// completes the line at 32.
TEST(ProfilerLog, AppendKeepsTextAndTheOffsetOfEveryLineEnd)
{
    ProfilerLog log(1024);
    EXPECT_FALSE(log.TakeScrollToBottom());
    log.AppendText("I: ");
    AppendF(log, "%s %d\n", "first", 1);
    AppendF(log, "two\nlines\npartial");
    AppendF(log, " end\n");
    EXPECT_EQ(log.GetText(), "I: first 1\ntwo\nlines\npartial end\n");
    EXPECT_EQ(log.GetLineEnds(), (Offsets{10, 14, 20, 32}));
    EXPECT_TRUE(log.TakeScrollToBottom());
    EXPECT_FALSE(log.TakeScrollToBottom()) << "the flag is taken once";

    log.Clear();
    EXPECT_EQ(log.GetText(), "");
    EXPECT_TRUE(log.GetLineEnds().empty());
    log.AppendText("again\n");
    EXPECT_EQ(log.GetLineEnds(), Offsets{5});
}

// The 5000 letters, two brackets and "77" make 5004 characters, so the newline sits at 5004 if
// nothing was cut.
TEST(ProfilerLog, LongMessagesAreFormattedWhole)
{
    ProfilerLog log(1 << 20);
    const std::string longText(5000, 'q');
    AppendF(log, "<%s>%d\n", longText.c_str(), 77);
    EXPECT_EQ(log.GetText(), "<" + longText + ">77\n");
    EXPECT_EQ(log.GetLineEnds(), Offsets{5004});
}

TEST(ProfilerLog, PastTheCapTheOldestWholeLinesGo)
{
    // Capacity 16: trimming leaves at most 12 bytes.
    struct Case {
        const char* name;
        std::vector<std::string> appends;
        std::string text;
        Offsets lineEnds;
    };
    // Trimming starts only above 16 bytes: three lines make 15 and stay. A fourth makes 20;
    // dropping one line would leave 15, still over 12, so two go and 10 bytes remain, with offsets
    // counted anew from the new start. Text with no line end to cut at keeps its last 12 bytes.
    const Case cases[] = {
        {"under the cap nothing goes", {"aaaa\n", "bbbb\n", "cccc\n"}, "aaaa\nbbbb\ncccc\n", {4, 9, 14}},
        {"whole lines go", {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n"}, "cccc\ndddd\n", {4, 9}},
        {"one long append", {"aaaa\nbbbb\ncccc\ndddd\neeee\n"}, "dddd\neeee\n", {4, 9}},
        {"an unfinished line keeps its end", {"ab\n", std::string(40, 'x')}, std::string(12, 'x'), {}},
        {"a finished line longer than the cap goes whole", {std::string(30, 'y') + "\nz"}, "z", {}},
    };
    for (const Case& c : cases) {
        ProfilerLog log(16);
        for (const std::string& piece : c.appends)
            log.AppendText(piece);
        EXPECT_EQ(log.GetText(), c.text) << c.name;
        EXPECT_EQ(log.GetLineEnds(), c.lineEnds) << c.name;
        EXPECT_LE(log.GetSize(), 16u) << c.name;
    }
    EXPECT_EQ(ProfilerLog::GetInstance().GetCapacity(), size_t(16) << 20);
}

// UpdateCopy has to bring a copy up to date from whatever state it was left in. One copy follows
// each step, the other only the odd ones, so it must catch up on two changes at once, such as the
// clear at step 6 together with "seven" at step 7.
TEST(ProfilerLog, ACopyUpdatedInStepsMatchesTheLogThroughTrimsAndClears)
{
    // Capacity 32 trims every few steps; some appends end mid-line, one is
    // longer than the cap, and a clear comes in between.
    const std::vector<std::string> steps = {
        "one\n", "two\nthr", "ee\n", "four four\nfive\n", "six", "", "CLEAR", "seven\n",
        std::string(50, 'L') + "\nafter\n", "x\ny\nz\n", "tail", "\n", "CLEAR", "CLEAR", "last\n"};
    ProfilerLog log(32);
    ProfilerLog::Copy everyStep;
    ProfilerLog::Copy everyOther;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "CLEAR")
            log.Clear();
        else
            log.AppendText(steps[i]);
        log.UpdateCopy(everyStep);
        EXPECT_EQ(everyStep.text, log.GetText()) << "after step " << i;
        EXPECT_EQ(everyStep.lineEnds, log.GetLineEnds()) << "after step " << i;
        if (i % 2 == 1) {
            log.UpdateCopy(everyOther);
            EXPECT_EQ(everyOther.text, log.GetText()) << "after step " << i;
            EXPECT_EQ(everyOther.lineEnds, log.GetLineEnds()) << "after step " << i;
        }
    }
}

TEST(ProfilerLog, ConcurrentAppendsKeepEveryLineWhole)
{
    // Room for everything: 4000 lines of 19 bytes are 76,000 bytes, far below the capacity of
    // 1,048,576, so no line is trimmed away.
    ProfilerLog log(1 << 20);
    constexpr int kThreads = 4;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                AppendF(log, "thread %d line %04d\n", t, i);
        });
    for (std::thread& thread : threads)
        thread.join();

    const std::string text = log.GetText();
    const Offsets ends = log.GetLineEnds();
    ASSERT_EQ(ends.size(), size_t(kThreads * kLines));
    // The next line number expected from each thread. Threads may interleave freely, but the
    // numbers of any one of them must come out as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    size_t start = 0;
    for (int32_t end : ends) {
        ASSERT_EQ(text[size_t(end)], '\n');
        const std::string line = text.substr(start, size_t(end) - start);
        int thread = -1, number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &number), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(number, next[size_t(thread)]++) << "each thread's lines stay in order";
        // The next line begins just after this newline, so the offsets alone are enough to cut the
        // text into lines.
        start = size_t(end) + 1;
    }
}

TEST(ProfilerLog, WriteScrambledOverwritesFromTheStartWithTheLogKey)
{
    ScopedEnv builtIn(SB::kProfilerLogKeyVariable, nullptr);
    ProfilerLog log(1024);
    log.AppendText("W: disk almost full\nI: saved\n");
    const std::string text = log.GetText();

    const std::string previous(100, '#');
    SB::FileHandle file = StreamHolding(previous);
    log.WriteScrambled(file);

    const std::string written(file.GetPointerConst(), file.GetSize());
    // The text is 29 bytes long, so an append would have made the stream 129 bytes. Instead it
    // stays at 100, with bytes 29 to 99 still the old filler.
    ASSERT_EQ(written.size(), previous.size()) << "written at offset 0, not appended";
    const std::string scrambled = written.substr(0, text.size());
    EXPECT_NE(scrambled, text);
    EXPECT_EQ(Unscramble(scrambled, SB::GetProfilerLogKey()), text);
    EXPECT_EQ(written.substr(text.size()), previous.substr(text.size()));

    // Nothing to write to: no stream, nothing happens.
    log.WriteScrambled(SB::FileHandle());
}

// The variable replaces the built-in key, but an empty value counts as not set. The blocks end one
// ScopedEnv before the next begins, so the settings don't overlap.
TEST(ProfilerLog, BuiltInKeyIsSixtyFourPrintableCharactersAndCanBeOverridden)
{
    std::string builtIn;
    {
        ScopedEnv none(SB::kProfilerLogKeyVariable, nullptr);
        builtIn = SB::GetProfilerLogKey();
        EXPECT_EQ(builtIn.size(), 64u);
        // isgraph also rejects the space. The parameter is an unsigned char because a negative
        // value is not allowed there.
        EXPECT_TRUE(std::all_of(builtIn.begin(), builtIn.end(),
                                [](unsigned char c) { return std::isgraph(c) != 0; }));
    }
    {
        ScopedEnv set(SB::kProfilerLogKeyVariable, "ADeploymentsOwnLogKey");
        EXPECT_EQ(SB::GetProfilerLogKey(), "ADeploymentsOwnLogKey");

        ProfilerLog log(1024);
        log.AppendText("secret\n");
        SB::FileHandle file = StreamHolding("");
        log.WriteScrambled(file);
        EXPECT_EQ(Unscramble(std::string(file.GetPointerConst(), file.GetSize()), "ADeploymentsOwnLogKey"),
                  "secret\n");
    }
    {
        ScopedEnv empty(SB::kProfilerLogKeyVariable, "");
        EXPECT_EQ(SB::GetProfilerLogKey(), builtIn);
    }
}

TEST(ProfilerLog, ProfilerWritesTheProcessWideLog)
{
    ScopedEnv builtIn(SB::kProfilerLogKeyVariable, nullptr);
    ProfilerLog::GetInstance().AppendText("I: marker for the log dump\n");
    // The process-wide log may already hold lines from other tests, so the dump is compared with
    // the whole text and not just with the marker.
    const std::string text = ProfilerLog::GetInstance().GetText();

    SB::FileHandle file = StreamHolding("");
    Profiler::GetInstance().WriteLogDump(file);
    EXPECT_EQ(Unscramble(std::string(file.GetPointerConst(), file.GetSize()), SB::GetProfilerLogKey()), text);
}

// The child process can report only through its exit code, so both checks are folded into it: 0
// means that the hook was the default one and that the log ends with the printed line, including
// its "W: " prefix and newline.
TEST(ProfilerLogDeathTest, EveryMessageLandsHereUntilTheHostSetsItsHook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that no other test has changed the hook.
    EXPECT_EXIT(
        {
            const bool isDefault = LoggingFunc == &ProfilerLog::Append;
            Print(LOG_WARNING, "default hook %d", 7);
            const std::string text = ProfilerLog::GetInstance().GetText();
            const std::string line = "W: default hook 7\n";
            const bool logged =
                text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
            std::exit(isDefault && logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
