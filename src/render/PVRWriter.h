// SB::PVRWriter: writes the ".pvr" textures that ReadPVRTexture reads, in
// the one layout the engine's own pictures use: a single 2-D face of one
// level of uncompressed 8-bit RGBA texels (PVR version 3, no metadata,
// linear colour space). The engine never writes textures at run time; the
// data tools that draw the committed pictures and the tests do.
//
// Ownership: a plain value holding a copy of the texels.
// Thread safety: none; one writer per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace SB {

class PVRWriter {
public:
    static constexpr uint32_t kChannelsRGBA = 0x61626772; // channel names 'r', 'g', 'b', 'a'
    static constexpr uint32_t kBits8888 = 0x08080808;     // 8 bits per channel

    // `texels` holds width x height texels of 4 bytes (r, g, b, a), row by
    // row from the top row; any other size is a broken contract.
    PVRWriter(uint32_t width, uint32_t height, std::vector<uint8_t> texels);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }

    // The whole file: the 52-byte header followed by the texels.
    std::string ToBytes() const;
    // Writes ToBytes to a file on disk; false (logged) when it cannot.
    bool WriteFile(const std::filesystem::path& path) const;

    // A channel value (0 to 255) rounded and clamped into a byte.
    static uint8_t ToByte(float value);

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<uint8_t> m_texels;
};

} // namespace SB
