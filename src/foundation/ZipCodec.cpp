/*
 * Drives zlib's streaming calls in loops that set the input and output pointers afresh before each
 * step, so that 64-bit sizes pass through zlib's 32-bit counters. Both directions keep 64-bit
 * totals of bytes consumed and produced, advance them by what zlib used, and ask it to finish once
 * a step reaches the end of the input.
 */
#include "foundation/ZipCodec.h"

#include <zlib.h>

#include <algorithm>

namespace SB::ZipCodec {

namespace {

// The constant caps the step even when a caller passes a larger maxStep, so the cast loses
// nothing. With 5 GiB remaining and the default maxStep, the steps are 4294967295 and then
// 1073741825 bytes.
uInt Step(uint64_t remaining, uint64_t maxStep)
{
    return static_cast<uInt>(std::min<uint64_t>({remaining, maxStep, kMaxZlibStep}));
}

} // namespace

bool DeflateRaw(const char* data, uint64_t size, std::vector<char>& out, uint64_t maxStep)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // The bound holds the whole stream, so every step makes progress.
    out.assign(deflateBound(&stream, static_cast<uLong>(size)) + 16, 0);
    uint64_t consumed = 0, produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + consumed));
        stream.avail_in = Step(size - consumed, maxStep);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = Step(out.size() - produced, maxStep);
        if (stream.avail_out == 0)
            break;
        uInt givenIn = stream.avail_in, givenOut = stream.avail_out;
        // Also true at once for empty input, which then still gets a proper end of stream.
        bool lastInput = consumed + givenIn == size;
        result = deflate(&stream, lastInput ? Z_FINISH : Z_NO_FLUSH);
        consumed += givenIn - stream.avail_in;
        produced += givenOut - stream.avail_out;
        if (result == Z_BUF_ERROR && (givenIn != stream.avail_in || givenOut != stream.avail_out))
            result = Z_OK; // progress was made; go on
    }
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return false;
    out.resize(produced);
    return true;
}

bool InflateRaw(const char* data, uint64_t size, char* out, uint64_t outSize, uint64_t maxStep)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    uint64_t consumed = 0, produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + consumed));
        stream.avail_in = Step(size - consumed, maxStep);
        stream.next_out = reinterpret_cast<Bytef*>(out + produced);
        stream.avail_out = Step(outSize - produced, maxStep);
        uInt givenIn = stream.avail_in, givenOut = stream.avail_out;
        bool lastInput = consumed + givenIn == size;
        result = inflate(&stream, lastInput ? Z_FINISH : Z_NO_FLUSH);
        consumed += givenIn - stream.avail_in;
        produced += givenOut - stream.avail_out;
        // inflate answers Z_FINISH with Z_BUF_ERROR whenever the stream does not end in that call,
        // even if bytes moved. Only the counts tell a small output step from a stream that can go
        // no further.
        bool progressed = givenIn != stream.avail_in || givenOut != stream.avail_out;
        if (result == Z_BUF_ERROR && progressed)
            result = Z_OK;
        else if (result == Z_OK && !progressed)
            result = Z_BUF_ERROR; // out of input or output: the stream is cut short
    }
    inflateEnd(&stream);
    // A stream can end properly and still hold fewer bytes than the caller was promised, so both
    // conditions count.
    return result == Z_STREAM_END && produced == outSize;
}

uint32_t Crc32(const char* data, uint64_t size)
{
    return Crc32Continue(0, data, size);
}

uint32_t Crc32Continue(uint32_t crc, const char* data, uint64_t size)
{
    return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

} // namespace SB::ZipCodec
