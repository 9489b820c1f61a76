// SB::Texture: the engine's handle on one OpenGL texture object.
//
// A texture is always held by std::shared_ptr (SB::Texture::Create); its users
// share it and the GL name is deleted with the last reference. Whoever creates
// a texture defines its image with their own GL calls (framebuffers, label
// renderers) or through a file reader (ReadPVRTexture, which also records the
// file's format, size and level count here; all of them stay 0 otherwise).
//
// Thread safety: none. Only the thread that owns the GL context creates, binds
// and releases textures, so the last reference must be dropped there too.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace SB {

class Texture {
public:
    // The texture name held by a texture that has none.
    static constexpr uint32_t kNoName = 0xFFFFFFFFu;

    // What a file reader found and uploaded.
    struct FileFormat {
        uint32_t pixelFormat = 0;     // low half of the PVR pixel format (compressed format number)
        uint32_t pixelFormatHigh = 0; // high half (nonzero: an uncompressed channel layout)
        uint32_t colourSpace = 0;     // 0 linear, 1 sRGB; kept for reference only
        uint32_t width = 0;           // texels of level 0
        uint32_t height = 0;
        uint32_t mipCount = 0;        // levels uploaded
    };

    // A new texture with a freshly generated GL name: 2-D, no image yet.
    static std::shared_ptr<Texture> Create();

    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Remembers the unit, activates it and binds the texture to the 2-D target,
    // or to the cube-map target for a cube map.
    void Bind(int unit);
    // Activates the unit of the last bind and binds 0 to the same target.
    void Unbind();
    // Binds the texture to `unit`, gives it the RGBA8 image of `size`
    // (`pixels`: size.x x size.y x 4 bytes, rows bottom first, read during
    // the call) with nearest filtering and edges clamped, and makes unit 0
    // active again; the texture stays bound on `unit`.
    void UploadRGBA8Nearest(int unit, const glm::ivec2& size, const uint8_t* pixels)
    {
        UploadRGBA8(unit, size, pixels, false, false);
    }
    // The same with a choice of internal format (sRGB8_ALPHA8 or RGBA8) and
    // of filtering (linear or nearest, for minification and magnification).
    void UploadRGBA8(int unit, const glm::ivec2& size, const uint8_t* pixels, bool sRGB, bool linear);
    // Makes the texture a 2-D single-channel 8-bit (R8) image of `size` from
    // `pixels` (size.x x size.y bytes, rows packed without padding, read
    // during the call), linear or nearest filtering, edges clamped. Bound on
    // `unit` for the upload and unbound after it; the unpack alignment is
    // left at its default of 4.
    void UploadR8(int unit, const glm::ivec2& size, const uint8_t* pixels, bool linear);
    // Makes the texture a 2-D image of the raster's first slice (rows
    // bottom first, padded to 4 bytes), with the raster's own sample type:
    // 8-bit colour as sRGB, 16-bit as 16-bit normalised, 32-bit integer as
    // unsigned integer textures, float and half float as float textures.
    // Nearest filtering, edges clamped. Bound on unit 0 for the upload and
    // unbound after it. False, logged, with the texture unchanged, for a
    // raster without bytes or of an unknown type.
    bool UploadRaster(const Raster& raster);
    // Gives the texture the storage UploadRaster makes for a raster of
    // `type` and `size` (one slice), its pixels undefined, without copying
    // any: a later UploadRaster of that type and size only copies into it.
    // Same failures as UploadRaster.
    bool AllocateForRaster(Raster::DataType type, const glm::ivec2& size);
    // Replaces the whole of level 0, already of `size`, with RGB or RGBA
    // unsigned bytes (rows padded to 4 bytes, read during the call). Bound
    // on unit 0 for the upload and unbound after it.
    void ReplaceImage(const glm::ivec2& size, bool alpha, const uint8_t* pixels);
    // Makes the texture a 3-D RGB or RGBA image of `size` from `pixels`
    // (rows padded to 4 bytes, read during the call): 8-bit samples as sRGB,
    // 16-bit as linear; linear filtering. Bound on `unit` for the upload
    // and unbound after it.
    void UploadColour3D(int unit, const glm::ivec3& size, bool alpha, bool sixteenBit, const void* pixels);
    // Level 0 of the 2-D texture as RGBA8 rows, bottom first, into `pixels`,
    // which must hold width x height x 4 bytes of that level; the texture
    // is bound to `unit` for the read and unbound after it.
    void ReadRGBA8(int unit, uint8_t* pixels);
    // The same with the 3-D target.
    void Bind3D(int unit);
    void Unbind3D();
    // The same with the 2-D multisample target.
    void BindMultisample(int unit);
    void UnbindMultisample();

    // The GL texture name, kNoName when there is none.
    uint32_t GetId() const { return m_id; }
    // Whether the texture is a cube map; decides the target of Bind.
    bool IsCube() const { return m_isCube; }
    void SetCube(bool isCube) { m_isCube = isCube; }
    // The texture unit of the last bind (0 before any).
    int GetUnit() const { return m_unit; }

    uint32_t GetPixelFormat() const { return m_pixelFormat; }
    uint32_t GetPixelFormatHigh() const { return m_pixelFormatHigh; }
    uint32_t GetColourSpace() const { return m_colourSpace; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetMipCount() const { return m_mipCount; }
    void SetFileFormat(const FileFormat& format);

private:
    Texture() = default;

    uint32_t m_pixelFormat = 0;
    uint32_t m_pixelFormatHigh = 0;
    uint32_t m_colourSpace = 0;
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    uint32_t m_mipCount = 0;
    bool m_isCube = false;
    uint32_t m_id = kNoName;
    int m_unit = 0;
};

} // namespace SB
