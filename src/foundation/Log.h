// Logging primitive of the whole engine.
//
// The engine never formats log text for the host: it hands each format and its
// arguments, unformatted, to the callback in LoggingFunc. That starts as the
// in-application log (ProfilerLog::Append), which the crash handler dumps; a
// host installs its own callback, or null to drop everything. A line written
// by Print is three callback calls (prefix, message, "\n"); with a null
// callback nothing happens at all.
//
// Thread safety: Print and PrintFunc take no lock and may be called from any
// thread; the host's callback must be safe to call from any thread. Lines from
// different threads may interleave piece by piece.
#pragma once

#include <cstdarg>

// Receives one format and its arguments; formatting is the host's business.
using LoggingFuncType = void (*)(const char* format, va_list arguments);
// Called by every firing assertion after its log lines, before its dialog.
using DumpLogFuncType = void (*)();

// Process-wide callbacks. LoggingFunc starts as the in-application log;
// DumpLog is null until the host sets it.
extern LoggingFuncType LoggingFunc;
extern DumpLogFuncType DumpLog;

// Log levels: 0 information ("I: "), 1 warning ("W: "), 2 error ("E: "),
// 3 OpenGL ("GL: "); any other level writes no prefix.
enum LogLevel : int { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2, LOG_GL = 3 };

// Writes one log line: the level's prefix, the message and "\n".
void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hands one format with its arguments to LoggingFunc as they are: no prefix,
// no newline.
void PrintFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintFunc(const char* format, va_list arguments);

// The location line that follows a logged failure: "File:%s\nline:%d\n".
void PrintLocation(const char* file, int line);

// Logs the location line of the calling source position.
#define VXLOG_LOCATION() PrintLocation(__FILE__, __LINE__)

// Logs a failed step followed by the location line of the calling position.
#define VXLOG_ERROR(...)                   \
    do {                                   \
        Print(LOG_ERROR, __VA_ARGS__);     \
        VXLOG_LOCATION();                  \
    } while (0)
#define VXLOG_WARNING(...)                 \
    do {                                   \
        Print(LOG_WARNING, __VA_ARGS__);   \
        VXLOG_LOCATION();                  \
    } while (0)
