/*
 * Passes log text on in unformatted pieces. Print and PrintLocation go through the variadic
 * PrintFunc or its va_list overload, where the callback is finally called.
 */
#include "foundation/Log.h"

#include "foundation/ProfilerLog.h"

LoggingFuncType LoggingFunc = &ProfilerLog::Append;
DumpLogFuncType DumpLog = nullptr;

namespace {

const char* LevelPrefix(int level)
{
    switch (level) {
    case LOG_INFO: return "I: ";
    case LOG_WARNING: return "W: ";
    case LOG_ERROR: return "E: ";
    case LOG_GL: return "GL: ";
    // Null tells Print to skip the prefix call.
    default: return nullptr;
    }
}

} // namespace

void PrintFunc(const char* format, va_list arguments)
{
    // Read the pointer once: the host may change it from another thread.
    LoggingFuncType func = LoggingFunc;
    if (func)
        func(format, arguments);
}

void PrintFunc(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintFunc(format, arguments);
    va_end(arguments);
}

void Print(int level, const char* format, ...)
{
    // This early exit only saves work; PrintFunc tests the pointer again for each piece, since it
    // may become null between them.
    if (!LoggingFunc)
        return;
    if (const char* prefix = LevelPrefix(level))
        PrintFunc(prefix);
    va_list arguments;
    va_start(arguments, format);
    PrintFunc(format, arguments);
    va_end(arguments);
    PrintFunc("\n");
}

void PrintLocation(const char* file, int line)
{
    PrintFunc("File:%s\nline:%d\n", file, line);
}
