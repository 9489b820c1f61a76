#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace SB {

// Arrays and objects nested deeper than this are refused. Every document the
// engine reads (library indices, projects, service answers) stays within a
// few levels; the limit keeps a hostile one from exhausting the stack of the
// parser or of the code that walks the result.
constexpr int kJsonDepthLimit = 256;

// Reads one JSON document. Comments are allowed. False when the text is not
// one document, is nested deeper than kJsonDepthLimit or cannot be held;
// `root` then holds what was read before the fault (null when the parser
// gave up at once: a reader may use what it can) and `errors`, when given,
// the cause. Never throws.
bool ParseJson(std::string_view text, Json::Value& root, std::string* errors = nullptr);

} // namespace SB
