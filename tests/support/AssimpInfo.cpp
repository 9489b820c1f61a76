/*
 * Runs the assimp tool through a shell, gathers its whole output and picks the figures out with
 * regular expressions. A failure at any step leaves ok false.
 */
#include "support/AssimpInfo.h"

#include "support/ShellQuote.h"

#include <cstdio>
#include <regex>

namespace LumivoxTest {

AssimpInfo RunAssimpInfo(const std::string& path)
{
    AssimpInfo info;
    // Errors join the normal output, so they end up in info.text too.
    const std::string command = std::string(kAssimpTool) + " info " + ShellQuote(path) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return info;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        info.text.append(buffer, got);
    const int status = pclose(pipe);
    std::smatch m;
    const auto number = [&](const char* label) {
        // The first match counts: "Faces:  12" gives 12, and a missing label gives -1.
        return std::regex_search(info.text, m, std::regex(std::string(label) + R"(:\s+(\d+))")) ? std::stol(m[1])
                                                                                                 : -1L;
    };
    const auto point = [&](const char* label, glm::vec3& p) {
        const std::string real = R"((-?[0-9.eE+-]+))";
        if (!std::regex_search(info.text, m,
                               std::regex(std::string(label) + R"(\s+\()" + real + " " + real + " " + real)))
            return false;
        p = glm::vec3(std::stof(m[1]), std::stof(m[2]), std::stof(m[3]));
        return true;
    };
    info.vertices = number("Vertices");
    info.faces = number("Faces");
    // Evaluated left to right, so the bounds are parsed only after a zero exit status and both
    // counts.
    info.ok = status == 0 && info.vertices >= 0 && info.faces >= 0 && point("Minimum point", info.lo) &&
              point("Maximum point", info.hi);
    return info;
}

} // namespace LumivoxTest
