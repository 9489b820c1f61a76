// The byte-level codecs of DVID payloads: bare LZ4 blocks (no frame, no size
// prefix), gzip streams and JPEG images. Every failure raises ErrMsg with a
// fixed text and returns no partial result.
//
// Thread safety: pure functions; only a caller's LZ4 buffer must not be
// shared between threads.
#pragma once

#include "dvid/BinaryData.h"

#include <cstddef>
#include <cstdint>

namespace libdvid {

// LZ4 block of `data` at the default speed. "Compression of LZ4 failed".
BinaryDataHandle compress_lz4(const BinaryDataHandle& data);

// Decodes an LZ4 block that must yield exactly `uncompressed_size` bytes.
// "Decompression of LZ4 failed".
BinaryDataHandle decompress_lz4(const BinaryDataHandle& data, size_t uncompressed_size);
// Decodes into the caller's buffer (at most `buffer_size` bytes, reused
// between calls) and returns a copy of what it yielded; `uncompressed_size`
// is not needed then. "Decompression of LZ4 failed".
BinaryDataHandle decompress_lz4(const BinaryDataHandle& data, size_t uncompressed_size, char* buffer,
                                size_t buffer_size);

// Inflates a gzip stream (gzip wrapper only) that may yield at most
// `uncompressed_size` bytes. "decompress_gzip(): Did not consume all input
// data." when bytes follow the stream; "zlib decompression failed: <code>"
// otherwise, with zlib's code as its one-shot decompressor reports it (-3 for
// corrupt or truncated data, -5 when the stream holds more than the size).
BinaryDataHandle decompress_gzip(const BinaryDataHandle& data, size_t uncompressed_size);

// The most bytes decompress_jpeg makes unless told otherwise: a 512³ grey
// block, the largest block the client accepts.
constexpr uint64_t kMaxJpegOutputBytes = uint64_t(512) * 512 * 512;

// Decodes a JPEG image from memory: samples row after row, components
// interleaved (one byte a pixel for grey). An image whose samples would take
// more than `max_output_bytes` is refused after its header is read, before
// anything is allocated. "Invalid JPEG" for every failure.
BinaryDataHandle decompress_jpeg(const BinaryDataHandle& data, unsigned int& width, unsigned int& height,
                                 uint64_t max_output_bytes = kMaxJpegOutputBytes);

} // namespace libdvid
