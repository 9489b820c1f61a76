/*
 * Formats progress onto a stdio stream: Update remembers that a bar stands open on the current
 * line, so that Finish, and Note through it, end that line just once and the next Update draws a
 * new bar below.
 */
#include "ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr int kBarWidth = 30;

// "m:ss", or "h:mm:ss" from an hour on.
std::string ClockText(float seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0f)
        seconds = 0.0f;
    // Rounded before it is split, so that 59.6 s reads 1:00 and not 0:60.
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace

ProgressDisplay::ProgressDisplay(bool terminal, std::FILE* stream) : m_stream(stream), m_terminal(terminal) {}

void ProgressDisplay::Update(float percentage, float elapsedSeconds, float remainingSeconds)
{
    // Keeps the filled count within 0 to kBarWidth; a negative count cast to size_t would be huge.
    percentage = std::clamp(percentage, 0.0f, 100.0f);
    // Before any work is done the estimate is meaningless (and huge).
    const std::string remaining = percentage > 0.0f ? ClockText(remainingSeconds) : std::string("--:--");
    if (m_terminal) {
        // Truncated: 99.9 still fills only 29 of 30.
        const int filled = static_cast<int>(percentage / 100.0f * kBarWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '-');
        // The escape at the end erases what a longer earlier line left behind.
        std::fprintf(m_stream, "\r[%s] %5.1f%%  elapsed %s  remaining %s \x1b[K", bar.c_str(), percentage,
                     ClockText(elapsedSeconds).c_str(), remaining.c_str());
        std::fflush(m_stream);
        m_barShown = true;
        return;
    }
    const int tenth = static_cast<int>(percentage / 10.0f);
    // A jump from 12 to 47 writes one line, 40%; a falling percentage writes none.
    if (tenth <= m_lastTenth)
        return;
    m_lastTenth = tenth;
    std::fprintf(m_stream, "progress %3d%%  elapsed %s  remaining %s\n", tenth * 10, ClockText(elapsedSeconds).c_str(),
                 remaining.c_str());
    std::fflush(m_stream);
}

void ProgressDisplay::Finish()
{
    if (m_terminal && m_barShown)
        std::fputc('\n', m_stream);
    m_barShown = false;
    std::fflush(m_stream);
}

void ProgressDisplay::Note(const char* text)
{
    Finish();
    std::fprintf(m_stream, "%s\n", text);
    std::fflush(m_stream);
}
