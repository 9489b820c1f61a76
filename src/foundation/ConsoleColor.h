// Text colour of the process's console.
//
// Colours are given as the 16-bit console attribute word of the host
// interface: bits 0-3 the foreground (blue 1, green 2, red 4, intensity 8),
// bits 4-7 the background in the same layout, and in the high byte 0x40 for
// reverse video and 0x80 for underline. On a terminal the word becomes an ANSI
// escape sequence; when standard output is not a terminal nothing is written,
// so redirected logs stay free of escape codes.
//
// Thread safety: SetConsoleColor writes to standard output like any printf;
// ConsoleColorSequence is a pure function.
#pragma once

#include <cstdint>
#include <string>

// Sets the console text attribute to colour | (attributes * 256).
void SetConsoleColor(int colour, int attributes);

namespace SB {

// The ANSI sequence for a console attribute word. Grey on black (7), the
// console's usual default, maps to the terminal's own default colours so that
// resetting a colour looks right on light and dark terminals alike.
std::string ConsoleColorSequence(uint16_t attributeWord);

} // namespace SB
