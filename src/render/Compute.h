// Running compute programs: a texture level bound as an image, work groups
// dispatched, and the memory barrier that makes the program's writes visible
// to the GL work that reads them next. The volume renderer's passes and the
// tablet's whiteboard go through these.
//
// Thread safety: the thread whose GL context is current.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace SB::Compute {

enum class ImageAccess { ReadWrite, WriteOnly, ReadOnly };
// RGBA8UI: four unsigned 8-bit integers; R16UI: one unsigned 16-bit integer;
// R16: one 16-bit normalised value; R8, RGBA8 and RGBA16: one or four 8-bit
// or 16-bit normalised values.
enum class ImageFormat { RGBA8UI, R16UI, R16, R8, RGBA8, RGBA16 };

// Level 0 of `texture`, every layer, as image `unit`.
void BindImage(uint32_t unit, uint32_t texture, ImageAccess access, ImageFormat format);

// What later GL work reads the writes through; the bits combine.
enum Barrier : unsigned {
    kImageAccessBarrier = 1u << 0,   // image loads and stores
    kTextureFetchBarrier = 1u << 1,  // texture sampling
    kTextureUpdateBarrier = 1u << 2, // texture transfers (reads of the image back, uploads)
    kStorageBarrier = 1u << 3,       // shader storage buffer accesses
    kBufferUpdateBarrier = 1u << 4,  // buffer transfers (reads of the contents back)
};

// Dispatches `groups` work groups of the current program (none when a
// count is 0), then places a memory barrier for `barriers`.
void Dispatch(const glm::uvec3& groups, unsigned barriers);

} // namespace SB::Compute
