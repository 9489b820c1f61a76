// Test helper: collects every log line written while it lives (formatted),
// then restores the previous logging callback.
#pragma once

#include "foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// The callback gets no object pointer, so the text and its mutex are static and shared by all
// instances. Nested captures must end in reverse order to restore the right callback.
class LogCaptureForTests {
public:
    LogCaptureForTests() : m_previous(LoggingFunc)
    {
        // Emptied before the callback is installed, so lines from an earlier capture don't show
        // up.
        Text().clear();
        LoggingFunc = &Append;
    }
    ~LogCaptureForTests() { LoggingFunc = m_previous; }
    LogCaptureForTests(const LogCaptureForTests&) = delete;
    LogCaptureForTests& operator=(const LogCaptureForTests&) = delete;

    std::string Get() const
    {
        // The copy is made under the lock, since other threads may be appending.
        std::lock_guard<std::mutex> lock(Mutex());
        return Text();
    }
    bool Contains(const std::string& needle) const { return Get().find(needle) != std::string::npos; }

private:
    static std::string& Text()
    {
        static std::string text;
        return text;
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void Append(const char* format, va_list arguments)
    {
        // A longer line is cut to 2047 characters.
        char buffer[2048];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        std::lock_guard<std::mutex> lock(Mutex());
        Text() += buffer;
    }

    LoggingFuncType m_previous;
};
