// Points a program's vertex attributes at the bound array buffer of
// interleaved vertices, skipping those the program does not declare
// (location -1). Integer components reach the program unnormalised (a colour
// byte arrives as 0-255). Every attribute advances per vertex (divisor 0).
//
// Thread safety: on the thread that owns the GL context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace SB {

struct VertexAttribute {
    int location;
    int32_t components;
    uint32_t type; // GLenum: GL_FLOAT, GL_UNSIGNED_BYTE, ...
    size_t offset; // within one vertex
};

void EnableVertexAttributes(std::initializer_list<VertexAttribute> attributes, size_t stride);
// Disables the attributes at these locations; -1 is skipped.
void DisableVertexAttributes(std::initializer_list<int> locations);

} // namespace SB
