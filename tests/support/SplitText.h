// The parts of a text between separators, as the fake services read request
// paths and queries: "a//b" gives "a", "", "b"; a trailing separator adds no
// empty part.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace LumivoxTest {

inline std::vector<std::string> SplitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

} // namespace LumivoxTest
