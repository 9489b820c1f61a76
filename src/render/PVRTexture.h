// Reading PVR files (version 3 of the container) into an SB::Texture.
//
// Handled are the layouts the engine ships: 2-D textures and cube maps (six
// faces) with any number of mip levels, in DXT1 or DXT5 (S3TC) compression or
// as 8-bit RGBA. A file that is anything else, or whose header calls for more
// image bytes than it holds, is refused with a logged warning and leaves the
// texture without an image; nothing is ever read past the file's data.
//
// Thread safety: runs on the thread that owns the GL context (it uploads).
#pragma once

#include "foundation/FileHandle.h"

#include <cstddef>
#include <cstdint>

namespace SB {
class Texture;
}

// The 52-byte header at the start of a PVR file, little-endian.
struct PVRHeader {
    static constexpr uint32_t kVersion = 0x03525650; // "PVR" followed by the byte 3
    static constexpr size_t kSize = 52;
    static constexpr uint32_t kFormatDXT1 = 7;
    static constexpr uint32_t kFormatDXT5 = 11;

    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t pixelFormat = 0;
    uint32_t pixelFormatHigh = 0;
    uint32_t colourSpace = 0;
    uint32_t channelType = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    uint32_t surfaceCount = 0;
    uint32_t faceCount = 0;
    uint32_t mipCount = 0;
    uint32_t metadataSize = 0;
};

// Reads the header, uploads every level of every face (level by level, faces
// in the order +X, -X, +Y, -Y, +Z, -Z) and sets the filters. With `sRGB` the
// upload uses the sRGB internal formats. A handle without a valid file is
// ignored; a wrong version logs "Error reading texture\n". When the file lies
// in memory its bytes are uploaded without a copy.
void ReadPVRTexture(SB::Texture& texture, const SB::FileHandle& file, bool sRGB);

// Bytes of one w x h level: 8-byte (DXT1) or 16-byte (DXT5) blocks of 4 x 4
// texels, or 4 bytes per texel when the high half of the format is nonzero.
// 0 for an unsupported format, or when the size does not fit in 64 bits.
uint64_t PVRLevelSize(uint32_t pixelFormat, uint32_t pixelFormatHigh, uint32_t width, uint32_t height);
