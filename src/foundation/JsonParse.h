#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace SB {

// Reads one JSON document. Comments are allowed. False when the text is not
// one document; `root` then holds what was read before the fault (a reader
// may use what it can) and `errors`, when given, the parser's explanation.
bool ParseJson(std::string_view text, Json::Value& root, std::string* errors = nullptr);

} // namespace SB
