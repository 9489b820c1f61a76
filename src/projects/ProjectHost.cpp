#include "projects/ProjectHost.h"

#include <cstdio>
#include <vector>

namespace {

// The format is the caller's own constant with one conversion for the value.
template <typename T>
std::string FormatLine(const char* format, T value)
{
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return std::string(buffer.data(), static_cast<size_t>(length));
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
