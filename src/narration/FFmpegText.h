// Text of FFmpeg's error codes for the encoders' log lines, and FFmpeg's own
// messages routed to the engine's log. Private to the narration library (no
// FFmpeg header here). Any thread.
#pragma once

#include <string>

// The message FFmpeg gives for an error code (negative AVERROR value).
std::string FFmpegErrorText(int error);

// From the first call on, FFmpeg's messages (its codecs' among them, the
// H.264 encoder's banner of options for one) reach the engine's log from the
// level of warnings up, each line as a warning or an error of the log, and
// nothing below that is printed. Called before an encoder opens; the later
// calls do nothing.
void RouteFFmpegLogging();
