// Text of FFmpeg's error codes for the encoders' log lines. Private to the
// narration library (no FFmpeg header here). Any thread.
#pragma once

#include <string>

// The message FFmpeg gives for an error code (negative AVERROR value).
std::string FFmpegErrorText(int error);
