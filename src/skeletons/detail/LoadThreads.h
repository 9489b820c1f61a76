// Threads for loading a skeleton: a load reads, places and indexes millions
// of records, and the first write into each fresh page of its tables is the
// slowest step of it on a virtual machine. The helpers here spread both over
// a few threads of their own (not the shared pool, which a project opening
// keeps busy with volume blocks).
//
// Private to the skeletons library.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <future>
#include <new>
#include <thread>
#include <vector>

namespace Skeletons::detail {

// The threads a load runs on, the caller's included.
inline size_t LoadThreads()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs job(i) for every i in [0, count) on up to `threads` threads (the
// caller among them), each taking the next index left. An exception from a
// job reaches the caller after every thread has ended.
template <typename Job>
void RunOnThreads(size_t count, size_t threads, Job&& job)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            job(i);
    };
    std::vector<std::future<void>> helpers;
    for (size_t t = 1; t < std::min(threads, count); ++t)
        helpers.push_back(std::async(std::launch::async, work));
    work();
    for (std::future<void>& helper : helpers)
        helper.get();
}

// Writes zeros over raw memory in pieces on the load's threads, so that its
// fresh pages are first touched side by side. Below a few pieces only the
// caller writes.
inline void TouchOnThreads(void* memory, size_t bytes)
{
    constexpr size_t kPiece = size_t(2) << 20;
    const size_t pieces = (bytes + kPiece - 1) / kPiece;
    RunOnThreads(pieces, pieces < 4 ? 1 : LoadThreads(), [&](size_t piece) {
        std::memset(static_cast<char*>(memory) + piece * kPiece, 0, std::min(kPiece, bytes - piece * kPiece));
    });
}

// Reserves room for `count` elements and touches the new room on the load's
// threads: elements later made there land on pages already present. The
// room holds no elements yet, so writing its bytes changes nothing.
template <typename T, typename Allocator>
void ReserveTouched(std::vector<T, Allocator>& list, size_t count)
{
    if (count <= list.capacity())
        return;
    list.reserve(count);
    TouchOnThreads(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// An allocator whose blocks are mapped from the system and unmapped when
// freed. The lists a load builds on its threads are gone with the load:
// freed from the heap, they would stay with those threads' arenas.
template <typename T>
class MappedAllocator {
public:
    using value_type = T;

    MappedAllocator() noexcept = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        void* memory = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) noexcept { ::munmap(memory, count * sizeof(T)); }

    template <typename U>
    bool operator==(const MappedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const MappedAllocator<U>&) const noexcept
    {
        return false;
    }
};

// A list of a load's thread, mapped in pages: it starts with a page's room.
template <typename T>
using MappedList = std::vector<T, MappedAllocator<T>>;

template <typename T>
MappedList<T> MakeMappedList()
{
    MappedList<T> list;
    list.reserve(std::max<size_t>(1, 4096 / sizeof(T)));
    return list;
}

} // namespace Skeletons::detail
