// UninitialisedAllocator: a standard allocator for byte buffers that are
// written whole right after they are sized (voxel blocks, packed block
// payloads, bytes read from a file).
//
// Two things differ from std::allocator: value-initialisation is skipped, so
// a vector's resize leaves the new elements as the allocator gives them
// instead of zero-filling memory about to be overwritten; and the memory of
// large buffers comes in huge pages, so that first touching it takes one page
// fault per 2 MiB instead of one per 4 KiB (on a virtual machine a fault can
// cost more than filling its page):
//   - from 2 MiB on, a buffer is aligned to 2 MiB and offered to the kernel
//     for huge pages; pages it never writes never become resident; a freed
//     one is kept, while long work asks for it (RetainFreedBuffers), up to
//     a sixteenth of the memory, at most 1 GiB (or the budget of the work,
//     see RetainedBufferHold), and no more than two of one size (or as many
//     as the work asks), for the
//     next buffer of its size rounded to 2 MiB, so that refilling it takes
//     no page faults,
//     until ReleaseRetainedBuffers gives them back; otherwise it goes back
//     to the system at once, as no memory budget counts kept buffers;
//   - from 256 KiB to 2 MiB (a 64^3 block of 16-bit voxels is 512 KiB), it
//     takes a slot of its power-of-two size class in 2 MiB-aligned huge-page
//     chunks; a freed slot is kept for the next buffer of its class, so the
//     memory of these classes is returned to the system only at exit (their
//     users, the block caches, stay within their budgets);
//   - below that, malloc.
//
// Thread safety: any thread may allocate and free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace SB {

namespace detail {

// Bytes, uninitialised, from the tier their size picks (see above); null when
// memory is short. FreeBytes must get the same size back.
void* AllocateBytes(size_t bytes);
void FreeBytes(void* memory, size_t bytes);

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
    void deallocate(T* pointer, size_t count) noexcept { detail::FreeBytes(pointer, count * sizeof(T)); }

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

// Long work whose buffers come again in the same few sizes (a conversion)
// brackets itself with these: from RetainFreedBuffers on, freed huge-page
// buffers are kept for reuse; the matching ReleaseRetainedBuffers ends that,
// and once no such work is left gives every kept buffer back to the system.
void RetainFreedBuffers();
void ReleaseRetainedBuffers();

// The same bracket as an object, whose work may keep more than the default
// limit: while holds are alive, the kept buffers may take up to the largest
// of their limits (never less than the default), two of each size at most.
// Work that runs within a memory budget passes the budget: the buffers it
// frees are the blocks its reservations held, so keeping them up to the
// budget lets the next blocks reuse memory already faulted in, instead of
// the kernel clearing fresh pages for every block, without holding more
// than the work held at once.
// Any thread may make, change and end a hold; one hold is not shared.
class RetainedBufferHold {
public:
    // limit 0: the default limit.
    explicit RetainedBufferHold(size_t limit = 0);
    ~RetainedBufferHold();
    RetainedBufferHold(const RetainedBufferHold&) = delete;
    RetainedBufferHold& operator=(const RetainedBufferHold&) = delete;

    void SetLimit(size_t limit);
    // Work that frees a few buffers of one size together and takes as many
    // again soon after (a slab's blocks) keeps up to `count` of a size
    // instead of two; 0 goes back to two.
    void SetKeptPerSize(size_t count);

private:
    size_t m_limit;
    size_t m_keptPerSize = 0;
};

// Faults in the pages of [memory, memory + bytes) for writing without
// changing what they hold, so that the kernel clears fresh pages here rather
// than on the first write into each. Any thread may call it on any part of a
// buffer, also while others write into that part. Only advice: nothing
// happens where the kernel cannot do it.
void PrefaultBytes(void* memory, size_t bytes);

// Gives the whole pages within [memory, memory + bytes) back to the system:
// they stop counting as resident memory and read as zeros when touched
// again. For a buffer's bytes that will not be read before they are
// written anew. Only advice: nothing happens where the system cannot do it.
void ReleasePages(void* memory, size_t bytes);

// A zero-filled shared byte buffer for memory written a part at a time, far
// apart and over a long time (a down-sampled block whose slices each get a
// band of rows from every slab of leaves): fresh pages, faulted in at the
// system's small page size, so that only the bands written so far are
// resident rather than every huge page they touch, and given back to the
// system (never kept) when the last copy goes. Null for a length of 0 or
// when memory is short.
std::shared_ptr<uint8_t> AllocateScatteredBytes(size_t length);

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
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory),
                                    [length](uint8_t* bytes) { detail::FreeBytes(bytes, length); });
}

} // namespace SB
