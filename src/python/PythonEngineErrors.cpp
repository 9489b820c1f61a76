#include "python/PythonEngineErrors.h"

#include "foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace PythonEngineErrors {
namespace {

// A failing import may log a line per record; the first ones say why.
constexpr size_t kMaxKept = 20;

LoggingFuncType g_engineLog = nullptr;

struct ThreadLines {
    std::string partial; // a line arrives in pieces: prefix, message, "\n"
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

ThreadLines& Lines()
{
    thread_local ThreadLines lines;
    return lines;
}

void OnLog(const char* format, va_list arguments)
{
    if (g_engineLog) {
        va_list copy;
        va_copy(copy, arguments);
        g_engineLog(format, copy);
        va_end(copy);
    }
    ThreadLines& lines = Lines();
    char piece[2048];
    std::vsnprintf(piece, sizeof(piece), format, arguments);
    lines.partial += piece;
    for (size_t end; (end = lines.partial.find('\n')) != std::string::npos; lines.partial.erase(0, end + 1))
        if (lines.partial.compare(0, 3, "E: ") == 0 && lines.errors.size() < kMaxKept)
            lines.errors.push_back(lines.partial.substr(3, end - 3));
        else if (lines.partial.compare(0, 3, "W: ") == 0 && lines.warnings.size() < kMaxKept)
            lines.warnings.push_back(lines.partial.substr(3, end - 3));
}

} // namespace

void Install()
{
    if (LoggingFunc == &OnLog)
        return;
    g_engineLog = LoggingFunc;
    LoggingFunc = &OnLog;
}

void Clear()
{
    Lines().errors.clear();
    Lines().warnings.clear();
}

namespace {

std::string Joined(std::vector<std::string>& lines)
{
    std::string message;
    for (const std::string& line : lines)
        message += (message.empty() ? "" : "\n") + line;
    lines.clear();
    return message;
}

} // namespace

std::string Take(const std::string& fallback)
{
    const std::string message = Joined(Lines().errors);
    return message.empty() ? fallback : message;
}

std::string TakeWarnings()
{
    return Joined(Lines().warnings);
}

} // namespace PythonEngineErrors
