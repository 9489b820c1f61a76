// The engine's error lines of one scripting call, for the exception that
// tells a script why the call failed.
//
// Imports and exports answer false and log their reason; a script sees no
// log. Install puts a collector in front of the engine's log (which still
// receives every line) that keeps the error lines of each thread; the
// module's wrappers clear them before a call and raise them when the call
// failed.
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

} // namespace PythonEngineErrors
