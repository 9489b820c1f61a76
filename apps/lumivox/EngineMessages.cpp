#include "EngineMessages.h"

#include "foundation/Log.h"
#include "foundation/MessageBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace EngineMessages {
namespace {

// A failing conversion can log one line per block; the first ones say why.
constexpr size_t kMaxKept = 40;

std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& Kept()
{
    static std::vector<std::string> kept;
    return kept;
}

std::vector<std::string>& KeptWarnings()
{
    static std::vector<std::string> kept;
    return kept;
}

void Keep(std::vector<std::string>& (*list)(), std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::lock_guard<std::mutex> lock(Mutex());
    if (list().size() < kMaxKept)
        list().push_back(std::move(text));
}

// A log line arrives as several calls (prefix, message, newline), possibly
// interleaved with other threads' lines, so each thread assembles its own.
LoggingFuncType g_applicationLog = nullptr;
// Set on the main thread before the frames start; read by the logging threads.
std::string g_echoPrefix;
std::FILE* g_echoOut = nullptr;

// The message of a line: past its level's prefix ("I: ", "W: ", "E: ", "GL: ").
std::string MessageOf(const std::string& line)
{
    for (const char* prefix : {"I: ", "W: ", "E: ", "GL: "})
        if (line.compare(0, std::strlen(prefix), prefix) == 0)
            return line.substr(std::strlen(prefix));
    return line;
}

void OnLog(const char* format, va_list arguments)
{
    if (g_applicationLog) {
        va_list copy;
        va_copy(copy, arguments);
        g_applicationLog(format, copy);
        va_end(copy);
    }
    thread_local std::string line;
    char piece[2048];
    std::vsnprintf(piece, sizeof(piece), format, arguments);
    line += piece;
    const size_t end = line.find('\n');
    if (end == std::string::npos)
        return;
    if (line.compare(0, 3, "E: ") == 0)
        Keep(Kept, line.substr(3, end - 3));
    else if (line.compare(0, 3, "W: ") == 0)
        Keep(KeptWarnings, line.substr(3, end - 3));
    if (std::FILE* out = g_echoOut) {
        const std::string message = MessageOf(line.substr(0, end));
        if (message.compare(0, g_echoPrefix.size(), g_echoPrefix) == 0) {
            std::fprintf(out, "%s\n", message.c_str());
            std::fflush(out);
        }
    }
    line.clear();
}

} // namespace

void Install()
{
    // Everything still reaches the in-application log (which a crash dump
    // keeps); only the error lines are kept to be shown.
    if (LoggingFunc != &OnLog)
        g_applicationLog = LoggingFunc;
    LoggingFunc = &OnLog;
    // Assertion texts are the engine's own diagnostics (their location is
    // logged as a warning): a command says in a sentence what failed.
    SB::SetMessageBoxHandler(
        [](const SB::MessageBoxRequest& request) { return SB::HeadlessMessageBoxAnswer(request.style); });
}

void EchoLines(const std::string& prefix, std::FILE* out)
{
    g_echoOut = nullptr;
    g_echoPrefix = prefix;
    g_echoOut = out;
}

std::vector<std::string> Errors()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return Kept();
}

std::vector<std::string> Warnings()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return KeptWarnings();
}

void PrintErrors()
{
    for (const std::string& line : Errors())
        std::fprintf(stderr, "  %s\n", line.c_str());
}

} // namespace EngineMessages
