#include "render/Texture.h"

#include "render/GL.h"

namespace SB {

std::shared_ptr<Texture> Texture::Create()
{
    std::shared_ptr<Texture> texture(new Texture());
    GLuint name = 0;
    glGenTextures(1, &name);
    texture->m_id = name;
    return texture;
}

Texture::~Texture()
{
    // A name that was generated but never bound is not yet a texture for
    // glIsTexture, yet it stays reserved until deleted; deleting it
    // unconditionally frees it either way (unused names are ignored by GL).
    if (m_id != kNoName && GLFunctionsLoaded())
        glDeleteTextures(1, &m_id);
    m_id = kNoName;
}

void Texture::Bind(int unit)
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(m_isCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, m_id);
}

void Texture::Unbind()
{
    glActiveTexture(GL_TEXTURE0 + m_unit);
    glBindTexture(m_isCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 0);
}

void Texture::UploadRGBA8(int unit, const glm::ivec2& size, const uint8_t* pixels, bool sRGB, bool linear)
{
    Bind(unit);
    glTexImage2D(GL_TEXTURE_2D, 0, sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

void Texture::UploadR8(int unit, const glm::ivec2& size, const uint8_t* pixels, bool linear)
{
    Bind(unit);
    // Rows lie width bytes apart, whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size.x, size.y, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Unbind();
}

void Texture::UploadColour3D(int unit, const glm::ivec3& size, bool alpha, bool sixteenBit, const void* pixels)
{
    Bind3D(unit);
    const GLenum internalFormat = sixteenBit ? (alpha ? GL_RGBA16 : GL_RGB16) : (alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(internalFormat), size.x, size.y, size.z, 0,
                 alpha ? GL_RGBA : GL_RGB, sixteenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    Unbind3D();
}

void Texture::ReadRGBA8(int unit, uint8_t* pixels)
{
    Bind(unit);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    Unbind();
}

void Texture::Bind3D(int unit)
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, m_id);
}

void Texture::Unbind3D()
{
    glActiveTexture(GL_TEXTURE0 + m_unit);
    glBindTexture(GL_TEXTURE_3D, 0);
}

void Texture::BindMultisample(int unit)
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, m_id);
}

void Texture::UnbindMultisample()
{
    glActiveTexture(GL_TEXTURE0 + m_unit);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
}

void Texture::SetFileFormat(const FileFormat& format)
{
    m_pixelFormat = format.pixelFormat;
    m_pixelFormatHigh = format.pixelFormatHigh;
    m_colourSpace = format.colourSpace;
    m_width = format.width;
    m_height = format.height;
    m_mipCount = format.mipCount;
}

} // namespace SB
