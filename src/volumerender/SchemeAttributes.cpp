/*
 * Converts the attributes of one pugixml element to text, flags and floats. A missing attribute
 * needs no branch here, because as_string() then returns an empty string rather than null.
 */
#include "volumerender/SchemeAttributes.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <sstream>

namespace SchemeAttributes {

std::string ReadText(const pugi::xml_node& element, const char* name)
{
    return element.attribute(name).as_string();
}

bool ReadFlag(const pugi::xml_node& element, const char* name)
{
    // An empty value still has its terminating null character to index, and that matches no
    // accepted letter.
    const char first = element.attribute(name).as_string()[0];
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

float ReadNumber(const pugi::xml_node& element, const char* name)
{
    return static_cast<float>(std::atof(element.attribute(name).as_string()));
}

void ReadNumbers(const pugi::xml_node& element, const char* name, float* out, int count)
{
    std::istringstream words(element.attribute(name).as_string());
    std::string word;
    // With count 4, "1 0.5" gives 1, 0.5, 0, 0.
    for (int i = 0; i < count; ++i)
        out[i] = (words >> word) ? static_cast<float>(std::atof(word.c_str())) : 0.0f;
}

} // namespace SchemeAttributes
