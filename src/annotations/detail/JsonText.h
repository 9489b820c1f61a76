// JSON texts of the annotation exchange files: parsing with comments
// allowed (the exporters put a statistics comment in front of the document)
// and the styled form the exporters write.
//
// Private to the annotations library; only its .cpp files include this
// header. Plain functions; safe on any thread.
#pragma once

#include <json/json.h>

#include <string>

namespace Annotations::detail {

// False, with the parser's own explanation in `errors`, when `text` is not
// one JSON document.
bool ParseJson(const std::string& text, Json::Value& root, std::string& errors);
// Three-space indentation, members in key order, numbers with 17 significant
// digits and a decimal point, and a final "\n".
std::string StyledJson(const Json::Value& root);

// A number member of an object: absent or null reads as 0. False when the
// member holds something else.
bool ReadNumberMember(const Json::Value& object, const char* name, float& value);

// The line (from 1) of `text` on which a parsed value begins.
int LineOf(const std::string& text, const Json::Value& value);

} // namespace Annotations::detail
