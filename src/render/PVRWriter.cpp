/*
 * Turns a block of RGBA texels into a complete PVR file image and can save it to disk. The
 * constructor asserts that the texel array matches the dimensions, and ToBytes relies on this when
 * it writes the header and then the texels unchanged. ToByte helps callers fill that array from
 * float channels.
 */
#include "render/PVRWriter.h"

#include "render/PVRTexture.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace SB {

namespace {

void PutLittleEndian32(std::string& out, uint32_t value)
{
    // Lowest byte first, so kVersion comes out as 50 56 52 03 in hexadecimal.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

PVRWriter::PVRWriter(uint32_t width, uint32_t height, std::vector<uint8_t> texels)
    : m_width(width), m_height(height), m_texels(std::move(texels))
{
    // Widening the first factor makes the whole product 64-bit.
    const uint64_t expected = uint64_t(width) * height * 4;
    VXASSERT(expected > 0 && m_texels.size() == expected, "PVRWriter: %u x %u texels need %llu bytes, given %zu",
             width, height, static_cast<unsigned long long>(expected), m_texels.size());
}

std::string PVRWriter::ToBytes() const
{
    // The order must match DecodeHeader, with height ahead of width.
    const uint32_t header[13] = {
        PVRHeader::kVersion,
        0, // flags: straight alpha
        kChannelsRGBA,
        kBits8888,
        0, // linear colour space
        0, // unsigned normalised bytes
        m_height,
        m_width,
        1, // depth
        1, // surfaces
        1, // faces
        1, // mip levels
        0, // metadata bytes
    };
    std::string out;
    out.reserve(PVRHeader::kSize + m_texels.size());
    for (const uint32_t field : header)
        PutLittleEndian32(out, field);
    out.append(reinterpret_cast<const char*>(m_texels.data()), m_texels.size());
    return out;
}

bool PVRWriter::WriteFile(const std::filesystem::path& path) const
{
    // Written beside its name and moved there when complete.
    std::string reason;
    if (!SB::WriteWholeFileSafely(path, ToBytes(), reason)) {
        VXLOG_ERROR("Texture file '%s' could not be written (%s)", path.string().c_str(), reason.c_str());
        return false;
    }
    return true;
}

uint8_t PVRWriter::ToByte(float value)
{
    // Clamping first keeps the rounded value within a byte: 300 gives 255 and 127.5 gives 128.
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

} // namespace SB
