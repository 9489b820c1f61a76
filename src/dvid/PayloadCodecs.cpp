/*
 * Converts payload bytes between their encoded and plain forms with LZ4, zlib and libjpeg, each
 * call taking a handle and returning a new one. Sizes are checked against the library's integer
 * type before they are narrowed, and a result is wrapped only after the library's return code has
 * been checked. JPEG decoding is split in two: an inner function talks to libjpeg and reports an
 * outcome, and the public function turns that outcome into an exception or a result, because
 * libjpeg's errors leave by longjmp.
 */
#include "dvid/PayloadCodecs.h"

#include "dvid/DVIDErrors.h"

#include <jpeglib.h>
#include <lz4.h>
#include <zlib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace libdvid {

BinaryDataHandle compress_lz4(const BinaryDataHandle& data)
{
    // Checked before the cast to int, which a larger length would not survive.
    if (data->length() > size_t(LZ4_MAX_INPUT_SIZE))
        throw ErrMsg("Compression of LZ4 failed");
    const int input = static_cast<int>(data->length());
    // LZ4_compressBound gives the worst case, so even incompressible data fits; the string is cut
    // to the written length afterwards.
    std::string output(static_cast<size_t>(LZ4_compressBound(input)), '\0');
    const int written = LZ4_compress_default(data->get_data().data(), output.data(), input,
                                             static_cast<int>(output.size()));
    if (written <= 0)
        throw ErrMsg("Compression of LZ4 failed");
    output.resize(static_cast<size_t>(written));
    return BinaryData::create_binary_data(std::move(output));
}

BinaryDataHandle decompress_lz4(const BinaryDataHandle& data, size_t uncompressed_size)
{
    if (data->length() > size_t(INT_MAX) || uncompressed_size > size_t(INT_MAX))
        throw ErrMsg("Decompression of LZ4 failed");
    std::string output(uncompressed_size, '\0');
    const int yielded = LZ4_decompress_safe(data->get_data().data(), output.data(),
                                            static_cast<int>(data->length()), static_cast<int>(output.size()));
    // A block that decodes cleanly but to fewer bytes than expected is refused too.
    if (yielded < 0 || static_cast<size_t>(yielded) != uncompressed_size)
        throw ErrMsg("Decompression of LZ4 failed");
    return BinaryData::create_binary_data(std::move(output));
}

BinaryDataHandle decompress_lz4(const BinaryDataHandle& data, size_t /*uncompressed_size*/, char* buffer,
                                size_t buffer_size)
{
    if (data->length() > size_t(INT_MAX))
        throw ErrMsg("Decompression of LZ4 failed");
    // LZ4 takes the capacity as an int, so a larger buffer is used only up to INT_MAX bytes.
    const int capacity = static_cast<int>(std::min(buffer_size, size_t(INT_MAX)));
    const int yielded =
        LZ4_decompress_safe(data->get_data().data(), buffer, static_cast<int>(data->length()), capacity);
    if (yielded < 0)
        throw ErrMsg("Decompression of LZ4 failed");
    return BinaryData::create_binary_data(buffer, static_cast<size_t>(yielded));
}

BinaryDataHandle decompress_gzip(const BinaryDataHandle& data, size_t uncompressed_size)
{
    if (data->length() > std::numeric_limits<uInt>::max() || uncompressed_size > std::numeric_limits<uInt>::max())
        throw ErrMsg("zlib decompression failed: " + std::to_string(Z_MEM_ERROR));
    // A size of 0 still gets one byte, so that a stream with content is told
    // apart from an empty one.
    std::string output(uncompressed_size == 0 ? 1 : uncompressed_size, '\0');
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(data->get_data().data());
    stream.avail_in = static_cast<uInt>(data->length());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    // 31 is 15 + 16: the largest window, and a gzip wrapper required, so a bare zlib stream fails
    // with a data error.
    int code = inflateInit2(&stream, 31);
    if (code != Z_OK)
        throw ErrMsg("zlib decompression failed: " + std::to_string(code));
    // inflate returns Z_OK only while it makes progress. Once the input or the room runs out it
    // returns Z_BUF_ERROR, so a truncated stream cannot loop forever.
    do {
        code = inflate(&stream, Z_NO_FLUSH);
    } while (code == Z_OK);
    // The counters are read first so that one inflateEnd serves every way out below, including the
    // throws.
    const uInt inputLeft = stream.avail_in;
    const uInt outputLeft = stream.avail_out;
    const uLong produced = stream.total_out;
    inflateEnd(&stream);

    if (code == Z_STREAM_END) {
        if (inputLeft != 0)
            throw ErrMsg("decompress_gzip(): Did not consume all input data.");
        output.resize(produced);
        return BinaryData::create_binary_data(std::move(output));
    }
    // Z_BUF_ERROR has two causes, told apart by the room left. With a size of 100, a stream cut
    // off after yielding 40 bytes leaves 60 free and becomes -3; one holding 150 bytes leaves 0
    // free and stays -5.
    if (code == Z_NEED_DICT)
        code = Z_DATA_ERROR;
    else if (code == Z_BUF_ERROR && outputLeft != 0)
        code = Z_DATA_ERROR;
    throw ErrMsg("zlib decompression failed: " + std::to_string(code));
}

namespace {

// libjpeg's error manager with the recovery point of the decoder's one
// function; libjpeg's messages are not printed.
struct JpegErrorJump {
    // Must stay the first member: libjpeg hands back a pointer to this manager, and JpegErrorExit
    // casts it to the whole struct to reach the recovery point.
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
};

// libjpeg requires that error_exit not return to it, so this jumps to the setjmp in
// DecodeJpegPlain, whose frame must still be active.
[[noreturn]] void JpegErrorExit(j_common_ptr decoder)
{
    std::longjmp(reinterpret_cast<JpegErrorJump*>(decoder->err)->recovery, 1);
}

void JpegSilentMessage(j_common_ptr) {}

enum class JpegOutcome { Decoded, Invalid, TooLarge, OutOfMemory };

// The whole libjpeg conversation. Only plain C state lives in this frame, so
// the jump from an error back to the recovery point skips no destructor; the
// output string belongs to the caller's frame.
JpegOutcome DecodeJpegPlain(const unsigned char* bytes, unsigned long length, uint64_t maxOutputBytes,
                            std::string* output, unsigned int* width, unsigned int* height)
{
    jpeg_decompress_struct decoder;
    JpegErrorJump errors;
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.output_message = JpegSilentMessage;
    // Set before the decoder is created, since creation can already raise an error. setjmp yields
    // 0 on the first pass and 1 when an error jumps back here.
    if (setjmp(errors.recovery)) {
        jpeg_destroy_decompress(&decoder);
        return JpegOutcome::Invalid;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, bytes, length);
    jpeg_read_header(&decoder, TRUE);
    jpeg_calc_output_dimensions(&decoder);
    // Multiplied in 64 bits: 50000 x 50000 pixels of 3 components make 7.5 billion bytes, which
    // would wrap in 32 bits and slip under the limit.
    const uint64_t rowBytes = uint64_t(decoder.output_width) * uint64_t(decoder.output_components);
    const uint64_t total = rowBytes * uint64_t(decoder.output_height);
    if (total > maxOutputBytes) {
        *width = decoder.output_width;
        *height = decoder.output_height;
        jpeg_destroy_decompress(&decoder);
        return JpegOutcome::TooLarge;
    }
    jpeg_start_decompress(&decoder);
    bool allocated = true;
    // The exception is caught here because letting it pass would skip jpeg_destroy_decompress; the
    // caller throws it anew. No libjpeg call stands inside the try, so no jump leaves it.
    try {
        output->assign(static_cast<size_t>(total), '\0');
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        jpeg_destroy_decompress(&decoder);
        return JpegOutcome::OutOfMemory;
    }
    *width = decoder.output_width;
    *height = decoder.output_height;
    while (decoder.output_scanline < decoder.output_height) {
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the
        // next row: with 300 bytes a row, row 2 starts at byte 600.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(output->data() + rowBytes * decoder.output_scanline);
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return JpegOutcome::Decoded;
}

} // namespace

BinaryDataHandle decompress_jpeg(const BinaryDataHandle& data, unsigned int& width, unsigned int& height,
                                 uint64_t max_output_bytes)
{
    std::string output;
    unsigned int decodedWidth = 0;
    unsigned int decodedHeight = 0;
    const JpegOutcome outcome =
        DecodeJpegPlain(data->get_raw(), static_cast<unsigned long>(data->length()), max_output_bytes, &output,
                        &decodedWidth, &decodedHeight);
    if (outcome == JpegOutcome::OutOfMemory)
        throw std::bad_alloc();
    if (outcome == JpegOutcome::TooLarge)
        throw ErrMsg("JPEG image too large: " + std::to_string(decodedWidth) + " x " + std::to_string(decodedHeight));
    if (outcome != JpegOutcome::Decoded)
        throw ErrMsg("Invalid JPEG");
    // The caller's width and height are written only on success; a failed decode leaves them as
    // they were.
    width = decodedWidth;
    height = decodedHeight;
    return BinaryData::create_binary_data(std::move(output));
}

} // namespace libdvid
