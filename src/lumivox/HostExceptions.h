// The message a generated wrapper gives its host for an exception that
// escaped the engine.
#pragma once

#include <string>

namespace Lumivox {

// Only inside a catch block: the current exception's message. A reader's
// exception gives the text of its own message accessor, any other standard
// exception its what(), anything else a fixed text.
std::string DescribeCurrentException();

} // namespace Lumivox
