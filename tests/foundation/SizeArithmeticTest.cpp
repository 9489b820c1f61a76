/*
 * Checks that size sums and products stop at kSizeOverflow, which then marks the result as
 * unusable.
 */
#include "foundation/SizeArithmetic.h"

#include <gtest/gtest.h>

namespace {

using SB::AddSizes;
using SB::kSizeOverflow;
using SB::MultiplySizes;

struct ProductRow {
    const char* name;
    uint64_t a, b, c;
    uint64_t expected;
};

// In the 1 MiB row, 18867 * 1864863099 is 2^45 + 1, so the full product is 2^65 + 2^20 and plain
// 64-bit arithmetic would leave just 2^20, a believable size.
constexpr ProductRow kProducts[] = {
    {"small", 3, 5, 7, 105},
    {"a zero factor", 0, uint64_t(1) << 40, 12, 0},
    {"largest that fits", uint64_t(1) << 32, (uint64_t(1) << 32) - 1, 1, kSizeOverflow - (uint64_t(1) << 32) + 1},
    {"wraps to 1 MiB in 64 bits", uint64_t(1) << 20, 18867, 1864863099, kSizeOverflow},
    {"one more than fits", uint64_t(1) << 32, uint64_t(1) << 32, 1, kSizeOverflow},
    // Once saturated a product stays so, even times zero: a size that
    // overflowed is not made harmless by a later factor.
    {"saturated times zero", kSizeOverflow, 1, 0, kSizeOverflow},
};

TEST(SizeArithmetic, ProductsSaturateInsteadOfWrapping)
{
    for (const ProductRow& row : kProducts)
        EXPECT_EQ(MultiplySizes(row.a, row.b, row.c), row.expected) << row.name;
    static_assert(MultiplySizes(4, 4) == 16, "usable in constant expressions");
}

TEST(SizeArithmetic, SumsSaturateInsteadOfWrapping)
{
    EXPECT_EQ(AddSizes(2, 3), 5u);
    // A sum that lands exactly on the marker cannot be told from one that passed it.
    EXPECT_EQ(AddSizes(kSizeOverflow - 1, 1), kSizeOverflow);
    EXPECT_EQ(AddSizes(kSizeOverflow - 1, 2), kSizeOverflow);
    EXPECT_EQ(AddSizes(kSizeOverflow, 0), kSizeOverflow);
}

} // namespace
