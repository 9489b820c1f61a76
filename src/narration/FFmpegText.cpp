/*
 * Brings FFmpeg's error codes and log lines into the engine's own text and log. RouteFFmpegLogging
 * installs LogFFmpegLine only after the libraries have loaded, which is what allows that callback
 * to use FFmpeg() directly.
 */
#include "narration/FFmpegText.h"

#include "narration/FFmpegLibrary.h"
#include "foundation/Log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

void LogFFmpegLine(void* object, int level, const char* format, va_list arguments)
{
    // FFmpeg's level numbers grow as messages matter less, and a custom callback has to filter
    // them itself.
    if (level > AV_LOG_WARNING)
        return;
    // FFmpeg's prefix (the component's name) and a line as it prints one;
    // a message in parts keeps FFmpeg's state for the prefix.
    static int printPrefix = 1;
    static std::mutex lock;
    char line[1024];
    {
        // Messages can come from several encoder threads and share printPrefix; line is local, so
        // the rest needs no lock.
        const std::lock_guard<std::mutex> guard(lock);
        FFmpeg().av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
    }
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    // A message of nothing but line ends is dropped here.
    if (length == 0)
        return;
    Print(level <= AV_LOG_ERROR ? LOG_ERROR : LOG_WARNING, "FFmpeg: %s", line);
}

} // namespace

std::string FFmpegErrorText(int error)
{
    const FFmpegFunctions* ffmpeg = LoadFFmpeg();
    if (!ffmpeg)
        return "error " + std::to_string(error);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg->av_strerror(error, text, sizeof(text));
    return text;
}

void RouteFFmpegLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const FFmpegFunctions* ffmpeg = LoadFFmpeg();
        if (!ffmpeg)
            return;
        ffmpeg->av_log_set_level(AV_LOG_WARNING);
        ffmpeg->av_log_set_callback(LogFFmpegLine);
    });
}
