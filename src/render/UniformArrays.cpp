/*
 * Passes a vector of vec2 to GL as consecutive floats.
 */
#include "render/UniformArrays.h"

#include "render/GL.h"

namespace SB {

void UploadVec2Array(int location, const std::vector<glm::vec2>& values)
{
    // front() on an empty vector is undefined.
    if (location == -1 || values.empty())
        return;
    glUniform2fv(location, static_cast<GLsizei>(values.size()), &values.front().x);
}

} // namespace SB
