/*
 * Wraps one OpenGL texture name: generates it, gives it storage and pixels, binds it to a texture
 * unit and deletes it on destruction. An upload binds the texture, defines or overwrites mip level
 * 0, and sets the filters where it may have made new storage. UploadRaster and AllocateForRaster
 * take their formats from one table, so storage allocated for a raster type and size can be
 * refilled without a new allocation. The bind calls record their unit in m_unit, which the
 * matching unbind uses. The GL calls need a current context.
 */
#include "render/Texture.h"

#include "render/GL.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

namespace SB {

std::shared_ptr<Texture> Texture::Create()
{
    // Only a name exists so far; the first bind decides whether it is a 2D, cube, 3D or
    // multisample texture, and GL then refuses other targets.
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

// m_isCube must be settled before the first call, because the target of a name cannot change
// later. The unit stays active afterwards.
void Texture::Bind(int unit)
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(m_isCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, m_id);
}

// Clears only the unit bound last: after binds to units 2 and then 5, unit 2 keeps the texture.
void Texture::Unbind()
{
    glActiveTexture(GL_TEXTURE0 + m_unit);
    glBindTexture(m_isCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 0);
}

// Leaves the texture bound to the unit, unlike UploadR8, and makes unit 0 active again.
void Texture::UploadRGBA8(int unit, const glm::ivec2& size, const uint8_t* pixels, bool sRGB, bool linear)
{
    Bind(unit);
    glTexImage2D(GL_TEXTURE_2D, 0, sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    // GL's default minifying filter expects mipmaps; with only level 0 the texture would be
    // incomplete, so a plain filter is set.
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
    // Alignment is state of the context, not of the texture, so the default returns for later
    // uploads. Under it a row of 5 texels would be read as 8 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Unbind();
}

namespace {

struct RasterFormat {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};

// The GL image of each raster type; false for a type without one.
bool FormatOfRaster(Raster::DataType type, RasterFormat& out)
{
    switch (type) {
    case Raster::R8: out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE}; return true;
    case Raster::RG8: out = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}; return true;
    // Three and four channels of 8 bits are stored as sRGB, so sampling converts their colour to
    // linear; one and two channels, and all wider types, get no such conversion.
    case Raster::RGB8: out = {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE}; return true;
    case Raster::RGBA8: out = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    case Raster::R16: out = {GL_R16, GL_RED, GL_UNSIGNED_SHORT}; return true;
    case Raster::RG16: out = {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}; return true;
    case Raster::RGB16: out = {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT}; return true;
    case Raster::RGBA16: out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}; return true;
    // Integer textures take their samples only through the integer formats.
    case Raster::R32: out = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RG32: out = {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RGB32: out = {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RGBA32: out = {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT}; return true;
    case Raster::RF: out = {GL_R32F, GL_RED, GL_FLOAT}; return true;
    case Raster::RGF: out = {GL_RG32F, GL_RG, GL_FLOAT}; return true;
    case Raster::RGBF: out = {GL_RGB32F, GL_RGB, GL_FLOAT}; return true;
    case Raster::RGBAF: out = {GL_RGBA32F, GL_RGBA, GL_FLOAT}; return true;
    case Raster::RHF: out = {GL_R16F, GL_RED, GL_HALF_FLOAT}; return true;
    case Raster::RGHF: out = {GL_RG16F, GL_RG, GL_HALF_FLOAT}; return true;
    case Raster::RGBHF: out = {GL_RGB16F, GL_RGB, GL_HALF_FLOAT}; return true;
    case Raster::RGBAHF: out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}; return true;
    default: return false;
    }
}

} // namespace

bool Texture::UploadRaster(const Raster& raster)
{
    RasterFormat format{};
    if (!FormatOfRaster(raster.GetDataType(), format)) {
        Print(LOG_ERROR, "Texture::UploadRaster: a raster of type %d has no texture format; the texture is unchanged",
              static_cast<int>(raster.GetDataType()));
        return false;
    }
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid() || raster.GetData() == nullptr || size.x <= 0 || size.y <= 0) {
        Print(LOG_ERROR, "Texture::UploadRaster: the raster holds no pixels; the texture is unchanged");
        return false;
    }
    Bind(0);
    // Raster rows are padded to 4 bytes, which is GL's default unpacking.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A texture that already holds a picture of this size and format keeps
    // its storage: making new storage clears it first, which for a large
    // picture costs more than the copy.
    GLint width = 0, height = 0, internalFormat = 0;
    // The width read back from a texture without storage is 0, which no accepted raster matches,
    // so the first upload takes the glTexImage2D path.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    if (width == size.x && height == size.y && internalFormat == static_cast<GLint>(format.internalFormat))
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, format.format, format.type, raster.GetData());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internalFormat), size.x, size.y, 0, format.format,
                     format.type, raster.GetData());
    // The integer formats are incomplete under a linear filter, so nearest is required for them;
    // it also needs no mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    Unbind();
    return true;
}

// Makes new storage with undefined content, even when the same storage exists. A later
// UploadRaster of the same type and size, such as R16 at 640 x 480, then only copies into it.
bool Texture::AllocateForRaster(Raster::DataType type, const glm::ivec2& size)
{
    RasterFormat format{};
    if (!FormatOfRaster(type, format)) {
        Print(LOG_ERROR, "Texture::AllocateForRaster: a raster of type %d has no texture format; the texture is unchanged",
              static_cast<int>(type));
        return false;
    }
    if (size.x <= 0 || size.y <= 0) {
        Print(LOG_ERROR, "Texture::AllocateForRaster: a raster of %d x %d holds no pixels; the texture is unchanged",
              size.x, size.y);
        return false;
    }
    Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internalFormat), size.x, size.y, 0, format.format,
                 format.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    Unbind();
    return true;
}

// Overwrites texels from (0, 0) on in existing storage, whose format and parameters stay. GL
// rejects a size that exceeds the storage.
void Texture::ReplaceImage(const glm::ivec2& size, bool alpha, const uint8_t* pixels)
{
    Bind(0);
    // Rows must be padded to 4 bytes: an RGB row of 5 texels is 15 bytes and takes 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, pixels);
    Unbind();
}

void Texture::UploadColour3D(int unit, const glm::ivec3& size, bool alpha, bool sixteenBit, const void* pixels)
{
    Bind3D(unit);
    // GL has no 16-bit sRGB format, so sixteen-bit colour is sampled as stored, while 8-bit colour
    // is converted to linear on sampling.
    const GLenum internalFormat = sixteenBit ? (alpha ? GL_RGBA16 : GL_RGB16) : (alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(internalFormat), size.x, size.y, size.z, 0,
                 alpha ? GL_RGBA : GL_RGB, sixteenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    Unbind3D();
}

// `pixels` must hold 4 bytes for each texel of level 0, 16384 for 64 x 64. RGBA rows are multiples
// of 4 bytes, so the default packing adds no padding.
void Texture::ReadRGBA8(int unit, uint8_t* pixels)
{
    Bind(unit);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    Unbind();
}

// Pairs with Unbind3D, not Unbind, which would clear the 2D or cube binding and leave this one.
// m_unit is shared by all the bind calls.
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

// Multisample textures have no filter or wrap state, so none is set for them.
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

// Records the description only: no GL call is made and the stored image is unaffected.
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
