/*
 * Runs a child program with its output on a pipe and turns the way it ended into an Outcome. Run
 * works in the calling thread: it spawns the child, then alternates between reading the pipe and
 * peeking at the child's state until the child ends or the deadline passes. It then kills the
 * process group, reaps the child and reads what is left in the pipe, in that order. LogLines
 * carries a partial line from one read to the next, and its last line goes into the Outcome.
 */
#include "foundation/HelperProgram.h"

#include "foundation/Log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

namespace HelperProgram {

namespace {

using Clock = std::chrono::steady_clock;

// A longer line of a helper's output is logged in pieces.
constexpr size_t kMaxLine = 4096;

// Blocks until the child is reaped, trying again when a signal interrupts the wait. The 0 returned
// on failure looks like a clean exit, so check `lost` before using the status.
int WaitFor(pid_t child, bool& lost)
{
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, 0) == child)
            return status;
        if (errno != EINTR) {
            // A host that ignores SIGCHLD has its children reaped unasked.
            lost = true;
            return 0;
        }
    }
}

} // namespace

// The Outcome does not store the limit, so pass the one given to Run; it appears only in the
// TimedOut text.
std::string Outcome::Describe(int timeLimitSeconds) const
{
    switch (kind) {
    case Kind::Exited: return "exited with status " + std::to_string(status);
    case Kind::Crashed: return "crashed (signal " + std::to_string(status) + ")";
    case Kind::TimedOut: return "did not finish within " + std::to_string(timeLimitSeconds) + " s";
    case Kind::Failed: break;
    }
    return reason;
}

std::string Locate(const char* name, const void* anchor, const char* builtPath)
{
    std::vector<std::string> candidates;
    Dl_info info{};
    // A null anchor, or an address in no loaded object, leaves only `builtPath` to try.
    if (anchor && dladdr(anchor, &info) && info.dli_fname) {
        std::string here = info.dli_fname;
        // The main program's object is named as it was started, perhaps
        // relative to a folder the process has left since.
        if (here.empty() || here[0] != '/') {
            char self[4096] = {};
            // readlink adds no terminating null, so the string is built from the returned length.
            // On failure it stays empty, has no slash and yields no candidate.
            const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
            here = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
        }
        // Never a folder relative to the current one, which may be the
        // user's downloads.
        const size_t slash = here.rfind('/');
        if (slash != std::string::npos)
            candidates.push_back(here.substr(0, slash) + "/" + name);
    }
    if (builtPath && *builtPath)
        candidates.emplace_back(builtPath);
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return std::string();
}

Outcome Run(const std::string& program, const std::vector<std::string>& arguments, int timeLimitSeconds,
            const std::string& logPrefix)
{
    Outcome outcome;
    int ends[2];
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray
    // copy of the write end would hold back the end of the output.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.reason = program + " cannot be started (" + std::strerror(errno) + ")";
        return outcome;
    }
    int output = ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    InitSpawnAttributes(attributes);

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into `words`, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, read could never report the end of the output.
    close(ends[1]);
    if (spawned != 0) {
        close(output);
        outcome.reason = program + " cannot be started (" + std::strerror(spawned) + ")";
        return outcome;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(timeLimitSeconds, 0));
    LogLines lines(logPrefix);
    char chunk[16 * 1024];
    // Reads what is there; false at the end of the output.
    const auto drain = [&](int waitMs) {
        // True means keep the pipe open, which includes a timeout and an interrupted call. A
        // hangup also counts as ready, and read then returns 0.
        pollfd fd = {output, POLLIN, 0};
        const int ready = poll(&fd, 1, waitMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;
        const ssize_t n = read(output, chunk, sizeof(chunk));
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0)
            return false;
        lines.Feed(chunk, static_cast<size_t>(n));
        return true;
    };

    bool ended = false, lost = false, timedOut = false;
    int status = 0;
    while (!ended) {
        // The longest wait before the child's state is looked at again, since a process it left
        // behind may keep the pipe open and silent. With 30 ms left to the deadline the wait is
        // 30.
        int waitMs = 100;
        if (timeLimitSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(left, waitMs));
        }
        if (output >= 0) {
            if (!drain(waitMs)) {
                close(output);
                output = -1;
            }
        } else {
            // The output ends as the helper exits: its end is near.
            poll(nullptr, 0, std::min(waitMs, 2));
        }
        // Seen, not reaped: until it is reaped, neither its process id nor
        // its group's can be given to another process.
        siginfo_t info{};
        // While the child still runs, WNOHANG makes this succeed with `si_pid` left at 0, so the
        // loop goes on.
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ended = info.si_pid == child;
        } else if (errno != EINTR) {
            // A host that ignores SIGCHLD has its children reaped unasked.
            ended = lost = true;
        }
    }
    // Whatever the helper left running in its process group (or the helper
    // itself, when its time ran out) goes.
    if (!lost) {
        // A negative id addresses the whole group, whose id equals the child's because of
        // InitSpawnAttributes. Skipped when `lost`, as the id may by then belong to another
        // process.
        kill(-child, SIGKILL);
        status = WaitFor(child, lost);
    }
    // What the helper wrote before it ended.
    while (output >= 0 && drain(0)) {
        // drain(0) is also true when nothing was there, so this check ends the loop. It does not
        // wait for the end of the output, which a process that left the group could delay
        // indefinitely.
        pollfd fd = {output, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0)
            break;
    }
    if (output >= 0)
        close(output);
    // Must precede Last, or a final line without a newline would be missed.
    lines.Finish();
    outcome.lastLine = lines.Last();

    // Tested first, because the kill above would otherwise make a timeout look like a crash by
    // SIGKILL.
    if (timedOut) {
        outcome.kind = Outcome::Kind::TimedOut;
    } else if (lost) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.statusLost = true;
        outcome.reason = program + " ended, but its exit status was taken by another part of the process";
    } else if (WIFSIGNALED(status)) {
        outcome.kind = Outcome::Kind::Crashed;
        outcome.status = WTERMSIG(status);
    } else {
        outcome.kind = Outcome::Kind::Exited;
        outcome.status = WEXITSTATUS(status);
    }
    return outcome;
}

// Blocked and ignored signals survive an exec, so the child would otherwise inherit the host's.
// Each setting takes effect only through its flag in the last call; group 0 means the child's own
// process id.
void InitSpawnAttributes(posix_spawnattr_t& attributes)
{
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

// Feeding "ab\ncd" and then "e\n" logs "ab" and "cde".
void LogLines::Feed(const char* data, size_t size)
{
    for (size_t k = 0; k < size; ++k) {
        if (data[k] == '\n') {
            Emit();
            continue;
        }
        m_line.push_back(data[k]);
        if (m_line.size() >= kMaxLine)
            Emit();
    }
}

void LogLines::Finish()
{
    if (!m_line.empty())
        Emit();
}

void LogLines::Emit()
{
    Print(LOG_INFO, "%s%s", m_prefix.c_str(), m_line.c_str());
    // The swap hands the line over without copying; `m_line` then holds the previous last line and
    // has to be cleared.
    m_last.swap(m_line);
    m_line.clear();
}

} // namespace HelperProgram
