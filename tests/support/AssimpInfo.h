// Test helper: what assimp's command-line tool (Debian's assimp-utils)
// reports of a model file, for outside checks of the files we read and
// write: its vertices (joined where identical), its faces (polygons
// triangulated) and its bounds.
#pragma once

#include <glm/vec3.hpp>

#include <string>

namespace LumivoxTest {

// Where Debian installs the tool.
constexpr const char* kAssimpTool = "/usr/bin/assimp";

struct AssimpInfo {
    bool ok = false;  // the tool ran and every figure below was read
    long vertices = -1;
    long faces = -1;
    glm::vec3 lo{0.0f}, hi{0.0f};
    std::string text; // the tool's whole output, for failure messages
};

// Runs `assimp info` on the file and reads its report.
AssimpInfo RunAssimpInfo(const std::string& path);

} // namespace LumivoxTest
