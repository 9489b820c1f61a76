/*
 * Builds a single-quoted shell word: it's becomes 'it'\''s', and an empty text becomes ''.
 */
#include "support/ShellQuote.h"

namespace LumivoxTest {

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace LumivoxTest
