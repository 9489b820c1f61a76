#include "volumesources/PNGReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A deflate stream cannot unpack one byte into more than this many.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Shared between one decode and libpng's callbacks; lives in the caller's
// frame so that nothing the error jump crosses needs destroying.
struct DecodeContext {
    const char* path = nullptr;
    uint64_t fileBytes = SB::kSizeOverflow; // the file's length, when known
    char message[256] = {};
};

void OnPNGError(png_structp png, png_const_charp message)
{
    auto* context = static_cast<DecodeContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof(context->message), "%s", message);
    png_longjmp(png, 1);
}

void OnPNGWarning(png_structp png, png_const_charp message)
{
    // Warnings (odd ancillary chunks, colour profiles) never stop decoding.
    auto* context = static_cast<DecodeContext*>(png_get_error_ptr(png));
    Print(LOG_INFO, "PNG file %s: %s", context->path, message);
}

// The channel count of the planes a file gives: palette pictures become RGB.
ProjectIO::Channels OutputChannels(const PNGDescription& description)
{
    if (description.colorType & PNG_COLOR_MASK_PALETTE)
        return ProjectIO::ThreeChannels;
    return static_cast<ProjectIO::Channels>(description.channels);
}

// Runs libpng on an open file. Only values fixed before setjmp live in this
// frame; everything filled in lives in the caller's (description, row
// pointers, context), as the error jump requires.
bool DecodePNG(std::FILE* file, const PNGDescription* layout, PNGDescription& description,
               std::vector<png_bytep>& rowPointers, DecodeContext& context)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPNGError, OnPNGWarning);
    if (!png) {
        std::snprintf(context.message, sizeof(context.message), "cannot create the PNG decoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(context.message, sizeof(context.message), "cannot create the PNG decoder");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    png_init_io(png, file);
    png_read_info(png, info);
    description.width = png_get_image_width(png, info);
    description.height = png_get_image_height(png, info);
    description.bitDepth = png_get_bit_depth(png, info);
    description.colorType = png_get_color_type(png, info);
    description.channels = png_get_channels(png, info);
    description.dataType = description.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.channelCount = OutputChannels(description);
    // The rows are deflated inside the file: a header that claims more of
    // them than its bytes can unpack to is refused before anything is
    // allocated for them.
    const uint64_t storedBytes = SB::MultiplySizes(png_get_rowbytes(png, info), description.height);
    if (storedBytes > SB::MultiplySizes(context.fileBytes, kDeflateMaxRatio)) {
        std::snprintf(context.message, sizeof(context.message),
                      "its %ux%u pixels take %llu bytes, more than its %llu bytes can hold", description.width,
                      description.height, static_cast<unsigned long long>(storedBytes),
                      static_cast<unsigned long long>(context.fileBytes));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (description.colorType & PNG_COLOR_MASK_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) & PNG_INFO_PLTE) {
            description.palette.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                description.palette[i] = {entries[i].red, entries[i].green, entries[i].blue};
        }
    }

    if (!layout) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    // A file of another layout would not fit the plane the first file sized.
    if (description.width != layout->width || description.height != layout->height ||
        description.dataType != layout->dataType || description.channelCount != layout->channelCount) {
        std::snprintf(context.message, sizeof(context.message),
                      "its layout (%ux%u, %d-bit, %d channels) differs from the first file's (%ux%u, %d-bit, "
                      "%d channels)",
                      description.width, description.height, description.bitDepth,
                      static_cast<int>(description.channelCount), layout->width, layout->height, layout->bitDepth,
                      static_cast<int>(layout->channelCount));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    // Interlaced files are read in full; no other transform, samples stay as
    // stored.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    description.rowBytes = png_get_rowbytes(png, info);
    bool allocated = true;
    try {
        description.rows.resize(description.rowBytes * description.height);
        rowPointers.resize(description.height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        std::snprintf(context.message, sizeof(context.message), "not enough memory for its rows");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (uint32_t y = 0; y < description.height; ++y)
        rowPointers[y] = description.rows.data() + description.rowBytes * y;
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Describes (and with the first file's description, decodes) an open file.
bool ReadPNG(std::FILE* file, const std::string& path, const PNGDescription* first, PNGDescription& description,
             std::string& error)
{
    DecodeContext context;
    context.path = path.c_str();
    std::error_code sizeError;
    const uintmax_t fileBytes = std::filesystem::file_size(path, sizeError);
    if (!sizeError)
        context.fileBytes = fileBytes;
    std::vector<png_bytep> rowPointers;
    if (!DecodePNG(file, first, description, rowPointers, context)) {
        error = context.message;
        return false;
    }
    return true;
}

// Copies the decoded rows into a plane, palette entries and sub-byte grey
// expanded, 16-bit samples swapped into the raster's byte order.
void CopyRows(const PNGDescription& description, Raster& raster)
{
    const uint32_t width = description.width;
    const int bits = description.bitDepth;
    const bool palette = (description.colorType & PNG_COLOR_MASK_PALETTE) != 0;
    const uint32_t rasterChannels = Raster::GetChannelCount(raster.GetDataType());
    // Sub-byte samples: the leftmost pixel sits in the most significant bits.
    auto sampleAt = [bits](const uint8_t* row, uint32_t x) -> uint32_t {
        if (bits >= 8)
            return row[x];
        const uint32_t perByte = 8 / static_cast<uint32_t>(bits);
        const uint32_t shift = 8 - static_cast<uint32_t>(bits) * (x % perByte + 1);
        return (row[x / perByte] >> shift) & ((1u << bits) - 1u);
    };

    for (uint32_t y = 0; y < description.height; ++y) {
        const uint8_t* source = description.rows.data() + description.rowBytes * y;
        uint8_t* target = raster.GetScanLinePtr(static_cast<int>(y), 0);
        if (palette) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t index = sampleAt(source, x);
                // An index past the palette is an error in the file; show it black.
                static const std::array<uint8_t, 3> black = {0, 0, 0};
                const std::array<uint8_t, 3>& entry =
                    index < description.palette.size() ? description.palette[index] : black;
                for (uint32_t c = 0; c < rasterChannels && c < 3; ++c)
                    target[x * rasterChannels + c] = entry[c];
            }
        } else if (bits == 16) {
            // PNG stores the most significant byte first; the raster the least.
            const size_t samples = size_t(width) * description.channels;
            for (size_t i = 0; i < samples; ++i) {
                target[2 * i] = source[2 * i + 1];
                target[2 * i + 1] = source[2 * i];
            }
        } else if (bits == 8) {
            std::memcpy(target, source, size_t(width) * description.channels);
        } else {
            // Only grey comes with fewer than 8 bits; stretch it over 0..255.
            const uint32_t scale = 255u / ((1u << bits) - 1u);
            for (uint32_t x = 0; x < width; ++x)
                target[x] = static_cast<uint8_t>(sampleAt(source, x) * scale);
        }
    }
}

} // namespace

PNGReader::PNGReader()
    : ImageSeriesFormat("PNG", "PNGReader", "Reading arbitrary block from tiff not supported", ReadPNG, CopyRows)
{
}
