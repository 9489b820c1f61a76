/*
 * Encodes pictures as PNG, JPEG and uncompressed TIFF and stores them under their final name only
 * when complete. PNG and JPEG are encoded into memory and handed to WriteWholeFileSafely, while
 * libtiff writes to a temporary file that is then renamed. Rasters start with the bottom row and
 * the three formats are written top row first, so each encoder walks the rows backwards. Errors in
 * libpng and libjpeg return by long jump, which is why their encoders are separate functions with
 * plain locals. Work handed to the TaskManager reports failures without telling the caller.
 */
#include "imagefiles/ImageWriters.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "foundation/TaskManager.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

// The two header fields PNG needs, in libpng's terms; the depth is per sample, not per pixel.
struct PNGFormat {
    int colorType;
    int bitDepth;
};

// False for the types PNG cannot hold as they are stored.
bool FormatOf(Raster::DataType type, PNGFormat& format)
{
    switch (type) {
    case Raster::R8:
        format = {PNG_COLOR_TYPE_GRAY, 8};
        return true;
    case Raster::R16:
        format = {PNG_COLOR_TYPE_GRAY, 16};
        return true;
    case Raster::RG8:
        format = {PNG_COLOR_TYPE_GRAY_ALPHA, 8};
        return true;
    case Raster::RG16:
        format = {PNG_COLOR_TYPE_GRAY_ALPHA, 16};
        return true;
    case Raster::RGB8:
        format = {PNG_COLOR_TYPE_RGB, 8};
        return true;
    case Raster::RGBA8:
        format = {PNG_COLOR_TYPE_RGBA, 8};
        return true;
    // The format is left untouched here; Raster2PNG turns the false into a logged error and an
    // empty result.
    default:
        return false;
    }
}

// Shared by the callbacks, which reach it through libpng's error and io pointers. It lives in
// Raster2PNG's frame, so a long jump out of the encoder does not skip its destructors.
struct EncoderState {
    std::vector<uint8_t> bytes;
    std::string error;
};

// libpng requires that an error handler does not return. The message is copied first, then the
// jump lands at the setjmp in Encode, which frees the structures and returns false.
void OnError(png_structp png, png_const_charp message)
{
    static_cast<EncoderState*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

// Warnings do not stop the encoding; without this handler libpng would print them to stderr.
void OnWarning(png_structp, png_const_charp) {}

// libpng hands over the file piece by piece in order, so appending yields the whole stream.
void Append(png_structp png, png_bytep data, size_t length)
{
    std::vector<uint8_t>& bytes = static_cast<EncoderState*>(png_get_io_ptr(png))->bytes;
    bytes.insert(bytes.end(), data, data + length);
}

// Has nothing to do, as the bytes are already in memory, but must be given: without it libpng uses
// its own flush, which takes the io pointer for a FILE.
void Flush(png_structp) {}

// Kept apart from Raster2PNG so that no object with a destructor lives in
// the frame that the library's long jump leaves.
bool Encode(EncoderState& state, const PNGFormat& format, png_uint_32 width, png_uint_32 height,
            png_bytepp rows)
{
    // Null also when the library does not match the version of the header compiled against.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!png) {
        state.error = "the encoder could not be created";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        state.error = "the encoder could not be created";
        return false;
    }
    // Set before the calls below that can fail. Neither pointer changes after this point, so both
    // still hold their values when a jump comes back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, Append, Flush);
    png_set_IHDR(png, info, width, height, format.bitDepth, format.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rasters keep their samples least significant byte first; PNG wants
    // them the other way round.
    if (format.bitDepth == 16)
        png_set_swap(png);
    // libpng reads only the pixels of each row, so the padding at a row's end does not reach the
    // file.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Returns the whole PNG file as bytes, or an empty vector after logging the reason. The row
// pointers lead into the raster's own data, so it must stay alive until Encode returns.
std::vector<uint8_t> Raster2PNG(Raster r)
{
    VXASSERT(r.GetSize().z == 1, "This function is only for images");
    const glm::ivec3 size = r.GetSize();
    if (!r.Valid() || size.x <= 0 || size.y <= 0 || !r.GetData()) {
        Print(LOG_ERROR, "Raster2PNG: the picture is empty (%d x %d)", size.x, size.y);
        return {};
    }
    PNGFormat format{};
    if (!FormatOf(r.GetDataType(), format)) {
        Print(LOG_ERROR, "Raster2PNG: a picture of data type %d has no PNG form", static_cast<int>(r.GetDataType()));
        return {};
    }
    // The raster's first row is the bottom of the picture.
    std::vector<png_bytep> rows(static_cast<size_t>(size.y));
    // For a height of 3 the pointers go to raster rows 2, 1 and 0.
    for (int i = 0; i < size.y; ++i)
        rows[static_cast<size_t>(i)] = r.GetScanLinePtr(size.y - 1 - i, 0);

    EncoderState state;
    if (!Encode(state, format, static_cast<png_uint_32>(size.x), static_cast<png_uint_32>(size.y), rows.data())) {
        Print(LOG_ERROR, "Raster2PNG: PNG encoding failed: %s", state.error.c_str());
        return {};
    }
    // The move is spelled out because a member of a local is not moved by a plain return; the
    // picture would be copied.
    return std::move(state.bytes);
}

namespace {

bool WritePngFileNow(const Raster& r, const SB::Path& path, SB::Location::Type location)
{
    const std::vector<uint8_t> bytes = Raster2PNG(r);
    // Raster2PNG has already logged the reason.
    if (bytes.empty())
        return false;
    // Written beside its name and moved there when complete, so that a
    // failure never leaves a cut picture nor spoils an earlier one.
    const SB::Path target = SB::FileSystem::GetWritePath(path, location);
    // The length is given explicitly, since encoded data contains zero bytes that would end a C
    // string early.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string reason;
    if (!SB::WriteWholeFileSafely(target, text, reason)) {
        Print(LOG_ERROR, "WritePngFile: %s cannot be written (%s)", SB::PathToUtf8(path).c_str(), reason.c_str());
        return false;
    }
    return true;
}

} // namespace

// With async set, true means only that the task was queued; a later failure shows in the log
// alone.
bool WritePngFile(Raster r, const SB::Path& path, SB::Location::Type location, bool async)
{
    if (!async)
        return WritePngFileNow(r, path, location);
    // The arguments are captured by value, as the caller's path may be gone when the task runs.
    TaskManager::GetInstance().AddTask(
        [r, path, location](std::function<void()>&) { WritePngFileNow(r, path, location); });
    return true;
}

// --- JPEG ------------------------------------------------------------------------------

namespace {

// The manager must stay the first member: libjpeg knows only a pointer to it, and OnJpegError
// casts that pointer back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. It too must not return, so it
// formats the message into the struct and jumps back into EncodeJpeg.
void OnJpegError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Drops libjpeg's warnings and trace messages.
void OnJpegMessage(j_common_ptr, int) {}

// Kept apart from Raster2JPEG so that no object with a destructor lives in
// the frame that the error handler's long jump leaves. The compressed bytes
// are libjpeg's (free them); false with `errors.message` on failure.
bool EncodeJpeg(const Raster& r, int quality, unsigned char*& bytes, unsigned long& size, JpegErrors& errors)
{
    jpeg_compress_struct info;
    // Fills the whole manager with defaults, so the two handlers have to be set after it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // The pointer and length describe the complete picture only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &bytes, &size);
    const glm::ivec3 extent = r.GetSize();
    info.image_width = static_cast<JDIMENSION>(extent.x);
    info.image_height = static_cast<JDIMENSION>(extent.y);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads the input colour space and resets the quality, so it belongs after the former is set
    // and before jpeg_set_quality.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The raster's first row is the bottom of the picture.
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them. Each write advances next_scanline,
        // which drives the loop: at a height of 3, scanline 0 comes from raster row 2.
        JSAMPROW row = const_cast<JSAMPROW>(r.GetScanLinePtr(extent.y - 1 - static_cast<int>(info.next_scanline), 0));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

// Returns the whole JPEG file as bytes, or an empty vector after logging the reason.
std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality)
{
    VXASSERT(r.GetSize().z == 1, "This function is only for images");
    const glm::ivec3 size = r.GetSize();
    if (!r.Valid() || size.x <= 0 || size.y <= 0 || !r.GetData()) {
        Print(LOG_ERROR, "Raster2JPEG: the picture is empty (%d x %d)", size.x, size.y);
        return {};
    }
    // Every pixel is read as three bytes: fewer would read past the rows.
    if (r.GetBytesPerVoxel() < 3) {
        Print(LOG_ERROR, "Raster2JPEG: a picture of %u bytes a pixel (data type %d) has no JPEG form",
              r.GetBytesPerVoxel(), static_cast<int>(r.GetDataType()));
        return {};
    }
    // Null and zero make libjpeg allocate the buffer itself.
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    JpegErrors errors;
    // A uint8_t reaches 255, so 200 is cut to 100; libjpeg itself raises 0 to 1.
    const bool encoded = EncodeJpeg(r, std::min<int>(quality, 100), bytes, length, errors);
    std::vector<uint8_t> result;
    if (encoded)
        result.assign(bytes, bytes + length);
    else
        Print(LOG_ERROR, "Raster2JPEG: JPEG encoding failed: %s", errors.message);
    // The buffer comes from malloc, hence free and not delete; the result holds its own copy by
    // now.
    std::free(bytes);
    return result;
}

// Encoding and writing both run in the task, so the call returns at once and failures show only in
// the log.
void WriteJpegFile(Raster r, const SB::Path& path, SB::Location::Type location, uint8_t quality)
{
    TaskManager::GetInstance().AddTask([r, quality, path, location](std::function<void()>&) {
        const std::vector<uint8_t> bytes = Raster2JPEG(r, quality);
        if (bytes.empty())
            return;
        const SB::Path target = SB::FileSystem::GetWritePath(path, location);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string reason;
        if (!SB::WriteWholeFileSafely(target, text, reason))
            Print(LOG_ERROR, "WriteJpegFile: %s cannot be written (%s)", SB::PathToUtf8(path).c_str(),
                  reason.c_str());
    });
}

// --- TIFF ------------------------------------------------------------------------------

namespace {

// The longest path the TIFF writer takes, with its terminating zero.
constexpr size_t kTiffPathLimit = 2048;

// Writes `height` rows of `width` pixels of `bits` bits each from the
// bottom-up, 4-byte-padded rows of `r` into an open TIFF; false at the first
// failure.
bool WriteTiffImage(TIFF* tif, const Raster& r, uint32_t width, uint32_t height, uint32_t bits)
{
    // From the first tag that fails, the chain skips the remaining ones. The tags must be set
    // before the first scanline, as libtiff derives the row size from them.
    bool tagged = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // Holds because the loop below writes the raster's last row first.
    tagged = tagged && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    tagged = tagged && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, width)) == 1;
    if (!tagged)
        return false;
    // The pixels without the row padding: 5 pixels of 16 bits are 10 bytes, though the raster's
    // row takes 12.
    const size_t rowBytes = static_cast<size_t>(width) * bits / 8;
    // libtiff reads a full scanline from the buffer, so it is never shorter than that. Rows are
    // copied into it because libtiff may alter what it is given, and the raster must stay as it
    // is.
    std::vector<uint8_t> line(std::max(static_cast<size_t>(TIFFScanlineSize(tif)), rowBytes));
    for (uint32_t i = 0; i < height; ++i) {
        const uint8_t* source = r.GetScanLinePtr(static_cast<int>(height - 1 - i), 0);
        std::copy_n(source, rowBytes, line.data());
        if (TIFFWriteScanline(tif, line.data(), i, 0) != 1)
            return false;
    }
    return true;
}

bool WriteTiffFileNow(const Raster& r, const SB::Path& path)
{
    if (!r.Valid() || !r.GetData())
        return false;
    const std::string name = SB::PathToUtf8(path);
    // The length is in UTF-8 bytes: 2047 still fits with the terminating zero, 2048 does not.
    if (name.size() + 1 > kTiffPathLimit || name.empty()) {
        std::printf("TIFFOpen Error: %s\n", name.c_str());
        std::fflush(stdout);
        return false;
    }
    // Written beside its name and moved there when whole: a failure leaves
    // neither a cut picture nor a spoilt earlier one.
    const std::string temporary = name + ".tmp";
    TIFF* tif = TIFFOpen(temporary.c_str(), "w");
    if (!tif) {
        std::printf("TIFFOpen Error: %s\n", name.c_str());
        std::fflush(stdout);
        return false;
    }
    const glm::ivec3 size = r.GetSize();
    const uint32_t bits = r.GetBytesPerVoxel() * 8;
    const bool written = WriteTiffImage(tif, r, static_cast<uint32_t>(size.x), static_cast<uint32_t>(size.y), bits);
    // Closed before the rename and on failure too: closing writes out what is pending, and Windows
    // does not rename or remove a file held open this way.
    TIFFClose(tif);
    std::error_code error;
    if (written)
        std::filesystem::rename(SB::PathFromUtf8(temporary), path, error);
    // The error stays clear when the writing itself failed, so both are tested. The removal reuses
    // the variable, and its own outcome is ignored.
    if (!written || error) {
        std::filesystem::remove(SB::PathFromUtf8(temporary), error);
        Print(LOG_ERROR, "WriteTiffFile: %s cannot be written", name.c_str());
        return false;
    }
    return true;
}

} // namespace

// With async set, true says only that the task was queued. The path is used as given, without the
// write location that the PNG and JPEG writers resolve.
bool WriteTiffFile(Raster r, const SB::Path& path, bool async)
{
    VXASSERT(r.GetSize().z == 1, "This function is only for images");
    if (!async)
        return WriteTiffFileNow(r, path);
    TaskManager::GetInstance().AddTask([path, r](std::function<void()>&) { WriteTiffFileNow(r, path); });
    return true;
}
