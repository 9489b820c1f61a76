#include "foundation/UninitialisedAllocator.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

// Freed huge-page buffers kept for the next buffer of the same rounded size.
// Memory given back to the kernel and taken again is faulted in and cleared
// by it once more, and on a virtual machine that clearing cost as much CPU
// as the LZ4 packing of the same bytes; the buffers a conversion frees (read
// planes, packed pieces and payloads, down-sampled octants) come back in the
// same few sizes.
class Retained {
public:
    void* Take(size_t rounded)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_free.find(rounded);
        if (found == m_free.end() || found->second.empty())
            return nullptr;
        void* memory = found->second.back();
        found->second.pop_back();
        m_bytes -= rounded;
        return memory;
    }

    // False outside retaining work, when keeping it would pass the limit or
    // when two of its size are kept already: the caller frees it.
    bool Keep(void* memory, size_t rounded)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_retainers == 0 || m_bytes + rounded > Limit())
            return false;
        // The work takes its buffers back about as fast as it frees them, a
        // few of each size at a time. More of one size lie idle only after a
        // burst (a slab's leaves and payloads let go together, a packing
        // that waited for the disk), and kept they would stay resident to
        // the end of the work, on top of every later burst: an 8 GiB
        // conversion peaked about a tenth higher for them, and ran no
        // faster.
        std::vector<void*>& kept = m_free[rounded];
        if (kept.size() >= KeptPerSize())
            return false;
        kept.push_back(memory);
        m_bytes += rounded;
        return true;
    }

    // A retaining work begins; it may keep up to limit bytes (0: the
    // default limit).
    void Begin(size_t limit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_retainers;
        m_limits.insert(limit);
        m_perSize.insert(0);
    }

    // A retaining work keeps `from` buffers of one size no longer but `to`
    // (0: the default).
    void ChangeKeptPerSize(size_t from, size_t to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_perSize.find(from);
        if (found != m_perSize.end())
            m_perSize.erase(found);
        m_perSize.insert(to);
    }

    // A retaining work's limit changes from `from` to `to`.
    void ChangeLimit(size_t from, size_t to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_limits.find(from);
        if (found != m_limits.end())
            m_limits.erase(found);
        m_limits.insert(to);
    }

    // Ends one retaining work (begun with limit); the last one gives
    // everything back.
    void End(size_t limit, size_t perSize)
    {
        std::map<size_t, std::vector<void*>> released;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_limits.find(limit);
            if (found != m_limits.end())
                m_limits.erase(found);
            auto kept = m_perSize.find(perSize);
            if (kept != m_perSize.end())
                m_perSize.erase(kept);
            if (m_retainers > 0)
                --m_retainers;
            if (m_retainers > 0)
                return;
            released.swap(m_free);
            m_bytes = 0;
        }
        for (auto& entry : released)
            for (void* memory : entry.second)
                std::free(memory);
    }

private:
    static constexpr size_t kKeptPerSize = 2;

    // The most buffers of one size that the retaining works keep, at least
    // the default. Called with m_mutex held.
    size_t KeptPerSize() const
    {
        return std::max(kKeptPerSize, m_perSize.empty() ? size_t(0) : *m_perSize.rbegin());
    }

    // The largest limit of the retaining works, at least the default.
    // Called with m_mutex held.
    size_t Limit() const
    {
        return std::max(DefaultLimit(), m_limits.empty() ? size_t(0) : *m_limits.rbegin());
    }

    // A sixteenth of the machine's memory, at most 1 GiB: room for the
    // buffers of a few blocks in flight without holding much memory no
    // budget counts.
    static size_t DefaultLimit()
    {
        static const size_t limit = [] {
            size_t physical = size_t(4) << 30;
#if defined(__linux__)
            const long pages = ::sysconf(_SC_PHYS_PAGES);
            const long pageSize = ::sysconf(_SC_PAGESIZE);
            if (pages > 0 && pageSize > 0)
                physical = static_cast<size_t>(pages) * static_cast<size_t>(pageSize);
#endif
            return std::min(physical / 16, size_t(1) << 30);
        }();
        return limit;
    }

    std::mutex m_mutex;
    std::map<size_t, std::vector<void*>> m_free; // by rounded size; guarded by m_mutex
    size_t m_bytes = 0;                          // guarded by m_mutex
    int m_retainers = 0;                         // guarded by m_mutex
    std::multiset<size_t> m_limits;              // of the retaining works; guarded by m_mutex
    std::multiset<size_t> m_perSize;             // of the retaining works; guarded by m_mutex
};

Retained& TheRetained()
{
    // Never destroyed, as the pool above.
    static Retained* retained = new Retained();
    return *retained;
}

} // namespace

void* AllocateBytes(size_t bytes)
{
    if (bytes >= kHugePage) {
        const size_t rounded = RoundToHugePages(bytes);
        if (void* memory = TheRetained().Take(rounded))
            return memory;
        return AllocateHuge(rounded);
    }
    if (bytes >= kSmallestPooled)
        return ThePool().Take(ClassSize(bytes));
    return std::malloc(bytes);
}

void FreeBytes(void* memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes >= kHugePage) {
        if (!TheRetained().Keep(memory, RoundToHugePages(bytes)))
            std::free(memory);
    } else if (bytes >= kSmallestPooled) {
        ThePool().Give(memory, ClassSize(bytes));
    } else {
        std::free(memory);
    }
}

} // namespace SB::detail

namespace SB {

void RetainFreedBuffers()
{
    detail::TheRetained().Begin(0);
}

void ReleaseRetainedBuffers()
{
    detail::TheRetained().End(0, 0);
}

RetainedBufferHold::RetainedBufferHold(size_t limit) : m_limit(limit)
{
    detail::TheRetained().Begin(limit);
}

RetainedBufferHold::~RetainedBufferHold()
{
    detail::TheRetained().End(m_limit, m_keptPerSize);
}

void RetainedBufferHold::SetKeptPerSize(size_t count)
{
    detail::TheRetained().ChangeKeptPerSize(m_keptPerSize, count);
    m_keptPerSize = count;
}

void RetainedBufferHold::SetLimit(size_t limit)
{
    detail::TheRetained().ChangeLimit(m_limit, limit);
    m_limit = limit;
}

std::shared_ptr<uint8_t> AllocateScatteredBytes(size_t length)
{
    if (length == 0)
        return nullptr;
#if defined(__linux__)
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#if defined(MADV_NOHUGEPAGE)
    // Small pages even where huge pages are always on; only advice.
    ::madvise(memory, length, MADV_NOHUGEPAGE);
#endif
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(memory),
                                    [length](uint8_t* bytes) { ::munmap(bytes, length); });
#else
    return AllocateSharedBytes(length, true);
#endif
}

void PrefaultBytes(void* memory, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // madvise takes whole pages: the range is widened to its pages, which
    // belong to the same buffer's mapping or are already present.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes + page - 1) & ~(page - 1);
    if (bytes != 0)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void ReleasePages(void* memory, size_t bytes)
{
#if defined(__linux__)
    // Only the pages wholly inside the range: its neighbours' bytes stay.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    (void)memory;
    (void)bytes;
#endif
}

} // namespace SB
