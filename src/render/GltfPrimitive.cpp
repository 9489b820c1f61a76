/*
 * Puts glTF bytes into GL buffers and textures and draws one primitive from them. The caller
 * uploads first, looks up each input's location in a built shader, stores both in streams and then
 * calls DrawPrimitive. That call sets up only vertex inputs and indices, so the shader program,
 * and in a core profile a vertex array object, must already be bound.
 */
#include "render/GltfPrimitive.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"

namespace SB::Gltf {

GLBuffer UploadStaticBuffer(uint32_t target, std::string_view bytes)
{
    GLBuffer buffer = GLBuffer::Generate();
    glBindBuffer(static_cast<GLenum>(target), buffer.GetId());
    glBufferData(static_cast<GLenum>(target), static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
    glBindBuffer(static_cast<GLenum>(target), 0);
    return buffer;
}

void UploadImage(Texture& texture, int unit, int width, int height, int components, bool sixteenBit,
                 const void* pixels)
{
    // Any count other than 1 to 3 is read as RGBA, so the pixels must then hold four values each.
    GLenum format = GL_RGBA;
    switch (components) {
    case 1:
        format = GL_RED;
        break;
    case 2:
        format = GL_RG;
        break;
    case 3:
        format = GL_RGB;
        break;
    default:
        break;
    }
    texture.Bind(unit);
    // GL's default minification filter expects mip levels; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Decoded rows are packed, whatever their width and channel count.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format,
                 sixteenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, pixels);
    // 4 is GL's initial value. Under it a row of five 8-bit RGB pixels, 15 bytes, would be read as
    // 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    texture.Unbind();
}

int GetAttributeLocation(const Shader& shader, const char* name)
{
    const unsigned program = shader.GetProgram();
    // Neither value names a program that can be queried; the -1 makes DrawPrimitive skip the
    // stream.
    if (program == 0 || program == Shader::kNoProgram)
        return -1;
    return glGetAttribLocation(program, name);
}

void DrawPrimitive(const std::vector<Stream>& streams, const Elements& elements)
{
    for (const Stream& stream : streams) {
        if (stream.location < 0)
            continue;
        const auto location = static_cast<GLuint>(stream.location);
        glBindBuffer(GL_ARRAY_BUFFER, stream.buffer);
        // With a buffer bound, the pointer argument is a byte offset. The call also records that
        // buffer for the location, so the next stream can bind another.
        glVertexAttribPointer(location, stream.components, static_cast<GLenum>(stream.componentType),
                              stream.normalized ? GL_TRUE : GL_FALSE, stream.stride,
                              reinterpret_cast<const void*>(stream.offset));
        // A divisor left at this location by an instanced draw would advance the value per
        // instance instead of per vertex.
        glVertexAttribDivisor(location, 0);
        glEnableVertexAttribArray(location);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements.buffer);
    glDrawElements(static_cast<GLenum>(elements.mode), elements.count, static_cast<GLenum>(elements.componentType),
                   reinterpret_cast<const void*>(elements.offset));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (const Stream& stream : streams)
        if (stream.location >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(stream.location));
}

} // namespace SB::Gltf
