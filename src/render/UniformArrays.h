// Array uniforms of the current program that Shader.h's UploadVec4Array does
// not cover, each in one GL call (elements past the array's size are dropped
// by GL; nothing for location -1 or no values).
//
// Thread safety: the thread whose context is current.
#pragma once

#include <glm/vec2.hpp>

#include <vector>

namespace SB {

void UploadVec2Array(int location, const std::vector<glm::vec2>& values);

} // namespace SB
