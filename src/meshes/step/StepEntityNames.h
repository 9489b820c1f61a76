// A scan of a STEP file's entity names before OpenCASCADE parses it.
//
// OpenCASCADE resolves references through a map from entity name to record
// and, when one name is given to two entities, falls back to a search over
// tables it fills only in part: on such a file it reads memory it never set
// and can loop for ever. A name too large for its integers turns into
// another number, or into the mark it uses for a scope. Both kinds of file
// are damaged for our purposes and are refused here, before the parser
// sees them.
#pragma once

#include <string>

namespace StepEntityNames {

// Empty when no entity name of the file at `path` is given twice and every
// name, defined or referred to, lies in 1 .. INT_MAX; otherwise the first
// fault found, as a sentence's fragment ("entity #12 is defined more than
// once").
// A file that cannot be opened gives an empty answer: the parser reports it.
std::string FindFault(const char* path);

} // namespace StepEntityNames
