/*
 * Turns PNG bytes in memory into an 8-bit Raster through libpng. DecodePng checks the signature
 * and size, makes the libpng structs and hands them to Decode, which sets the conversions,
 * allocates the raster and reads the rows straight into it. The callbacks share one
 * PngDecodeState: ReadPngFromMemory advances its offset, and OnPngDecodeError leaves a message
 * there and jumps back into Decode. DecodePng then frees the structs on success and failure alike
 * and passes the message on.
 */
#include "imagefiles/PngDecode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The first byte is the highest: 00 00 02 80 gives 2 * 256 + 128 = 640.
uint32_t BigEndian32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// Shared with libpng's callbacks; lives in the caller's frame so that the
// error jump crosses nothing that needs destroying.
struct PngDecodeState {
    std::string_view bytes;
    size_t offset = 0;
    char message[200] = {};
};

void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    // The offset never passes the size, so the subtraction cannot wrap: with 100 bytes and offset
    // 90, a request for 12 is refused and one for 10 is met.
    auto* state = static_cast<PngDecodeState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->offset)
        png_error(png, "the picture ends early");
    std::memcpy(out, state->bytes.data() + state->offset, length);
    state->offset += length;
}

// libpng does not allow its error handler to return, so the text is kept, cut to 199 characters,
// before the jump.
void OnPngDecodeError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngDecodeState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", message);
    png_longjmp(png, 1);
}

void OnPngDecodeWarning(png_structp, png_const_charp) {}

Raster::DataType TypeOfChannels(png_byte channels)
{
    switch (channels) {
    case 1:
        return Raster::R8;
    case 2:
        return Raster::RG8;
    case 3:
        return Raster::RGB8;
    default:
        return Raster::RGBA8;
    }
}

// Only values fixed before setjmp live in this frame; what is filled in
// lives in the caller's, as the error jump requires.
bool Decode(png_structp png, png_infop info, uint32_t maxSide, Raster& picture, std::vector<png_bytep>& rows,
            PngDecodeState& state)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &state, ReadPngFromMemory);
    // Refused by the header, before any row is read or allocated.
    png_set_user_limits(png, maxSide, maxSide);
    png_read_info(png, info);
    // Together with the 16-bit strip this leaves one byte a sample. Both have to be set before
    // png_read_update_info, which works out the resulting row layout.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const png_byte channels = png_get_channels(png, info);
    // The raster's rows are sized for one byte a sample; a longer row would run past the end of
    // its scan line.
    if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != size_t(width) * channels) {
        std::snprintf(state.message, sizeof(state.message), "an unexpected row layout");
        return false;
    }
    picture = Raster::ConstructEmpty(TypeOfChannels(channels), glm::ivec3(int(width), int(height), 1));
    if (!picture.Valid()) {
        std::snprintf(state.message, sizeof(state.message), "no memory for %ux%u pixels", width, height);
        return false;
    }
    rows.resize(height);
    // Bottom row first, as the writers take it.
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = picture.GetScanLinePtr(int(height - 1 - y), 0);
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so a file cut off after its pixels still fails as a whole.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool ReadPngSize(std::string_view bytes, uint32_t& width, uint32_t& height)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The signature takes 8 bytes, the chunk's length and type 4 each, then come width at 16 and
    // height at 20: 24 in all. A size of zero passes here; libpng refuses it later.
    if (bytes.size() < 24 || std::memcmp(data, kSignature, sizeof(kSignature)) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    width = BigEndian32(data + 16);
    height = BigEndian32(data + 20);
    return true;
}

Raster DecodePng(std::string_view bytes, uint32_t maxSide, std::string& error)
{
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ReadPngSize(bytes, width, height)) {
        error = "the bytes are not a PNG file";
        return Raster();
    }
    if (width > maxSide || height > maxSide) {
        error = std::to_string(width) + "x" + std::to_string(height) + " pixels is more than " +
                std::to_string(maxSide) + " on a side";
        return Raster();
    }
    PngDecodeState state;
    state.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngDecodeError, OnPngDecodeWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "the PNG decoder cannot be made";
        return Raster();
    }
    Raster picture;
    std::vector<png_bytep> rows;
    const bool decoded = Decode(png, info, maxSide, picture, rows, state);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) {
        error = state.message[0] ? state.message : "the picture cannot be read";
        return Raster();
    }
    return picture;
}
