// Test helper: captures what the engine logs, one entry per callback call.
// A logged line is several calls (prefix, message, newline), and threads
// logging at once interleave them: Text() joins each thread's pieces into
// its own lines, in the order the lines were completed, then what is not
// yet a whole line.
#pragma once

#include "foundation/Log.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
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
    // Guarded by the capture lock.
    std::vector<std::string> m_pieces;
    std::string m_lines;
    std::map<std::thread::id, std::string> m_partial;
};

} // namespace LumivoxTest
