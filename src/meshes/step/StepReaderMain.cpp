// The STEP reader program: reads one file with lumivox_read_step and sends
// the triangles to its caller as frames (meshes/StepReaderChannel.h). It
// runs as a process of its own so that a file on which OpenCASCADE crashes
// or never finishes costs only this process, and so that nothing of the
// caller (its locks, its heap, its log) is touched here.
//
//   lumivox_step_reader <caller's process id> <file>
//
// Exits 0 after the done frame, 1 after the failed frame, 2 when the caller
// is gone or the arguments are wrong.
#include "meshes/StepReaderChannel.h"
#include "meshes/StepReaderModule.h"

#include <sys/prctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// OpenCASCADE is built without frame pointers, so the sanitizers' fast
// unwinder stops inside it and its one-time tables could only be told from
// a forgotten handle by naming the whole library. The full unwinder lets
// the suppressions name the routine that fills them. (The program is small;
// the slower allocations do not matter.)
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_channel = -1;

// The caller reads as we write; when it has gone there is nobody to tell.
void WriteAll(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(g_channel, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(2);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void SendFrame(StepReaderChannel::Kind kind, const void* payload, uint64_t size)
{
    char header[StepReaderChannel::kHeaderSize];
    header[0] = static_cast<char>(kind);
    std::memcpy(header + 1, &size, sizeof(size));
    WriteAll(header, sizeof(header));
    if (size > 0)
        WriteAll(payload, size);
}

void SendText(StepReaderChannel::Kind kind, const char* text)
{
    const size_t size = std::min(std::strlen(text), StepReaderChannel::kMaxPayload);
    SendFrame(kind, text, size);
}

struct Output {
    std::vector<float> pending;
    uint64_t reserved = 0;
    uint64_t sent = 0;
    std::string fault;
};

void Flush(Output& out)
{
    if (out.pending.empty())
        return;
    SendFrame(StepReaderChannel::kVertices, out.pending.data(), out.pending.size() * sizeof(float));
    out.sent += out.pending.size() / 3;
    out.pending.clear();
}

// A fault the tests ask for, halfway through the vertices: the caller must
// survive a reader that dies, hangs or quits after part of its answer.
void InjectFault(Output& out)
{
    Flush(out);
    if (out.fault == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (out.fault == "stall")
        for (;;)
            pause();
    if (out.fault == "exit")
        _exit(3);
}

int Reserve(void* context, size_t vertexCount)
{
    Output& out = *static_cast<Output*>(context);
    out.reserved = vertexCount;
    SendFrame(StepReaderChannel::kReserve, &out.reserved, sizeof(out.reserved));
    out.pending.reserve(StepReaderChannel::kVerticesPerFrame * 3);
    return 1;
}

void Vertex(void* context, float x, float y, float z)
{
    Output& out = *static_cast<Output*>(context);
    if (!out.fault.empty() && out.sent + out.pending.size() / 3 == out.reserved / 2)
        InjectFault(out);
    out.pending.insert(out.pending.end(), {x, y, z});
    if (out.pending.size() >= StepReaderChannel::kVerticesPerFrame * 3)
        Flush(out);
}

void Log(const char* line)
{
    SendText(StepReaderChannel::kLog, line);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Ends with the caller, even when the caller is killed: a stalled read
    // must not outlive it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1])
        return 2;
    // Whatever the caller left open without close-on-exec (its sockets, its
    // pipes) stays the caller's: a hung read must not hold them open.
    close_range(3, ~0u, 0);
    // The frames go to what was standard output; whatever else writes to
    // standard output from here on lands in standard error, which the
    // caller logs.
    g_channel = dup(STDOUT_FILENO);
    if (g_channel < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;

    Output out;
#ifdef LUMIVOX_STEP_READER_FAULTS
    if (const char* fault = std::getenv("LUMIVOX_STEP_READER_FAULT"))
        out.fault = fault;
    // What a library may print on its own: it must reach the caller's log
    // and leave the answer alone.
    if (out.fault == "print") {
        std::printf("stray output of the library\n");
        std::fflush(stdout);
        std::fprintf(stderr, "a stray warning of the library\n");
        out.fault.clear();
    }
#endif
    const LumivoxStepSink sink{&out, &Reserve, &Vertex, &Log};
    char reason[1024];
    const bool read = lumivox_read_step(argv[2], &sink, reason, sizeof(reason)) != 0;
    // _exit below skips the sanitizers' leak check: in a build with them it
    // runs here, and what the read forgot fails the read, by the
    // sanitizer's status, with the report in the caller's log.
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0) {
        SendText(StepReaderChannel::kFailed, "the STEP reader leaked memory");
        _exit(23);
    }
#endif
    if (read) {
        Flush(out);
        SendFrame(StepReaderChannel::kDone, nullptr, 0);
    } else {
        SendText(StepReaderChannel::kFailed, reason);
    }
    // OpenCASCADE's static tables need no tidying on the way out.
    _exit(read ? 0 : 1);
}
