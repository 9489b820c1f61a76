#include "volumerender/VolumeTexture.h"

#include "render/GL.h"
#include "render/Texture.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"

namespace {

struct TextureFormat {
    GLint internalFormat;
    GLenum pixelFormat;
    GLenum pixelType;
    int channels; // chooses the swizzle set
};

// Indexed by Raster::DataType. The 32-bit integer types keep normalised
// 16-bit storage like RG32: an integer internal format would need an integer
// pixel format and integer samplers, which the volume shaders do not use.
constexpr TextureFormat kFormats[] = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},          // R8
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1},        // R16
    {GL_R16, GL_RED, GL_UNSIGNED_INT, 1},          // R32
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2},          // RG8
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2},        // RG16
    {GL_RG16, GL_RG, GL_UNSIGNED_INT, 2},          // RG32
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3},        // RGB8
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 3},      // RGB16
    {GL_RGB16, GL_RGB, GL_UNSIGNED_INT, 3},        // RGB32
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},      // RGBA8
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4},    // RGBA16
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_INT, 4},      // RGBA32
    {GL_R32F, GL_RED, GL_FLOAT, 1},                // RF
    {GL_RG32F, GL_RG, GL_FLOAT, 2},                // RGF
    {GL_RGB32F, GL_RGB, GL_FLOAT, 3},              // RGBF
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 4},            // RGBAF
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 1},           // RHF
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 2},           // RGHF
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 3},         // RGBHF
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4},       // RGBAHF
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == 20, "one row per raster data type");

// Sources of red, green, blue and alpha per channel count: a grey value for
// one channel, missing channels read as 0.
constexpr GLint kSwizzles[4][4] = {
    {GL_RED, GL_RED, GL_RED, GL_ZERO},
    {GL_RED, GL_GREEN, GL_ZERO, GL_ZERO},
    {GL_RED, GL_GREEN, GL_BLUE, GL_ZERO},
    {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA},
};

const TextureFormat& FormatOf(Raster::DataType type)
{
    if (type < 0 || type >= static_cast<int>(sizeof(kFormats) / sizeof(kFormats[0])))
        return kFormats[Raster::R8];
    return kFormats[type];
}

void SetSamplerState(GLint filter)
{
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

} // namespace

const Raster& VolumeTexture::GetPlaceholder()
{
    // A function-local static is initialised once even when several threads
    // race to it, and lives for the rest of the process.
    static const Raster placeholder = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 4));
    return placeholder;
}

void VolumeTexture::Reset()
{
    m_texture = SB::Texture::Create();
    Upload(GetPlaceholder());
}

void VolumeTexture::Unload()
{
    Upload(GetPlaceholder());
}

void VolumeTexture::Upload(Raster raster)
{
    if (!m_texture) {
        VXASSERT(false, "VolumeTexture::Upload: the texture was never reset");
        return;
    }
    m_size = raster.GetSize();
    Bind(0);

    const TextureFormat& format = FormatOf(raster.GetDataType());
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, kSwizzles[format.channels - 1]);

    GLint previousAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    if (previousAlignment != 4)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // rasters pad their rows to 4 bytes
    glTexImage3D(GL_TEXTURE_3D, 0, format.internalFormat, m_size.x, m_size.y, m_size.z, 0, format.pixelFormat,
                 format.pixelType, raster.GetData());
    if (previousAlignment != 4)
        glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);

    // Read at every upload so that a changed setting reaches each texture at
    // its next upload.
    SetSamplerState(ConfigManager::GetBoolVariable("interpolateVoxels") ? GL_LINEAR : GL_NEAREST);
    Unbind();
}

bool VolumeTexture::ReadBackR16(Raster& raster)
{
    return raster.GetDataType() == Raster::R16 && raster.GetSize() == m_size && ReadBackChannel(raster, Raster::R16);
}

bool VolumeTexture::ReadBackChannel(Raster& raster, Raster::DataType component)
{
    if (!m_texture || !raster.GetData() || (component != Raster::R8 && component != Raster::R16) ||
        raster.GetDataSize() != Raster::GetAlignedDataSize(component, m_size) || raster.GetDataSize() > 0x7FFFFFFFu)
        return false;
    const GLenum type = component == Raster::R8 ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    GLint previousAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (major * 10 + minor >= 45) {
        glGetTextureImage(m_texture->GetId(), 0, GL_RED, type, static_cast<GLsizei>(raster.GetDataSize()),
                          raster.GetData());
    } else {
        Bind(0);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, type, raster.GetData());
        Unbind();
    }
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    return true;
}

void VolumeTexture::UploadRaw(Raster raster)
{
    if (!m_texture) {
        VXASSERT(false, "VolumeTexture::UploadRaw: the texture was never reset");
        return;
    }
    const glm::ivec3 size = raster.GetSize();
    m_size = glm::ivec3(size.x * static_cast<int>(raster.GetBytesPerVoxel()), size.y, size.z);
    Bind(0);
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, kSwizzles[0]);
    // Before the image, not after: a row of bytes need not be a multiple of
    // 4 long, and the raster pads it to one.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, m_size.x, m_size.y, m_size.z, 0, GL_RED, GL_UNSIGNED_BYTE,
                 raster.GetData());
    // Bytes of wider voxels must never be blended with their neighbours.
    SetSamplerState(GL_NEAREST);
    Unbind();
}

void VolumeTexture::Read(Raster& raster) const
{
    if (!m_texture || !raster.GetData())
        return;
    const TextureFormat& format = FormatOf(raster.GetDataType());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(m_texture->GetId(), 0, format.pixelFormat, format.pixelType,
                      static_cast<GLsizei>(raster.GetDataSize()), raster.GetData());
}

void VolumeTexture::Bind(uint32_t unit)
{
    if (!m_texture) {
        VXASSERT(false, "VolumeTexture::Bind: the texture was never reset");
        return;
    }
    m_texture->Bind3D(static_cast<int>(unit));
}

void VolumeTexture::Unbind()
{
    if (m_texture)
        m_texture->Unbind3D();
}

uint32_t VolumeTexture::GetTextureID() const
{
    return m_texture ? m_texture->GetId() : 0u;
}

bool VolumeTexture::HasData() const
{
    return m_size != glm::ivec3(4, 4, 4);
}
