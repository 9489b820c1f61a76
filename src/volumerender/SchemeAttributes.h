// The four ways the render-scheme file's attributes are read: as text, as a
// flag, as a number and as a vector of numbers. The slider records and the
// scheme-file reader share them so that every attribute of the file follows
// the same rules.
//
// Stateless functions; safe on any thread for nodes no one is changing.
#pragma once

#include <string>

namespace pugi {
class xml_node;
}

namespace SchemeAttributes {

// The value unchanged; "" when the attribute is missing.
std::string ReadText(const pugi::xml_node& element, const char* name);
// True when the value begins with 1, t, T, y or Y ("1.0", "true", "Yes");
// false otherwise and when the attribute is missing.
bool ReadFlag(const pugi::xml_node& element, const char* name);
// The longest numeric prefix of the value (atof); 0 without one.
float ReadNumber(const pugi::xml_node& element, const char* name);
// The first `count` white-space separated words of the value, each read as
// ReadNumber reads a value, into out[0 .. count - 1]. Words the value does
// not have read as 0.
void ReadNumbers(const pugi::xml_node& element, const char* name, float* out, int count);

} // namespace SchemeAttributes
