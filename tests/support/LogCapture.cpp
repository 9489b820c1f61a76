#include "support/LogCapture.h"

#include <cstdio>

namespace LumivoxTest {

LogCapture::LogCapture()
{
    Instance() = this;
    m_previous = LoggingFunc;
    LoggingFunc = &LogCapture::Callback;
}

LogCapture::~LogCapture()
{
    LoggingFunc = m_previous;
    Instance() = nullptr;
}

std::vector<std::string> LogCapture::Pieces() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    std::lock_guard<std::mutex> lock(m_mutex);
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
    if (LogCapture* self = Instance()) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_pieces.emplace_back(buffer);
    }
}

} // namespace LumivoxTest
