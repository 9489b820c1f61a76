#include "narration/FFmpegText.h"

#include "narration/FFmpegLibrary.h"

std::string FFmpegErrorText(int error)
{
    const FFmpegFunctions* ffmpeg = LoadFFmpeg();
    if (!ffmpeg)
        return "error " + std::to_string(error);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg->av_strerror(error, text, sizeof(text));
    return text;
}
