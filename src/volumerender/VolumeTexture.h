// VolumeTexture: one OpenGL 3-D texture together with the size of the voxel
// image it holds. Every voxel image that reaches the GPU goes through one:
// the octree driver's block and mask slots, the volume renderer's masks and
// the inputs and outputs of the GPU image filters.
//
// A texture without an image holds a copy of one shared 4 x 4 x 4 RGBA8
// placeholder of transparent black, so a shader can always sample a complete
// texture; HasData tells the two apart by the size alone.
//
// Ownership: a small value. Copies share the SB::Texture, whose GL name is
// deleted with its last holder. A freshly constructed record holds no texture
// and must be given one with Reset before anything else.
//
// Thread safety: every operation runs on the thread that owns the GL
// context. Only the lazy creation of the shared placeholder is safe from any
// thread.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace SB {
class Texture;
}

class VolumeTexture {
public:
    VolumeTexture() = default;

    // A new GL texture (the previous one stays with any copies) holding the
    // placeholder.
    void Reset();
    // The placeholder into the texture this record already has; frees the
    // GPU storage of the image it held.
    void Unload();
    // Gives the texture the raster's image in the GL format of its data type
    // (an unknown type is taken as R8). Leaves unit 0 active with no 3-D
    // texture bound and the unpack alignment as it found it. The raster is a
    // value that shares the caller's voxel bytes: nothing is copied.
    void Upload(Raster raster);
    // Gives the texture the raster's bytes as a one-channel 8-bit image
    // (width = voxels x bytes per voxel), for compute passes that write any
    // data type byte by byte. Always nearest filtering; leaves the unpack
    // alignment at 4.
    void UploadRaw(Raster raster);

    // Reads level 0 of the texture back into the raster's bytes, in the GL
    // pixel format of the raster's data type (rows padded to 4 bytes, as the
    // raster keeps them); the caller sizes the raster to the texture. Leaves
    // the pack alignment at 4.
    void Read(Raster& raster) const;

    // ReadBackChannel as one 16-bit channel, for an R16 raster of exactly
    // the image's size; false, with nothing written, for any other raster.
    bool ReadBackR16(Raster& raster);
    // Reads the image back into the raster's bytes as one channel of
    // `component` (R8: GL_UNSIGNED_BYTE, R16: GL_UNSIGNED_SHORT) with the
    // pack alignment at 4, whatever the raster's own type. False, with
    // nothing written, unless the image's padded rows of that component fill
    // exactly the raster's byte length (or the component is neither). On a
    // 4.5 context the read is glGetTextureImage bounded by that length (no
    // binding changes), on an older one glGetTexImage after the same check
    // (leaving unit 0 active with no 3-D texture bound). The pack alignment
    // is left as it was.
    bool ReadBackChannel(Raster& raster, Raster::DataType component);

    // Makes GL_TEXTURE0 + unit active and binds the texture to GL_TEXTURE_3D;
    // the unit is remembered for Unbind.
    void Bind(uint32_t unit);
    // Binds 0 to GL_TEXTURE_3D of the remembered unit (which becomes active).
    void Unbind();

    // The GL name, for calls that take one (image units of compute passes);
    // 0 before the first Reset.
    uint32_t GetTextureID() const;
    // Width, height and depth of the last image, in texels (after UploadRaw
    // the width counts bytes); 0, 0, 0 before the first Reset.
    glm::ivec3 GetSize() const { return m_size; }
    // False exactly when the size is the placeholder's 4 x 4 x 4 (so a real
    // image of that size also reads as empty); true before the first Reset.
    bool HasData() const;

    // The process-wide placeholder image: RGBA8, 4 x 4 x 4, all zero.
    static const Raster& GetPlaceholder();

private:
    glm::ivec3 m_size{0};
    std::shared_ptr<SB::Texture> m_texture;
};
