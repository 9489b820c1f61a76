/*
 * Turns the bytes of a PVR container into uploaded GL texture images. ReadPVRTexture decodes the
 * header, refuses layouts it does not handle, and adds up the bytes of all levels and faces
 * against the file size before it changes the texture. It then walks the same levels a second time
 * to upload them. Both passes take their sizes from LevelExtent and PVRLevelSize, so the total
 * that was checked and the distance the data pointer travels agree.
 */
#include "render/PVRTexture.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// S3TC formats of the EXT_texture_compression_s3tc and EXT_texture_sRGB
// extensions, which the core header does not carry.
constexpr GLenum kCompressedRGB_DXT1 = 0x83F0;
constexpr GLenum kCompressedRGBA_DXT5 = 0x83F3;
constexpr GLenum kCompressedSRGB_DXT1 = 0x8C4C;
constexpr GLenum kCompressedSRGBAlpha_DXT5 = 0x8C4F;

// The one nonzero flags value that is accepted. It is not passed on to the texture and does not
// alter the upload.
constexpr uint32_t kFlagPremultiplied = 2;

uint32_t ReadLittleEndian32(const unsigned char* bytes)
{
    // Building the value from single bytes makes it independent of the host's byte order and of
    // alignment. Each byte is widened before its shift, so the top one is not shifted into the
    // sign bit of an int.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

PVRHeader DecodeHeader(const unsigned char (&bytes)[PVRHeader::kSize])
{
    // Thirteen fields of 4 bytes make up the 52 of kSize. The array-reference parameter makes the
    // compiler reject a buffer of another size.
    uint32_t fields[13];
    for (size_t i = 0; i < 13; ++i)
        fields[i] = ReadLittleEndian32(bytes + 4 * i);
    PVRHeader header;
    header.version = fields[0];
    header.flags = fields[1];
    header.pixelFormat = fields[2];
    header.pixelFormatHigh = fields[3];
    header.colourSpace = fields[4];
    header.channelType = fields[5];
    // Height comes before width in the file; swapping the two would go unnoticed on square
    // textures only.
    header.height = fields[6];
    header.width = fields[7];
    header.depth = fields[8];
    header.surfaceCount = fields[9];
    header.faceCount = fields[10];
    header.mipCount = fields[11];
    header.metadataSize = fields[12];
    return header;
}

uint32_t LevelExtent(uint32_t extent, uint32_t level)
{
    // Each level halves the extent, rounding down but not below 1: level 7 of 256 x 64 is 2 x 1.
    // The test on the level is needed because shifting a 32-bit value by 32 or more is undefined.
    return level >= 32 ? 1u : std::max(extent >> level, 1u);
}

// Levels down to 1 x 1.
uint32_t FullChainLength(uint32_t width, uint32_t height)
{
    // The larger side decides. For 100 x 40 the extents run 100, 50, 25, 12, 6, 3, 1, which gives
    // 7 levels.
    uint32_t levels = 1;
    for (uint32_t extent = std::max(width, height); extent > 1; extent >>= 1)
        ++levels;
    return levels;
}

// Why the header cannot be read by this reader, or null when it can.
const char* UnsupportedHeaderReason(const PVRHeader& header)
{
    if (header.flags != 0 && header.flags != kFlagPremultiplied)
        return "flags";
    // The low half has to name a known format only when the high half is zero; a nonzero high half
    // selects the uncompressed path in PVRLevelSize and in the upload.
    if (header.pixelFormatHigh == 0 && header.pixelFormat != PVRHeader::kFormatDXT1 &&
        header.pixelFormat != PVRHeader::kFormatDXT5)
        return "pixel format";
    // Both accepted values are recorded in the texture's file format, but the internal format is
    // chosen by the caller's `sRGB` argument.
    if (header.colourSpace > 1)
        return "colour space";
    if (header.channelType != 0)
        return "channel type";
    if (header.width == 0 || header.height == 0)
        return "size";
    if (header.depth != 1)
        return "depth";
    if (header.surfaceCount != 1)
        return "number of surfaces";
    if (header.faceCount != 1 && header.faceCount != 6)
        return "number of faces";
    if (header.faceCount == 6 && header.width != header.height)
        return "size (cube-map faces must be square)";
    // A texture one texel wide is given one level whatever the file says.
    if (header.width != 1 && (header.mipCount == 0 || header.mipCount > FullChainLength(header.width, header.height)))
        return "number of mip levels";
    return nullptr;
}

// Pixel-store state that would make GL read the upload differently from how
// it is laid out in the file (or read from a bound buffer instead), set to
// the tight layout for the upload and restored afterwards.
class TightUnpackState {
public:
    TightUnpackState()
    {
        for (size_t i = 0; i < std::size(kParameters); ++i)
            glGetIntegerv(kParameters[i].name, &m_saved[i]);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_unpackBuffer);
        for (const auto& parameter : kParameters)
            glPixelStorei(parameter.name, parameter.tight);
        // With a buffer bound here, GL would take the data argument as an offset into that buffer
        // instead of an address.
        if (m_unpackBuffer)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~TightUnpackState()
    {
        for (size_t i = 0; i < std::size(kParameters); ++i)
            glPixelStorei(kParameters[i].name, m_saved[i]);
        if (m_unpackBuffer)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_unpackBuffer));
    }
    // A copy would restore the saved state a second time, possibly after other code had changed
    // it.
    TightUnpackState(const TightUnpackState&) = delete;
    TightUnpackState& operator=(const TightUnpackState&) = delete;

private:
    struct Parameter {
        GLenum name;
        GLint tight;
    };
    // An alignment of 4 adds no padding, since RGBA rows are always a multiple of 4 bytes. A row
    // length of 0 makes GL use the image width.
    static constexpr Parameter kParameters[] = {
        {GL_UNPACK_ALIGNMENT, 4}, {GL_UNPACK_ROW_LENGTH, 0}, {GL_UNPACK_SKIP_ROWS, 0}, {GL_UNPACK_SKIP_PIXELS, 0},
    };
    // Matched to kParameters by index, so a parameter added there is saved and restored without
    // further changes.
    GLint m_saved[std::size(kParameters)] = {};
    GLint m_unpackBuffer = 0;
};

void LogRefused(const std::string& name, const char* what)
{
    Print(LOG_WARNING, "Texture '%s' is not a PVR texture this reader handles: %s", name.c_str(), what);
    VXLOG_LOCATION();
}

} // namespace

uint64_t PVRLevelSize(uint32_t pixelFormat, uint32_t pixelFormatHigh, uint32_t width, uint32_t height)
{
    uint64_t size = 0;
    if (pixelFormatHigh != 0) {
        // The product of two 32-bit extents always fits in 64 bits, but the factor of four can
        // push it over.
        if (__builtin_mul_overflow(uint64_t(width), uint64_t(height), &size) ||
            __builtin_mul_overflow(size, uint64_t(4), &size))
            return 0;
        return size;
    }
    uint64_t blockBytes = 0;
    if (pixelFormat == PVRHeader::kFormatDXT1)
        blockBytes = 8;
    else if (pixelFormat == PVRHeader::kFormatDXT5)
        blockBytes = 16;
    else
        return 0;
    // Partial blocks count as whole ones: 10 x 6 needs 3 x 2 blocks, 48 bytes in DXT1, and a 1 x 1
    // level still takes one block. Widening before adding 3 keeps extents near the 32-bit limit
    // from wrapping.
    const uint64_t blocksWide = (uint64_t(width) + 3) / 4;
    const uint64_t blocksHigh = (uint64_t(height) + 3) / 4;
    if (__builtin_mul_overflow(blocksWide, blocksHigh, &size) || __builtin_mul_overflow(size, blockBytes, &size))
        return 0;
    return size;
}

void ReadPVRTexture(SB::Texture& texture, const SB::FileHandle& file, bool sRGB)
{
    if (!file.GetFile() || !file.Valid())
        return;
    const std::string name = SB::PathToUtf8(file.GetPath());

    unsigned char headerBytes[PVRHeader::kSize];
    file.Seek(0);
    if (!file.Read(reinterpret_cast<char*>(headerBytes), sizeof(headerBytes))) {
        LogRefused(name, "the file is shorter than the PVR header");
        return;
    }
    const PVRHeader header = DecodeHeader(headerBytes);
    // A file written in the opposite byte order also stops here, because its version reads
    // reversed.
    if (header.version != PVRHeader::kVersion) {
        Print(LOG_WARNING, "Error reading texture\n");
        VXLOG_LOCATION();
        return;
    }
    if (const char* reason = UnsupportedHeaderReason(header)) {
        // The temporary string lives until the call ends, so the pointer passed to LogRefused
        // stays valid.
        LogRefused(name, (std::string("unsupported ") + reason).c_str());
        return;
    }

    // A texture one texel wide gets its first level only.
    const uint32_t levels = header.width == 1 ? 1u : header.mipCount;
    const uint32_t faces = header.faceCount;

    // Every byte the header calls for must be in the file before anything
    // is uploaded.
    const uint64_t fileSize = file.GetSize();
    // The header was read in full, so the file has at least kSize bytes and the subtraction cannot
    // wrap. A 100-byte file leaves room for 48 bytes of metadata.
    if (fileSize - PVRHeader::kSize < header.metadataSize) {
        LogRefused(name, "the metadata runs past the end of the file");
        return;
    }
    const uint64_t dataOffset = PVRHeader::kSize + uint64_t(header.metadataSize);
    const uint64_t available = fileSize - dataOffset;
    uint64_t needed = 0;
    // An 8 x 8 DXT5 texture with 4 levels needs 64 + 16 + 16 + 16 = 112 bytes, and a cube map of
    // that size 672.
    for (uint32_t level = 0; level < levels; ++level) {
        const uint64_t levelSize = PVRLevelSize(header.pixelFormat, header.pixelFormatHigh,
                                                LevelExtent(header.width, level), LevelExtent(header.height, level));
        uint64_t levelBytes = 0;
        // The format was checked above, so a level size of zero means that the computation
        // overflowed. Comparing on every pass ends the loop at the first level that does not fit.
        if (levelSize == 0 || __builtin_mul_overflow(levelSize, uint64_t(faces), &levelBytes) ||
            __builtin_add_overflow(needed, levelBytes, &needed) || needed > available) {
            Print(LOG_WARNING,
                  "Texture '%s' is truncated: its header calls for more image data than the %llu bytes it holds",
                  name.c_str(), static_cast<unsigned long long>(available));
            VXLOG_LOCATION();
            return;
        }
    }

    // Image data: straight from the file's bytes when it lies in memory.
    std::vector<char> buffer;
    // A null pointer means the bytes must be read in. The buffer is declared outside the branch
    // because `data` points into it until the upload is done.
    const char* data = file.GetPointerConst();
    if (data) {
        data += dataOffset;
    } else {
        buffer.resize(static_cast<size_t>(needed));
        file.Seek(static_cast<size_t>(dataOffset));
        if (!file.Read(buffer.data(), buffer.size())) {
            Print(LOG_WARNING, "Texture '%s' could not be read", name.c_str());
            VXLOG_LOCATION();
            return;
        }
        data = buffer.data();
    }

    SB::Texture::FileFormat format;
    format.pixelFormat = header.pixelFormat;
    format.pixelFormatHigh = header.pixelFormatHigh;
    format.colourSpace = header.colourSpace;
    format.width = header.width;
    format.height = header.height;
    format.mipCount = levels;
    // No return follows this point, so a file refused above leaves the texture object as it was.
    texture.SetFileFormat(format);
    texture.SetCube(faces == 6);
    texture.Bind(0);

    {
        // It has to be a named object: an unnamed temporary would be destroyed, and the old state
        // restored, before the first upload.
        const TightUnpackState tight;
        for (uint32_t level = 0; level < levels; ++level) {
            const uint32_t width = LevelExtent(header.width, level);
            const uint32_t height = LevelExtent(header.height, level);
            const uint64_t levelSize = PVRLevelSize(header.pixelFormat, header.pixelFormatHigh, width, height);
            for (uint32_t face = 0; face < faces; ++face) {
                // The six face targets are consecutive GL values, so the face index can be added
                // to the first.
                const GLenum target = faces == 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(GL_TEXTURE_2D);
                if (header.pixelFormatHigh != 0) {
                    glTexImage2D(target, static_cast<GLint>(level), sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8,
                                 static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                                 GL_UNSIGNED_BYTE, data);
                } else {
                    const bool dxt1 = header.pixelFormat == PVRHeader::kFormatDXT1;
                    // DXT1 goes up in the RGB variant, so its texels are sampled as opaque; alpha
                    // is kept for DXT5.
                    const GLenum internalFormat = dxt1 ? (sRGB ? kCompressedSRGB_DXT1 : kCompressedRGB_DXT1)
                                                       : (sRGB ? kCompressedSRGBAlpha_DXT5 : kCompressedRGBA_DXT5);
                    glCompressedTexImage2D(target, static_cast<GLint>(level), internalFormat,
                                           static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                                           static_cast<GLsizei>(levelSize), data);
                }
                // Advances once per face, since a level's size covers a single face. The loop
                // nesting must follow the file's order because the pointer only moves forward.
                data += levelSize;
            }
        }
    }

    if (faces == 6) {
        // The cube map's levels are uploaded but not sampled.
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    } else {
        // With a single level a mipmap filter would leave any texture larger than 1 x 1 incomplete
        // for GL. Wrap modes are not touched for 2-D textures.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    texture.Unbind();
}
