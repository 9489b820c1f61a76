/*
 * Replaces the program's operator new and delete so that, between the constructor and the
 * destructor of a LargestAllocation, the biggest size asked for is kept in g_largest, where Bytes
 * reads it.
 */
#include "LargestAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void Note(std::size_t size)
{
    if (!g_watching.load(std::memory_order_relaxed))
        return;
    size_t largest = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads largest, so the loop ends once the stored maximum has reached
    // size, even when several threads allocate at once.
    while (size > largest && !g_largest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    Note(size);
    // malloc(0) may return null, which would be taken for failure here, so a request for nothing
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    Note(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace StateSyncTest {

LargestAllocation::LargestAllocation()
{
    // Cleared before watching starts, so that no counted request is wiped.
    g_largest.store(0);
    g_watching.store(true);
}

LargestAllocation::~LargestAllocation()
{
    g_watching.store(false);
}

size_t LargestAllocation::Bytes() const
{
    return g_largest.load();
}

} // namespace StateSyncTest
