// Byte counts computed from sizes that a file or a caller states: products
// and sums in 64 bits that saturate at kSizeOverflow instead of wrapping.
//
// A wrapped product is the dangerous kind of mistake: a header that asks for
// 2^65 + 2^20 bytes would otherwise allocate 1 MiB and then be read into as
// if it held the whole box. A saturated one is larger than any budget, so
// the comparison with the budget that every allocation from a file must pass
// refuses it; callers that word their message differently for it compare
// with kSizeOverflow.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace SB {

// What a product or sum of sizes comes to when it does not fit in 64 bits.
constexpr uint64_t kSizeOverflow = std::numeric_limits<uint64_t>::max();

// a x b; kSizeOverflow when it does not fit, or when either factor already
// is kSizeOverflow (so that a chain of products stays saturated).
constexpr uint64_t MultiplySizes(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    if (a == kSizeOverflow || b == kSizeOverflow || __builtin_mul_overflow(a, b, &product))
        return kSizeOverflow;
    return product;
}

template <typename... Rest>
constexpr uint64_t MultiplySizes(uint64_t a, uint64_t b, Rest... rest)
{
    return MultiplySizes(MultiplySizes(a, b), static_cast<uint64_t>(rest)...);
}

// a + b, saturating like MultiplySizes.
constexpr uint64_t AddSizes(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    if (a == kSizeOverflow || b == kSizeOverflow || __builtin_add_overflow(a, b, &sum))
        return kSizeOverflow;
    return sum;
}

} // namespace SB
