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

// Starts a decode of rows: the header, the check against the first file's
// layout, the start of decompression. The decompressor and its error manager
// live in the caller's heap object, as the error jump requires.
bool StartRows(std::FILE* file, const ImageSeriesReader::PlaneLayout& first, jpeg_decompress_struct& decompressor,
               ErrorManager& errors, bool& created)
{
    decompressor.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = OutputMsg;
    errors.base.emit_message = EmitMessage;
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&decompressor);
    created = true;
    jpeg_stdio_src(&decompressor, file);
    jpeg_read_header(&decompressor, TRUE);
    jpeg_calc_output_dimensions(&decompressor);
    if (decompressor.output_width != first.width || decompressor.output_height != first.height ||
        decompressor.output_components != static_cast<int>(first.channelCount)) {
        std::snprintf(errors.message, sizeof(errors.message),
                      "its layout (%ux%u, %d channels) differs from the first file's (%ux%u, %d channels)",
                      decompressor.output_width, decompressor.output_height, decompressor.output_components,
                      first.width, first.height, static_cast<int>(first.channelCount));
        return false;
    }
    jpeg_start_decompress(&decompressor);
    return true;
}

// Decodes the rows of `band`, from firstRow on (the rows between the
// decoder's position and firstRow are skipped), and finishes the decode
// after the last row of the picture.
bool DecodeRows(jpeg_decompress_struct& decompressor, ErrorManager& errors, uint32_t firstRow, Raster& band)
{
    if (setjmp(errors.jump))
        return false;
    if (decompressor.output_scanline < firstRow)
        jpeg_skip_scanlines(&decompressor, firstRow - decompressor.output_scanline);
    const int rows = band.GetSize().y;
    for (int r = 0; r < rows; ++r) {
        JSAMPROW row = band.GetScanLinePtr(r, 0);
        if (jpeg_read_scanlines(&decompressor, &row, 1) != 1) {
            std::snprintf(errors.message, sizeof(errors.message), "its data end before row %u",
                          decompressor.output_scanline);
            return false;
        }
    }
    if (decompressor.output_scanline == decompressor.output_height)
        jpeg_finish_decompress(&decompressor);
    return true;
}

// Decodes `rows` rows from firstRow on (skipping the rows before it) a few
// at a time into `scratch`, handing each to `take` (its row index and
// bytes), and finishes the decode after the picture's last row.
template <typename Take>
bool DecodeRowsThrough(jpeg_decompress_struct& decompressor, ErrorManager& errors, uint32_t firstRow, uint32_t rows,
                       std::vector<uint8_t>& scratch, size_t stride, uint32_t scratchRows, Take take)
{
    if (setjmp(errors.jump))
        return false;
    if (decompressor.output_scanline < firstRow)
        jpeg_skip_scanlines(&decompressor, firstRow - decompressor.output_scanline);
    JSAMPROW pointers[32];
    const uint32_t end = firstRow + rows;
    while (decompressor.output_scanline < end) {
        const uint32_t y = decompressor.output_scanline;
        const uint32_t count = std::min({scratchRows, end - y, uint32_t(32)});
        for (uint32_t r = 0; r < count; ++r)
            pointers[r] = scratch.data() + stride * r;
        const JDIMENSION got = jpeg_read_scanlines(&decompressor, pointers, count);
        if (got == 0) {
            std::snprintf(errors.message, sizeof(errors.message), "its data end before row %u",
                          decompressor.output_scanline);
            return false;
        }
        for (JDIMENSION r = 0; r < got; ++r)
            take(y + r, scratch.data() + stride * r);
    }
    if (decompressor.output_scanline == decompressor.output_height)
        jpeg_finish_decompress(&decompressor);
    return true;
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

// A decode of one plane's rows, handed from one band to the next.
struct JPEGReader::RowDecoder {
    std::string path;
    FilePtr file;
    jpeg_decompress_struct decompressor;
    ErrorManager errors;
    bool created = false;

    RowDecoder() { std::memset(&decompressor, 0, sizeof(decompressor)); }
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;
    ~RowDecoder()
    {
        if (created)
            jpeg_destroy_decompress(&decompressor);
    }
};

JPEGReader::JPEGReader()
    : ImageSeriesFormat("JPEG", "JPEGReader", "Reading arbitrary block from a sequence of jpegs is not supported",
                        ReadJPEG, CopyPixels, StartJPEG)
{
}

JPEGReader::JPEGReader(const JPEGReader& other) : ImageSeriesFormat(other) {}

JPEGReader& JPEGReader::operator=(const JPEGReader& other)
{
    if (this != &other) {
        ImageSeriesFormat::operator=(other);
        std::lock_guard<std::mutex> lock(m_decodersMutex);
        m_decoders.clear();
    }
    return *this;
}

JPEGReader::~JPEGReader() = default;

Raster JPEGReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    const glm::ivec3 volume = GetSize();
    const bool band = volume.x > 0 && offset.x == 0 && size.x == volume.x && size.z == 1 && offset.z >= 0 &&
                      offset.z < volume.z && offset.y >= 0 && size.y > 0 && size.y <= volume.y - offset.y &&
                      size.y < volume.y;
    if (!band)
        return ImageSeriesFormat::ReadBlock(offset, size, frame);
    return ReadRows(offset.z, static_cast<uint32_t>(offset.y), static_cast<uint32_t>(size.y));
}

std::unique_ptr<JPEGReader::RowDecoder> JPEGReader::TakeDecoder(int32_t z, uint32_t firstRow)
{
    const std::string& path = GetPlaneFile(z);
    std::unique_ptr<RowDecoder> decoder;
    {
        std::lock_guard<std::mutex> lock(m_decodersMutex);
        auto kept = m_decoders.find(z);
        if (kept != m_decoders.end()) {
            decoder = std::move(kept->second);
            m_decoders.erase(kept);
        }
    }
    // A decoder past the band's first row cannot go back.
    if (decoder && decoder->decompressor.output_scanline > firstRow)
        decoder.reset();
    if (!decoder) {
        decoder = std::make_unique<RowDecoder>();
        decoder->path = path;
        decoder->errors.path = decoder->path.c_str();
        std::string error;
        decoder->file = OpenFile(path, error);
        if (!decoder->file)
            FailRead(path, error);
        if (!StartRows(decoder->file.get(), GetLayout(), decoder->decompressor, decoder->errors, decoder->created))
            FailRead(path, decoder->errors.message);
    }
    return decoder;
}

void JPEGReader::KeepDecoder(int32_t z, std::unique_ptr<RowDecoder> decoder)
{
    if (decoder->decompressor.output_scanline < decoder->decompressor.output_height) {
        std::lock_guard<std::mutex> lock(m_decodersMutex);
        if (m_decoders.size() < kIdleDecoders)
            m_decoders[z] = std::move(decoder);
    }
}

Raster JPEGReader::ReadRows(int32_t z, uint32_t firstRow, uint32_t rows)
{
    const PlaneLayout& layout = GetLayout();
    std::unique_ptr<RowDecoder> decoder = TakeDecoder(z, firstRow);
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(layout.dataType, layout.channelCount);
    Raster band = Raster::ConstructUninitialised(type, glm::ivec3(static_cast<int>(layout.width), static_cast<int>(rows), 1));
    if (!band.Valid())
        FailRead(decoder->path, "not enough memory for its rows");
    if (!DecodeRows(decoder->decompressor, decoder->errors, firstRow, band))
        FailRead(decoder->path, decoder->errors.message);
    band.ClearRowPadding();
    KeepDecoder(z, std::move(decoder));
    return band;
}

bool JPEGReader::ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows, const RowSpans& spansOfRow)
{
    (void)frame; // bands are read as ReadBlock reads them
    const glm::ivec3 volume = GetSize();
    if (volume.x <= 0 || z < 0 || z >= volume.z || firstRow < 0 || rows <= 0 || rows > volume.y - firstRow)
        return false;
    const PlaneLayout& layout = GetLayout();
    const size_t stride = size_t(layout.width) * static_cast<size_t>(layout.channelCount);
    std::unique_ptr<RowDecoder> decoder = TakeDecoder(z, static_cast<uint32_t>(firstRow));
    // A few rows at a time (the library's row group of 16 for subsampled
    // colour), within about a megabyte.
    constexpr size_t kScratchBytes = size_t(1) << 20;
    const uint32_t scratchRows = static_cast<uint32_t>(std::clamp<size_t>(kScratchBytes / std::max<size_t>(stride, 1), 1, 16));
    std::vector<uint8_t> scratch(stride * scratchRows);
    std::vector<RowSpan> spans;
    bool fits = true;
    auto take = [&](uint32_t y, const uint8_t* row) {
        spans.clear();
        spansOfRow(static_cast<int32_t>(y), spans);
        size_t done = 0;
        for (const RowSpan& span : spans) {
            const size_t length = std::min(span.length, stride - done);
            std::memcpy(span.bytes, row + done, length);
            done += length;
        }
        fits = fits && done == stride;
    };
    if (!DecodeRowsThrough(decoder->decompressor, decoder->errors, static_cast<uint32_t>(firstRow),
                           static_cast<uint32_t>(rows), scratch, stride, scratchRows, take))
        FailRead(decoder->path, decoder->errors.message);
    if (!fits)
        FailRead(decoder->path, "its rows do not fit the places given for them");
    KeepDecoder(z, std::move(decoder));
    return true;
}
