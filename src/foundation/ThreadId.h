// The 32-bit id by which the profiler and the worker pools name a thread.
//
// Thread safety: reentrant.
#pragma once

#include <cstdint>

// The calling thread's id: the kernel's thread id, unique among the live
// threads of the system (an id may be reused after its thread has ended).
uint32_t GetCurrentThreadId();
