#include "support/LogCapture.h"

#include <cstdio>
#include <mutex>

namespace LumivoxTest {

namespace {

// Guards which capture is current and its pieces. Never destroyed: a
// library's own thread may log while a capture (on a test's stack) goes,
// and must then find no capture rather than a dead one.
std::mutex& CaptureLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(CaptureLock());
    Instance() = this;
    m_previous = LoggingFunc;
    LoggingFunc = &LogCapture::Callback;
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> lock(CaptureLock());
    LoggingFunc = m_previous;
    Instance() = nullptr;
}

std::vector<std::string> LogCapture::Pieces() const
{
    std::lock_guard<std::mutex> lock(CaptureLock());
    return m_pieces;
}

std::string LogCapture::Text() const
{
    std::string all;
    for (const auto& piece : Pieces())
        all += piece;
    return all;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(CaptureLock());
    m_pieces.clear();
}

LogCapture*& LogCapture::Instance()
{
    static LogCapture* instance = nullptr;
    return instance;
}

void LogCapture::Callback(const char* format, va_list arguments)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    std::lock_guard<std::mutex> lock(CaptureLock());
    if (LogCapture* self = Instance())
        self->m_pieces.emplace_back(buffer);
}

} // namespace LumivoxTest
