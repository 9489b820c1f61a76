// The engine's monotonic clocks, for time stamps in diagnostic logs and for
// measuring intervals.
//
// Thread safety: reentrant; reads the steady clock, which never goes back when
// the wall clock is adjusted.
#pragma once

#include <cstdint>

// Milliseconds of the steady clock since an arbitrary fixed point (typically
// the machine's boot); only differences between two readings are meaningful.
uint64_t GetTimeMilliseconds();

// The same clock in microseconds.
uint64_t GetTimeMicroseconds();

// CPU time the calling thread has used (user and system), in microseconds:
// what a stage costs, unlike the steady clock, does not count the time the
// thread waited for a CPU on a busy machine. 0 where the system has no
// per-thread clock.
uint64_t GetThreadCpuMicroseconds();

// counter x unitsPerSecond / frequency, truncated, without the overflow of the
// plain product: a nanosecond counter times 1,000,000 leaves 64 bits after
// about five hours. `frequency` must not be 0.
uint64_t ScaleCounterReading(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond);
