// The engine's error and warning lines of one scripting call, for the
// exception that tells a script why the call failed and for the warning that
// tells it what a call that succeeded left out.
//
// Imports and exports answer false and log their reason; a script sees no
// log. Install puts a collector in front of the engine's log (which still
// receives every line) that keeps the error and warning lines of each
// thread; the module's wrappers clear them before a call, raise the errors
// when the call failed and issue the warnings when it succeeded.
//
// Thread safety: Install once, before the engine starts threads of its own
// (the module's import); each thread collects and takes its own lines.
#pragma once

#include <string>

namespace PythonEngineErrors {

// Process-wide; harmless to repeat.
void Install();

// Forgets the calling thread's lines.
void Clear();

// The calling thread's error lines since the last Clear, joined by "\n"
// (without their "E: " prefix), and forgets them; `fallback` when there
// were none.
std::string Take(const std::string& fallback);

// The same for the warning lines (without "W: "); empty when there were none.
std::string TakeWarnings();

} // namespace PythonEngineErrors
