// Entry codecs of the zip reader and writer: raw deflate (no zlib header) and
// the zip format's CRC-32. zlib counts in 32-bit units, so both directions run
// in steps of at most `maxStep` bytes and entries beyond 4 GiB stay whole.
//
// Private to the zip reader and writer (and their tests). Stateless; safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SB::ZipCodec {

constexpr uint64_t kMaxZlibStep = 0xFFFFFFFFu;

// Deflates `size` bytes at level 9 (window bits -15, memory level 9, default
// strategy) into `out`, which is resized to the compressed length.
bool DeflateRaw(const char* data, uint64_t size, std::vector<char>& out, uint64_t maxStep = kMaxZlibStep);

// Inflates a raw deflate stream into exactly `outSize` bytes. False unless
// the stream ends and fills the output exactly.
bool InflateRaw(const char* data, uint64_t size, char* out, uint64_t outSize, uint64_t maxStep = kMaxZlibStep);

uint32_t Crc32(const char* data, uint64_t size);
// The checksum of the bytes before (`crc`) followed by these.
uint32_t Crc32Continue(uint32_t crc, const char* data, uint64_t size);

} // namespace SB::ZipCodec
