#include "imagefiles/ImageWriters.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "foundation/TaskManager.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <utility>

namespace {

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
    default:
        return false;
    }
}

struct EncoderState {
    std::vector<uint8_t> bytes;
    std::string error;
};

void OnError(png_structp png, png_const_charp message)
{
    static_cast<EncoderState*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, size_t length)
{
    std::vector<uint8_t>& bytes = static_cast<EncoderState*>(png_get_io_ptr(png))->bytes;
    bytes.insert(bytes.end(), data, data + length);
}

void Flush(png_structp) {}

// Kept apart from Raster2PNG so that no object with a destructor lives in
// the frame that the library's long jump leaves.
bool Encode(EncoderState& state, const PNGFormat& format, png_uint_32 width, png_uint_32 height,
            png_bytepp rows)
{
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
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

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
    for (int i = 0; i < size.y; ++i)
        rows[static_cast<size_t>(i)] = r.GetScanLinePtr(size.y - 1 - i, 0);

    EncoderState state;
    if (!Encode(state, format, static_cast<png_uint_32>(size.x), static_cast<png_uint_32>(size.y), rows.data())) {
        Print(LOG_ERROR, "Raster2PNG: PNG encoding failed: %s", state.error.c_str());
        return {};
    }
    return std::move(state.bytes);
}

namespace {

bool WritePngFileNow(const Raster& r, const SB::Path& path, SB::Location::Type location)
{
    const std::vector<uint8_t> bytes = Raster2PNG(r);
    if (bytes.empty())
        return false;
    // Written beside its name and moved there when complete, so that a
    // failure never leaves a cut picture nor spoils an earlier one.
    const SB::Path target = SB::FileSystem::GetWritePath(path, location);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string reason;
    if (!SB::WriteWholeFileSafely(target, text, reason)) {
        Print(LOG_ERROR, "WritePngFile: %s cannot be written (%s)", SB::PathToUtf8(path).c_str(), reason.c_str());
        return false;
    }
    return true;
}

} // namespace

bool WritePngFile(Raster r, const SB::Path& path, SB::Location::Type location, bool async)
{
    if (!async)
        return WritePngFileNow(r, path, location);
    TaskManager::GetInstance().AddTask(
        [r, path, location](std::function<void()>&) { WritePngFileNow(r, path, location); });
    return true;
}
