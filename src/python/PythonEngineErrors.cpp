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

// The length of the well-formed UTF-8 sequence at text[at], 0 if none starts
// there (a stray continuation byte, an overlong form, a surrogate, a cut
// sequence).
size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// Python takes a message only as UTF-8; a line may quote bytes of the file
// that failed, which are written as \xNN instead.
std::string ValidUtf8(const std::string& text)
{
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned char>(text[at]));
            valid += escaped;
            ++at;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

std::string Joined(std::vector<std::string>& lines)
{
    std::string message;
    for (const std::string& line : lines)
        message += (message.empty() ? "" : "\n") + line;
    lines.clear();
    return ValidUtf8(message);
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
