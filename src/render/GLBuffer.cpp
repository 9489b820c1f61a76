#include "render/GLBuffer.h"

#include "render/GL.h"

#include <utility>

namespace SB {

GLBuffer GLBuffer::Generate()
{
    GLBuffer buffer;
    GLuint name = 0;
    glGenBuffers(1, &name);
    buffer.m_id = name;
    return buffer;
}

GLBuffer::~GLBuffer()
{
    Reset();
}

GLBuffer::GLBuffer(GLBuffer&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

GLBuffer& GLBuffer::operator=(GLBuffer&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void GLBuffer::Reset()
{
    // A generated name is reserved before its first bind too (when glIsBuffer
    // still says no), so any name held is deleted.
    if (m_id != 0 && GLFunctionsLoaded() && glDeleteBuffers) {
        const GLuint name = m_id;
        glDeleteBuffers(1, &name);
    }
    m_id = 0;
}

} // namespace SB
