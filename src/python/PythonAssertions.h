// Failed engine assertions as Python exceptions.
//
// In a Python process nobody answers the assertion dialog: Install replaces
// the dialog layer's handler with one that lets each assertion continue and
// keeps its message for the thread that raised it, where the scripting
// module's wrappers take it (Take) and raise it after the call. Every other
// box gets the headless answer.
#pragma once

#include <string>

namespace PythonAssertions {

// Process-wide; harmless to repeat.
void Install();

// The message of the first assertion that failed on this thread since the
// last Take (empty when none did), and forgets it.
std::string Take();

} // namespace PythonAssertions
