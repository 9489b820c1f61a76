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
    std::lock_guard<std::mutex> lock(CaptureLock());
    std::string all = m_lines;
    for (const auto& [thread, partial] : m_partial)
        all += partial;
    return all;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(CaptureLock());
    m_pieces.clear();
    m_lines.clear();
    m_partial.clear();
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
    if (LogCapture* self = Instance()) {
        self->m_pieces.emplace_back(buffer);
        std::string& partial = self->m_partial[std::this_thread::get_id()];
        partial += buffer;
        const size_t end = partial.rfind('\n');
        if (end != std::string::npos) {
            self->m_lines.append(partial, 0, end + 1);
            partial.erase(0, end + 1);
        }
    }
}

} // namespace LumivoxTest
