// SignedSamples: how the readers store signed integer samples, which a
// project keeps as unsigned: as offset binary, each sample plus 2^(bits-1)
// (+128 for 8 bits, +32768 for 16). The same shift holds for every plane of
// every source, so values keep their order and their differences across the
// whole volume, and the reader reports the way back (IReader::ValueMapping:
// source = stored - 128, or stored - 32768), which the project records.
//
// Plain functions over byte buffers (samples in the machine's byte order);
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace SignedSamples {

// What is added to a signed sample of this type to store it.
template <typename Signed> constexpr int64_t Shift()
{
    static_assert(std::is_signed_v<Signed> && std::is_integral_v<Signed>, "signed integer samples");
    return int64_t(1) << (8 * sizeof(Signed) - 1);
}

// Turns `count` two's-complement samples into offset binary in place: adding
// 2^(bits-1) modulo 2^bits flips the top bit.
template <typename Signed> void ToOffsetBinary(uint8_t* bytes, size_t count)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    constexpr Unsigned top = static_cast<Unsigned>(Shift<Signed>());
    for (size_t i = 0; i < count; ++i) {
        Unsigned v;
        std::memcpy(&v, bytes + i * sizeof(Unsigned), sizeof(Unsigned));
        v = static_cast<Unsigned>(v ^ top);
        std::memcpy(bytes + i * sizeof(Unsigned), &v, sizeof(Unsigned));
    }
}

} // namespace SignedSamples
