// UninitialisedAllocator: a standard allocator for byte buffers that are
// written whole right after they are sized (voxel blocks, packed block
// payloads, bytes read from a file).
//
// Two things differ from std::allocator: value-initialisation is skipped, so
// a vector's resize leaves the new elements as the allocator gives them
// instead of zero-filling memory about to be overwritten; and a buffer of
// several megabytes is aligned to 2 MiB and offered to the kernel for huge
// pages, so that first touching it takes one page fault per 2 MiB instead of
// one per 4 KiB. Pages of a large buffer that are never written are never
// made resident.
//
// Thread safety: stateless; any thread may allocate and free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace SB {

namespace detail {

// Buffers from this size on are aligned for huge pages.
constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kHugePageThreshold = size_t(4) << 20;

inline void* AllocateBytes(size_t bytes)
{
    if (bytes < kHugePageThreshold)
        return std::malloc(bytes);
    const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    void* memory = std::aligned_alloc(kHugePageBytes, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: a kernel without transparent huge pages ignores it.
    if (memory)
        ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
}

} // namespace detail

template <typename T>
class UninitialisedAllocator {
public:
    using value_type = T;

    UninitialisedAllocator() noexcept = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* memory = detail::AllocateBytes(count * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* pointer, size_t) noexcept { std::free(pointer); }

    // Default construction leaves the element uninitialised; any other
    // construction is the usual one.
    template <typename U>
    void construct(U* pointer) noexcept
    {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Args>
    void construct(U* pointer, Args&&... args)
    {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const UninitialisedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const UninitialisedAllocator<U>&) const noexcept
    {
        return false;
    }
};

// A shared byte buffer from the allocator above (uninitialised unless
// `zeroed`); null for a length of 0 or when memory is short.
inline std::shared_ptr<uint8_t> AllocateSharedBytes(size_t length, bool zeroed)
{
    if (length == 0)
        return nullptr;
    void* memory = detail::AllocateBytes(length);
    if (!memory)
        return nullptr;
    if (zeroed)
        std::memset(memory, 0, length);
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory), [](uint8_t* bytes) { std::free(bytes); });
}

} // namespace SB
