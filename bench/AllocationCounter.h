// Counts every heap allocation of a benchmark program, so that a benchmark
// can report the allocations its loop makes (compare the count before and
// after it).
//
// It replaces the global operator new and delete, which a program may do
// only once: include this header in exactly one source file of the program.
// The counter is atomic; any thread may allocate.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace LumivoxBench {
inline std::atomic<long> g_allocations{0};
// The allocations of the calling thread alone (a loop's own, without those
// of worker threads that run beside it).
inline thread_local long t_allocations = 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    LumivoxBench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++LumivoxBench::t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
