#include "projects/ProjectHost.h"

#include <algorithm>
#include <cstdio>

namespace {

// The format is the caller's own constant with one conversion for the value.
// The room's lines hold at most 1023 characters.
template <typename T>
std::string FormatLine(const char* format, T value)
{
    char buffer[1024];
    const int length = std::snprintf(buffer, sizeof(buffer), format, value);
    if (length <= 0)
        return std::string();
    return std::string(buffer, std::min(static_cast<size_t>(length), sizeof(buffer) - 1));
}

} // namespace

void IRoomManager::PushTextline(const char* format, const std::string& value)
{
    PushFormattedTextline(FormatLine(format, value.c_str()));
}

void IRoomManager::PushTextline(const char* format, int value)
{
    PushFormattedTextline(FormatLine(format, value));
}

void IRoomManager::PushTextline(const char* format, double value)
{
    PushFormattedTextline(FormatLine(format, value));
}
