// ProgressDisplay: shows a running conversion on standard error. On a
// terminal it redraws one bar line in place (percentage, elapsed and
// remaining time); otherwise (a log file, a pipe, CI) it writes a plain line
// each time the percentage passes another tenth, so logs stay readable.
//
// Owned by the command that runs the conversion; used from one thread.
#pragma once

#include <cstdio>

class ProgressDisplay {
public:
    // `terminal` chooses the bar; callers pass whether stderr is a terminal.
    explicit ProgressDisplay(bool terminal, std::FILE* stream = stderr);

    void Update(float percentage, float elapsedSeconds, float remainingSeconds);
    // Ends the bar's line so that what follows starts on a line of its own.
    void Finish();
    // Writes a line of text without tearing the bar.
    void Note(const char* text);

private:
    std::FILE* m_stream;
    bool m_terminal;
    bool m_barShown = false;
    // The last tenth reported by a plain line; -1 before the first.
    int m_lastTenth = -1;
};
