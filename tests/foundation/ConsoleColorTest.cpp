#include "foundation/ConsoleColor.h"

#include <gtest/gtest.h>

TEST(ConsoleColor, AttributeWordBecomesAnsiSequence)
{
    const struct {
        uint16_t word;
        const char* sequence;
    } cases[] = {
        {0x0007, "\x1b[0m"},             // grey on black: the terminal's own colours
        {0x0004, "\x1b[0;31m"},          // red
        {0x0001, "\x1b[0;34m"},          // blue
        {0x000C, "\x1b[0;91m"},          // bright red
        {0x000E, "\x1b[0;93m"},          // yellow
        {0x0008, "\x1b[0;90m"},          // dark grey
        {0x000F, "\x1b[0;97m"},          // white
        {0x001F, "\x1b[0;97;44m"},       // white on blue
        {0x0070, "\x1b[0;30;47m"},       // black on grey
        {0x00E7, "\x1b[0;103m"},         // default text on bright yellow
        {0x8007, "\x1b[0;4m"},           // underline
        {0x400A, "\x1b[0;92;7m"},        // bright green, reverse video
    };
    for (const auto& c : cases)
        EXPECT_EQ(SB::ConsoleColorSequence(c.word), c.sequence) << std::hex << c.word;
}

TEST(ConsoleColor, NothingIsWrittenWhenOutputIsNotATerminal)
{
    testing::internal::CaptureStdout();
    SetConsoleColor(12, 0);
    SetConsoleColor(7, 0x80);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
