// Writing the uncompressed textures of the data tools: one 2-D level of
// 8-bit RGBA texels in a PVR version 3 file, as the engine's reader takes
// it. Header-only, for the small programs in this folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace PVRWriter {

inline void PutUint32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The 52-byte header of a width x height texture of one level, one face and
// no metadata.
inline std::vector<uint8_t> RGBA8Header(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes;
    PutUint32(bytes, 0x03525650); // "PVR" and version 3
    PutUint32(bytes, 0);          // flags
    PutUint32(bytes, 0x61626772); // channel order 'r', 'g', 'b', 'a'
    PutUint32(bytes, 0x08080808); // 8 bits per channel
    PutUint32(bytes, 0);          // linear colour space
    PutUint32(bytes, 0);          // unsigned normalised bytes
    PutUint32(bytes, height);
    PutUint32(bytes, width);
    PutUint32(bytes, 1); // depth
    PutUint32(bytes, 1); // surfaces
    PutUint32(bytes, 1); // faces
    PutUint32(bytes, 1); // mip levels
    PutUint32(bytes, 0); // metadata bytes
    return bytes;
}

// Writes the header and `texels` (4 bytes each, row by row) to `path`;
// false, with a message on stderr, when the file cannot be written.
inline bool WriteRGBA8(const char* path, uint32_t width, uint32_t height, const std::vector<uint8_t>& texels)
{
    std::vector<uint8_t> bytes = RGBA8Header(width, height);
    bytes.insert(bytes.end(), texels.begin(), texels.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "Could not write '%s'\n", path);
        return false;
    }
    return true;
}

// A channel value (0 to 255) rounded and clamped into a byte.
inline uint8_t ToByte(float value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

// The whole of a texture tool whose one argument is the output file:
// `makeTexels()` gives the texels of a width x height texture. Returns the
// tool's exit status (2 for a wrong command line, 1 when the file cannot be
// written).
template <typename MakeTexels>
int ToolMain(int argc, char** argv, uint32_t width, uint32_t height, MakeTexels makeTexels)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    return WriteRGBA8(argv[1], width, height, makeTexels()) ? 0 : 1;
}

} // namespace PVRWriter
