/*
 * Turns attribute descriptions into GL vertex array state, and switches arrays off again by
 * location.
 */
#include "render/VertexAttributes.h"

#include "render/GL.h"

namespace SB {

void EnableVertexAttributes(std::initializer_list<VertexAttribute> attributes, size_t stride)
{
    for (const VertexAttribute& attribute : attributes) {
        if (attribute.location == -1)
            continue;
        glEnableVertexAttribArray(static_cast<GLuint>(attribute.location));
        // GL takes the offset as bytes into the buffer bound at this call, so bind it first.
        glVertexAttribPointer(static_cast<GLuint>(attribute.location), attribute.components,
                              static_cast<GLenum>(attribute.type), GL_FALSE, static_cast<GLsizei>(stride),
                              reinterpret_cast<const void*>(attribute.offset));
        // A divisor stays with its location, so one set for instanced drawing would otherwise
        // carry over.
        glVertexAttribDivisor(static_cast<GLuint>(attribute.location), 0);
    }
}

void DisableVertexAttributes(std::initializer_list<int> locations)
{
    for (const int location : locations)
        if (location != -1)
            glDisableVertexAttribArray(static_cast<GLuint>(location));
}

} // namespace SB
