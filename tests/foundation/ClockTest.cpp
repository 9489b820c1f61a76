/*
 * Checks the conversion of raw counter readings to time units, the wall clock's two resolutions
 * and the per-thread CPU clock. The conversion is tested with fixed numbers; the clocks are tested
 * only by bounds that hold on a busy machine.
 */
#include "foundation/Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

TEST(Clock, CounterReadingsScaleWithoutOverflow)
{
    // Results are cut off, not rounded: 12345678 ticks at 10 MHz are 1234.5678 ms and must read
    // 1234.
    const struct {
        const char* name;
        uint64_t counter, frequency, units, expected;
    } cases[] = {
        {"exact", 3, 3, 1000000, 1000000},
        {"truncated", 1, 3, 1000000, 333333},
        {"milliseconds", 12345678, 10000000, 1000, 1234},
        // counter x 1,000,000 needs more than 64 bits from here on.
        {"10 MHz counter past 21 days", 20000000000000ull, 10000000, 1000000, 2000000000000ull},
        {"nanosecond counter past five hours", 18446744073709ull * 1000 + 999, 1000000000, 1000000,
         18446744073709ull},
        {"largest counter", UINT64_MAX, 1000000000, 1000000, UINT64_MAX / 1000},
        {"odd frequency", UINT64_MAX, 3579545, 1000000, 5153376776576227317ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScaleCounterReading(c.counter, c.frequency, c.units), c.expected);
    }
}

TEST(Clock, MicrosecondsAndMillisecondsReadTheSameClock)
{
    // The two millisecond readings enclose the microsecond one, which holds after the division by
    // 1000 only if both functions share one origin.
    const uint64_t before = GetTimeMilliseconds();
    const uint64_t micro = GetTimeMicroseconds();
    const uint64_t after = GetTimeMilliseconds();
    EXPECT_GE(micro / 1000, before);
    EXPECT_LE(micro / 1000, after);

    uint64_t last = GetTimeMicroseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetTimeMicroseconds();
        // Equal readings are allowed, as two calls can fall within the same microsecond.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Clock, ThreadCpuTimeCountsWorkButNotSleep)
{
    // Work: spin until the thread itself has used 20 ms of CPU (the wall
    // time this takes on a busy machine does not matter).
    const uint64_t start = GetThreadCpuMicroseconds();
    // Volatile makes every addition a real memory access, so the loop cannot be optimised away.
    volatile uint64_t sink = 0;
    while (GetThreadCpuMicroseconds() - start < 20000)
        for (int i = 0; i < 1000; ++i)
            sink = sink + static_cast<uint64_t>(i);
    const uint64_t spun = GetThreadCpuMicroseconds() - start;
    EXPECT_GE(spun, 20000u);

    // Sleep: 50 ms of wall time, next to no CPU.
    const uint64_t beforeSleep = GetThreadCpuMicroseconds();
    const uint64_t wallBefore = GetTimeMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(GetTimeMicroseconds() - wallBefore, 50000u);
    // The limit is half the sleep: a clock that counted wall time would show at least 50000 here.
    EXPECT_LT(GetThreadCpuMicroseconds() - beforeSleep, 25000u);
}
