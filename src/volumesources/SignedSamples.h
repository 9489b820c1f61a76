// SignedSamples: how the readers store signed integer samples, which a
// project keeps as unsigned: a plane whose smallest sample is negative is
// raised by that amount, so that its smallest becomes 0 and no sample wraps
// (a plane without negative samples keeps its values). DICOM and TIFF planes
// are normalised alike.
//
// Plain functions over byte buffers (samples in the machine's byte order);
// any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace SignedSamples {

// The smallest of `count` signed samples, or 0 when none is negative.
template <typename Signed> Signed Smallest(const uint8_t* bytes, size_t count, Signed smallest = 0)
{
    static_assert(std::is_signed_v<Signed>, "signed samples");
    for (size_t i = 0; i < count; ++i) {
        Signed v;
        std::memcpy(&v, bytes + i * sizeof(Signed), sizeof(Signed));
        smallest = std::min(smallest, v);
    }
    return smallest;
}

// Raises `count` samples by -smallest (smallest <= 0), leaving them as the
// unsigned type of the same width.
template <typename Signed> void Raise(uint8_t* bytes, size_t count, Signed smallest)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    if (smallest >= 0)
        return;
    const Unsigned shift = static_cast<Unsigned>(-static_cast<int64_t>(smallest));
    for (size_t i = 0; i < count; ++i) {
        Unsigned v;
        std::memcpy(&v, bytes + i * sizeof(Unsigned), sizeof(Unsigned));
        v = static_cast<Unsigned>(v + shift);
        std::memcpy(bytes + i * sizeof(Unsigned), &v, sizeof(Unsigned));
    }
}

// One buffer as one plane.
template <typename Signed> void RaisePlane(uint8_t* bytes, size_t count)
{
    Raise<Signed>(bytes, count, Smallest<Signed>(bytes, count));
}

} // namespace SignedSamples
