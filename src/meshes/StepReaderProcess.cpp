/*
 * Runs the STEP reader as a child process and collects the triangle corners it sends back.
 * RunStepReader opens two pipes, spawns the child with them as standard output and standard error,
 * and polls both until they close, a fault shows or the time limit passes. Bytes from the first
 * pipe go through Answer, which cuts them into frames and fills the caller's positions; bytes from
 * the second go to the log. The child is then waited for or killed, and success needs a done
 * frame, an empty frame buffer and exit status 0 together.
 */
#include "meshes/StepReaderProcess.h"

#include "meshes/StepReaderChannel.h"
#include "meshes/StepReaderModule.h"

#include "foundation/HelperProgram.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Meshes {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the frames of the reader's answer apart as they arrive, putting the
// corners straight into the caller's positions.
class Answer {
public:
    // The vector must be empty at this point, as RunStepReader leaves it, because its size is
    // compared with the announced count.
    explicit Answer(std::vector<glm::vec3>& positions) : m_positions(positions) {}

    // False, with the reason, when the stream is not a whole answer or the
    // corners find no room.
    bool Feed(const char* data, size_t size)
    {
        m_buffer.append(data, size);
        size_t at = 0;
        while (m_fault.empty() && m_buffer.size() - at >= StepReaderChannel::kHeaderSize) {
            // The length sits one byte into the frame, after the kind, so it may be unaligned and
            // is copied out instead of read through a pointer.
            uint64_t length = 0;
            std::memcpy(&length, m_buffer.data() + at + 1, sizeof(length));
            // Tested before the payload is awaited; otherwise a garbled length would let the
            // buffer grow towards a size that may never arrive.
            if (length > StepReaderChannel::kMaxPayload) {
                m_fault = DamagedAnswer("a frame of " + std::to_string(length) + " bytes");
                break;
            }
            // The frame is incomplete and stays buffered for the next chunk. A frame with one
            // corner takes 9 + 12 = 21 bytes: with 15 received, 6 payload bytes are there, fewer
            // than 12, so nothing is taken yet.
            if (m_buffer.size() - at - StepReaderChannel::kHeaderSize < length)
                break;
            Take(static_cast<uint8_t>(m_buffer[at]), m_buffer.data() + at + StepReaderChannel::kHeaderSize,
                 static_cast<size_t>(length));
            at += StepReaderChannel::kHeaderSize + static_cast<size_t>(length);
        }
        // Erasing once after the loop moves the leftover bytes a single time, however many frames
        // the chunk held.
        m_buffer.erase(0, at);
        return m_fault.empty();
    }

    const std::string& Fault() const { return m_fault; }
    bool Done() const { return m_done; }
    bool Failed() const { return m_failed; }
    const std::string& Failure() const { return m_failure; }
    // Bytes after the last whole frame when the stream ended.
    bool Whole() const { return m_buffer.empty(); }

private:
    static std::string DamagedAnswer(const std::string& what)
    {
        return "the STEP reader sent a damaged answer (" + what + ")";
    }

    // Acts on one whole frame and records a fault when it breaks the protocol's order. A done or
    // failed frame closes the answer, so any later frame, even a log line, is a fault.
    void Take(uint8_t kind, const char* payload, size_t length)
    {
        if (m_done || m_failed) {
            m_fault = DamagedAnswer("a frame after the end");
            return;
        }
        switch (kind) {
        case StepReaderChannel::kLog:
            // The payload carries no terminating zero, so a string is built from its length; it is
            // passed as an argument so that a percent sign in it is not read as a format.
            Print(LOG_INFO, "%s", std::string(payload, length).c_str());
            return;
        case StepReaderChannel::kReserve: {
            if (m_reserved || length != sizeof(uint64_t)) {
                m_fault = DamagedAnswer("a second or malformed vertex count");
                return;
            }
            std::memcpy(&m_count, payload, sizeof(m_count));
            m_reserved = true;
            try {
                // Room for the full count is taken at once, so the corners added later do not
                // reallocate. A count the vector cannot hold ends as a fault here instead of an
                // exception leaving RunStepReader.
                m_positions.reserve(static_cast<size_t>(m_count));
            } catch (const std::bad_alloc&) {
                m_fault = "no memory for " + std::to_string(m_count / 3) + " triangles";
            } catch (const std::length_error&) {
                m_fault = "no memory for " + std::to_string(m_count / 3) + " triangles";
            }
            return;
        }
        case StepReaderChannel::kVertices: {
            const size_t corners = length / StepReaderChannel::kBytesPerVertex;
            // The subtraction cannot wrap, since this same test keeps the size at or below the
            // count. With 6 announced and 3 held, a frame of 4 corners is refused because 4 > 3.
            if (!m_reserved || length % StepReaderChannel::kBytesPerVertex != 0 ||
                corners > m_count - m_positions.size()) {
                m_fault = DamagedAnswer("corners beyond the announced " + std::to_string(m_count));
                return;
            }
            for (size_t k = 0; k < corners; ++k) {
                float xyz[3];
                std::memcpy(xyz, payload + k * StepReaderChannel::kBytesPerVertex, sizeof(xyz));
                m_positions.emplace_back(xyz[0], xyz[1], xyz[2]);
            }
            return;
        }
        case StepReaderChannel::kFailed:
            m_failed = true;
            m_failure.assign(payload, length);
            return;
        case StepReaderChannel::kDone:
            // Even an answer without corners needs its reserve frame first, and a short one is
            // refused: 3 corners of 6 announced is a fault, not a smaller mesh.
            if (!m_reserved || m_positions.size() != m_count) {
                m_fault = DamagedAnswer(std::to_string(m_positions.size()) + " of " + std::to_string(m_count) +
                                        " corners");
                return;
            }
            m_done = true;
            return;
        default:
            m_fault = DamagedAnswer("a frame of unknown kind " + std::to_string(kind));
        }
    }

    std::vector<glm::vec3>& m_positions;
    std::string m_buffer;
    std::string m_fault;
    std::string m_failure;
    uint64_t m_count = 0;
    bool m_reserved = false;
    bool m_done = false;
    bool m_failed = false;
};

// Both ends close on exec; the child gets its own copies through dup2.
struct Pipe {
    int read = -1;
    int write = -1;
    bool Open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void CloseRead()
    {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void CloseWrite()
    {
        if (write >= 0)
            close(write);
        write = -1;
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
};

// Starts the reader with its standard input on /dev/null and returns its process id, or -1 with
// the reason in `error`. The pipes' write ends stay open in this process; the caller closes them.
pid_t Spawn(const std::string& program, const std::string& path, Pipe& channel, Pipe& messages, std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, messages.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    HelperProgram::InitSpawnAttributes(attributes);

    std::string caller = std::to_string(getpid());
    // argv takes pointers to writable characters, so the constant strings are copied; the copies
    // live until posix_spawn has returned.
    std::string programWord = program, pathWord = path;
    char* argv[] = {programWord.data(), caller.data(), pathWord.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns its error number directly, so strerror gets that value and not errno.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = "the STEP reader cannot be started (" + program + ": " + std::strerror(spawned) + ")";
        return -1;
    }
    return child;
}

// Reaps the child, blocking until it has ended and starting again when a signal interrupts the
// wait. If waitpid fails for another reason, the status stays 0.
int WaitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

enum class Wait { Ended, Running, Lost };

// Waits for the child until `deadline` (none: for as long as it takes).
// Lost when its status cannot be had: a host that ignores SIGCHLD has its
// children reaped unasked.
Wait WaitUntil(pid_t child, const Clock::time_point* deadline, int& status)
{
    for (;;) {
        const pid_t waited = waitpid(child, &status, deadline ? WNOHANG : 0);
        if (waited == child)
            return Wait::Ended;
        if (waited < 0 && errno != EINTR)
            return Wait::Lost;
        // waitpid returns 0 only with WNOHANG, which is passed only when there is a deadline, so
        // the pointer is not null here.
        if (waited == 0) {
            if (Clock::now() >= *deadline)
                return Wait::Running;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

} // namespace

// The search runs once per process, under call_once, so the warning appears at most once and a
// program installed later is not noticed. An empty string means it was not found.
const std::string& StepReaderProgram()
{
    static std::once_flag once;
    static std::string program;
    std::call_once(once, [] {
#ifdef LUMIVOX_STEP_READER_PATH
        const char* built = LUMIVOX_STEP_READER_PATH;
#else
        const char* built = nullptr;
#endif
        program = HelperProgram::Locate(LUMIVOX_STEP_READER_NAME, reinterpret_cast<const void*>(&StepReaderProgram),
                                        built);
        if (program.empty())
            Print(LOG_WARNING, "The STEP reader program %s was not found; STEP mesh files cannot be imported",
                  LUMIVOX_STEP_READER_NAME);
    });
    return program;
}

bool RunStepReader(const std::string& program, const std::string& path, int timeLimitSeconds,
                   std::vector<glm::vec3>& positions, std::string& error)
{
    positions.clear();
    Pipe channel, messages;
    if (!channel.Open() || !messages.Open()) {
        error = std::string("the STEP reader cannot be started (") + std::strerror(errno) + ")";
        return false;
    }
    // A limit of 0 or less leaves `limit` null, which makes both the poll below and the final wait
    // unbounded. The clock starts before the spawn, so starting the child counts too.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(timeLimitSeconds, 0));
    const Clock::time_point* limit = timeLimitSeconds > 0 ? &deadline : nullptr;
    const pid_t child = Spawn(program, path, channel, messages, error);
    if (child < 0)
        return false;
    // These copies must be closed once the child has its own: while a write end stays open here,
    // the read end does not report end of file and the loop below would not finish.
    channel.CloseWrite();
    messages.CloseWrite();

    Answer answer(positions);
    // The reader's standard error (OpenCASCADE's own prints, the runtime's
    // last words before a crash), line by line into the engine log.
    HelperProgram::LogLines lines("STEP reader: ");
    std::string broken; // the pipe itself failed
    bool timedOut = false;
    std::vector<char> chunk(64 * 1024);
    // Both pipes are served in one loop, because a child blocked on a full error pipe would stop
    // sending its answer.
    while ((channel.read >= 0 || messages.read >= 0) && answer.Fault().empty() && broken.empty()) {
        int timeout = -1;
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            // Waits at most a second at a time, then measures again: with 2500 ms left it polls
            // for 1000, with 300 left for 300.
            timeout = static_cast<int>(std::min<long long>(left, 1000));
        }
        // A closed pipe has descriptor -1, which poll skips, so the array can keep both places and
        // k still tells the pipes apart.
        pollfd fds[2] = {{channel.read, POLLIN, 0}, {messages.read, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            broken = std::string("the STEP reader's answer cannot be read (") + std::strerror(errno) + ")";
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up is handled by reading as well, since bytes may still lie in the pipe; it
            // is closed only when read returns nothing more.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[k].fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both close the pipe. An answer cut off this way lacks
            // its done frame and is refused at the end.
            if (n <= 0) {
                (k == 0 ? channel : messages).CloseRead();
                continue;
            }
            if (k == 0)
                answer.Feed(chunk.data(), static_cast<size_t>(n));
            else
                lines.Feed(chunk.data(), static_cast<size_t>(n));
        }
    }

    int status = 0;
    Wait end = Wait::Running;
    // Closed pipes do not prove that the child has exited, so the rest of the time limit applies
    // to its exit as well.
    if (!timedOut && answer.Fault().empty() && broken.empty()) {
        end = WaitUntil(child, limit, status);
        timedOut = end == Wait::Running;
    }
    // Also reached with the initial value, when a fault, a broken pipe or the deadline ended the
    // loop. The wait after the kill collects the child so that it does not remain as a zombie.
    if (end == Wait::Running) {
        kill(child, SIGKILL);
        status = WaitFor(child);
    }
    lines.Finish();
    // Without its status the answer alone tells.
    if (end == Wait::Lost)
        status = answer.Done() ? 0 : (1 << 8);

    // The order matters: a child killed above would otherwise be reported as crashed with signal
    // 9, hiding the timeout or fault behind the kill. A crash outranks the answer, so even a done
    // frame does not save a reader that died from a signal. A failed frame gives its own reason
    // whatever the exit status. When the status was lost, 1 << 8 stands for exit status 1.
    if (timedOut)
        error = "the STEP reader did not finish within " + std::to_string(timeLimitSeconds) + " s";
    else if (!answer.Fault().empty())
        error = answer.Fault();
    else if (!broken.empty())
        error = broken;
    else if (WIFSIGNALED(status))
        error = "the STEP reader crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    else if (answer.Done() && answer.Whole() && WEXITSTATUS(status) == 0)
        return true;
    else if (answer.Failed() && answer.Whole())
        error = answer.Failure();
    else
        error = "the STEP reader ended (exit status " + std::to_string(WEXITSTATUS(status)) +
                ") without a whole answer";
    // Corners may have arrived before the failure; they are dropped, and the reserved memory is
    // offered back, as it may cover the whole announced count.
    positions.clear();
    positions.shrink_to_fit();
    return false;
}

} // namespace Meshes
