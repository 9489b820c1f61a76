/*
 * Packs a colour and its attributes into one word, translates that into a single ANSI escape
 * sequence and writes it to standard output.
 */
#include "foundation/ConsoleColor.h"

#include <cstdio>
#include <unistd.h>

namespace SB {

namespace {

// Console colour bits are blue 1, green 2, red 4; ANSI numbers them red 1,
// green 2, blue 4.
int AnsiColourIndex(unsigned consoleColour)
{
    // Swaps red and blue and drops the intensity bit, which the caller's base carries instead:
    // bright red 12 gives index 1, and 90 + 1 makes 91.
    return ((consoleColour & 1u) << 2) | (consoleColour & 2u) | ((consoleColour & 4u) >> 2);
}

} // namespace

std::string ConsoleColorSequence(uint16_t attributeWord)
{
    constexpr unsigned kIntensity = 8;
    constexpr unsigned kDefaultForeground = 7;
    constexpr unsigned kDefaultBackground = 0;
    constexpr uint16_t kReverseVideo = 0x4000;
    constexpr uint16_t kUnderline = 0x8000;

    const unsigned foreground = attributeWord & 0x0Fu;
    const unsigned background = (attributeWord >> 4) & 0x0Fu;

    // The leading 0 resets everything set earlier, so a part left out below falls back to the
    // terminal's default; word 7 gives just ESC[0m.
    std::string sequence = "\x1b[0";
    if (foreground != kDefaultForeground) {
        const int base = (foreground & kIntensity) ? 90 : 30;
        sequence += ";" + std::to_string(base + AnsiColourIndex(foreground));
    }
    if (background != kDefaultBackground) {
        const int base = (background & kIntensity) ? 100 : 40;
        sequence += ";" + std::to_string(base + AnsiColourIndex(background));
    }
    if (attributeWord & kUnderline)
        sequence += ";4";
    if (attributeWord & kReverseVideo)
        sequence += ";7";
    sequence += "m";
    return sequence;
}

} // namespace SB

void SetConsoleColor(int colour, int attributes)
{
    if (!isatty(STDOUT_FILENO))
        return;
    const auto word = static_cast<uint16_t>(colour | (attributes * 256));
    std::fputs(SB::ConsoleColorSequence(word).c_str(), stdout);
    // The sequence has no newline, so without the flush it could wait in stdout's buffer.
    std::fflush(stdout);
}
