// Test helper: captures what the engine logs, one entry per callback call.
#pragma once

#include "foundation/Log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace LumivoxTest {

class LogCapture {
public:
    LogCapture()
    {
        Instance() = this;
        m_previous = LoggingFunc;
        LoggingFunc = &LogCapture::Callback;
    }
    ~LogCapture()
    {
        LoggingFunc = m_previous;
        Instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Pieces() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }
    std::string Text() const
    {
        std::string all;
        for (const auto& piece : Pieces())
            all += piece;
        return all;
    }
    bool Contains(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces.clear();
    }

private:
    static LogCapture*& Instance()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void Callback(const char* format, va_list arguments)
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        if (LogCapture* self = Instance()) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_pieces.emplace_back(buffer);
        }
    }

    LoggingFuncType m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pieces;
};

} // namespace LumivoxTest
