#include "volumesources/JPEGReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Log.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h> // after <cstdio>: it needs FILE
#include <jerror.h>

namespace {

// The error manager of one decode, with the jump back into it. It lives in
// the caller's frame, so each plane read has its own.
struct ErrorManager {
    jpeg_error_mgr base; // first, so that the library's pointer is ours
    std::jmp_buf jump;
    const char* path = nullptr;
    char message[JMSG_LENGTH_MAX] = {};
};

// Replaces the library's exit(): keep the message and return to the decode.
void ErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// The library's warnings (corrupt data it recovered from) go to the log
// instead of the standard error stream.
void OutputMsg(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    Print(LOG_WARNING, "JPEG file %s: %s", manager->path, text);
}

// Compressed data that end before the picture does are not recovered from:
// the library would fill the missing rows with grey, and a file of a few
// hundred bytes stating a huge picture would convert into a plane of
// nothing. Other warnings are logged and the decode goes on.
void EmitMessage(j_common_ptr info, int level)
{
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        ErrorExit(info);
        return;
    }
    if (level <= info->err->trace_level)
        (*info->err->output_message)(info);
    if (level < 0)
        ++info->err->num_warnings;
}

// Rows decoded into bands of about this many bytes, each allocated only
// when the decode reaches it: the memory grows with the data present, not
// with the size the header states.
constexpr size_t kBandBytes = size_t(16) << 20;

// Runs libjpeg on an open file. Only values fixed before setjmp live in this
// frame; the decompressor, the error manager and the description live in the
// caller's, as the error jump requires.
//
// With startOnly the decode only starts: the header, then the quantisation
// and Huffman tables of the first scan, which libjpeg checks as the
// decompression starts. In buffered-image mode that start reads no scan
// data, even of a file of several scans (progressive), and touches no
// buffer of the picture's size.
bool DecodeJPEG(std::FILE* file, const JPEGDescription* layout, JPEGDescription& description,
                jpeg_decompress_struct& decompressor, ErrorManager& errors, bool startOnly)
{
    decompressor.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = OutputMsg;
    errors.base.emit_message = EmitMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decompressor);
        return false;
    }
    jpeg_create_decompress(&decompressor);
    jpeg_stdio_src(&decompressor, file);
    jpeg_read_header(&decompressor, TRUE);
    if (startOnly) {
        decompressor.buffered_image = TRUE;
        jpeg_start_decompress(&decompressor);
        jpeg_destroy_decompress(&decompressor);
        return true;
    }
    jpeg_calc_output_dimensions(&decompressor);

    description.width = decompressor.output_width;
    description.height = decompressor.output_height;
    description.components = static_cast<uint16_t>(decompressor.output_components);
    description.bits = decompressor.data_precision;
    description.dataType = ProjectIO::UINT8;
    if (description.components < 1 || description.components > 4) {
        std::snprintf(errors.message, sizeof(errors.message), "%d components per pixel are not supported",
                      static_cast<int>(description.components));
        jpeg_destroy_decompress(&decompressor);
        return false;
    }
    description.channelCount = static_cast<ProjectIO::Channels>(description.components);

    if (!layout) {
        jpeg_destroy_decompress(&decompressor);
        return true;
    }
    // A file of another layout would not fit the plane the first file sized.
    if (description.width != layout->width || description.height != layout->height ||
        description.channelCount != layout->channelCount) {
        std::snprintf(errors.message, sizeof(errors.message),
                      "its layout (%ux%u, %d channels) differs from the first file's (%ux%u, %d channels)",
                      description.width, description.height, static_cast<int>(description.channelCount),
                      layout->width, layout->height, static_cast<int>(layout->channelCount));
        jpeg_destroy_decompress(&decompressor);
        return false;
    }

    jpeg_start_decompress(&decompressor);
    const size_t stride = size_t(description.width) * description.components;
    description.rowsPerBand = static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / std::max<size_t>(stride, 1)));
    bool allocated = true;
    while (allocated && decompressor.output_scanline < decompressor.output_height) {
        const uint32_t y = decompressor.output_scanline;
        if (y % description.rowsPerBand == 0) {
            const uint32_t rows = std::min(description.rowsPerBand, description.height - y);
            try {
                description.bands.emplace_back(stride * rows);
            } catch (const std::bad_alloc&) {
                allocated = false;
                break;
            }
        }
        JSAMPROW row = description.bands.back().data() + stride * (y % description.rowsPerBand);
        jpeg_read_scanlines(&decompressor, &row, 1);
    }
    if (!allocated) {
        std::snprintf(errors.message, sizeof(errors.message), "not enough memory for its pixels");
        jpeg_destroy_decompress(&decompressor);
        return false;
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    return true;
}

// DecodeJPEG with the decompressor and error manager in this frame.
bool RunDecode(std::FILE* file, const std::string& path, const JPEGDescription* first, JPEGDescription& description,
               std::string& error, bool startOnly)
{
    jpeg_decompress_struct decompressor;
    std::memset(&decompressor, 0, sizeof(decompressor));
    ErrorManager errors;
    errors.path = path.c_str();
    if (!DecodeJPEG(file, first, description, decompressor, errors, startOnly)) {
        error = errors.message;
        return false;
    }
    return true;
}

// Describes (and with the first file's description, decodes) an open file.
bool ReadJPEG(std::FILE* file, const std::string& path, const JPEGDescription* first, JPEGDescription& description,
              std::string& error)
{
    return RunDecode(file, path, first, description, error, false);
}

// Starts the decode of an open file (see DecodeJPEG).
bool StartJPEG(std::FILE* file, const std::string& path, std::string& error)
{
    JPEGDescription description;
    return RunDecode(file, path, nullptr, description, error, true);
}

void CopyPixels(const JPEGDescription& description, Raster& plane)
{
    const size_t stride = size_t(description.width) * description.components;
    for (uint32_t y = 0; y < description.height; ++y)
        std::memcpy(plane.GetScanLinePtr(static_cast<int>(y), 0),
                    description.bands[y / description.rowsPerBand].data() + stride * (y % description.rowsPerBand),
                    stride);
}

} // namespace

JPEGReader::JPEGReader()
    : ImageSeriesFormat("JPEG", "JPEGReader", "Reading arbitrary block from a sequence of jpegs is not supported",
                        ReadJPEG, CopyPixels, StartJPEG)
{
}
