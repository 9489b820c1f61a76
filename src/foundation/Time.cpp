/*
 * Reads the steady clock and the calling thread's CPU clock, truncating to whole units; the
 * microsecond reading leaves its unit conversion to ScaleCounterReading.
 */
#include "foundation/Time.h"

#include <chrono>
#include <ctime>

uint64_t GetTimeMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t GetTimeMicroseconds()
{
    using Clock = std::chrono::steady_clock;
    // With a numerator of 1, the denominator alone is the ticks per second, passed below as the
    // frequency.
    static_assert(Clock::period::num == 1, "the steady clock must count whole fractions of a second");
    const auto ticks = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return ScaleCounterReading(ticks, static_cast<uint64_t>(Clock::period::den), 1000000u);
}

uint64_t GetThreadCpuMicroseconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    // A failed read gives 0, just as a missing clock does.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
#else
    return 0;
#endif
}

uint64_t ScaleCounterReading(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond)
{
    // Whole seconds and the remainder apart; the 128-bit product of the
    // remainder cannot overflow.
    const uint64_t seconds = counter / frequency;
    const uint64_t remainder = counter % frequency;
    // For 2,500,000,000 ticks at 1,000,000,000 per second, in microseconds: 2,000,000 from the
    // seconds plus 500,000 from the remainder.
    return seconds * unitsPerSecond +
           static_cast<uint64_t>(static_cast<unsigned __int128>(remainder) * unitsPerSecond / frequency);
}
