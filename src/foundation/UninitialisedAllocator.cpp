#include "foundation/UninitialisedAllocator.h"

#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace SB::detail {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallestPooled = size_t(256) << 10;
// Pooled slots are carved out of chunks of this size.
constexpr size_t kChunk = 8 * kHugePage;

void* AllocateHuge(size_t rounded)
{
    void* memory = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: a kernel without transparent huge pages ignores it.
    if (memory)
        ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
}

size_t RoundToHugePages(size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// The size class of a pooled buffer: 256 KiB, 512 KiB, 1 MiB or 2 MiB.
size_t ClassSize(size_t bytes)
{
    size_t size = kSmallestPooled;
    while (size < bytes)
        size *= 2;
    return size;
}

class Pool {
public:
    void* Take(size_t classSize)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<void*>& free = m_free[Index(classSize)];
        if (free.empty()) {
            // The chunk is never freed: its slots go round the free list.
            char* chunk = static_cast<char*>(AllocateHuge(kChunk));
            if (!chunk)
                return nullptr;
            for (size_t offset = kChunk; offset >= classSize; offset -= classSize)
                free.push_back(chunk + offset - classSize);
        }
        void* slot = free.back();
        free.pop_back();
        return slot;
    }

    void Give(void* slot, size_t classSize)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free[Index(classSize)].push_back(slot);
    }

private:
    static size_t Index(size_t classSize)
    {
        size_t index = 0;
        for (size_t size = kSmallestPooled; size < classSize; size *= 2)
            ++index;
        return index;
    }

    std::mutex m_mutex;
    std::vector<void*> m_free[4]; // by class; guarded by m_mutex
};

Pool& ThePool()
{
    // Never destroyed: buffers may be freed by threads that outlive statics.
    static Pool* pool = new Pool();
    return *pool;
}

} // namespace

void* AllocateBytes(size_t bytes)
{
    if (bytes >= kHugePage)
        return AllocateHuge(RoundToHugePages(bytes));
    if (bytes >= kSmallestPooled)
        return ThePool().Take(ClassSize(bytes));
    return std::malloc(bytes);
}

void FreeBytes(void* memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes >= kSmallestPooled && bytes < kHugePage)
        ThePool().Give(memory, ClassSize(bytes));
    else
        std::free(memory);
}

} // namespace SB::detail
