#include "EngineMessages.h"

#include "foundation/Log.h"
#include "foundation/MessageBox.h"

#include <cstdarg>
#include <cstdio>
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

void Keep(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Assertion texts span lines; indent the later ones under the first.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, "    ");
    std::lock_guard<std::mutex> lock(Mutex());
    if (Kept().size() < kMaxKept)
        Kept().push_back(std::move(text));
}

// A log line arrives as several calls (prefix, message, newline), possibly
// interleaved with other threads' lines, so each thread assembles its own.
void OnLog(const char* format, va_list arguments)
{
    thread_local std::string line;
    char piece[2048];
    std::vsnprintf(piece, sizeof(piece), format, arguments);
    line += piece;
    const size_t end = line.find('\n');
    if (end == std::string::npos)
        return;
    if (line.compare(0, 3, "E: ") == 0)
        Keep(line.substr(3, end - 3));
    line.clear();
}

} // namespace

void Install()
{
    LoggingFunc = &OnLog;
    SB::SetMessageBoxHandler([](const SB::MessageBoxRequest& request) {
        Keep(request.text);
        return SB::HeadlessMessageBoxAnswer(request.style);
    });
}

std::vector<std::string> Errors()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return Kept();
}

} // namespace EngineMessages
