// Helper programs: small programs of ours that run a third-party library on
// a user's file in a process of their own, so that a file on which the
// library crashes, overruns a buffer or never finishes costs only that
// process. Locate finds one beside the code that needs it; Run starts it
// with posix_spawn (nothing runs in a forked copy of the caller, so locks
// other threads hold are never inherited), waits a bounded time and says
// how it ended.
//
// Plain functions; any thread may run a helper, several at a time.
#pragma once

#include <spawn.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace HelperProgram {

// The program `name` in the folder of the object that holds `anchor` (a
// function of the calling library: the engine library, or a program that
// links it statically), else `builtPath` when given (where the build wrote
// it); empty when neither is an executable file.
std::string Locate(const char* name, const void* anchor, const char* builtPath);

struct Outcome {
    enum class Kind {
        Exited,    // `status` is the exit status
        Crashed,   // ended by signal `status`
        TimedOut,  // killed when the time limit passed
        Failed     // not started, or its end is unknown: `reason` says why
    };
    Kind kind = Kind::Failed;
    int status = 0;
    std::string reason;
    // Failed because the helper's end was seen but its status was not: a
    // host that ignores SIGCHLD has its children reaped unasked. Then only
    // what the helper wrote last (`lastLine`) can tell how it ended.
    bool statusLost = false;
    // The last line the helper wrote (without its end of line).
    std::string lastLine;

    bool Succeeded() const { return kind == Kind::Exited && status == 0; }
    // "exited with status 3", "crashed (signal 11)", "did not finish within
    // 5 s", or the reason it could not start.
    std::string Describe(int timeLimitSeconds) const;
};

// Sets `attributes` (initialised here; the caller destroys them) so that
// the child starts with no blocked signals, default handlers and a process
// group of its own: Ctrl-C at a terminal stops the caller between files,
// not the helper's work under way.
void InitSpawnAttributes(posix_spawnattr_t& attributes);

// A helper's output, cut into lines and logged as information behind a
// prefix; a line longer than 4096 bytes is logged in pieces.
class LogLines {
public:
    explicit LogLines(std::string prefix) : m_prefix(std::move(prefix)) {}
    void Feed(const char* data, size_t size);
    // Logs a last line that had no end of line.
    void Finish();
    // The last line logged.
    const std::string& Last() const { return m_last; }

private:
    void Emit();
    std::string m_prefix;
    std::string m_line;
    std::string m_last;
};

// Runs `program` with `arguments` (not counting the program itself), its
// standard input empty, each line it writes to standard output or error
// logged as information behind `logPrefix`. The child runs in a process
// group of its own with default signal handling. It is killed when it has
// not ended after `timeLimitSeconds` (no limit when 0 or less).
Outcome Run(const std::string& program, const std::vector<std::string>& arguments, int timeLimitSeconds,
            const std::string& logPrefix);

} // namespace HelperProgram
