// Test helper for the tests that start programs through the shell.
#pragma once

#include <string>

namespace LumivoxTest {

// `text` as one word of a POSIX shell command: in single quotes, with each
// single quote of its own written as '\''.
std::string ShellQuote(const std::string& text);

} // namespace LumivoxTest
