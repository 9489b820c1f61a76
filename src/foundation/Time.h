// The engine's monotonic clock, for time stamps in diagnostic logs and for
// measuring intervals.
//
// Thread safety: reentrant; reads the steady clock, which never goes back when
// the wall clock is adjusted.
#pragma once

#include <cstdint>

// Milliseconds of the steady clock since an arbitrary fixed point (typically
// the machine's boot); only differences between two readings are meaningful.
uint64_t GetTimeMilliseconds();
