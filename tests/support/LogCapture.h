// Test helper: captures what the engine logs, one entry per callback call.
#pragma once

#include "foundation/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace LumivoxTest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Pieces() const;
    std::string Text() const;
    bool Contains(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
    void Clear();

private:
    static LogCapture*& Instance();
    static void Callback(const char* format, va_list arguments);

    LoggingFuncType m_previous = nullptr;
    std::vector<std::string> m_pieces; // guarded by the capture lock
};

} // namespace LumivoxTest
